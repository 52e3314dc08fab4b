/*
 * Turns the kind of a guest fault into the words for the log and into the signal number and
 * si_code a boot ended by it is reported with, through three switches that keep no state.
 */
#include "sim/emulator/guest_fault.h"

#include <csignal>

namespace sim {

std::string_view GuestFaultName(GuestFault::Kind kind) {
  switch (kind) {
    case GuestFault::Kind::PageFault: return "page fault";
    case GuestFault::Kind::GeneralProtection: return "general protection fault";
    case GuestFault::Kind::InvalidOpcode: return "invalid opcode";
    case GuestFault::Kind::DivideError: return "divide error";
    case GuestFault::Kind::Breakpoint: return "breakpoint";
    case GuestFault::Kind::OtherException: return "processor exception";
    case GuestFault::Kind::TooDeep: return "guest calls nested too deep";
  }
  // Reached only by a value outside the enumeration: no switch here has a default, so a compiler
  // with -Wswitch can point at a kind added without its case.
  return "fault";
}

int GuestFaultSignal(GuestFault::Kind kind) {
  switch (kind) {
    case GuestFault::Kind::PageFault:
    case GuestFault::Kind::GeneralProtection:
    case GuestFault::Kind::OtherException: return SIGSEGV;
    case GuestFault::Kind::InvalidOpcode: return SIGILL;
    case GuestFault::Kind::DivideError: return SIGFPE;
    case GuestFault::Kind::Breakpoint: return SIGTRAP;
    case GuestFault::Kind::TooDeep: return SIGABRT;
  }
  return SIGSEGV;
}

// As the kernel reports them: a processor fault has a positive code.
int GuestFaultCode(GuestFault::Kind kind) {
  switch (kind) {
    case GuestFault::Kind::PageFault: return SEGV_MAPERR;
    // Linux gives a general protection fault no address, hence SI_KERNEL instead of a SEGV_ code.
    case GuestFault::Kind::GeneralProtection:
    case GuestFault::Kind::OtherException: return SI_KERNEL;
    case GuestFault::Kind::InvalidOpcode: return ILL_ILLOPN;
    case GuestFault::Kind::DivideError: return FPE_INTDIV;
    case GuestFault::Kind::Breakpoint: return TRAP_BRKPT;
    // Nesting too deep is no processor fault, yet SI_KERNEL keeps its code positive too.
    case GuestFault::Kind::TooDeep: return SI_KERNEL;
  }
  return SI_KERNEL;
}

}  // namespace sim
