// The capsule files that the operating system left in \EFI\UpdateCapsule of the boot device.
#pragma once
#include "uefi/protocols/file.h"

// Takes the capsule directory's files in listing order (directories first, then by name) and
// gives each to ProcessCapsuleFile. Nothing happens when the directory cannot be opened.
void ProcessCapsuleFiles(EFI_HANDLE FsHandle);

// One entry of the directory: skipped by its attributes (read-only, hidden, system, reserved,
// directory) and when its name would lead Open elsewhere ("." or "..", a path); deleted
// unapplied when its length is not its capsule's size; kept for the flash-update agent when of a
// deferred kind; else applied, and deleted once applied or refused. An empty file, or one that
// cannot be read, stays.
void ProcessCapsuleFile(EFI_FILE_PROTOCOL* Directory, const EFI_FILE_INFO* Entry);
