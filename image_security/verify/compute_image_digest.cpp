// The Authenticode digest. Its regions point into the image, which is never copied; only the
// section table is, to put the sections in file order. Every region end is computed in 64 bits
// and checked against the file's size, so that no sum of header fields can wrap into a region
// outside the file.
#include "image_security/image_security_state.h"
#include "image_security/verify/crypto_calls.h"
#include "image_security/verify/digest_algorithms.h"
#include "image_security/verify/image_digest.h"
#include "platform/unaligned.h"
#include "support/primitives/memory.h"
#include "support/services/pool.h"
#include "support/services/service_globals.h"
#include "uefi/pe_coff.h"
#include "uefi/status.h"

namespace {

// What the digest takes from the PE header, as file offsets and sizes.
struct DigestLayout {
  UINT64 CheckSum;  // the optional header's CheckSum, 4 bytes left out
  bool HasCertificateEntry;
  UINT64 CertificateEntry;  // data directory 4, 8 bytes left out when present
  UINT64 CertificateTableSize;
  UINT64 SizeOfHeaders;
  UINT64 NumberOfSections;
  UINT64 SectionTable;
};

struct DigestRegions {
  const void* Starts[kDigestRegionSlots];
  UINTN Sizes[kDigestRegionSlots];
  UINTN Count;
};

bool ReadDigestLayout(const ImageVerifyState& State, DigestLayout* Layout) {
  const UINT8* pe = State.PeHeader;
  const UINT16 magic = ReadUnaligned16(pe + __builtin_offsetof(EFI_IMAGE_NT_HEADERS32, OptionalHeader.Magic));
  UINT32 directories = 0;
  UINT64 certificateEntry = 0;
  if (magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    directories = ReadUnaligned32(pe + __builtin_offsetof(EFI_IMAGE_NT_HEADERS32, OptionalHeader.NumberOfRvaAndSizes));
    certificateEntry =
        __builtin_offsetof(EFI_IMAGE_NT_HEADERS32, OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_SECURITY]);
  } else if (magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    directories = ReadUnaligned32(pe + __builtin_offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader.NumberOfRvaAndSizes));
    certificateEntry =
        __builtin_offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_SECURITY]);
  } else {
    return false;
  }
  const UINT64 h = State.PeHeaderOffset;
  Layout->CheckSum = h + __builtin_offsetof(EFI_IMAGE_NT_HEADERS32, OptionalHeader.CheckSum);
  Layout->HasCertificateEntry = directories > EFI_IMAGE_DIRECTORY_ENTRY_SECURITY;
  Layout->CertificateEntry = h + certificateEntry;
  Layout->CertificateTableSize =
      Layout->HasCertificateEntry ? ReadUnaligned32(pe + certificateEntry + sizeof(UINT32)) : 0;
  Layout->SizeOfHeaders =
      ReadUnaligned32(pe + __builtin_offsetof(EFI_IMAGE_NT_HEADERS32, OptionalHeader.SizeOfHeaders));
  Layout->NumberOfSections =
      ReadUnaligned16(pe + __builtin_offsetof(EFI_IMAGE_NT_HEADERS32, FileHeader.NumberOfSections));
  Layout->SectionTable =
      h + sizeof(UINT32) + sizeof(EFI_IMAGE_FILE_HEADER) +
      ReadUnaligned16(pe + __builtin_offsetof(EFI_IMAGE_NT_HEADERS32, FileHeader.SizeOfOptionalHeader));
  return true;
}

// Appends [Start, End) of the image. False for an empty region, one reaching beyond the file,
// or when the regions now fill every slot.
bool AppendRegion(DigestRegions* Regions, const ImageVerifyState& State, UINT64 Start, UINT64 End) {
  if (End <= Start || End > State.ImageByteSize) return false;
  Regions->Starts[Regions->Count] = State.ImageBytes + Start;
  Regions->Sizes[Regions->Count] = End - Start;
  ++Regions->Count;
  return Regions->Count < kDigestRegionSlots;
}

// Everything of the headers but the checksum and the certificate-table entry.
bool AppendHeaderRegions(DigestRegions* Regions, const ImageVerifyState& State, const DigestLayout& Layout) {
  const UINT64 afterCheckSum = Layout.CheckSum + sizeof(UINT32);
  if (!AppendRegion(Regions, State, 0, Layout.CheckSum)) return false;
  if (!Layout.HasCertificateEntry) return AppendRegion(Regions, State, afterCheckSum, Layout.SizeOfHeaders);
  return AppendRegion(Regions, State, afterCheckSum, Layout.CertificateEntry) &&
         AppendRegion(Regions, State, Layout.CertificateEntry + sizeof(EFI_IMAGE_DATA_DIRECTORY), Layout.SizeOfHeaders);
}

// Moves the sections with file data to the front of Table in ascending PointerToRawData, equal
// keys in table order (a stable insertion sort), and returns their count. Sections without
// file data add no region, so they are left behind. The sort stops beyond kDigestRegionSlots
// such sections: the digest cannot hold them, whatever their order.
UINTN SortSectionsWithData(EFI_IMAGE_SECTION_HEADER* Table, UINT64 Count) {
  UINTN sorted = 0;
  for (UINT64 index = 0; index < Count && sorted <= kDigestRegionSlots; ++index) {
    const EFI_IMAGE_SECTION_HEADER section = Table[index];
    if (section.SizeOfRawData == 0) continue;  // nothing in the file
    UINTN slot = sorted;
    for (; slot > 0 && Table[slot - 1].PointerToRawData > section.PointerToRawData; --slot)
      Table[slot] = Table[slot - 1];
    Table[slot] = section;
    ++sorted;
  }
  return sorted;
}

bool AppendSortedSections(DigestRegions* Regions, const ImageVerifyState& State, const EFI_IMAGE_SECTION_HEADER* Table,
                          UINTN Count, UINT64* Total) {
  for (UINTN index = 0; index < Count; ++index) {
    const UINT64 start = Table[index].PointerToRawData;
    const UINT64 size = Table[index].SizeOfRawData;
    if (!AppendRegion(Regions, State, start, start + size)) return false;
    *Total += size;
    if (*Total > State.ImageByteSize) return false;
  }
  return true;
}

// The sections' file data in file order, through a sorted copy of the section table.
bool AppendSectionRegions(DigestRegions* Regions, const ImageVerifyState& State, const DigestLayout& Layout,
                          UINT64* Total) {
  const UINT64 tableBytes = Layout.NumberOfSections * sizeof(EFI_IMAGE_SECTION_HEADER);
  if (tableBytes > State.ImageByteSize) return false;
  if (Layout.NumberOfSections == 0) return true;
  if (Layout.SectionTable + tableBytes > State.ImageByteSize) return false;  // a header ends beyond the file
  auto* table = static_cast<EFI_IMAGE_SECTION_HEADER*>(PoolAllocZeroed(tableBytes));
  if (table == nullptr) return false;
  MemCopy(table, State.ImageBytes + Layout.SectionTable, tableBytes);
  const UINTN withData = SortSectionsWithData(table, Layout.NumberOfSections);
  const bool appended = withData <= kDigestRegionSlots && AppendSortedSections(Regions, State, table, withData, Total);
  (void)gBS->FreePool(table);
  return appended;
}

// What follows the sections, less the certificate table, which is taken to end the file.
bool AppendTrailingRegion(DigestRegions* Regions, const ImageVerifyState& State, const DigestLayout& Layout,
                          UINT64 Total) {
  if (State.ImageByteSize <= Total) return true;
  const UINT64 hashedEnd = Total + Layout.CertificateTableSize;
  if (State.ImageByteSize < hashedEnd) return false;
  if (State.ImageByteSize == hashedEnd) return true;
  return AppendRegion(Regions, State, Total, State.ImageByteSize - Layout.CertificateTableSize);
}

}  // namespace

BOOLEAN ComputeImageDigest(UINT32 Index) {
  ImageVerifyState& state = gImageSecurity.VerifyState;
  MemZero(state.Digest, sizeof state.Digest);
  const DigestAlgorithmRow* algorithm = DigestAlgorithmOf(Index);
  if (algorithm == nullptr) return FALSE;
  state.DigestSize = algorithm->DigestSize;
  state.DigestCertType = *algorithm->CertType;
  state.DigestAlgorithm = Index;
  state.DigestComputed = FALSE;

  DigestLayout layout;
  if (!ReadDigestLayout(state, &layout)) return FALSE;
  DigestRegions regions;
  regions.Count = 0;
  UINT64 total = layout.SizeOfHeaders;  // bytes hashed so far, as the trailing data counts them
  if (!AppendHeaderRegions(&regions, state, layout) || !AppendSectionRegions(&regions, state, layout, &total) ||
      !AppendTrailingRegion(&regions, state, layout, total)) {
    return FALSE;
  }
  if (EFI_ERROR(
          CryptoHashRegions(algorithm->HashAlgorithm, regions.Count, regions.Starts, regions.Sizes, state.Digest))) {
    return FALSE;
  }
  state.DigestComputed = TRUE;
  return TRUE;
}
