// Building and writing capsule result variables.
#include "capsule_update/capsule_report.h"

#include "capsule_update/capsule_update_state.h"
#include "capsule_update/capsule_validation.h"
#include "capsule_update/fmp_instances.h"
#include "capsule_update/hex_string.h"
#include "capsule_update/uefi_args.h"
#include "support/primitives/memory.h"
#include "support/primitives/string.h"
#include "support/print/print.h"
#include "support/services/pool.h"
#include "support/services/service_globals.h"
#include "uefi/guids.h"
#include "uefi/protocols/device_path.h"
#include "uefi/protocols/device_path_to_text.h"
#include "uefi/runtime_services.h"
#include "uefi/status.h"

namespace {

constexpr UINT16 kCapsuleMaxIndex = 100;
// A report name: "Capsule" and four hex digits, 11 characters; stored in the counters without a
// terminator.
constexpr UINTN kReportNameChars = 11;
constexpr UINTN kReportNameBytes = kReportNameChars * sizeof(CHAR16);
constexpr UINTN kReportPrefixChars = 7;
constexpr UINT32 kReportAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kCapsuleMaxAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINTN kRecordFixedSize = sizeof(EFI_CAPSULE_RESULT_VARIABLE_HEADER) + sizeof(EFI_CAPSULE_RESULT_VARIABLE_FMP);
static_assert(kRecordFixedSize == 68);

struct ReportName {
  CHAR16 Text[kReportNameChars + 1];
};

ReportName FormatReportName(UINT16 Index) {
  ReportName name = {};
  (void)FormatAsciiToUnicode(name.Text, sizeof(name.Text), "Capsule%4X", static_cast<UINTN>(Index));
  return name;
}

UINT16 FollowingIndex(UINT64 Index) { return Index >= kCapsuleMaxIndex ? 0 : static_cast<UINT16>(Index + 1); }

// The index after the report CapsuleLast names; 0 when it is absent, unreadable or too short to
// hold a report name.
UINT16 IndexAfterCapsuleLast() {
  ReportName last = {};
  UINTN size = kReportNameBytes;
  EFI_STATUS status =
      gRT->GetVariable(NameArg(u"CapsuleLast"), GuidArg(EFI_CAPSULE_REPORT_GUID), nullptr, &size, last.Text);
  if (EFI_ERROR(status) || size < kReportNameBytes) return 0;
  last.Text[kReportNameChars] = u'\0';
  UINT64 index = 0;
  if (EFI_ERROR(ParseHexString(last.Text + kReportPrefixChars, &index))) return 0;
  return FollowingIndex(index);
}

// The text of the device path of the first instance that claims the payload, in pool memory the
// caller frees; null when there is none.
CHAR16* PayloadTargetText(const EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER* Payload) {
  UINTN position = 0;
  const EFI_GUID typeId = Payload->UpdateImageTypeId;
  EFI_HANDLE handle = FindFmpInstance(&position, typeId, PayloadHardwareInstance(Payload));
  if (handle == nullptr) return nullptr;
  void* path = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(handle, GuidArg(EFI_DEVICE_PATH_PROTOCOL_GUID), &path)) || path == nullptr) {
    return nullptr;
  }
  void* interface = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(GuidArg(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID), nullptr, &interface)) ||
      interface == nullptr) {
    return nullptr;
  }
  auto* toText = static_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL*>(interface);
  return toText->ConvertDevicePathToText(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(path), FALSE, FALSE);
}

// Bytes of a string with its terminator; an absent string counts as the empty one.
UINTN StringBytes(const CHAR16* String) { return (Str16Length(String) + 1) * sizeof(CHAR16); }

// Copies Bytes - 2 bytes of String and a terminator to Destination.
void PutString(UINT8* Destination, const CHAR16* String, UINTN Bytes) {
  const UINTN textBytes = Bytes - sizeof(CHAR16);
  if (textBytes != 0) MemCopy(Destination, String, textBytes);
  Destination[textBytes] = 0;
  Destination[textBytes + 1] = 0;
}

void FillRecord(UINT8* Record, UINT32 TotalSize, const EFI_CAPSULE_HEADER* Capsule,
                const EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER* Payload, UINT16 PayloadIndex,
                EFI_STATUS PayloadStatus, const EFI_TIME& Processed) {
  auto* header = reinterpret_cast<EFI_CAPSULE_RESULT_VARIABLE_HEADER*>(Record);
  header->VariableTotalSize = TotalSize;
  header->Reserved = 0;
  header->CapsuleGuid = Capsule->CapsuleGuid;
  header->CapsuleProcessed = Processed;
  header->CapsuleStatus = PayloadStatus;
  auto* fmp = reinterpret_cast<EFI_CAPSULE_RESULT_VARIABLE_FMP*>(Record + sizeof(*header));
  fmp->Version = 1;
  fmp->PayloadIndex = static_cast<UINT8>(PayloadIndex);
  fmp->UpdateImageIndex = Payload->UpdateImageIndex;
  fmp->UpdateImageTypeId = Payload->UpdateImageTypeId;
}

// Writes the report variable and, once it stands, CapsuleLast naming it.
void WriteReport(UINT16 Index, UINT8* Record, UINT32 Size) {
  ReportName name = FormatReportName(Index);
  if (EFI_ERROR(gRT->SetVariable(name.Text, GuidArg(EFI_CAPSULE_REPORT_GUID), kReportAttributes, Size, Record))) {
    return;  // CapsuleLast keeps naming the last report that was written
  }
  // A counter that cannot be written leaves the older one; the report itself stands.
  (void)gRT->SetVariable(NameArg(u"CapsuleLast"), GuidArg(EFI_CAPSULE_REPORT_GUID), kReportAttributes, kReportNameBytes,
                         name.Text);
}

}  // namespace

void RecordCapsuleResult(const EFI_CAPSULE_HEADER* Capsule, const EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER* Payload,
                         UINT16 PayloadIndex, EFI_STATUS PayloadStatus, const CHAR16* FileName) {
  gCapsule.NextReportIndex = IndexAfterCapsuleLast();
  EFI_TIME processed = {};
  (void)gRT->GetTime(&processed, nullptr);  // a clock that fails leaves the time without meaning

  const UINTN fileNameBytes = StringBytes(FileName);
  CHAR16* target = PayloadTargetText(Payload);
  const UINTN targetBytes = StringBytes(target);
  const UINTN totalSize = kRecordFixedSize + fileNameBytes + targetBytes;
  auto* record = static_cast<UINT8*>(PoolAlloc(totalSize));
  if (record != nullptr) {
    FillRecord(record, static_cast<UINT32>(totalSize), Capsule, Payload, PayloadIndex, PayloadStatus, processed);
    PutString(record + kRecordFixedSize, FileName, fileNameBytes);
    PutString(record + kRecordFixedSize + fileNameBytes, target, targetBytes);
  }
  if (target != nullptr) (void)gBS->FreePool(target);
  if (record == nullptr) return;  // no report for this payload

  WriteReport(gCapsule.NextReportIndex, record, static_cast<UINT32>(totalSize));
  gCapsule.NextReportIndex = FollowingIndex(gCapsule.NextReportIndex);
  (void)gBS->FreePool(record);
}

void WriteReportCounters() {
  // CapsuleLast is written with each report, so that it survives the reset that follows; here it
  // is left alone, and a machine without reports has none.
  ReportName max = FormatReportName(kCapsuleMaxIndex);
  (void)gRT->SetVariable(NameArg(u"CapsuleMax"), GuidArg(EFI_CAPSULE_REPORT_GUID), kCapsuleMaxAttributes,
                         kReportNameBytes, max.Text);
}
