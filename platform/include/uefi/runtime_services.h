// EFI_RUNTIME_SERVICES (UEFI 2.10, section 4.5 and chapter 8).
#pragma once
#include "uefi/base_types.h"
#include "uefi/memory.h"
#include "uefi/table_header.h"
#include "uefi/time.h"

// Variable attributes.
constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x00000001;
// Each attribute is a separate bit, so a variable's attributes are the OR of them: non-volatile,
// boot-service and runtime access together give 0x1 | 0x2 | 0x4 = 0x7.
constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x00000002;
// UEFI accepts this bit only together with EFI_VARIABLE_BOOTSERVICE_ACCESS; a variable cannot be
// visible at run time alone.
constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x00000004;
constexpr UINT32 EFI_VARIABLE_HARDWARE_ERROR_RECORD = 0x00000008;
constexpr UINT32 EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS = 0x00000010;
// With this bit set, the Data given to SetVariable starts with a time-stamped authentication
// descriptor and the variable's value follows it, so DataSize covers both.
constexpr UINT32 EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS = 0x00000020;
// This bit changes what one SetVariable call does (add to the value instead of replacing it). It
// is not a property stored with the variable, so GetVariable does not report it.
constexpr UINT32 EFI_VARIABLE_APPEND_WRITE = 0x00000040;
constexpr UINT32 EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS = 0x00000080;

// The fixed UINT32 base keeps the enum 4 bytes wide, as the calling convention and
// EFI_QUERY_CAPSULE_CAPABILITIES' output pointer need. The values follow from the order, 0 to 3,
// so an enumerator must not be inserted or moved.
enum EFI_RESET_TYPE : UINT32 { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific };

// The capsule services take only pointers to this header, so an incomplete type is enough here.
struct EFI_CAPSULE_HEADER;

// Time services.
using EFI_GET_TIME = EFI_STATUS(EFIAPI*)(EFI_TIME* Time, EFI_TIME_CAPABILITIES* Capabilities);
using EFI_SET_TIME = EFI_STATUS(EFIAPI*)(EFI_TIME* Time);
using EFI_GET_WAKEUP_TIME = EFI_STATUS(EFIAPI*)(BOOLEAN* Enabled, BOOLEAN* Pending, EFI_TIME* Time);
using EFI_SET_WAKEUP_TIME = EFI_STATUS(EFIAPI*)(BOOLEAN Enable, EFI_TIME* Time);

// Virtual memory services.
using EFI_SET_VIRTUAL_ADDRESS_MAP = EFI_STATUS(EFIAPI*)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                                        UINT32 DescriptorVersion, EFI_MEMORY_DESCRIPTOR* VirtualMap);
using EFI_CONVERT_POINTER = EFI_STATUS(EFIAPI*)(UINTN DebugDisposition, void** Address);

// Variable services.
using EFI_GET_VARIABLE = EFI_STATUS(EFIAPI*)(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32* Attributes,
                                             UINTN* DataSize, void* Data);
using EFI_GET_NEXT_VARIABLE_NAME = EFI_STATUS(EFIAPI*)(UINTN* VariableNameSize, CHAR16* VariableName,
                                                       EFI_GUID* VendorGuid);
using EFI_SET_VARIABLE = EFI_STATUS(EFIAPI*)(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes,
                                             UINTN DataSize, void* Data);
using EFI_QUERY_VARIABLE_INFO = EFI_STATUS(EFIAPI*)(UINT32 Attributes, UINT64* MaximumVariableStorageSize,
                                                    UINT64* RemainingVariableStorageSize,
                                                    UINT64* MaximumVariableSize);

// Miscellaneous services. ResetSystem does not return.
using EFI_GET_NEXT_HIGH_MONO_COUNT = EFI_STATUS(EFIAPI*)(UINT32* HighCount);
using EFI_RESET_SYSTEM = void(EFIAPI*)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                       void* ResetData);

// Capsule services.
using EFI_UPDATE_CAPSULE = EFI_STATUS(EFIAPI*)(EFI_CAPSULE_HEADER** CapsuleHeaderArray, UINTN CapsuleCount,
                                               EFI_PHYSICAL_ADDRESS ScatterGatherList);
using EFI_QUERY_CAPSULE_CAPABILITIES = EFI_STATUS(EFIAPI*)(EFI_CAPSULE_HEADER** CapsuleHeaderArray,
                                                           UINTN CapsuleCount, UINT64* MaximumCapsuleSize,
                                                           EFI_RESET_TYPE* ResetType);

// Separately built images call through this table by offset, so the order and width of its members
// are a binary contract. Each service takes one 8-byte pointer; adding, removing or swapping one
// sends callers to the wrong function.
struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;

  EFI_GET_TIME GetTime;
  EFI_SET_TIME SetTime;
  EFI_GET_WAKEUP_TIME GetWakeupTime;
  EFI_SET_WAKEUP_TIME SetWakeupTime;

  EFI_SET_VIRTUAL_ADDRESS_MAP SetVirtualAddressMap;
  EFI_CONVERT_POINTER ConvertPointer;

  EFI_GET_VARIABLE GetVariable;
  EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;

  EFI_GET_NEXT_HIGH_MONO_COUNT GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;

  EFI_UPDATE_CAPSULE UpdateCapsule;
  EFI_QUERY_CAPSULE_CAPABILITIES QueryCapsuleCapabilities;

  // This variable service stands last, apart from the other three, because the specification fixes
  // its slot there. Moving it up beside them would shift ResetSystem and the capsule services.
  EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
};
EFI_ASSERT_OFFSET(EFI_RUNTIME_SERVICES, GetTime, 0x18);
// Six pointers stand between the 24-byte header and this one: 24 + 6 * 8 = 72 = 0x48.
EFI_ASSERT_OFFSET(EFI_RUNTIME_SERVICES, GetVariable, 0x48);
EFI_ASSERT_OFFSET(EFI_RUNTIME_SERVICES, SetVariable, 0x58);
EFI_ASSERT_OFFSET(EFI_RUNTIME_SERVICES, ResetSystem, 0x68);
// The header and 14 pointers: 24 + 14 * 8 = 136 = 0x88. A member added without updating this value
// stops the build.
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 0x88);
