/*
 * Unpacks a certificate set, a count byte followed by packed records of length and address, and
 * logs the certificates they point to, one execution record apiece.
 */
#include "image_security/execution_info_table.h"
#include "platform/unaligned.h"
#include "support/services/service_globals.h"
#include "uefi/protocols/crypto_service.h"
#include "uefi/status.h"

void RecordCertificateSet(const void* Set, UINTN SetSize, UINT32 Action, const CHAR16* Name,
                          const EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (Set == nullptr || SetSize == 0) return;
  const UINT8* bytes = static_cast<const UINT8*>(Set);
  const UINTN count = bytes[0];
  for (UINTN index = 0; index < count; ++index) {
    const UINTN at = 1 + index * sizeof(CertificateSetRecord);
    // The first test keeps the subtraction from wrapping; a count byte larger than the set can
    // hold just ends the loop early.
    if (at > SetSize || SetSize - at < sizeof(CertificateSetRecord)) break;  // cut short by the set's end
    const UINT32 length = ReadUnaligned32(bytes + at + __builtin_offsetof(CertificateSetRecord, Length));
    const UINT64 address = ReadUnaligned64(bytes + at + __builtin_offsetof(CertificateSetRecord, Address));
    EFI_SIGNATURE_LIST* list = nullptr;
    UINTN listSize = 0;
    if (EFI_ERROR(
            MakeSignatureList(reinterpret_cast<const void*>(address), length, EFI_CERT_X509_GUID, &list, &listSize))) {
      continue;  // this certificate goes unrecorded
    }
    // The list lives for this one turn: built above, freed right after the call.
    AppendExecutionRecord(Action, Name, Path, list, listSize);
    (void)gBS->FreePool(list);
  }
}
