// Native entry points into guest code: a guest function handed to the simulator or to a host
// image (an entry point, a notification function, a protocol member a target image installed)
// is called natively through a small stub made for it here. The stub loads its gate's address
// and jumps to one assembly routine that homes the four register arguments in the caller's
// shadow space (so that they sit right below the stack arguments, as one array) and calls the
// gate's handler with that array; what the handler returns is the call's result. The routine
// has unwind information, so a boot's end thrown through a guest call unwinds past it.
#pragma once
#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

#include "uefi/base_types.h"

namespace sim {

// The arguments of a native call of a gate: the MS ABI's first 16 argument slots.
inline constexpr size_t kGateArguments = 16;
using GateHandler = std::function<UINT64(UINT64 guestFunction, const UINT64* arguments)>;

class NativeGates {
 public:
  explicit NativeGates(GateHandler handler);
  ~NativeGates();
  NativeGates(const NativeGates&) = delete;
  NativeGates& operator=(const NativeGates&) = delete;

  // The native stub for `guestFunction`, made on first request; one per function.
  // Throws std::system_error when no executable page can be made.
  UINT64 StubFor(UINT64 guestFunction);
  // The guest function a stub stands for, or 0 when `address` is no stub of these gates.
  UINT64 GuestFunctionOf(UINT64 address) const;

  struct Gate {
    NativeGates* gates;
    UINT64 guestFunction;
  };
  UINT64 Enter(const Gate& gate, const UINT64* arguments) { return handler_(gate.guestFunction, arguments); }

 private:
  void AddPage();

  GateHandler handler_;
  std::deque<Gate> gates_;  // stable addresses: each stub holds its gate's
  std::unordered_map<UINT64, UINT64> stubs_;      // guest function -> stub
  std::unordered_map<UINT64, UINT64> functions_;  // stub -> guest function
  std::vector<UINT8*> pages_;
  size_t used_ = 0;  // stubs made on the last page
};

}  // namespace sim
