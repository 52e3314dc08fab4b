// EFI_FILE_PROTOCOL, revision 2 (UEFI 2.10, section 13.5): an open file or directory. Open
// modes, attributes and EFI_FILE_INFO are in uefi/file_info.h.
#pragma once
#include "uefi/file_info.h"

constexpr UINT64 EFI_FILE_PROTOCOL_REVISION = 0x00010000;
constexpr UINT64 EFI_FILE_PROTOCOL_REVISION2 = 0x00020000;
constexpr UINT64 EFI_FILE_PROTOCOL_LATEST_REVISION = EFI_FILE_PROTOCOL_REVISION2;

// Asynchronous request of the revision-2 members; a null Event makes it blocking.
struct EFI_FILE_IO_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  UINTN BufferSize;
  void* Buffer;
};
static_assert(sizeof(EFI_FILE_IO_TOKEN) == 32);

struct EFI_FILE_PROTOCOL;

// Opening and closing.
using EFI_FILE_OPEN = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle,
                                          CHAR16* FileName, UINT64 OpenMode, UINT64 Attributes);
using EFI_FILE_CLOSE = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This);
// Deletes the file and closes the handle, also when it fails (EFI_WARN_DELETE_FAILURE).
using EFI_FILE_DELETE = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This);

// Data. Read on a directory returns one EFI_FILE_INFO per call, *BufferSize 0 at the end.
using EFI_FILE_READ = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
using EFI_FILE_WRITE = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
using EFI_FILE_GET_POSITION = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, UINT64* Position);
using EFI_FILE_SET_POSITION = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, UINT64 Position);

// Information records (EFI_FILE_INFO_ID, EFI_FILE_SYSTEM_INFO_ID).
using EFI_FILE_GET_INFO = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, EFI_GUID* InformationType,
                                              UINTN* BufferSize, void* Buffer);
using EFI_FILE_SET_INFO = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, EFI_GUID* InformationType,
                                              UINTN BufferSize, void* Buffer);
using EFI_FILE_FLUSH = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This);

// Revision 2.
using EFI_FILE_OPEN_EX = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle,
                                             CHAR16* FileName, UINT64 OpenMode, UINT64 Attributes,
                                             EFI_FILE_IO_TOKEN* Token);
using EFI_FILE_READ_EX = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token);
using EFI_FILE_WRITE_EX = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token);
using EFI_FILE_FLUSH_EX = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token);

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  EFI_FILE_DELETE Delete;
  EFI_FILE_READ Read;
  EFI_FILE_WRITE Write;
  EFI_FILE_GET_POSITION GetPosition;
  EFI_FILE_SET_POSITION SetPosition;
  EFI_FILE_GET_INFO GetInfo;
  EFI_FILE_SET_INFO SetInfo;
  EFI_FILE_FLUSH Flush;
  EFI_FILE_OPEN_EX OpenEx;
  EFI_FILE_READ_EX ReadEx;
  EFI_FILE_WRITE_EX WriteEx;
  EFI_FILE_FLUSH_EX FlushEx;
};
EFI_ASSERT_OFFSET(EFI_FILE_PROTOCOL, Open, 8);
EFI_ASSERT_OFFSET(EFI_FILE_PROTOCOL, Read, 32);
EFI_ASSERT_OFFSET(EFI_FILE_PROTOCOL, GetInfo, 64);
EFI_ASSERT_OFFSET(EFI_FILE_PROTOCOL, Flush, 80);
EFI_ASSERT_OFFSET(EFI_FILE_PROTOCOL, OpenEx, 88);
static_assert(sizeof(EFI_FILE_PROTOCOL) == 120);
