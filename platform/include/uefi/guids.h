// GUIDs of the UEFI and PI tables, variables and event groups the platform and the drivers
// share. Protocol GUIDs sit in their protocol's header.
#pragma once
#include "uefi/base_types.h"

// EFI_GLOBAL_VARIABLE (UEFI 2.10, section 3.3).
inline constexpr EFI_GUID EFI_GLOBAL_VARIABLE = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
// Secure Boot databases db, dbx, dbt (UEFI 2.10, section 32.6).
inline constexpr EFI_GUID EFI_IMAGE_SECURITY_DATABASE_GUID = {0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};
// HOB list configuration table (PI 1.8, volume 3, section 5.3).
inline constexpr EFI_GUID EFI_HOB_LIST_GUID = {0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
// Event groups (UEFI 2.10, section 7.1; PI 1.8, volume 2, section 5.1).
inline constexpr EFI_GUID EFI_END_OF_DXE_EVENT_GROUP_GUID = {0x02CE967A, 0xDD7E, 0x4FFC, {0x9E, 0xE7, 0x81, 0x0C, 0xF0, 0x47, 0x08, 0x80}};
inline constexpr EFI_GUID EFI_EVENT_GROUP_READY_TO_BOOT = {0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};
inline constexpr EFI_GUID EFI_EVENT_GROUP_EXIT_BOOT_SERVICES = {0x27ABF055, 0xB1B8, 0x4C26, {0x80, 0x48, 0x74, 0x8F, 0x37, 0xBA, 0xA2, 0xDF}};
// Capsule report variables (UEFI 2.10, section 8.5.6).
inline constexpr EFI_GUID EFI_CAPSULE_REPORT_GUID = {0x39B68C46, 0xF7FB, 0x441B, {0xB6, 0xEC, 0x16, 0xB0, 0xF6, 0x98, 0x21, 0xF3}};
// FMP capsules (UEFI 2.10, section 23.3).
inline constexpr EFI_GUID EFI_FIRMWARE_MANAGEMENT_CAPSULE_ID_GUID = {0x6DCBD5ED, 0xE82D, 0x4C44, {0xBD, 0xA1, 0x71, 0x94, 0x19, 0x9A, 0xD9, 0x2A}};

constexpr bool GuidEquals(const EFI_GUID& Left, const EFI_GUID& Right) {
  if (Left.Data1 != Right.Data1 || Left.Data2 != Right.Data2 || Left.Data3 != Right.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (Left.Data4[i] != Right.Data4[i]) return false;
  }
  return true;
}
