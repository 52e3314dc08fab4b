// A test driver: counts its entries in a global, reads a port, publishes both, and resets,
// halts, fails, exits, shuts down, crashes or hangs as the "ProbeAction" variable says.
#include "platform/entry.h"
#include "platform/hw.h"
#include "tests/sim/image/probe_driver/probe_protocol.h"
#include "uefi/uefi.h"

namespace {

// Each run of the entry point raises the counter, reads one action word from a variable and
// compares it with the known words in turn. The early branches return, fault or reset without
// publishing. The later ones first fill the global record and install it on the image handle, so a
// test can read it even when the action then stops the boot. A word that matches nothing simply
// publishes, so the place of a branch before or after that step is part of its meaning.
UINT32 gEntryCount;
PROBE_PROTOCOL gProbe;

// The stored word has a length and no terminator, so both strings must end together. "reset"
// against "reset-once" stops at i = 5, where b holds '-', and the final test gives false. A size
// of 0 matches none of the action words.
bool Equals(const CHAR8* a, UINTN aSize, const char* b) {
  UINTN i = 0;
  for (; i < aSize; ++i)
    if (b[i] == 0 || a[i] != b[i]) return false;
  return b[i] == 0;
}

// The interface is installed by address, so the record has to be a global that outlives this call.
// The handle is already set, so the protocol joins the image's own handle instead of creating one.
EFI_STATUS Publish(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  gProbe.EntryCount = gEntryCount;
  gProbe.PortValue = HwIoRead32(PROBE_PORT);
  gProbe.ImageHandle = ImageHandle;
  gProbe.SystemTable = SystemTable;
  SystemTable->BootServices->AllocatePool(EfiBootServicesData, 24, &gProbe.Kept);
  EFI_GUID guid = PROBE_PROTOCOL_GUID;
  return SystemTable->BootServices->InstallProtocolInterface(&ImageHandle, &guid, EFI_NATIVE_INTERFACE, &gProbe);
}

bool VariableExists(EFI_RUNTIME_SERVICES* rt, const CHAR16* name) {
  EFI_GUID guid = PROBE_VARIABLE_GUID;
  UINT8 byte = 0;
  UINTN size = sizeof byte;
  return rt->GetVariable(const_cast<CHAR16*>(name), &guid, nullptr, &size, &byte) == EFI_SUCCESS;
}

void Write(EFI_RUNTIME_SERVICES* rt, const CHAR16* name, UINT32 attributes, UINT8* data, UINTN size) {
  EFI_GUID guid = PROBE_VARIABLE_GUID;
  rt->SetVariable(const_cast<CHAR16*>(name), &guid, attributes, size, data);
}

constexpr UINT32 kNv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Rewrites the storm variables again and again, each pass giving every byte of all of them the
// pass number, so a torn save would show as mixed bytes.
void WriteStorm(EFI_RUNTIME_SERVICES* rt) {
  static const CHAR16* const kNames[] = {u"ProbeStormA", u"ProbeStormB", u"ProbeStormC"};
  UINT8 data[PROBE_STORM_BYTES];
  for (UINT32 pass = 1; pass <= PROBE_STORM_PASSES; ++pass) {
    for (UINT8& byte : data) byte = static_cast<UINT8>(pass);
    for (const CHAR16* name : kNames) Write(rt, name, kNv, data, sizeof data);
  }
}

}  // namespace

DXE_ENTRY_POINT EFI_STATUS EFIAPI ProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  ++gEntryCount;
  EFI_RUNTIME_SERVICES* rt = SystemTable->RuntimeServices;

  CHAR8 action[16] = {};
  UINTN size = sizeof action;
  EFI_GUID guid = PROBE_VARIABLE_GUID;
  // A failed read may leave the needed length in size, so it is set to 0 and the comparisons below
  // see no action.
  if (rt->GetVariable(const_cast<CHAR16*>(u"ProbeAction"), &guid, nullptr, &size, action) != EFI_SUCCESS) size = 0;

  if (Equals(action, size, "fail")) return EFI_DEVICE_ERROR;
  if (Equals(action, size, "write-storm")) {
    WriteStorm(rt);
    return EFI_SUCCESS;
  }
  // The faults: each first writes a non-volatile variable that must outlive it.
  const bool crash = Equals(action, size, "crash"), segv = Equals(action, size, "segv"),
             hang = Equals(action, size, "hang");
  if (crash || segv || hang) {
    UINT8 one = 1;
    Write(rt, u"ProbeWritten", kNv, &one, 1);
    if (crash) __builtin_trap();
    if (segv) *reinterpret_cast<volatile UINT32*>(static_cast<UINTN>(PROBE_BAD_ADDRESS)) = 1;
    // The volatile read on each turn keeps the compiler from dropping a loop that does nothing.
    for (volatile UINT32 spin = 0; spin == 0;) {
    }
  }
  if (Equals(action, size, "reset-once")) {
    if (!VariableExists(rt, u"ProbeBooted")) {
      UINT8 one = 1;
      Write(rt, u"ProbeBooted", kNv, &one, 1);
      Write(rt, u"ProbeVolatile", kVolatile, &one, 1);
      rt->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
    }
    // By now the marker is from an earlier boot: a store that keeps only non-volatile variables
    // gives {1, 0}.
    UINT8 seen[2] = {static_cast<UINT8>(VariableExists(rt, u"ProbeBooted")),
                     static_cast<UINT8>(VariableExists(rt, u"ProbeVolatile"))};
    Write(rt, u"ProbeSecondBoot", kNv, seen, sizeof seen);
    return EFI_SUCCESS;
  }

  EFI_STATUS status = Publish(ImageHandle, SystemTable);
  if (Equals(action, size, "reset")) rt->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  if (Equals(action, size, "halt")) HwHalt();
  if (Equals(action, size, "shutdown")) rt->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  if (Equals(action, size, "exit")) SystemTable->BootServices->Exit(ImageHandle, EFI_ABORTED, 0, nullptr);
  return status;
}
