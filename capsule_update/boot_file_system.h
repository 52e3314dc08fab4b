// The file system of the boot device: the partition of the boot option the next boot would use.
// It holds the capsule directory and the backup file.
#pragma once
#include "uefi/device_path.h"

// The handle carrying EFI_SIMPLE_FILE_SYSTEM_PROTOCOL for the boot option that BootNext names,
// or else the first of BootOrder; null when there is none, or the option cannot be read within
// its variable's size.
EFI_HANDLE FindBootFileSystem();

// The block device with a file system whose device path ends with a node equal to Node (a
// hard-drive media node, its Length bytes readable); null when none does.
EFI_HANDLE FindFileSystemByPartition(const EFI_DEVICE_PATH_PROTOCOL* Node);
