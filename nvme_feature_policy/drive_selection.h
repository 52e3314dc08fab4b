// Whether a newly installed NVMe controller is the board's drive: it must sit directly behind
// a root port that the board designates.
#pragma once
#include "uefi/device_path.h"
#include "uefi/status.h"

// Walks the controller's device path for two consecutive PCI nodes of which the second is the
// controller (ControllerDevice, ControllerFunction, as its PCI I/O reports them); the first,
// its parent bridge, goes to the outputs. EFI_NOT_FOUND when the path ends first, at a node
// shorter than a node header, or when the path is only its end node; EFI_INVALID_PARAMETER
// for a null path or output.
EFI_STATUS FindParentPciNode(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, UINT8* ParentDevice, UINT8* ParentFunction,
                             UINTN ControllerDevice, UINTN ControllerFunction);

// TRUE when the parent bridge is a root port that PCD token 442 or 457 designates, or is at
// device 6 while no successful root-port lookup gave a function other than 0. FALSE, with
// nothing read, when PcdService cannot be located.
BOOLEAN DriveSelected(UINT8 ParentDevice, UINT8 ParentFunction);
