// Failing one host allocation of the simulator on purpose, so a test can show that a service
// which runs out of host memory answers EFI_OUT_OF_RESOURCES and changes nothing. The test
// binary that links host_allocation_faults.cpp replaces the global operator new (the aligned
// forms, which the pool's blocks use, are left alone: the pool has its own fault injector).
#pragma once
#include <cstddef>

namespace sim::test {

// Fails the nth allocation from now (1: the next), once; 0 disarms.
void FailNthHostAllocation(size_t n);
// True once the armed failure has happened (until the next FailNthHostAllocation).
bool HostAllocationFailed();

// Arms a failure for the scope's lifetime and disarms it however the scope is left.
class HostAllocationFault {
 public:
  explicit HostAllocationFault(size_t n) { FailNthHostAllocation(n); }
  ~HostAllocationFault() { FailNthHostAllocation(0); }
  HostAllocationFault(const HostAllocationFault&) = delete;
  HostAllocationFault& operator=(const HostAllocationFault&) = delete;
};

}  // namespace sim::test
