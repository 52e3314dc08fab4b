// A driver's ELF shared object loaded from memory: the bytes go into an anonymous memory file of
// their own and the dynamic loader opens that file with local binding. A memory file has its own
// identity and the object has no SONAME, so two loads of the same bytes are two objects, each
// with its own globals.
#pragma once
#include <span>
#include <string>

#include "uefi/base_types.h"

namespace sim {

class SharedObject {
 public:
  // Throws ImageError (EFI_LOAD_ERROR) with the dynamic loader's message when it refuses the
  // object. `name` labels the memory file (visible in /proc/self/maps).
  static SharedObject Load(std::span<const UINT8> elf, const std::string& name);

  SharedObject(SharedObject&& other) noexcept;
  SharedObject& operator=(SharedObject&& other) noexcept;
  SharedObject(const SharedObject&) = delete;
  SharedObject& operator=(const SharedObject&) = delete;
  ~SharedObject();

  // The address of an exported symbol, or null.
  void* Symbol(const char* name) const;

 private:
  SharedObject(void* handle, int fd) : handle_(handle), fd_(fd) {}
  void Close();

  void* handle_ = nullptr;
  int fd_ = -1;
};

}  // namespace sim
