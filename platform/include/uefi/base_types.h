// UEFI base types (UEFI 2.10, section 2.3.1). UINTN is 64 bits on x86-64; `long` is 32 bits
// on the UEFI target, so no type here is built on `long`.
#pragma once

using UINT8 = unsigned char;
using UINT16 = unsigned short;
using UINT32 = unsigned int;
using UINT64 = unsigned long long;
using INT8 = signed char;
using INT16 = short;
using INT32 = int;
using INT64 = long long;
using UINTN = UINT64;
using INTN = INT64;
using BOOLEAN = UINT8;
using CHAR8 = char;
using CHAR16 = char16_t;
using VOID = void;

using EFI_STATUS = UINTN;
using EFI_HANDLE = void*;
using EFI_EVENT = void*;
using EFI_TPL = UINTN;
using EFI_LBA = UINT64;
using EFI_PHYSICAL_ADDRESS = UINT64;
using EFI_VIRTUAL_ADDRESS = UINT64;

constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

// Every UEFI function uses the Microsoft x64 calling convention, in both builds.
#define EFIAPI __attribute__((ms_abi))

// Variable argument lists of EFIAPI functions (one 8-byte slot per argument).
using VA_LIST = __builtin_ms_va_list;
#define VA_START(ap, last) __builtin_ms_va_start(ap, last)
#define VA_END(ap) __builtin_ms_va_end(ap)
#define VA_ARG(ap, type) __builtin_va_arg(ap, type)
#define VA_COPY(dst, src) __builtin_ms_va_copy(dst, src)

// EFI_GUID (UEFI 2.10, appendix A).
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};

static_assert(sizeof(UINT8) == 1 && sizeof(UINT16) == 2 && sizeof(UINT32) == 4 && sizeof(UINT64) == 8);
static_assert(sizeof(UINTN) == 8 && sizeof(void*) == 8 && sizeof(BOOLEAN) == 1 && sizeof(CHAR16) == 2);
static_assert(sizeof(EFI_GUID) == 16 && alignof(EFI_GUID) == 4);

// Field offsets of packed and UEFI structures are checked where they are declared.
#define EFI_ASSERT_OFFSET(type, field, offset) \
  static_assert(__builtin_offsetof(type, field) == (offset), #type "." #field " offset")
