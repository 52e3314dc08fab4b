// Where an image comes from, judged from its device path alone by asking which handles along
// the path carry which protocols. Deferral, measurement and the Secure Boot policy all rest on
// the answer.
#pragma once
#include "uefi/device_path.h"

enum ImageOrigin : UINT32 {
  OriginUnclassified = 0,
  OriginFirmware = 1,        // a trusted volume's file, an embedded option ROM, the firmware load-file path
  OriginOptionRom = 2,       // an option ROM not embedded in the platform
  OriginRemovableMedia = 3,  // a file on removable media; anything reached through a network address
  OriginFixedMedia = 4,      // a file on fixed media
};

// The first node of Path that has a classifier decides, whatever that classifier answers;
// OriginUnclassified when no node has one. Path is the loader's path, never null; it ends at
// its end-of-path node or at a node too short for its header. Every failing platform call
// counts as OriginUnclassified.
ImageOrigin ClassifyImageOrigin(const EFI_DEVICE_PATH_PROTOCOL* Path);

// The handle whose device path is the longest prefix of Path among those carrying Protocol,
// that handle's Protocol interface, and the part of Path behind the handle's own path.
struct PathLocation {
  EFI_HANDLE Handle;
  void* Interface;
  const EFI_DEVICE_PATH_PROTOCOL* Rest;
};

// EFI_SUCCESS with *Location filled, or the failure of LocateDevicePath or HandleProtocol.
EFI_STATUS LocateOnPath(const EFI_DEVICE_PATH_PROTOCOL* Path, const EFI_GUID& Protocol, PathLocation* Location);
