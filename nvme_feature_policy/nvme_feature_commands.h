// Get Features and Set Features for the drive's vendor feature 0xD8, an on/off state in bit 0,
// sent as blocking admin commands through the controller's pass-thru protocol.
#pragma once
#include "uefi/protocols/nvm_express_pass_thru.h"
#include "uefi/status.h"

inline constexpr UINT8 NVME_FEATURE_D8 = 0xD8;

// The feature's current value: completion dword 0 (the state in bit 0) goes to *Value when
// PassThru succeeds, which alone decides; *Value is untouched otherwise. EFI_INVALID_PARAMETER
// for a null protocol or Value; else PassThru's status.
EFI_STATUS NvmeGetFeatureD8(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* PassThru, UINT32* Value);

// Sets the feature to bit 0 of State, saved across power cycles. PassThru's error status
// unchanged; EFI_UNSUPPORTED when the completion carries a status code or type, or when its
// dword 0 bit 0 does not equal State as a whole byte (so a State above 1 always fails).
// EFI_INVALID_PARAMETER for a null protocol.
EFI_STATUS NvmeSetFeatureD8(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* PassThru, UINT8 State);
