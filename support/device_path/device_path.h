// Device paths: validation, size, duplication and concatenation. Every path returned is a new
// EfiBootServicesData pool buffer that the caller frees with FreePool.
#pragma once
#include "uefi/device_path.h"

// The path is well formed: every node before the end-of-path node is at least 4 bytes long,
// the running size cannot overflow, a file-path node ends in a NUL character, and the
// end-of-path node is 4 bytes long. A null path is not valid.
BOOLEAN DevPathIsValid(const EFI_DEVICE_PATH_PROTOCOL* Path);

// Size in bytes including the end-of-path node; 0 for a null or malformed path.
UINTN DevPathSize(const EFI_DEVICE_PATH_PROTOCOL* Path);

// Size of a path taken on trust, for copies made without validation: the node lengths summed
// up to the end-of-path node, plus 4 for it. A node of Type 0 or of Length below 4 ends the
// walk there, and the total so far is returned with no end node counted. 0 for null.
UINTN DevPathRawSize(const EFI_DEVICE_PATH_PROTOCOL* Path);

// A pool copy of a valid path; null for a null or malformed path or when pool runs out.
EFI_DEVICE_PATH_PROTOCOL* DevPathDuplicate(const EFI_DEVICE_PATH_PROTOCOL* Path);

// A new path holding First's nodes followed by Second's, with a single end-of-path node.
// A null First gives a copy of Second (a lone end node when both are null); a null Second a
// copy of First. Null when either path is malformed or pool runs out.
EFI_DEVICE_PATH_PROTOCOL* DevPathAppend(const EFI_DEVICE_PATH_PROTOCOL* First, const EFI_DEVICE_PATH_PROTOCOL* Second);
