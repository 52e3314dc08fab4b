// EFI_BLOCK_IO2_PROTOCOL (UEFI 2.10, section 13.10): block access that may complete through an
// event.
#pragma once
#include "uefi/protocols/block_io.h"

// Defines the block interface whose read, write and flush requests take a token. With an event in
// the token, the call may return before the transfer ends; the caller waits for the event and then
// reads TransactionStatus. The media description is the same struct that the blocking protocol
// uses.
inline constexpr EFI_GUID EFI_BLOCK_IO2_PROTOCOL_GUID = {0xA77B2472, 0xE282, 0x4E9F, {0xA2, 0x45, 0xC2, 0xC0, 0xE2, 0x7B, 0xBC, 0xC1}};

// A null Event makes the request blocking.
struct EFI_BLOCK_IO2_TOKEN {
  EFI_EVENT Event;
  // Written on completion, so the token must stay allocated until its event is signalled.
  EFI_STATUS TransactionStatus;
};
static_assert(sizeof(EFI_BLOCK_IO2_TOKEN) == 16);

struct EFI_BLOCK_IO2_PROTOCOL;

using EFI_BLOCK_RESET_EX = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO2_PROTOCOL* This, BOOLEAN ExtendedVerification);
using EFI_BLOCK_READ_EX = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO2_PROTOCOL* This, UINT32 MediaId, EFI_LBA LBA,
                                              EFI_BLOCK_IO2_TOKEN* Token, UINTN BufferSize, void* Buffer);
using EFI_BLOCK_WRITE_EX = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO2_PROTOCOL* This, UINT32 MediaId, EFI_LBA LBA,
                                               EFI_BLOCK_IO2_TOKEN* Token, UINTN BufferSize, void* Buffer);
using EFI_BLOCK_FLUSH_EX = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO2_PROTOCOL* This, EFI_BLOCK_IO2_TOKEN* Token);

struct EFI_BLOCK_IO2_PROTOCOL {
  // No Revision comes first, so Media is at offset 0 instead of 8 and the two protocol tables
  // cannot be cast to each other.
  EFI_BLOCK_IO_MEDIA* Media;
  EFI_BLOCK_RESET_EX Reset;
  EFI_BLOCK_READ_EX ReadBlocksEx;
  EFI_BLOCK_WRITE_EX WriteBlocksEx;
  EFI_BLOCK_FLUSH_EX FlushBlocksEx;
};
EFI_ASSERT_OFFSET(EFI_BLOCK_IO2_PROTOCOL, Media, 0);
static_assert(sizeof(EFI_BLOCK_IO2_PROTOCOL) == 40);
