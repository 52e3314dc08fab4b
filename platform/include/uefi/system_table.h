// EFI_SYSTEM_TABLE and EFI_CONFIGURATION_TABLE (UEFI 2.10, sections 4.3 and 4.6).
#pragma once
#include "uefi/base_types.h"
#include "uefi/boot_services.h"
#include "uefi/runtime_services.h"
#include "uefi/table_header.h"

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

// The GUID tells what VendorTable points to; the entry itself carries neither a size nor a type
// for it.
struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  void* VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24);

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* FirmwareVendor;
  // Four bytes of padding follow this UINT32, since the next handle needs 8-byte alignment: the
  // revision is at 0x20 and ConsoleInHandle at 0x28.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_BOOT_SERVICES* BootServices;
  // The length of the ConfigurationTable array, in entries and not bytes; a search by VendorGuid
  // has to stop after this many.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* ConfigurationTable;
};
EFI_ASSERT_OFFSET(EFI_SYSTEM_TABLE, RuntimeServices, 0x58);
EFI_ASSERT_OFFSET(EFI_SYSTEM_TABLE, BootServices, 0x60);
EFI_ASSERT_OFFSET(EFI_SYSTEM_TABLE, NumberOfTableEntries, 0x68);
EFI_ASSERT_OFFSET(EFI_SYSTEM_TABLE, ConfigurationTable, 0x70);
static_assert(sizeof(EFI_SYSTEM_TABLE) == 0x78);

// Every image's entry point.
using EFI_IMAGE_ENTRY_POINT = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
