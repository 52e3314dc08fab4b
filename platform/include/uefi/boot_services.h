// EFI_BOOT_SERVICES (UEFI 2.10, section 4.4 and chapter 7).
#pragma once
#include "uefi/base_types.h"
#include "uefi/device_path.h"
#include "uefi/memory.h"
#include "uefi/table_header.h"

// Task priority levels.
constexpr EFI_TPL TPL_APPLICATION = 4;
// A notification at this level waits until the TPL falls below 8. WatchNvmePassThru creates its
// event here, so a signal raised from level 4 runs the notification before SignalEvent returns.
constexpr EFI_TPL TPL_CALLBACK = 8;
constexpr EFI_TPL TPL_NOTIFY = 16;
// Interrupts are off at this level, so work done here must be short and cannot wait for a timer.
constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

// Event types.
constexpr UINT32 EVT_TIMER = 0x80000000;
constexpr UINT32 EVT_RUNTIME = 0x40000000;
constexpr UINT32 EVT_NOTIFY_WAIT = 0x00000100;
// Queues the notification when the event is signalled, whereas EVT_NOTIFY_WAIT queues it when
// someone checks or waits on the event. An event takes one of the two, not both.
constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200;
// A complete type rather than a single flag: 0x201 contains the EVT_NOTIFY_SIGNAL bit 0x200.
// Compare for equality, since a mask test for 0x200 also matches it.
constexpr UINT32 EVT_SIGNAL_EXIT_BOOT_SERVICES = 0x00000201;
// Also a complete type: it holds EVT_RUNTIME (0x40000000) and EVT_NOTIFY_SIGNAL (0x200) among its
// bits, so its notification code must stay usable at runtime.
constexpr UINT32 EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE = 0x60000202;

using EFI_EVENT_NOTIFY = void(EFIAPI*)(EFI_EVENT Event, void* Context);

// Numbered 0, 1, 2 by position, so the order is part of the binary interface. The time passed with
// it counts units of 100 ns: 10,000 is one millisecond.
enum EFI_TIMER_DELAY : UINT32 { TimerCancel, TimerPeriodic, TimerRelative };

enum EFI_INTERFACE_TYPE : UINT32 { EFI_NATIVE_INTERFACE };

// Selects which other arguments count: ByProtocol uses the GUID, ByRegisterNotify uses the
// registration key as SearchKey, and AllHandles uses neither. Values follow the order, from 0.
enum EFI_LOCATE_SEARCH_TYPE : UINT32 { AllHandles, ByRegisterNotify, ByProtocol };

// OpenProtocol attributes.
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL = 0x01;
constexpr UINT32 EFI_OPEN_PROTOCOL_GET_PROTOCOL = 0x02;
// Asks just whether the protocol is present; no interface pointer is returned, so the status is
// the whole answer.
constexpr UINT32 EFI_OPEN_PROTOCOL_TEST_PROTOCOL = 0x04;
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER = 0x08;
// Records the agent as the controller's driver, so the open must be matched by CloseProtocol. May
// be combined with EFI_OPEN_PROTOCOL_EXCLUSIVE, giving 0x30.
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_DRIVER = 0x10;
constexpr UINT32 EFI_OPEN_PROTOCOL_EXCLUSIVE = 0x20;

// One record of who has a protocol open. Two 8-byte handles and two UINT32 fields make 24 bytes
// without padding, which is the stride of the array OpenProtocolInformation returns.
struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
};

// Task priority services.
using EFI_RAISE_TPL = EFI_TPL(EFIAPI*)(EFI_TPL NewTpl);
using EFI_RESTORE_TPL = void(EFIAPI*)(EFI_TPL OldTpl);

// Memory services.
using EFI_ALLOCATE_PAGES = EFI_STATUS(EFIAPI*)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                               EFI_PHYSICAL_ADDRESS* Memory);
using EFI_FREE_PAGES = EFI_STATUS(EFIAPI*)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
using EFI_GET_MEMORY_MAP = EFI_STATUS(EFIAPI*)(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap, UINTN* MapKey,
                                               UINTN* DescriptorSize, UINT32* DescriptorVersion);
using EFI_ALLOCATE_POOL = EFI_STATUS(EFIAPI*)(EFI_MEMORY_TYPE PoolType, UINTN Size, void** Buffer);
using EFI_FREE_POOL = EFI_STATUS(EFIAPI*)(void* Buffer);

// Event and timer services.
using EFI_CREATE_EVENT = EFI_STATUS(EFIAPI*)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                             void* NotifyContext, EFI_EVENT* Event);
using EFI_SET_TIMER = EFI_STATUS(EFIAPI*)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
using EFI_WAIT_FOR_EVENT = EFI_STATUS(EFIAPI*)(UINTN NumberOfEvents, EFI_EVENT* Event, UINTN* Index);
using EFI_SIGNAL_EVENT = EFI_STATUS(EFIAPI*)(EFI_EVENT Event);
using EFI_CLOSE_EVENT = EFI_STATUS(EFIAPI*)(EFI_EVENT Event);
using EFI_CHECK_EVENT = EFI_STATUS(EFIAPI*)(EFI_EVENT Event);
using EFI_CREATE_EVENT_EX = EFI_STATUS(EFIAPI*)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                                const void* NotifyContext, const EFI_GUID* EventGroup,
                                                EFI_EVENT* Event);

// Protocol handler services.
using EFI_INSTALL_PROTOCOL_INTERFACE = EFI_STATUS(EFIAPI*)(EFI_HANDLE* Handle, EFI_GUID* Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType, void* Interface);
using EFI_REINSTALL_PROTOCOL_INTERFACE = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, EFI_GUID* Protocol,
                                                             void* OldInterface, void* NewInterface);
using EFI_UNINSTALL_PROTOCOL_INTERFACE = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, EFI_GUID* Protocol,
                                                             void* Interface);
using EFI_HANDLE_PROTOCOL = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, EFI_GUID* Protocol, void** Interface);
using EFI_REGISTER_PROTOCOL_NOTIFY = EFI_STATUS(EFIAPI*)(EFI_GUID* Protocol, EFI_EVENT Event, void** Registration);
using EFI_LOCATE_HANDLE = EFI_STATUS(EFIAPI*)(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID* Protocol,
                                              void* SearchKey, UINTN* BufferSize, EFI_HANDLE* Buffer);
using EFI_LOCATE_DEVICE_PATH = EFI_STATUS(EFIAPI*)(EFI_GUID* Protocol, EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                                   EFI_HANDLE* Device);
using EFI_INSTALL_CONFIGURATION_TABLE = EFI_STATUS(EFIAPI*)(EFI_GUID* Guid, void* Table);

// Image services.
using EFI_IMAGE_LOAD = EFI_STATUS(EFIAPI*)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                           EFI_DEVICE_PATH_PROTOCOL* DevicePath, void* SourceBuffer,
                                           UINTN SourceSize, EFI_HANDLE* ImageHandle);
using EFI_IMAGE_START = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle, UINTN* ExitDataSize, CHAR16** ExitData);
using EFI_EXIT = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                                     CHAR16* ExitData);
using EFI_IMAGE_UNLOAD = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle);
using EFI_EXIT_BOOT_SERVICES = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle, UINTN MapKey);

// Miscellaneous services.
using EFI_GET_NEXT_MONOTONIC_COUNT = EFI_STATUS(EFIAPI*)(UINT64* Count);
using EFI_STALL = EFI_STATUS(EFIAPI*)(UINTN Microseconds);
using EFI_SET_WATCHDOG_TIMER = EFI_STATUS(EFIAPI*)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                                   CHAR16* WatchdogData);

// Driver support services.
using EFI_CONNECT_CONTROLLER = EFI_STATUS(EFIAPI*)(EFI_HANDLE ControllerHandle, EFI_HANDLE* DriverImageHandle,
                                                   EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath,
                                                   BOOLEAN Recursive);
using EFI_DISCONNECT_CONTROLLER = EFI_STATUS(EFIAPI*)(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                                      EFI_HANDLE ChildHandle);

// Open and close protocol services.
using EFI_OPEN_PROTOCOL = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, EFI_GUID* Protocol, void** Interface,
                                              EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle,
                                              UINT32 Attributes);
using EFI_CLOSE_PROTOCOL = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, EFI_GUID* Protocol, EFI_HANDLE AgentHandle,
                                               EFI_HANDLE ControllerHandle);
using EFI_OPEN_PROTOCOL_INFORMATION = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, EFI_GUID* Protocol,
                                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** EntryBuffer,
                                                          UINTN* EntryCount);

// Library services.
using EFI_PROTOCOLS_PER_HANDLE = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, EFI_GUID*** ProtocolBuffer,
                                                     UINTN* ProtocolBufferCount);
using EFI_LOCATE_HANDLE_BUFFER = EFI_STATUS(EFIAPI*)(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID* Protocol,
                                                     void* SearchKey, UINTN* NoHandles, EFI_HANDLE** Buffer);
using EFI_LOCATE_PROTOCOL = EFI_STATUS(EFIAPI*)(EFI_GUID* Protocol, void* Registration, void** Interface);
// The (GUID, interface) pairs end with a nullptr GUID.
using EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES = EFI_STATUS(EFIAPI*)(EFI_HANDLE* Handle, ...);
using EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, ...);

// 32-bit CRC services.
using EFI_CALCULATE_CRC32 = EFI_STATUS(EFIAPI*)(void* Data, UINTN DataSize, UINT32* Crc32);

// Miscellaneous memory services.
using EFI_COPY_MEM = void(EFIAPI*)(void* Destination, void* Source, UINTN Length);
using EFI_SET_MEM = void(EFIAPI*)(void* Buffer, UINTN Size, UINT8 Value);

// The firmware owns and fills this table and callers index it by offset, so members must not be
// added, removed or reordered. After the 24-byte header come 44 pointer slots of 8 bytes.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Returns the previous level, which the caller must hand to RestoreTPL. The new level may not be
  // below the current one.
  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;

  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES FreePages;
  // MemoryMapSize is both input and output. The returned MapKey goes stale when the map changes,
  // so an allocation made before ExitBootServices can make that call fail.
  EFI_GET_MEMORY_MAP GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;

  EFI_CREATE_EVENT CreateEvent;
  EFI_SET_TIMER SetTimer;
  EFI_WAIT_FOR_EVENT WaitForEvent;
  // In WatchNvmePassThru this comes after RegisterProtocolNotify, because the notification may run
  // inside the call and needs the registration key already stored.
  EFI_SIGNAL_EVENT SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  EFI_CHECK_EVENT CheckEvent;

  // A null *Handle on entry makes the firmware create a new handle and store it there; otherwise
  // the interface is added to the existing one.
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  EFI_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  // Keeps the slot at 0xA0 occupied; without it RegisterProtocolNotify and all later members would
  // move down by 8 bytes.
  void* Reserved;
  // Reports installations made after the call, not earlier ones. The key it stores serves as
  // SearchKey for a ByRegisterNotify search.
  EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;
  // BufferSize counts bytes, not handles, and receives the needed size when the buffer is too
  // small. A ByRegisterNotify search yields one new handle per call.
  EFI_LOCATE_HANDLE LocateHandle;
  EFI_LOCATE_DEVICE_PATH LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;

  EFI_IMAGE_LOAD LoadImage;
  EFI_IMAGE_START StartImage;
  EFI_EXIT Exit;
  EFI_IMAGE_UNLOAD UnloadImage;
  EFI_EXIT_BOOT_SERVICES ExitBootServices;

  EFI_GET_NEXT_MONOTONIC_COUNT GetNextMonotonicCount;
  EFI_STALL Stall;
  // Timeout is in seconds, unlike Stall's microseconds; 0 turns the watchdog off.
  EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;

  EFI_CONNECT_CONTROLLER ConnectController;
  EFI_DISCONNECT_CONTROLLER DisconnectController;

  EFI_OPEN_PROTOCOL OpenProtocol;
  EFI_CLOSE_PROTOCOL CloseProtocol;
  EFI_OPEN_PROTOCOL_INFORMATION OpenProtocolInformation;

  EFI_PROTOCOLS_PER_HANDLE ProtocolsPerHandle;
  // Allocates the handle array itself, so the caller releases it with FreePool. NoHandles is a
  // count, unlike the byte size of LocateHandle.
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  // The list must end with a pointer-sized null, since the callee reads 8-byte slots. If one pair
  // fails, those already installed are taken back.
  EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES InstallMultipleProtocolInterfaces;
  EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES UninstallMultipleProtocolInterfaces;

  EFI_CALCULATE_CRC32 CalculateCrc32;

  EFI_COPY_MEM CopyMem;
  // Size comes before Value, the reverse of memset; swapped arguments would still compile.
  EFI_SET_MEM SetMem;
  EFI_CREATE_EVENT_EX CreateEventEx;
};
// Five pointers precede this member: 24 + 5 * 8 = 64 = 0x40. A missing or extra slot before a
// checked member stops the build instead of calling the wrong service.
EFI_ASSERT_OFFSET(EFI_BOOT_SERVICES, AllocatePool, 0x40);
EFI_ASSERT_OFFSET(EFI_BOOT_SERVICES, FreePool, 0x48);
EFI_ASSERT_OFFSET(EFI_BOOT_SERVICES, CreateEvent, 0x50);
EFI_ASSERT_OFFSET(EFI_BOOT_SERVICES, SignalEvent, 0x68);
EFI_ASSERT_OFFSET(EFI_BOOT_SERVICES, CloseEvent, 0x70);
EFI_ASSERT_OFFSET(EFI_BOOT_SERVICES, InstallProtocolInterface, 0x80);
EFI_ASSERT_OFFSET(EFI_BOOT_SERVICES, UninstallProtocolInterface, 0x90);
EFI_ASSERT_OFFSET(EFI_BOOT_SERVICES, HandleProtocol, 0x98);
EFI_ASSERT_OFFSET(EFI_BOOT_SERVICES, RegisterProtocolNotify, 0xA8);
EFI_ASSERT_OFFSET(EFI_BOOT_SERVICES, LocateHandle, 0xB0);
EFI_ASSERT_OFFSET(EFI_BOOT_SERVICES, LocateDevicePath, 0xB8);
EFI_ASSERT_OFFSET(EFI_BOOT_SERVICES, InstallConfigurationTable, 0xC0);
EFI_ASSERT_OFFSET(EFI_BOOT_SERVICES, LoadImage, 0xC8);
EFI_ASSERT_OFFSET(EFI_BOOT_SERVICES, StartImage, 0xD0);
EFI_ASSERT_OFFSET(EFI_BOOT_SERVICES, Stall, 0xF8);
EFI_ASSERT_OFFSET(EFI_BOOT_SERVICES, LocateHandleBuffer, 0x138);
EFI_ASSERT_OFFSET(EFI_BOOT_SERVICES, LocateProtocol, 0x140);
EFI_ASSERT_OFFSET(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces, 0x148);
EFI_ASSERT_OFFSET(EFI_BOOT_SERVICES, CreateEventEx, 0x170);
// 24 + 44 * 8 = 376 = 0x178, which also catches a slot added after CreateEventEx, where the offset
// checks would not notice.
static_assert(sizeof(EFI_BOOT_SERVICES) == 0x178);
