// The CPU emulator's library, loaded when the first engine is made rather than when dxesim
// starts: linking it costs every run of every command the loader's work on a 19 MB library
// (about 2.7 ms), and most runs load no target image. Each function the engine calls is defined
// here with the library's own signature and forwards to the library's, found with dlsym on first
// use; a machine without the library gets UC_ERR_ARCH from `uc_open` and the reason from
// `uc_strerror`.
#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <cstdarg>
#include <cstring>
#include <mutex>

namespace {

constexpr const char* kLibrary = "libunicorn.so.2";

struct Library {
  void* handle = nullptr;
  const char* error = nullptr;  // why it could not be loaded, or null
};

const Library& Loaded() {
  static Library library;
  static std::once_flag once;
  std::call_once(once, [] {
    library.handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library.handle == nullptr) library.error = dlerror();
  });
  return library;
}

// The library's function `name`, typed as `F`; null when the library or the symbol is missing.
template <typename F>
F Resolve(const char* name) {
  const Library& library = Loaded();
  return library.handle != nullptr ? reinterpret_cast<F>(dlsym(library.handle, name)) : nullptr;
}

#define UC_FORWARD(name)                                                 \
  static const auto real = Resolve<decltype(&::name)>(#name);            \
  if (real == nullptr) return UC_ERR_ARCH

}  // namespace

extern "C" {

uc_err uc_open(uc_arch arch, uc_mode mode, uc_engine** uc) {
  UC_FORWARD(uc_open);
  return real(arch, mode, uc);
}

uc_err uc_close(uc_engine* uc) {
  UC_FORWARD(uc_close);
  return real(uc);
}

const char* uc_strerror(uc_err code) {
  if (Loaded().handle == nullptr) return Loaded().error != nullptr ? Loaded().error : "libunicorn.so.2 is missing";
  static const auto real = Resolve<decltype(&::uc_strerror)>("uc_strerror");
  return real != nullptr ? real(code) : "libunicorn.so.2 has no uc_strerror";
}

// Variadic: the control word says how many arguments follow (bits 26-29), all pointer-sized.
// The library declares the word as an enum, but its values are enumerators combined with those
// bits, so it is read and passed on as the int it is (loading it as the enum would be undefined).
static_assert(sizeof(uc_control_type) == sizeof(int));
uc_err uc_ctl(uc_engine* uc, uc_control_type control, ...) {
  using Forward = uc_err (*)(uc_engine*, int, ...);
  static const auto real = Resolve<Forward>("uc_ctl");
  if (real == nullptr) return UC_ERR_ARCH;
  int word;
  std::memcpy(&word, &control, sizeof word);
  const unsigned count = (static_cast<unsigned>(word) >> 26) & 0xF;
  if (count > 4) return UC_ERR_ARG;
  uintptr_t args[4] = {};
  va_list list;
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
  va_start(list, control);
#pragma clang diagnostic pop
  for (unsigned i = 0; i < count; ++i) args[i] = va_arg(list, uintptr_t);
  va_end(list);
  return real(uc, word, args[0], args[1], args[2], args[3]);
}

uc_err uc_reg_write(uc_engine* uc, int regid, const void* value) {
  UC_FORWARD(uc_reg_write);
  return real(uc, regid, value);
}

uc_err uc_reg_read(uc_engine* uc, int regid, void* value) {
  UC_FORWARD(uc_reg_read);
  return real(uc, regid, value);
}

uc_err uc_reg_write_batch(uc_engine* uc, int* regs, void* const* vals, int count) {
  UC_FORWARD(uc_reg_write_batch);
  return real(uc, regs, vals, count);
}

uc_err uc_reg_read_batch(uc_engine* uc, int* regs, void** vals, int count) {
  UC_FORWARD(uc_reg_read_batch);
  return real(uc, regs, vals, count);
}

uc_err uc_mem_write(uc_engine* uc, uint64_t address, const void* bytes, size_t size) {
  UC_FORWARD(uc_mem_write);
  return real(uc, address, bytes, size);
}

uc_err uc_mem_read(uc_engine* uc, uint64_t address, void* bytes, size_t size) {
  UC_FORWARD(uc_mem_read);
  return real(uc, address, bytes, size);
}

uc_err uc_emu_start(uc_engine* uc, uint64_t begin, uint64_t until, uint64_t timeout, size_t count) {
  UC_FORWARD(uc_emu_start);
  return real(uc, begin, until, timeout, count);
}

uc_err uc_emu_stop(uc_engine* uc) {
  UC_FORWARD(uc_emu_stop);
  return real(uc);
}

// Variadic: an instruction hook takes the instruction's id after the range.
uc_err uc_hook_add(uc_engine* uc, uc_hook* hh, int type, void* callback, void* user_data, uint64_t begin,
                   uint64_t end, ...) {
  UC_FORWARD(uc_hook_add);
  if (type != UC_HOOK_INSN) return real(uc, hh, type, callback, user_data, begin, end);
  va_list list;
  va_start(list, end);
  const int instruction = va_arg(list, int);
  va_end(list);
  return real(uc, hh, type, callback, user_data, begin, end, instruction);
}

uc_err uc_hook_del(uc_engine* uc, uc_hook hh) {
  UC_FORWARD(uc_hook_del);
  return real(uc, hh);
}

uc_err uc_mem_map(uc_engine* uc, uint64_t address, size_t size, uint32_t perms) {
  UC_FORWARD(uc_mem_map);
  return real(uc, address, size, perms);
}

uc_err uc_mem_map_ptr(uc_engine* uc, uint64_t address, size_t size, uint32_t perms, void* ptr) {
  UC_FORWARD(uc_mem_map_ptr);
  return real(uc, address, size, perms, ptr);
}

uc_err uc_mmio_map(uc_engine* uc, uint64_t address, size_t size, uc_cb_mmio_read_t read_cb, void* user_data_read,
                   uc_cb_mmio_write_t write_cb, void* user_data_write) {
  UC_FORWARD(uc_mmio_map);
  return real(uc, address, size, read_cb, user_data_read, write_cb, user_data_write);
}

uc_err uc_mem_unmap(uc_engine* uc, uint64_t address, size_t size) {
  UC_FORWARD(uc_mem_unmap);
  return real(uc, address, size);
}

uc_err uc_mem_protect(uc_engine* uc, uint64_t address, size_t size, uint32_t perms) {
  UC_FORWARD(uc_mem_protect);
  return real(uc, address, size, perms);
}

}  // extern "C"
