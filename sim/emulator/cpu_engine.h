// The CPU emulator (Unicorn) that runs the code of target images. Guest-visible memory is the
// arena, mapped at its own address; simulator memory a guest is handed is mapped at its own
// address when the guest first touches it, and simulator code a guest jumps to is a page of
// int3 in the emulator: the trap runs the native function with the guest's MS ABI arguments
// (rcx, rdx, r8, r9, then the stack above the 32-byte shadow space) and returns its rax to the
// guest. A guest function is entered on a fresh frame of the guest stack and runs until it
// returns to the return trap; such calls nest (a guest's SignalEvent that runs another guest's
// notification), up to kMaxDepth.
//
// The hardware instructions reach the machine model the host build's hardware table reaches:
// in/out, every access to the 32-bit MMIO hole (0xC0000000-0xFFFFFFFF), CPUID, pause (hooked at
// each `pause` of the loaded code) and hlt; the interrupt flag is handed between the guest's
// flags and the model at every crossing, so cli/sti/pushfq behave exactly. A fault ends the call
// with GuestFault; a simulator exception raised under a guest call (the end of a boot, Exit)
// passes through the guest frames to the caller of Call.
#pragma once
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "sim/emulator/arena.h"
#include "sim/emulator/guest_fault.h"
#include "sim/emulator/native_gates.h"

struct uc_struct;

namespace sim {

class MachineHardware;

class CpuEngine {
 public:
  // Below the 63 nested entries at which Unicorn 2.0.1 fails.
  static constexpr int kMaxDepth = 48;
  static constexpr size_t kStackBytes = 1 << 20;

  // `hardware` may be null (every port and register reads all ones). Throws std::runtime_error
  // when the emulator cannot be made.
  CpuEngine(Arena& arena, MachineHardware* hardware);
  ~CpuEngine();
  CpuEngine(const CpuEngine&) = delete;
  CpuEngine& operator=(const CpuEngine&) = delete;

  // Runs the guest function with the arguments; its rax. Throws GuestFault.
  UINT64 Call(UINT64 function, std::span<const UINT64> arguments);
  int Depth() const { return depth_; }

  // A native entry for a guest function (see NativeGates).
  UINT64 NativeStubFor(UINT64 guestFunction) { return gates_.StubFor(guestFunction); }
  UINT64 GuestFunctionOf(UINT64 stub) const { return gates_.GuestFunctionOf(stub); }

  // Code the guest runs was written at [start, end): what was translated there is dropped.
  void ForgetCode(UINT64 start, UINT64 end);
  // A `pause` instruction at `address`.
  void WatchPause(UINT64 address);

  // Called before each native call a guest makes, with the target and its 16 argument slots,
  // which it may rewrite (guest function pointers into native stubs).
  void SetNativeCallFilter(std::function<void(UINT64 target, UINT64* arguments)> filter) {
    filter_ = std::move(filter);
  }
  // Names a guest address for fault reports ("Image+0x1a2 (Function+0x8)"); empty when unknown.
  void SetAddressNamer(std::function<std::string(UINT64)> namer) { namer_ = std::move(namer); }

  // Told of each fault before it is thrown (the log's record of it), and may add to it.
  void SetFaultObserver(std::function<void(GuestFault&)> observer) { faultObserver_ = std::move(observer); }

  // Counters, for tests and measurements.
  UINT64 NativeCalls() const { return nativeCalls_; }
  UINT64 GuestEntries() const { return guestEntries_; }

  struct Run;  // the state of one level of guest calls, shared with the hooks

 private:
  friend struct CpuHooks;
  void MapHostMemory(UINT64 address, bool forFetch, bool& mapped);
  void NativeCall(UINT64 target);
  // Ends the innermost run once the current hook returns.
  void Stop();
  [[noreturn]] void Fault(GuestFault fault);
  GuestFault MemoryFault(UINT64 reportedPc);
  void SyncInterruptsToModel();
  void SyncInterruptsToGuest();
  UINT32 PortRead(UINT16 port, int size);
  void PortWrite(UINT16 port, int size, UINT32 value);
  UINT64 MmioRead(UINT64 address, unsigned size);
  void MmioWrite(UINT64 address, unsigned size, UINT64 value);
  void Cpuid();
  void Pause();

  Arena& arena_;
  MachineHardware* hardware_;
  uc_struct* uc_ = nullptr;
  NativeGates gates_;
  UINT8* stack_ = nullptr;       // in the arena
  UINT64 returnTrap_ = 0;        // an int3 in the arena
  std::set<UINT64> trapPages_;   // simulator code pages, mapped as int3
  std::set<UINT64> pauses_;
  std::map<UINT64, UINT64> hostWindows_;  // simulator memory mapped at its own address: start -> end
  std::function<void(UINT64, UINT64*)> filter_;
  std::function<std::string(UINT64)> namer_;
  std::function<void(GuestFault&)> faultObserver_;
  Run* run_ = nullptr;  // the innermost level
  int depth_ = 0;
  bool locating_ = false;  // re-running a block to find a faulting instruction: no hardware effects
  UINT64 nativeCalls_ = 0;
  UINT64 guestEntries_ = 0;
};

}  // namespace sim
