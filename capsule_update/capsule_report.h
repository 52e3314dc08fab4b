// Capsule#### report variables, one per FMP payload, and the CapsuleMax and CapsuleLast counters
// the operating system reads them by (under EFI_CAPSULE_REPORT_GUID).
#pragma once
#include "uefi/capsule.h"

// Writes the report of one payload: the FMP capsule's header, the payload's image header inside
// the capsule, its index (the low 8 bits are stored), its status and the capsule file's name
// (null for a capsule from memory). The report takes the index after the one CapsuleLast names
// (0 without a readable CapsuleLast, and after 100), and CapsuleLast names it as soon as it is
// written. Nothing is written when the record cannot be allocated.
void RecordCapsuleResult(const EFI_CAPSULE_HEADER* Capsule, const EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER* Payload,
                         UINT16 PayloadIndex, EFI_STATUS PayloadStatus, const CHAR16* FileName);

// Writes CapsuleMax (Capsule0064). CapsuleLast is written with each report.
void WriteReportCounters();
