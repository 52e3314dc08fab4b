// PcdService: the platform configuration database, a table of functions that take the token
// number as their first argument and no interface pointer. The positions of the entries are
// fixed; the drivers call entries 1, 2, 3, 5, 6, 15, 17, 18 and 20.
#pragma once
#include "uefi/base_types.h"

// Declares a table of getters and setters for platform settings, each chosen by token number and
// by the width of its value. A caller must use the entry that fits the token's type, since the
// token number alone carries no type the compiler could check.
inline constexpr EFI_GUID PCD_SERVICE_PROTOCOL_GUID = {0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};

using PCD_SET_SKU = void(EFIAPI*)(UINTN SkuId);
using PCD_GET8 = UINT8(EFIAPI*)(UINTN TokenNumber);
using PCD_GET16 = UINT16(EFIAPI*)(UINTN TokenNumber);
using PCD_GET32 = UINT32(EFIAPI*)(UINTN TokenNumber);
using PCD_GET64 = UINT64(EFIAPI*)(UINTN TokenNumber);
using PCD_GET_POINTER = void*(EFIAPI*)(UINTN TokenNumber);
using PCD_GET_BOOLEAN = BOOLEAN(EFIAPI*)(UINTN TokenNumber);
using PCD_GET_SIZE = UINTN(EFIAPI*)(UINTN TokenNumber);
using PCD_GET_EX = void(EFIAPI*)();  // entries 8-14: by token space, unused here
using PCD_SET8 = EFI_STATUS(EFIAPI*)(UINTN TokenNumber, UINT8 Value);
using PCD_SET16 = EFI_STATUS(EFIAPI*)(UINTN TokenNumber, UINT16 Value);
using PCD_SET32 = EFI_STATUS(EFIAPI*)(UINTN TokenNumber, UINT32 Value);
using PCD_SET64 = EFI_STATUS(EFIAPI*)(UINTN TokenNumber, UINT64 Value);
using PCD_SET_POINTER = EFI_STATUS(EFIAPI*)(UINTN TokenNumber, UINTN* SizeOfBuffer, void* Buffer);
using PCD_SET_BOOLEAN = EFI_STATUS(EFIAPI*)(UINTN TokenNumber, BOOLEAN Value);

struct PCD_SERVICE_PROTOCOL {
  PCD_SET_SKU SetSku;           // 0
  PCD_GET8 Get8;                // 1
  PCD_GET16 Get16;              // 2
  PCD_GET32 Get32;              // 3
  PCD_GET64 Get64;              // 4
  // Returns an address without a length; GetSize with the same token supplies it.
  PCD_GET_POINTER GetPtr;       // 5
  PCD_GET_BOOLEAN GetBool;      // 6
  PCD_GET_SIZE GetSize;         // 7
  // Seven slots held as one array so that Set8 lands on entry 15 (8 + 7); changing the count would
  // shift every setter.
  PCD_GET_EX GetEx[7];          // 8-14
  PCD_SET8 Set8;                // 15
  PCD_SET16 Set16;              // 16
  PCD_SET32 Set32;              // 17
  PCD_SET64 Set64;              // 18
  // *SizeOfBuffer is read and written: if the buffer is too large for the token, it returns the
  // maximum size.
  PCD_SET_POINTER SetPtr;       // 19
  PCD_SET_BOOLEAN SetBool;      // 20
};
// Offsets are written as entry number times the 8-byte pointer size, which lets each line be
// compared with the numbers in the struct.
EFI_ASSERT_OFFSET(PCD_SERVICE_PROTOCOL, Get8, 1 * 8);
EFI_ASSERT_OFFSET(PCD_SERVICE_PROTOCOL, GetPtr, 5 * 8);
EFI_ASSERT_OFFSET(PCD_SERVICE_PROTOCOL, GetBool, 6 * 8);
EFI_ASSERT_OFFSET(PCD_SERVICE_PROTOCOL, Set8, 15 * 8);
EFI_ASSERT_OFFSET(PCD_SERVICE_PROTOCOL, Set32, 17 * 8);
EFI_ASSERT_OFFSET(PCD_SERVICE_PROTOCOL, Set64, 18 * 8);
EFI_ASSERT_OFFSET(PCD_SERVICE_PROTOCOL, SetBool, 20 * 8);
