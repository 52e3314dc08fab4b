// The boards: each type's hook table, slot-0 hook, profile and override tables, the slots the
// boards share, and the device records they publish.
#pragma once
#include "board_config/board_records.h"
#include "board_config/boards/board_profile.h"
#include "board_config/setup_override.h"
#include "uefi/protocols/board_hook.h"

// The hook tables installed for board types 1, 2 and 3.
extern const BoardHookProtocol kBoardType1Hooks;
extern const BoardHookProtocol kBoardType2Hooks;
extern const BoardHookProtocol kBoardType3Hooks;

// Slot 0 of each board type: overrides, device records, board facts in PCDs, platform facts.
// Always EFI_SUCCESS: no step's failure stops the others.
EFI_STATUS EFIAPI ConfigureBoardType1();
EFI_STATUS EFIAPI ConfigureBoardType2();
EFI_STATUS EFIAPI ConfigureBoardType3();

// Slot 1 of every board: with the board's ready-to-boot HOB and an enabling mode in PCD, flags
// an unmatched pair of the HOB's data bytes in PCD. Always EFI_SUCCESS.
EFI_STATUS EFIAPI ReadyToBootCheck();
// Slot 2 of every board: nothing to do at exit boot services.
EFI_STATUS EFIAPI ExitBootServicesHook();

extern const BoardProfile kBoardType1Profile;
extern const BoardProfile kBoardType2Profile;
extern const BoardProfile kBoardType3Profile;

// Device records; board type 1 publishes the first two, types 2 and 3 all three.
inline constexpr UINTN kBoardRecordCount = 3;
extern const BoardListRecord kBoardRecords[kBoardRecordCount];

// Override tables of board type 3.
extern const SetupOverrideTable kType3Base;
extern const SetupOverrideTable kType3PchEarly;

// Override tables of board type 1.
extern const SetupOverrideTable kType1Id1;
extern const SetupOverrideTable kType1Id3;
extern const SetupOverrideTable kType1Id4;
extern const SetupOverrideTable kType1Id15;
extern const SetupOverrideTable kType1Id16;
extern const SetupOverrideTable kType1PchF0;
extern const SetupOverrideTable kType1PchBelow10;
extern const SetupOverrideTable kType1PchBelow20;
extern const SetupOverrideTable kType1CpuStep0;
extern const SetupOverrideTable kType1CpuStep0Other;
extern const SetupOverrideTable kType1Dev20Fn3;

// Override tables of board type 2; three of them are type 1's.
extern const SetupOverrideTable kType2Id5;
extern const SetupOverrideTable kType2Id12;
inline constexpr const SetupOverrideTable& kType2PchF0 = kType1PchF0;
inline constexpr const SetupOverrideTable& kType2PchBelow10 = kType1PchBelow10;
extern const SetupOverrideTable kType2CpuStep0;
inline constexpr const SetupOverrideTable& kType2Dev20Fn3 = kType1Dev20Fn3;
