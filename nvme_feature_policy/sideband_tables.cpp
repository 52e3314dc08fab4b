// The sideband bridge's opcodes and completion statuses.
#include "nvme_feature_policy/sideband_tables.h"

// Opcode, data direction.
constexpr SidebandOpcodeRow SidebandOpcodeTable[] = {
    {SidebandOpMemRead, SidebandDataRead},        {SidebandOpMemWrite, SidebandDataWrite},
    {SidebandOpPciConfigRead, SidebandDataRead},  {SidebandOpPciConfigWrite, SidebandDataWrite},
    {SidebandOpPrivateRead, SidebandDataRead},    {SidebandOpPrivateWrite, SidebandDataWrite},
    {SidebandOpGpioLockWrite, SidebandDataWrite},
};
static_assert(sizeof(SidebandOpcodeTable) / sizeof(SidebandOpcodeTable[0]) == SIDEBAND_OPCODE_COUNT);

// Result, by completion status 0 (done), 1 (error), 2 (no response), 3 (error).
constexpr EFI_STATUS SidebandCompletionTable[] = {EFI_SUCCESS, EFI_DEVICE_ERROR, EFI_NO_RESPONSE, EFI_DEVICE_ERROR};
static_assert(sizeof(SidebandCompletionTable) / sizeof(SidebandCompletionTable[0]) == SIDEBAND_COMPLETION_COUNT);
