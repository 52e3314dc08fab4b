// Texts of EFI_STATUS values for the %r conversion.
#pragma once
#include "uefi/base_types.h"

// The text of Status from the status-name table (success, warnings 1 to 5, errors 1 to 33),
// or null for a value the table does not hold.
const CHAR8* StatusText(EFI_STATUS Status);
