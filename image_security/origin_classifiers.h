// The classifiers of the origin table: each takes the whole path and the node whose row chose
// it, and answers an ImageOrigin.
#pragma once
#include "image_security/image_origin.h"

using OriginClassifier = ImageOrigin (*)(const EFI_DEVICE_PATH_PROTOCOL* Path, const EFI_DEVICE_PATH_PROTOCOL* Node);

struct OriginClassifierRow {
  UINT8 Type;
  UINT8 SubType;
  OriginClassifier Classifier;
};

// The classifier of the first row for Node's type and subtype, or null.
OriginClassifier LookupOriginClassifier(const EFI_DEVICE_PATH_PROTOCOL* Node);

// A file of a trusted firmware volume, the volume possibly nested in others.
ImageOrigin ClassifyFirmwareVolumeFile(const EFI_DEVICE_PATH_PROTOCOL* Path, const EFI_DEVICE_PATH_PROTOCOL* Node);
// An option ROM read from a PCI device: firmware when the device's ROM is embedded.
ImageOrigin ClassifyOptionRom(const EFI_DEVICE_PATH_PROTOCOL* Path, const EFI_DEVICE_PATH_PROTOCOL* Node);
// Memory-mapped: an option ROM, else a firmware volume in memory.
ImageOrigin ClassifyMemoryMappedImage(const EFI_DEVICE_PATH_PROTOCOL* Path, const EFI_DEVICE_PATH_PROTOCOL* Node);
// A file on block media, removable or fixed.
ImageOrigin ClassifyBlockMediaFile(const EFI_DEVICE_PATH_PROTOCOL* Path, const EFI_DEVICE_PATH_PROTOCOL* Node);
// A file served through the firmware's own load-file path.
ImageOrigin ClassifyFirmwareLoadFile(const EFI_DEVICE_PATH_PROTOCOL* Path, const EFI_DEVICE_PATH_PROTOCOL* Node);
// Anything reached through a network address.
ImageOrigin ClassifyNetworkImage(const EFI_DEVICE_PATH_PROTOCOL* Path, const EFI_DEVICE_PATH_PROTOCOL* Node);
