// Which firmware volumes are trusted: judged once each, when its EFI_FIRMWARE_VOLUME2_PROTOCOL
// is installed, from the range table, the volume's own device path, and for a volume unpacked
// from a file of another volume, that parent's trust. Ready to boot ends the tracking.
#pragma once
#include "uefi/boot_services.h"

// A listed volume is trusted; otherwise the first range record its path names decides (a
// RangeSigned one trusts it, another one, on the last node walked, does not); otherwise the
// parent it was unpacked from decides (its block protocol's ParentHandle, else the FV3 and
// then FV2 HOBs that describe it). A chain of parents that comes back to a volume being judged,
// or runs longer than kMaxVolumeChain, ends untrusted; so does every failing platform call.
bool IsTrustedFv(EFI_HANDLE Volume);

// Volumes judged at most on one chain: the volume itself and its parents.
inline constexpr UINTN kMaxVolumeChain = 16;

// The volume (carrying EFI_FIRMWARE_VOLUME2_PROTOCOL) whose device path ends in a firmware
// volume node named Name; the first in handle order, or null.
EFI_HANDLE FindFvByName(const EFI_GUID* Name);

// Creates the ready-to-boot event and then the firmware-volume watch, unless the watch exists.
// The watch runs at once, so every volume installed by then is judged.
void StartFirmwareVolumeTracking();

// The watch's notification: judges each newly installed volume and lists the trusted ones.
void EFIAPI OnFirmwareVolumeInstalled(EFI_EVENT Event, void* Context);

// Ready to boot: the watch and this event are closed; later volumes are never judged.
void EFIAPI OnReadyToBootStopVolumeTracking(EFI_EVENT Event, void* Context);
