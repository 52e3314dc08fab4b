/*
 * Translates between GUIDs and their symbolic names by walking one constant table, which both
 * directions of lookup share. GuidName tries the table first and falls back to GuidToString, which
 * formats the value itself and needs no table. Nothing here keeps state between calls, so the
 * functions can be called in any order. An entry added to the table becomes known to both
 * directions and to KnownGuidNames at once.
 */
#include "sim/services/guid_names.h"

#include <cstdio>

#include "uefi/guids.h"
#include "uefi/protocols/block_io.h"
#include "uefi/protocols/block_io2.h"
#include "uefi/protocols/board_hook.h"
#include "uefi/protocols/board_info_service.h"
#include "uefi/protocols/capsule_trigger.h"
#include "uefi/protocols/crypto_service.h"
#include "uefi/protocols/deferred_image_load.h"
#include "uefi/protocols/device_path.h"
#include "uefi/protocols/device_path_to_text.h"
#include "uefi/protocols/dxe_smm_ready_to_lock.h"
#include "uefi/protocols/firmware_management.h"
#include "uefi/protocols/firmware_volume2.h"
#include "uefi/protocols/firmware_volume_block.h"
#include "uefi/protocols/image_measure.h"
#include "uefi/protocols/load_file.h"
#include "uefi/protocols/loaded_image.h"
#include "uefi/protocols/nvm_express_pass_thru.h"
#include "uefi/protocols/pcd_service.h"
#include "uefi/protocols/pci_enumeration_complete.h"
#include "uefi/protocols/pci_io.h"
#include "uefi/protocols/platform_image_check.h"
#include "uefi/protocols/progress_display.h"
#include "uefi/protocols/security2_arch.h"
#include "uefi/protocols/security_arch.h"
#include "uefi/protocols/simple_file_system.h"
#include "uefi/protocols/status_code.h"
#include "uefi/protocols/tcg.h"
#include "uefi/protocols/verification_ready.h"

namespace sim {
namespace {

// One pairing of the table. It points at the GUID constant from its header instead of holding a
// copy, so the value is written in one place. The name is a view of a string literal, which lives
// as long as the program.
struct GuidNameEntry {
  const EFI_GUID* guid;
  std::string_view name;
};

// Order matters: KnownGuidNames returns the names in it, and both searches stop at the first
// match. If two entries held equal GUIDs, the earlier one would give the printed name, while
// either name would still find the value. No name may be empty, since GuidName takes an empty
// result to mean unknown.
constexpr GuidNameEntry kGuidNames[] = {
    // Core GUIDs, then the protocols, by header.
    {&EFI_GLOBAL_VARIABLE, "EFI_GLOBAL_VARIABLE"},
    {&EFI_IMAGE_SECURITY_DATABASE_GUID, "EFI_IMAGE_SECURITY_DATABASE_GUID"},
    {&EFI_HOB_LIST_GUID, "EFI_HOB_LIST_GUID"},
    {&EFI_END_OF_DXE_EVENT_GROUP_GUID, "EFI_END_OF_DXE_EVENT_GROUP_GUID"},
    {&EFI_EVENT_GROUP_READY_TO_BOOT, "EFI_EVENT_GROUP_READY_TO_BOOT"},
    {&EFI_EVENT_GROUP_EXIT_BOOT_SERVICES, "EFI_EVENT_GROUP_EXIT_BOOT_SERVICES"},
    {&EFI_CAPSULE_REPORT_GUID, "EFI_CAPSULE_REPORT_GUID"},
    {&EFI_FIRMWARE_MANAGEMENT_CAPSULE_ID_GUID, "EFI_FIRMWARE_MANAGEMENT_CAPSULE_ID_GUID"},
    {&FirmwareRangeTableGuid, "FirmwareRangeTableGuid"},
    {&AuthorizingEntryTableGuid, "AuthorizingEntryTableGuid"},
    {&SetupVariableGuid, "SetupVariableGuid"},
    {&SaSetupVariableGuid, "SaSetupVariableGuid"},
    {&CpuSetupVariableGuid, "CpuSetupVariableGuid"},
    {&PchSetupVariableGuid, "PchSetupVariableGuid"},
    {&MeSetupVariableGuid, "MeSetupVariableGuid"},
    {&FlashUpdateVendorGuid, "FlashUpdateVendorGuid"},
    {&FwLoadFileVendorGuid, "FwLoadFileVendorGuid"},
    {&BoardReadyToBootHobGuid, "BoardReadyToBootHobGuid"},
    {&EFI_BLOCK_IO_PROTOCOL_GUID, "EFI_BLOCK_IO_PROTOCOL_GUID"},
    {&EFI_BLOCK_IO2_PROTOCOL_GUID, "EFI_BLOCK_IO2_PROTOCOL_GUID"},
    {&BoardHookProtocolGuid, "BoardHookProtocolGuid"},
    {&BoardInfoServiceGuid, "BoardInfoServiceGuid"},
    {&CapsuleTriggerProtocolGuid, "CapsuleTriggerProtocolGuid"},
    {&CryptoServiceProtocolGuid, "CryptoServiceProtocolGuid"},
    {&EFI_HASH_ALGORITHM_SHA1_GUID, "EFI_HASH_ALGORITHM_SHA1_GUID"},
    {&EFI_HASH_ALGORITHM_SHA256_GUID, "EFI_HASH_ALGORITHM_SHA256_GUID"},
    {&EFI_HASH_ALGORITHM_SHA384_GUID, "EFI_HASH_ALGORITHM_SHA384_GUID"},
    {&EFI_HASH_ALGORITHM_SHA512_GUID, "EFI_HASH_ALGORITHM_SHA512_GUID"},
    {&EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID, "EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID"},
    {&EFI_DEVICE_PATH_PROTOCOL_GUID, "EFI_DEVICE_PATH_PROTOCOL_GUID"},
    {&EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, "EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID"},
    {&EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, "EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID"},
    {&EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID, "EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID"},
    {&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, "EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID"},
    {&EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID, "EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID"},
    {&EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL_GUID, "EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL_GUID"},
    {&ImageMeasureProtocolGuid, "ImageMeasureProtocolGuid"},
    {&EFI_LOAD_FILE_PROTOCOL_GUID, "EFI_LOAD_FILE_PROTOCOL_GUID"},
    {&EFI_LOADED_IMAGE_PROTOCOL_GUID, "EFI_LOADED_IMAGE_PROTOCOL_GUID"},
    {&EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID, "EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID"},
    {&EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID, "EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID"},
    {&PCD_SERVICE_PROTOCOL_GUID, "PCD_SERVICE_PROTOCOL_GUID"},
    {&EFI_PCI_ENUMERATION_COMPLETE_GUID, "EFI_PCI_ENUMERATION_COMPLETE_GUID"},
    {&EFI_PCI_IO_PROTOCOL_GUID, "EFI_PCI_IO_PROTOCOL_GUID"},
    {&PlatformImageCheckProtocolGuid, "PlatformImageCheckProtocolGuid"},
    {&ProgressDisplayProtocolGuid, "ProgressDisplayProtocolGuid"},
    {&EFI_SECURITY2_ARCH_PROTOCOL_GUID, "EFI_SECURITY2_ARCH_PROTOCOL_GUID"},
    {&EFI_SECURITY_ARCH_PROTOCOL_GUID, "EFI_SECURITY_ARCH_PROTOCOL_GUID"},
    {&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, "EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID"},
    {&EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, "EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID"},
    {&EFI_TCG_PROTOCOL_GUID, "EFI_TCG_PROTOCOL_GUID"},
    {&VerificationReadyProtocolGuid, "VerificationReadyProtocolGuid"},
};

}  // namespace

// The first three parts print as integers, most significant digit first, and the eight bytes of
// Data4 in memory order. A raw little-endian dump therefore looks different at its start: the
// bytes 61 DF E4 8B print as 8BE4DF61.
std::string GuidToString(const EFI_GUID& g) {
  // 8 + 4 + 4 + 4 + 12 digits and 4 dashes make 36 characters, plus the terminator. Zero padding
  // keeps that length fixed: a Data2 of 0x1F prints as 001F.
  char text[37];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// Compares values, not addresses, so a GUID that was copied into a caller's own structure matches
// too. The returned view refers to a literal of the table and stays valid after the call.
std::string_view KnownGuidName(const EFI_GUID& guid) {
  for (const auto& entry : kGuidNames)
    if (GuidEquals(*entry.guid, guid)) return entry.name;
  return {};
}

// The result is for display and cannot always be turned back: KnownGuidByName accepts the symbolic
// form but finds nothing for the registry form.
std::string GuidName(const EFI_GUID& guid) {
  std::string_view known = KnownGuidName(guid);
  return known.empty() ? GuidToString(guid) : std::string(known);
}

// The whole name must match, case included: "SetupVariableGuid" is found, "setupvariableguid" and
// an empty name are not. The GUID comes back as a copy, so a caller may change it freely.
std::optional<EFI_GUID> KnownGuidByName(std::string_view name) {
  for (const auto& entry : kGuidNames)
    if (entry.name == name) return *entry.guid;
  return std::nullopt;
}

// The vector is new on each call, but its views point at the table's literals and may outlive it.
std::vector<std::string_view> KnownGuidNames() {
  std::vector<std::string_view> names;
  for (const auto& entry : kGuidNames) names.push_back(entry.name);
  return names;
}

}  // namespace sim
