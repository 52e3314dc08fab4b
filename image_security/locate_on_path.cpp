/*
 * Joins two boot services calls into one lookup: the first finds the handle and advances the path
 * pointer, the second fetches the interface from that handle.
 */
#include "image_security/guid_arg.h"
#include "image_security/image_origin.h"
#include "support/services/service_globals.h"
#include "uefi/status.h"

EFI_STATUS LocateOnPath(const EFI_DEVICE_PATH_PROTOCOL* Path, const EFI_GUID& Protocol, PathLocation* Location) {
  // LocateDevicePath moves the pointer along the path; the path itself is only read.
  auto* rest = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path);
  EFI_HANDLE handle = nullptr;
  if (EFI_STATUS s = gBS->LocateDevicePath(GuidArg(Protocol), &rest, &handle); EFI_ERROR(s)) return s;
  void* interface = nullptr;
  if (EFI_STATUS s = gBS->HandleProtocol(handle, GuidArg(Protocol), &interface); EFI_ERROR(s)) return s;
  // Written only once both calls have succeeded, so a failure leaves the caller's record
  // untouched.
  Location->Handle = handle;
  Location->Interface = interface;
  Location->Rest = rest;
  return EFI_SUCCESS;
}
