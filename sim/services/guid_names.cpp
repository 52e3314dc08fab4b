#include "sim/services/guid_names.h"

#include <cstdio>

#include "uefi/guids.h"
#include "uefi/protocols/device_path.h"
#include "uefi/protocols/loaded_image.h"
#include "uefi/protocols/pcd_service.h"
#include "uefi/protocols/status_code.h"

namespace sim {
namespace {

struct GuidNameEntry {
  const EFI_GUID* guid;
  std::string_view name;
};

constexpr GuidNameEntry kGuidNames[] = {
    {&EFI_DEVICE_PATH_PROTOCOL_GUID, "EFI_DEVICE_PATH_PROTOCOL_GUID"},
    {&EFI_LOADED_IMAGE_PROTOCOL_GUID, "EFI_LOADED_IMAGE_PROTOCOL_GUID"},
    {&EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID, "EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID"},
    {&EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, "EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID"},
    {&PCD_SERVICE_PROTOCOL_GUID, "PCD_SERVICE_PROTOCOL_GUID"},
    {&EFI_GLOBAL_VARIABLE, "EFI_GLOBAL_VARIABLE"},
    {&EFI_IMAGE_SECURITY_DATABASE_GUID, "EFI_IMAGE_SECURITY_DATABASE_GUID"},
    {&EFI_HOB_LIST_GUID, "EFI_HOB_LIST_GUID"},
    {&EFI_END_OF_DXE_EVENT_GROUP_GUID, "EFI_END_OF_DXE_EVENT_GROUP_GUID"},
    {&EFI_EVENT_GROUP_READY_TO_BOOT, "EFI_EVENT_GROUP_READY_TO_BOOT"},
    {&EFI_EVENT_GROUP_EXIT_BOOT_SERVICES, "EFI_EVENT_GROUP_EXIT_BOOT_SERVICES"},
    {&EFI_CAPSULE_REPORT_GUID, "EFI_CAPSULE_REPORT_GUID"},
    {&EFI_FIRMWARE_MANAGEMENT_CAPSULE_ID_GUID, "EFI_FIRMWARE_MANAGEMENT_CAPSULE_ID_GUID"},
};

}  // namespace

std::string GuidToString(const EFI_GUID& g) {
  char text[37];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::string_view KnownGuidName(const EFI_GUID& guid) {
  for (const auto& entry : kGuidNames)
    if (GuidEquals(*entry.guid, guid)) return entry.name;
  return {};
}

std::string GuidName(const EFI_GUID& guid) {
  std::string_view known = KnownGuidName(guid);
  return known.empty() ? GuidToString(guid) : std::string(known);
}

}  // namespace sim
