// How the CPU emulator ends a boot whose guest code faulted: a simulator-only exception (not a
// std::exception, so no service guard turns it into a status) that unwinds to the boot's runner,
// which ends the boot as crashed with the signal a native fault of the same kind would raise.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "uefi/base_types.h"

namespace sim {

struct GuestFault {
  enum class Kind { PageFault, GeneralProtection, InvalidOpcode, DivideError, Breakpoint, OtherException, TooDeep };
  Kind kind = Kind::PageFault;
  UINT64 instruction = 0;  // guest address of the faulting instruction
  UINT64 address = 0;      // the address accessed, for a page fault
  std::string access;      // "reading", "writing" or "executing", for a page fault
  UINT32 vector = 0;       // the exception vector, for OtherException
  std::string where;       // the instruction as image + offset (and function), when known
  std::string function;    // the function that holds the instruction ("Fault+0x14"), when a map file names it
  std::string text;        // one line for the log
  // The handle of the image running when it struck (0: the firmware core), when known: not
  // always the image that holds the instruction (a host image calling a target image's protocol).
  std::optional<UINT64> runningImage;
};

// "page fault", "general protection fault", ...
std::string_view GuestFaultName(GuestFault::Kind kind);
// The signal (and si_code) a native fault of the kind raises: SIGSEGV, SIGILL, SIGFPE, SIGTRAP;
// SIGABRT for guest calls nested too deep.
int GuestFaultSignal(GuestFault::Kind kind);
int GuestFaultCode(GuestFault::Kind kind);

}  // namespace sim
