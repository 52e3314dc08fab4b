/*
 * Loads an ELF object from bytes by writing them to a memory file and opening that through its
 * /proc path. A SharedObject owns both the loader handle and the descriptor; a move hands both
 * over and leaves the source empty, so each is released once.
 */
#include "sim/image/shared_object.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "sim/image/image_error.h"

namespace sim {

SharedObject SharedObject::Load(std::span<const UINT8> elf, const std::string& name) {
  const int fd = memfd_create(name.c_str(), MFD_CLOEXEC);
  if (fd < 0) throw ImageError(EFI_OUT_OF_RESOURCES, std::string("memfd_create: ") + std::strerror(errno));
  size_t written = 0;
  while (written < elf.size()) {
    const ssize_t n = write(fd, elf.data() + written, elf.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close may overwrite errno.
      const int error = errno;
      close(fd);
      throw ImageError(EFI_OUT_OF_RESOURCES, std::string("writing the memory file: ") + std::strerror(error));
    }
    written += static_cast<size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // RTLD_NOW binds functions here, so an unresolved one fails the load instead of a later call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    close(fd);
    throw ImageError(EFI_LOAD_ERROR, std::string("the dynamic loader refused the ELF: ") + (why ? why : "unknown error"));
  }
  // The descriptor stays open with the object. Were its number reused, the next load would have
  // the same path, and dlopen could return the object already loaded.
  return SharedObject(handle, fd);
}

SharedObject::SharedObject(SharedObject&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), fd_(std::exchange(other.fd_, -1)) {}

SharedObject& SharedObject::operator=(SharedObject&& other) noexcept {
  if (this != &other) {
    // Releases the object held so far, which would otherwise leak.
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SharedObject::~SharedObject() { Close(); }

void SharedObject::Close() {
  if (handle_ != nullptr) dlclose(handle_);
  if (fd_ >= 0) close(fd_);
  handle_ = nullptr;
  fd_ = -1;
}

void* SharedObject::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  void* address = dlsym(handle_, name);
  // dlsym also searches the object's dependencies (the C library); only the object's own
  // definitions count.
  link_map* map = nullptr;
  Dl_info info{};
  if (address == nullptr || dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || dladdr(address, &info) == 0) return nullptr;
  if (map == nullptr || info.dli_fname == nullptr || map->l_name == nullptr ||
      std::strcmp(info.dli_fname, map->l_name) != 0)
    return nullptr;
  return address;
}

}  // namespace sim
