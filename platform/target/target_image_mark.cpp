// Marks an image as a target build of this project. The simulator runs the code of a UEFI image
// under its CPU emulator only when the image carries this section; any other image (a boot
// loader, an option ROM, a stand-in of a scenario) it checks and loads as data, as before.
// Every target image links this file (cmake/FirmwareCode.cmake); nothing reads it at run time.
#include "uefi/base_types.h"

// Section ".dxetgt": the 16 bytes "DXE-TARGET\0" and a UINT32 version (1), padded with zeros.
__attribute__((section(".dxetgt"), used)) extern const UINT8 DxeTargetImageMark[16] = {
    'D', 'X', 'E', '-', 'T', 'A', 'R', 'G', 'E', 'T', 0, 0, 1, 0, 0, 0};
