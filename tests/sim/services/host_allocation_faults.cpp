#include "host_allocation_faults.h"

#include <cstdlib>
#include <new>

namespace {

// Test-binary state: the replaced operator new has nowhere else to keep it.
size_t gCountdown = 0;  // 0: disarmed
bool gFailed = false;

void* Allocate(std::size_t size) {
  if (gCountdown != 0 && --gCountdown == 0) {
    gFailed = true;
    return nullptr;
  }
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace sim::test {

void FailNthHostAllocation(size_t n) {
  gCountdown = n;
  gFailed = false;
}

bool HostAllocationFailed() { return gFailed; }

}  // namespace sim::test

// Every form that can reach a pointer from Allocate is replaced, so that a block is always
// freed by the allocator that made it (the sanitizers check the pairing).
void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
