#include "sim/emulator/cpu_engine.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "sim/emulator/host_memory_map.h"
#include "sim/hw/machine_hardware.h"
#include "sim/runtime/hex_text.h"

namespace sim {
namespace {

constexpr UINT64 kPage = 4096;
constexpr UINT64 kMmioBase = 0xC0000000;
constexpr UINT64 kMmioSize = 0x40000000;
constexpr UINT64 kFlagsIf = 1u << 9;
constexpr UINT64 kShadowSpace = 32;
// Room left below a frame that calls out before a nested call's frame starts.
constexpr UINT64 kNestingGap = 256;
constexpr int kLocateSteps = 512;
constexpr UINT32 kMxcsr = 0x1F80;
// Where a stopped guest is sent: fetching there (non-canonical, never mapped) ends the run for
// certain. uc_emu_stop alone is lost when a nested run has ended inside the same hook.
constexpr UINT64 kStopAddress = 0xDEAD0000DEAD0000;
constexpr UINT16 kFpuControl = 0x37F;

bool IsCanonical(UINT64 address) {
  const UINT64 top = address >> 47;
  return top == 0 || top == 0x1FFFF;
}

using NativeFunction = UINT64(EFIAPI*)(UINT64, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64,
                                       UINT64, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64);
static_assert(kGateArguments == 16);

// The guest calls a native function of whatever type through its address: the MS ABI makes the
// call good for any of them (arguments the callee does not take are ignored), which the
// sanitizer's function-type check cannot know.
__attribute__((no_sanitize("function"))) UINT64 CallNative(UINT64 target, const UINT64* a) {
  const auto native = reinterpret_cast<NativeFunction>(target);
  return native(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
}

}  // namespace

// One level of guest calls: how it stopped.
struct CpuEngine::Run {
  bool returned = false;
  std::exception_ptr pending;        // a simulator exception under a native call or a hook
  std::optional<GuestFault> fault;   // raised by an exception hook
  std::optional<GuestFault> access;  // the last memory access that could not be served
};

// The Unicorn callbacks: plain functions that find the engine in their user data.
struct CpuHooks {
  static CpuEngine& Of(void* user) { return *static_cast<CpuEngine*>(user); }

  static void Interrupt(uc_engine* uc, uint32_t vector, void* user) {
    CpuEngine& e = Of(user);
    UINT64 rip = 0;
    uc_reg_read(uc, UC_X86_REG_RIP, &rip);
    if (vector == 3) {
      const UINT64 at = rip - 1;  // int3 traps after itself
      if (at == e.returnTrap_) {
        e.run_->returned = true;
        e.Stop();
        return;
      }
      if (e.trapPages_.count(at & ~(kPage - 1)) != 0) {
        e.NativeCall(at);
        return;
      }
      rip = at;
    }
    GuestFault fault;
    fault.instruction = rip;
    fault.vector = vector;
    switch (vector) {
      case 0: fault.kind = GuestFault::Kind::DivideError; break;
      case 3: fault.kind = GuestFault::Kind::Breakpoint; break;
      case 6: fault.kind = GuestFault::Kind::InvalidOpcode; break;
      case 13: fault.kind = GuestFault::Kind::GeneralProtection; break;
      case 14: fault.kind = GuestFault::Kind::PageFault; break;
      default: fault.kind = GuestFault::Kind::OtherException; break;
    }
    e.run_->fault = std::move(fault);
    e.Stop();
  }

  static bool Unmapped(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* user) {
    CpuEngine& e = Of(user);
    const bool fetch = type == UC_MEM_FETCH_UNMAPPED;
    if (fetch && address == kStopAddress) return false;  // stopped on purpose
    bool mapped = false;
    if (!e.locating_ && IsCanonical(address)) e.MapHostMemory(address, fetch, mapped);
    if (mapped) return true;
    Note(e, type, address);
    return false;
  }

  static bool Protected(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* user) {
    Note(Of(user), type, address);
    return false;
  }

  static void Note(CpuEngine& e, uc_mem_type type, UINT64 address) {
    GuestFault fault;
    fault.kind = IsCanonical(address) ? GuestFault::Kind::PageFault : GuestFault::Kind::GeneralProtection;
    fault.address = address;
    fault.access = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT ? "executing"
                   : type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT ? "writing"
                                                                                  : "reading";
    if (e.run_ != nullptr) e.run_->access = std::move(fault);
  }

  // A hook that calls into the machine model keeps its exceptions out of the emulator's frames.
  template <typename Body>
  static auto Guarded(CpuEngine& e, uc_engine* uc, Body&& body) -> decltype(body()) {
    try {
      return body();
    } catch (...) {
      if (e.run_ != nullptr && !e.run_->pending) e.run_->pending = std::current_exception();
      e.Stop();
      return decltype(body())();
    }
  }

  static uint32_t In(uc_engine* uc, uint32_t port, int size, void* user) {
    CpuEngine& e = Of(user);
    return Guarded(e, uc, [&] { return e.PortRead(static_cast<UINT16>(port), size); });
  }
  static void Out(uc_engine* uc, uint32_t port, int size, uint32_t value, void* user) {
    CpuEngine& e = Of(user);
    Guarded(e, uc, [&] { e.PortWrite(static_cast<UINT16>(port), size, value); });
  }
  static int Cpuid(uc_engine* uc, void* user) {
    CpuEngine& e = Of(user);
    Guarded(e, uc, [&] { e.Cpuid(); });
    return 1;  // the model's answer replaces the instruction's
  }
  static uint64_t MmioRead(uc_engine* uc, uint64_t offset, unsigned size, void* user) {
    CpuEngine& e = Of(user);
    return Guarded(e, uc, [&] { return e.MmioRead(kMmioBase + offset, size); });
  }
  static void MmioWrite(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user) {
    CpuEngine& e = Of(user);
    Guarded(e, uc, [&] { e.MmioWrite(kMmioBase + offset, size, value); });
  }
  static void Code(uc_engine* uc, uint64_t address, uint32_t, void* user) {
    CpuEngine& e = Of(user);
    if (e.pauses_.count(address) != 0) Guarded(e, uc, [&] { e.Pause(); });
  }
};

CpuEngine::CpuEngine(Arena& arena, MachineHardware* hardware)
    : arena_(arena), hardware_(hardware), gates_([this](UINT64 function, const UINT64* arguments) {
        return Call(function, std::span<const UINT64>(arguments, kGateArguments));
      }) {
  if (uc_open(UC_ARCH_X86, UC_MODE_64, &uc_) != UC_ERR_OK) throw std::runtime_error("the CPU emulator cannot start");
  auto check = [](uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("the CPU emulator cannot ") + what + ": " + uc_strerror(err));
  };
  try {
    check(uc_mem_map_ptr(uc_, reinterpret_cast<UINT64>(arena.Base()), arena.Size(), UC_PROT_ALL, arena.Base()),
          "map guest memory");
    check(uc_mmio_map(uc_, kMmioBase, kMmioSize, CpuHooks::MmioRead, this, CpuHooks::MmioWrite, this),
          "map the MMIO hole");
    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(CpuHooks::Interrupt), this, 1, 0),
          "hook interrupts");
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(CpuHooks::Unmapped), this, 1, 0),
          "hook unmapped memory");
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_PROT, reinterpret_cast<void*>(CpuHooks::Protected), this, 1, 0),
          "hook protected memory");
    check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(CpuHooks::In), this, 1, 0, UC_X86_INS_IN),
          "hook in");
    check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(CpuHooks::Out), this, 1, 0, UC_X86_INS_OUT),
          "hook out");
    check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(CpuHooks::Cpuid), this, 1, 0,
                      UC_X86_INS_CPUID),
          "hook cpuid");
    // The emulator starts with both at 0 (every exception unmasked); these are the reset values.
    UINT32 mxcsr = kMxcsr;
    UINT16 fpcw = kFpuControl;
    check(uc_reg_write(uc_, UC_X86_REG_MXCSR, &mxcsr), "set MXCSR");
    check(uc_reg_write(uc_, UC_X86_REG_FPCW, &fpcw), "set the FPU control word");
    stack_ = static_cast<UINT8*>(arena.Allocate(kStackBytes, kPage));
    // A page of its own: a guest write to a page holding code it ran makes the emulator drop that
    // code and track the page's writes from then on, and the boot's pool shares the arena.
    auto* trap = static_cast<UINT8*>(arena.Allocate(kPage, kPage));
    if (stack_ == nullptr || trap == nullptr) throw std::runtime_error("no guest memory for the guest stack");
    *trap = 0xCC;
    returnTrap_ = reinterpret_cast<UINT64>(trap);
  } catch (...) {
    uc_close(uc_);
    throw;
  }
}

CpuEngine::~CpuEngine() { uc_close(uc_); }

void CpuEngine::ForgetCode(UINT64 start, UINT64 end) { (void)uc_ctl_remove_cache(uc_, start, end); }

void CpuEngine::WatchPause(UINT64 address) {
  if (!pauses_.insert(address).second) return;
  uc_hook hook;
  (void)uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(CpuHooks::Code), this, address, address);
}

// Simulator memory at the address: its code as a page of int3, anything else readable as itself.
void CpuEngine::MapHostMemory(UINT64 address, bool forFetch, bool& mapped) {
  const std::optional<HostMapping> host = HostMemoryMap::Find(address);
  if (!host || !host->readable) return;
  const UINT64 page = address & ~(kPage - 1);
  if (host->executable) {
    if (uc_mem_map(uc_, page, kPage, UC_PROT_READ | UC_PROT_EXEC) != UC_ERR_OK) return;
    std::vector<UINT8> traps(kPage, 0xCC);
    (void)uc_mem_write(uc_, page, traps.data(), traps.size());
    trapPages_.insert(page);
    mapped = true;
    return;
  }
  if (forFetch) return;  // simulator data is not code
  // As much of the host mapping as no window holds yet.
  UINT64 start = host->start, end = host->end;
  auto next = hostWindows_.upper_bound(address);
  if (next != hostWindows_.end()) end = std::min(end, next->first);
  if (next != hostWindows_.begin()) start = std::max(start, std::prev(next)->second);
  if (start > page || end <= page) return;
  const UINT32 perms = UC_PROT_READ | (host->writable ? UC_PROT_WRITE : 0);
  if (uc_mem_map_ptr(uc_, start, end - start, perms, reinterpret_cast<void*>(start)) != UC_ERR_OK) return;
  hostWindows_.emplace(start, end);
  mapped = true;
}

void CpuEngine::Stop() {
  uc_reg_write(uc_, UC_X86_REG_RIP, &kStopAddress);
  uc_emu_stop(uc_);
}

void CpuEngine::SyncInterruptsToModel() {
  if (hardware_ == nullptr) return;
  UINT64 flags = 0;
  uc_reg_read(uc_, UC_X86_REG_EFLAGS, &flags);
  if (((flags & kFlagsIf) != 0) != hardware_->InterruptsEnabled()) hardware_->SetInterrupts((flags & kFlagsIf) != 0);
}

void CpuEngine::SyncInterruptsToGuest() {
  UINT64 flags = 0;
  uc_reg_read(uc_, UC_X86_REG_EFLAGS, &flags);
  const bool enabled = hardware_ != nullptr && hardware_->InterruptsEnabled();
  const UINT64 updated = enabled ? flags | kFlagsIf : flags & ~kFlagsIf;
  if (updated != flags) uc_reg_write(uc_, UC_X86_REG_EFLAGS, &updated);
}

UINT64 CpuEngine::Call(UINT64 function, std::span<const UINT64> arguments) {
  if (depth_ >= kMaxDepth) {
    GuestFault fault;
    fault.kind = GuestFault::Kind::TooDeep;
    fault.instruction = function;
    Fault(std::move(fault));
  }
  // What the level below expects back when this call returns, whichever way it ends.
  static constexpr int kSaved[] = {UC_X86_REG_RIP, UC_X86_REG_RSP, UC_X86_REG_RBX, UC_X86_REG_RBP,
                                   UC_X86_REG_RSI, UC_X86_REG_RDI, UC_X86_REG_R12, UC_X86_REG_R13,
                                   UC_X86_REG_R14, UC_X86_REG_R15};
  constexpr int kCount = static_cast<int>(std::size(kSaved));
  UINT64 saved[kCount] = {};
  void* savedPtrs[kCount];
  for (int i = 0; i < kCount; ++i) savedPtrs[i] = &saved[i];
  const bool nested = depth_ > 0;
  if (nested) uc_reg_read_batch(uc_, const_cast<int*>(kSaved), savedPtrs, kCount);

  // The frame: return address, shadow space, the arguments above it; rsp + 8 aligned to 16.
  const UINT64 top = nested ? saved[1] - kNestingGap : reinterpret_cast<UINT64>(stack_) + kStackBytes;
  const size_t count = arguments.size();
  const UINT64 frame = 8 + std::max<UINT64>(kShadowSpace, 8 * count);
  UINT64 rsp = ((top - frame) & ~UINT64{15}) - 8;
  if (rsp < reinterpret_cast<UINT64>(stack_) + kPage) {
    GuestFault fault;
    fault.kind = GuestFault::Kind::TooDeep;
    fault.instruction = function;
    Fault(std::move(fault));
  }
  auto* slots = reinterpret_cast<UINT64*>(rsp);
  slots[0] = returnTrap_;
  for (size_t i = 0; i < count; ++i) slots[1 + i] = arguments[i];
  static constexpr int kArgs[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
  for (size_t i = 0; i < 4; ++i) {
    const UINT64 value = i < count ? arguments[i] : 0;
    uc_reg_write(uc_, kArgs[i], &value);
  }
  uc_reg_write(uc_, UC_X86_REG_RSP, &rsp);
  SyncInterruptsToGuest();

  Run run;
  Run* outer = run_;
  run_ = &run;
  ++depth_;
  ++guestEntries_;
  struct Restore {
    CpuEngine& e;
    Run* outer;
    bool nested;
    UINT64* saved;
    void** ptrs;
    ~Restore() {
      --e.depth_;
      e.run_ = outer;
      if (nested) uc_reg_write_batch(e.uc_, const_cast<int*>(kSaved), ptrs, kCount);
    }
  } restore{*this, outer, nested, saved, savedPtrs};

  UINT64 pc = function;
  const uc_err err = uc_emu_start(uc_, pc, 0, 0, 0);
  SyncInterruptsToModel();
  if (run.pending) std::rethrow_exception(run.pending);
  if (run.fault) Fault(std::move(*run.fault));
  if (!run.returned && err != UC_ERR_OK) {
    uc_reg_read(uc_, UC_X86_REG_RIP, &pc);
    if (err == UC_ERR_INSN_INVALID) {
      GuestFault fault;
      fault.kind = GuestFault::Kind::InvalidOpcode;
      fault.instruction = pc;
      Fault(std::move(fault));
    }
    Fault(MemoryFault(pc));
  }
  if (!run.returned) {
    // Stopped without returning: a hlt (the instruction before rip).
    uc_reg_read(uc_, UC_X86_REG_RIP, &pc);
    UINT8 previous = 0;
    if (uc_mem_read(uc_, pc - 1, &previous, 1) == UC_ERR_OK && previous == 0xF4 && hardware_ != nullptr)
      hardware_->Halt();
    GuestFault fault;
    fault.kind = GuestFault::Kind::OtherException;
    fault.instruction = pc;
    Fault(std::move(fault));
  }
  UINT64 rax = 0;
  uc_reg_read(uc_, UC_X86_REG_RAX, &rax);
  return rax;
}

// The emulator reports a memory fault at the start of its translation block: the block is run
// again an instruction at a time, without hardware effects, to find the one that faults.
GuestFault CpuEngine::MemoryFault(UINT64 reportedPc) {
  GuestFault fault = run_->access.value_or(GuestFault{});
  fault.instruction = reportedPc;
  locating_ = true;
  UINT64 pc = reportedPc;
  for (int step = 0; step < kLocateSteps; ++step) {
    run_->access.reset();
    const uc_err err = uc_emu_start(uc_, pc, 0, 0, 1);
    if (err != UC_ERR_OK) {
      fault.instruction = pc;
      if (run_->access) fault = std::move(*run_->access), fault.instruction = pc;
      break;
    }
    UINT64 next = 0;
    uc_reg_read(uc_, UC_X86_REG_RIP, &next);
    if (next == pc || run_->returned || run_->fault || run_->pending) break;  // left the block some other way
    pc = next;
  }
  locating_ = false;
  return fault;
}

void CpuEngine::Fault(GuestFault fault) {
  fault.where = namer_ ? namer_(fault.instruction) : std::string();
  if (fault.where.empty()) fault.where = LowerHexText(fault.instruction);
  fault.text = std::string(GuestFaultName(fault.kind));
  if (fault.kind == GuestFault::Kind::PageFault || fault.kind == GuestFault::Kind::GeneralProtection) {
    if (!fault.access.empty()) fault.text += " " + fault.access + " " + LowerHexText(fault.address);
  } else if (fault.kind == GuestFault::Kind::OtherException) {
    fault.text += " " + std::to_string(fault.vector);
  } else if (fault.kind == GuestFault::Kind::TooDeep) {
    fault.text += " (more than " + std::to_string(kMaxDepth) + " levels, or the guest stack is spent) calling";
  }
  fault.text += " at " + fault.where;
  if (faultObserver_) faultObserver_(fault);
  throw fault;
}

// The guest jumped to simulator code at `target`: run it natively with the guest's arguments and
// return to the guest's return address with its result.
void CpuEngine::NativeCall(UINT64 target) {
  static constexpr int kRegs[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9, UC_X86_REG_RSP};
  UINT64 args[kGateArguments] = {};
  UINT64 rsp = 0;
  void* ptrs[] = {&args[0], &args[1], &args[2], &args[3], &rsp};
  uc_reg_read_batch(uc_, const_cast<int*>(kRegs), ptrs, 5);
  if (!arena_.Contains(reinterpret_cast<void*>(rsp)) ||
      !arena_.Contains(reinterpret_cast<void*>(rsp + 8 * (kGateArguments + 1)))) {
    GuestFault fault;
    fault.kind = GuestFault::Kind::PageFault;
    fault.instruction = target;
    fault.address = rsp;
    fault.access = "reading the stack";
    run_->fault = std::move(fault);
    Stop();
    return;
  }
  const auto* stack = reinterpret_cast<const UINT64*>(rsp);
  const UINT64 returnAddress = stack[0];
  for (size_t i = 4; i < kGateArguments; ++i) args[i] = stack[1 + i];

  // A stub for a guest function: the guest calls the function itself.
  if (const UINT64 guest = gates_.GuestFunctionOf(target); guest != 0) {
    uc_reg_write(uc_, UC_X86_REG_RIP, &guest);
    return;
  }
  ++nativeCalls_;
  SyncInterruptsToModel();
  UINT64 result = 0;
  try {
    if (filter_) filter_(target, args);
    result = CallNative(target, args);
  } catch (...) {
    run_->pending = std::current_exception();
    Stop();
    return;
  }
  SyncInterruptsToGuest();
  rsp += 8;
  uc_reg_write(uc_, UC_X86_REG_RAX, &result);
  uc_reg_write(uc_, UC_X86_REG_RSP, &rsp);
  uc_reg_write(uc_, UC_X86_REG_RIP, &returnAddress);
}

UINT32 CpuEngine::PortRead(UINT16 port, int size) {
  if (hardware_ == nullptr || locating_) return 0xFFFFFFFFu;
  SyncInterruptsToModel();
  return hardware_->IoRead(port, static_cast<UINT8>(size));
}

void CpuEngine::PortWrite(UINT16 port, int size, UINT32 value) {
  if (hardware_ == nullptr || locating_) return;
  SyncInterruptsToModel();
  hardware_->IoWrite(port, static_cast<UINT8>(size), value);
}

// An 8-byte access is two 4-byte ones, low half first.
UINT64 CpuEngine::MmioRead(UINT64 address, unsigned size) {
  if (hardware_ == nullptr || locating_) return ~UINT64{0};
  if (size == 8)
    return hardware_->MmioRead(address, 4) | UINT64{hardware_->MmioRead(address + 4, 4)} << 32;
  return hardware_->MmioRead(address, static_cast<UINT8>(size));
}

void CpuEngine::MmioWrite(UINT64 address, unsigned size, UINT64 value) {
  if (hardware_ == nullptr || locating_) return;
  if (size == 8) {
    hardware_->MmioWrite(address, 4, static_cast<UINT32>(value));
    hardware_->MmioWrite(address + 4, 4, static_cast<UINT32>(value >> 32));
    return;
  }
  hardware_->MmioWrite(address, static_cast<UINT8>(size), static_cast<UINT32>(value));
}

void CpuEngine::Cpuid() {
  UINT64 leaf = 0;
  uc_reg_read(uc_, UC_X86_REG_RAX, &leaf);
  UINT32 regs[4] = {};
  if (hardware_ != nullptr && !locating_) hardware_->Cpuid(static_cast<UINT32>(leaf), regs);
  static constexpr int kOut[] = {UC_X86_REG_RAX, UC_X86_REG_RBX, UC_X86_REG_RCX, UC_X86_REG_RDX};
  for (int i = 0; i < 4; ++i) {
    const UINT64 value = regs[i];
    uc_reg_write(uc_, kOut[i], &value);
  }
}

void CpuEngine::Pause() {
  if (hardware_ != nullptr && !locating_) hardware_->Pause();
}

}  // namespace sim
