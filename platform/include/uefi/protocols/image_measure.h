// ImageMeasureProtocol: the platform's measurement service (event log and TPM). Its entries
// take no interface pointer.
#pragma once
#include "uefi/device_path.h"

inline constexpr EFI_GUID ImageMeasureProtocolGuid = {0x8C4C9A41, 0xBF56, 0x4627, {0x9E, 0x0A, 0xC8, 0x38, 0x6D, 0x66, 0x11, 0x5C}};

// Entry 0: measure an image. The two reserved arguments are always 0; FilePath may be null.
// The status is not relied on.
using IMAGE_MEASURE_IMAGE = EFI_STATUS(EFIAPI*)(UINTN Reserved1, const void* ImageBuffer, UINTN ImageSize,
                                                UINT64 LinkTimeBase, UINT16 ImageType, UINTN Reserved2,
                                                const EFI_DEVICE_PATH_PROTOCOL* FilePath);
// Entry 2: measure the partition table of the disk the path names; success ends the caller's
// search for a disk.
using IMAGE_MEASURE_PARTITION_TABLE = EFI_STATUS(EFIAPI*)(const EFI_DEVICE_PATH_PROTOCOL* DiskPath);

// Entry 1 is never called; the names and the types of the zero arguments are ours.
struct ImageMeasureProtocol {
  IMAGE_MEASURE_IMAGE MeasureImage;
  void* Reserved;
  IMAGE_MEASURE_PARTITION_TABLE MeasurePartitionTable;
};
EFI_ASSERT_OFFSET(ImageMeasureProtocol, MeasurePartitionTable, 16);
static_assert(sizeof(ImageMeasureProtocol) == 24);
