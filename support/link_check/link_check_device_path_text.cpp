// The device-path text operation, for the link check image.
#include "support/device_path_text/device_path_text.h"

extern const void* const kLinkCheckDevicePathTextOps[];
const void* const kLinkCheckDevicePathTextOps[] = {
    reinterpret_cast<const void*>(&FormatDevicePath),
};
