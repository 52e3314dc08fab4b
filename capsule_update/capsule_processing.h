// Applying one capsule in memory, whatever its source: a wrapper is opened once, an FMP capsule
// has its embedded drivers started, each payload written to every FMP instance that claims it
// and reported, and ends in a cold reset; any other capsule goes to the handler the platform
// installed under the capsule's own GUID.
#pragma once
#include "uefi/capsule.h"
#include "uefi/protocols/file.h"

// Capsule stays readable for its CapsuleImageSize bytes during the call (the caller has checked
// that they are there). FileName is the capsule file's name for the reports, or null; CapsuleFile
// its open file, deleted once every payload was handed over (null for a capsule from memory).
// Does not return after an FMP capsule that passes validation; a refused capsule returns with
// no driver started, nothing reported and no reset.
void ProcessCapsuleImage(const EFI_CAPSULE_HEADER* Capsule, const CHAR16* FileName, EFI_FILE_PROTOCOL* CapsuleFile);
