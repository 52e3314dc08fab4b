// The CPU emulator's test image: a boot service driver whose entry point installs
// EMULATOR_TEST_PROTOCOL on its image handle, or, in a whole boot, does what the variable
// "EmulatorTestAction" says (see emulator_test_protocol.h). Built for the target only.
#include "platform/hw.h"
#include "tests/emulator/guest/emulator_test_protocol.h"
#include "uefi/protocols/device_path.h"
#include "uefi/protocols/loaded_image.h"
#include "uefi/status.h"
#include "uefi/system_table.h"

// The target compiler marks every object that uses floating point with a reference to this.
extern "C" int _fltused = 0;

namespace {

// Null until the entry point sets it, which has to come before anything that reaches a boot
// service: CreateNotifyEvent, Signal and StartMyselfAgain call through it unchecked.
EFI_BOOT_SERVICES* gBS = nullptr;
EFI_GUID gProtocolGuid = EMULATOR_TEST_PROTOCOL_GUID;
// Static because the firmware keeps the installed interface's address, which must stay valid after
// the entry point returns.
EMULATOR_TEST_PROTOCOL gProtocol;
// Initialised data holding an address: the image carries a DIR64 relocation for it.
EFI_GUID* const volatile gProtocolGuidPointer = &gProtocolGuid;

// Width counts bytes; any value other than 1 or 2 gives a 32-bit access, as in the three accessors
// below.
UINT32 EFIAPI PortRead(UINT16 Port, UINT8 Width) {
  switch (Width) {
    case 1: return HwIoRead8(Port);
    case 2: return HwIoRead16(Port);
    default: return HwIoRead32(Port);
  }
}

// A narrow write keeps the low bits: Width 1 with Value 0x1234 writes 0x34.
void EFIAPI PortWrite(UINT16 Port, UINT8 Width, UINT32 Value) {
  switch (Width) {
    case 1: HwIoWrite8(Port, static_cast<UINT8>(Value)); break;
    case 2: HwIoWrite16(Port, static_cast<UINT16>(Value)); break;
    default: HwIoWrite32(Port, Value); break;
  }
}

UINT32 EFIAPI MmioRead(UINTN Address, UINT8 Width) {
  switch (Width) {
    case 1: return HwMmioRead8(Address);
    case 2: return HwMmioRead16(Address);
    default: return HwMmioRead32(Address);
  }
}

void EFIAPI MmioWrite(UINTN Address, UINT8 Width, UINT32 Value) {
  switch (Width) {
    case 1: HwMmioWrite8(Address, static_cast<UINT8>(Value)); break;
    case 2: HwMmioWrite16(Address, static_cast<UINT16>(Value)); break;
    default: HwMmioWrite32(Address, Value); break;
  }
}

// Registers must have room for four values.
void EFIAPI Cpuid(UINT32 Leaf, UINT32* Registers) {
  HwCpuid(Leaf, &Registers[0], &Registers[1], &Registers[2], &Registers[3]);
}

UINT64 EFIAPI SetInterrupts(BOOLEAN Enable) {
  if (Enable)
    HwInterruptsEnable();
  else
    HwInterruptsDisable();
  return HwReadFlags();
}

UINT64 EFIAPI ReadFlags() { return HwReadFlags(); }

void EFIAPI Pause(UINT32 Count) {
  for (UINT32 i = 0; i < Count; ++i) HwPause();
}

// The eight values differ, so an argument in the wrong register or stack slot shows. Adding 0x100
// after the call proves that control came back here with the callback's result.
UINT64 EFIAPI CallWithEightArguments(EMULATOR_TEST_CALLBACK Callback) { return Callback(1, 2, 3, 4, 5, 6, 7, 8) + 0x100; }

// Context is the callback itself, put there by CreateNotifyEvent. The count goes up first, so the
// callback already sees its own notification counted.
void EFIAPI CountAndCall(EFI_EVENT Event, void* Context) {
  ++gProtocol.NotifyCount;
  (void)reinterpret_cast<EMULATOR_TEST_CALLBACK>(Context)(11, 12, 13, 14, 15, 16, 17, 18);
}

EFI_STATUS EFIAPI CreateNotifyEvent(EMULATOR_TEST_CALLBACK Callback, EFI_EVENT* Event) {
  return gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountAndCall, reinterpret_cast<void*>(Callback), Event);
}

EFI_STATUS EFIAPI Signal(EFI_EVENT Event) { return gBS->SignalEvent(Event); }

// Values kept in SSE registers while the callback runs outside the emulator.
UINT64 EFIAPI SseAcrossCall(EMULATOR_TEST_CALLBACK Callback, UINT64 Seed) {
  // Volatile, so the compiler can't fold the multiplications away.
  volatile double scale = 1.5;
  double kept = static_cast<double>(Seed) * scale;
  double before;
  // The Microsoft x64 convention makes the callee preserve xmm6, so the value parked here must
  // survive the callback. Seed 10 gives kept = 15, before = 15 and, if xmm6 is intact, after = 15:
  // (15 + 15) * 1.5 = 45.
  __asm__ volatile("movsd %1, %%xmm6\n\tmovsd %%xmm6, %0" : "=x"(before) : "x"(kept) : "xmm6");
  (void)Callback(0, 0, 0, 0, 0, 0, 0, 0);
  double after;
  __asm__ volatile("movsd %%xmm6, %0" : "=x"(after));
  return static_cast<UINT64>((after + before) * scale);
}

UINT64 EFIAPI FpuControls() {
  UINT32 mxcsr = 0;
  UINT16 control = 0;
  __asm__ volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(mxcsr), "=m"(control));
  // Widened before the shift so that no high bits are lost: MXCSR 0x1F80 and control word 0x037F
  // give 0x1F80037F.
  return UINT64{mxcsr} << 16 | control;
}

// A Kind outside the enumeration matches no case and returns without a fault.
void EFIAPI Fault(UINT32 Kind) {
  switch (Kind) {
    // The volatile access forces the load although its value is dropped.
    case EmulatorFaultNullRead: (void)*reinterpret_cast<volatile UINT64*>(UINTN{0x10}); break;
    case EmulatorFaultInvalidOpcode: __asm__ volatile("ud2"); break;
    case EmulatorFaultDivideError: {
      // Volatile hides the zero from the compiler, so a real division is left to run.
      volatile UINT32 zero = 0;
      volatile UINT32 quotient = 100 / zero;
      (void)quotient;
      break;
    }
    // Bit 63 is set while bits 47 to 62 are clear, so the address is non-canonical and raises a
    // general-protection fault, not a page fault.
    case EmulatorFaultNonCanonical: (void)*reinterpret_cast<volatile UINT64*>(UINTN{0x8000000000000000}); break;
    case EmulatorFaultNullWrite: *reinterpret_cast<volatile UINT64*>(UINTN{0x20}) = Kind; break;
  }
}

void EFIAPI Hang() {
  // The empty assembly counts as a side effect, which keeps the compiler from treating the endless
  // loop as removable.
  for (;;) __asm__ volatile("" ::: "memory");
}

void EFIAPI Halt() { HwHalt(); }

// Compares Size unterminated bytes with a terminated Name; both must end together. For "hang",
// Size 4 matches, while "han" (Size 3) stops with 'g' left over and fails.
bool ActionIs(const char* Action, UINTN Size, const char* Name) {
  UINTN i = 0;
  for (; i < Size && Name[i] != 0; ++i)
    if (Action[i] != Name[i]) return false;
  return i == Size && Name[i] == 0;
}

// Walks the nodes up to the first end node. A 12-byte node followed by the end node gives 12, or
// 16 with WithEnd.
UINTN DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL* Path, bool WithEnd) {
  const auto* bytes = reinterpret_cast<const UINT8*>(Path);
  UINTN size = 0;
  for (;;) {
    // A node's length is little-endian in its bytes 2 and 3 and includes the 4-byte header.
    const UINTN length = bytes[size + 2] | UINTN{bytes[size + 3]} << 8;
    // A length below 4 can't hold the header, and zero would never advance, so either stops the
    // walk as an end node does.
    if (bytes[size] == END_DEVICE_PATH_TYPE || length < 4) return WithEnd ? size + 4 : size;
    size += length;
  }
}

// Loads this image again from its own device path and starts it, which does the same: guest
// entry points nested through StartImage until the CPU emulator refuses to go deeper.
EFI_STATUS StartMyselfAgain(EFI_HANDLE ImageHandle) {
  EFI_GUID loadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EFI_GUID devicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  if (EFI_STATUS s = gBS->HandleProtocol(ImageHandle, &loadedImageGuid, reinterpret_cast<void**>(&loaded));
      EFI_ERROR(s))
    return s;
  EFI_DEVICE_PATH_PROTOCOL* device = nullptr;
  if (EFI_STATUS s = gBS->HandleProtocol(loaded->DeviceHandle, &devicePathGuid, reinterpret_cast<void**>(&device));
      EFI_ERROR(s))
    return s;
  // The device's end node is left out because it would end the joined path before the file's
  // nodes; the file path brings the closing one.
  const UINTN deviceBytes = DevicePathBytes(device, false);
  const UINTN fileBytes = DevicePathBytes(loaded->FilePath, true);
  UINT8* path = nullptr;
  if (EFI_STATUS s = gBS->AllocatePool(EfiBootServicesData, deviceBytes + fileBytes, reinterpret_cast<void**>(&path));
      EFI_ERROR(s))
    return s;
  gBS->CopyMem(path, device, deviceBytes);
  gBS->CopyMem(path + deviceBytes, loaded->FilePath, fileBytes);
  EFI_HANDLE again = nullptr;
  // With no source buffer, the image is read from the joined path; this image becomes the parent.
  EFI_STATUS status = gBS->LoadImage(FALSE, ImageHandle, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path), nullptr,
                                     0, &again);
  // Returns only once the nested copy has finished, so the status of the deepest failure passes
  // back through each level.
  if (!EFI_ERROR(status)) status = gBS->StartImage(again, nullptr, nullptr);
  (void)gBS->FreePool(path);
  return status;
}

// What the boot's "EmulatorTestAction" asks for; EFI_NOT_FOUND without one.
EFI_STATUS RunAction(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  char action[32];
  // GetVariable takes the capacity here and leaves the value's length, which ActionIs needs for
  // lack of a terminator. A value over 32 bytes fails the read and counts as no action.
  UINTN size = sizeof action;
  EFI_GUID guid = EMULATOR_TEST_PROTOCOL_GUID;
  CHAR16 name[] = u"EmulatorTestAction";
  if (EFI_STATUS s = SystemTable->RuntimeServices->GetVariable(name, &guid, nullptr, &size, action); EFI_ERROR(s))
    return EFI_NOT_FOUND;
  if (ActionIs(action, size, "page-fault")) Fault(EmulatorFaultNullRead);
  if (ActionIs(action, size, "write-fault")) Fault(EmulatorFaultNullWrite);
  if (ActionIs(action, size, "invalid-opcode")) Fault(EmulatorFaultInvalidOpcode);
  if (ActionIs(action, size, "divide-error")) Fault(EmulatorFaultDivideError);
  if (ActionIs(action, size, "general-protection")) Fault(EmulatorFaultNonCanonical);
  if (ActionIs(action, size, "hang")) Hang();
  if (ActionIs(action, size, "nest")) return StartMyselfAgain(ImageHandle);
  // Also reached if a fault was resumed past. Being different from EFI_NOT_FOUND, it makes the
  // entry point return without installing the protocol.
  return EFI_UNSUPPORTED;
}

UINT64 EFIAPI CallWithNarrowArgument(EMULATOR_TEST_CALLBACK Callback, UINT8 Value) {
  // Supplies the upper bits that stay in rdx when only dl is loaded: address 0x180001230 with
  // Value 0x05 passes 0x180001205. The 72 bytes of stack cover the 32-byte home area, 32 bytes for
  // arguments 5 to 8 and 8 more.
  const UINT64 code = reinterpret_cast<UINT64>(&ReadFlags);
  UINT64 result;
  // The callee's stack arguments (5 to 8) are never looked at: only the frame must be there.
  __asm__ volatile(
      "subq $72, %%rsp\n\t"
      "movq %[code], %%rdx\n\t"
      "movb %b[value], %%dl\n\t"
      "movl $1, %%ecx\n\t"
      "xorl %%r8d, %%r8d\n\t"
      "xorl %%r9d, %%r9d\n\t"
      "callq *%[callback]\n\t"
      "addq $72, %%rsp"
      : "=a"(result)
      : [code] "r"(code), [value] "r"(Value), [callback] "r"(Callback)
      : "rcx", "rdx", "r8", "r9", "r10", "r11", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "memory", "cc");
  return result;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI EmulatorTestGuestEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  gBS = SystemTable->BootServices;
  // EFI_NOT_FOUND is the one status that goes on to install the protocol.
  if (EFI_STATUS s = RunAction(ImageHandle, SystemTable); s != EFI_NOT_FOUND) return s;
  // Filled by position, so the order must match the structure's; the 0 is NotifyCount.
  gProtocol = EMULATOR_TEST_PROTOCOL{PortRead,     PortWrite,     MmioRead,   MmioWrite,
                                     Cpuid,        SetInterrupts, ReadFlags,  Pause,
                                     CallWithEightArguments,      CreateNotifyEvent,
                                     Signal,       SseAcrossCall, FpuControls, Fault,
                                     Hang,         Halt,          0,
                                     CallWithNarrowArgument};
  // The handle is not null, so the protocol joins the image's own handle instead of a new one.
  // Reading the GUID's address from the relocated pointer makes the installation depend on that
  // relocation having been applied.
  return gBS->InstallProtocolInterface(&ImageHandle, gProtocolGuidPointer, EFI_NATIVE_INTERFACE, &gProtocol);
}
