// ProgressDisplayProtocol: the platform's update progress display and message box. Its
// entries take no interface pointer; the capsule driver calls entries 4 and 15.
#pragma once
#include "uefi/base_types.h"

inline constexpr EFI_GUID ProgressDisplayProtocolGuid = {0x8A91B1E1, 0x56C7, 0x4ADC, {0xAB, 0xEB, 0x1C, 0x2C, 0xA1, 0x72, 0x9E, 0xFF}};

// ShowProgress phases.
constexpr UINT8 ProgressPhaseBegin = 1;
constexpr UINT8 ProgressPhaseUpdate = 2;
constexpr UINT8 ProgressPhaseEnd = 3;

// Flag is always TRUE; the member may fill *Cell.
using PROGRESS_DISPLAY_SHOW_MESSAGE = EFI_STATUS(EFIAPI*)(const CHAR16* Message, const CHAR16* Reason,
                                                          BOOLEAN Flag, UINT64* Cell);
// Reserved is always 0. Context1 and Context2 belong to the display; the caller keeps them
// for the display across calls and never touches them.
using PROGRESS_DISPLAY_SHOW_PROGRESS = EFI_STATUS(EFIAPI*)(UINT8 Phase, const CHAR16* Title, UINTN Argument,
                                                           UINTN Reserved, UINTN Completion, UINT64* Context1,
                                                           UINT64* Context2);

// Only entries 4 and 15 are called; the other slots, the names and the type of the zero
// argument are ours.
struct ProgressDisplayProtocol {
  void* Reserved0[4];
  PROGRESS_DISPLAY_SHOW_MESSAGE ShowMessage;
  void* Reserved5[10];
  PROGRESS_DISPLAY_SHOW_PROGRESS ShowProgress;
};
EFI_ASSERT_OFFSET(ProgressDisplayProtocol, ShowMessage, 32);
EFI_ASSERT_OFFSET(ProgressDisplayProtocol, ShowProgress, 120);
static_assert(sizeof(ProgressDisplayProtocol) == 128);
