// What the capsule tests' embedded driver installs: one FMP instance of this image type, whose
// SetImage keeps the image it was given in a volatile variable, and answers with the status that
// a variable names.
#pragma once
#include "uefi/base_types.h"

inline constexpr EFI_GUID kEmbeddedFmpTypeId = {
    0xE1E1E1E1, 0x5555, 0x4666, {0x87, 0x77, 0x88, 0x88, 0x99, 0x99, 0xAA, 0x01}};
// Vendor of the variable EmbeddedFmpImage, which holds the last image SetImage was given.
inline constexpr EFI_GUID kEmbeddedFmpVendor = {
    0xE1E1E1E1, 0x5555, 0x4666, {0x87, 0x77, 0x88, 0x88, 0x99, 0x99, 0xAA, 0x02}};
