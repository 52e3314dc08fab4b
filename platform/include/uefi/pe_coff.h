// PE/COFF image headers (Microsoft PE/COFF format; UEFI 2.10, section 2.1.1), the terse header
// of the PI boot phases (PI 1.8, volume 1, section 15.2) and the Authenticode certificate table
// (UEFI 2.10, section 32.2.4). Every header is read from a file buffer at offsets the file
// states, so readers check bounds before they take one of these by pointer.
#pragma once
#include "uefi/base_types.h"

// DOS header: only e_magic and e_lfanew (the file offset of the PE signature) matter.
constexpr UINT16 EFI_IMAGE_DOS_SIGNATURE = 0x5A4D;     // "MZ"
constexpr UINT32 EFI_IMAGE_NT_SIGNATURE = 0x00004550;  // "PE\0\0"
constexpr UINT16 EFI_TE_IMAGE_HEADER_SIGNATURE = 0x5A56;  // "VZ"

struct EFI_IMAGE_DOS_HEADER {
  UINT16 e_magic;
  UINT16 e_cblp;
  UINT16 e_cp;
  UINT16 e_crlc;
  UINT16 e_cparhdr;
  UINT16 e_minalloc;
  UINT16 e_maxalloc;
  UINT16 e_ss;
  UINT16 e_sp;
  UINT16 e_csum;
  UINT16 e_ip;
  UINT16 e_cs;
  UINT16 e_lfarlc;
  UINT16 e_ovno;
  UINT16 e_res[4];
  UINT16 e_oemid;
  UINT16 e_oeminfo;
  UINT16 e_res2[10];
  UINT32 e_lfanew;
};
EFI_ASSERT_OFFSET(EFI_IMAGE_DOS_HEADER, e_lfanew, 0x3C);
static_assert(sizeof(EFI_IMAGE_DOS_HEADER) == 64);

// COFF file header.
constexpr UINT16 IMAGE_FILE_MACHINE_I386 = 0x014C;
constexpr UINT16 IMAGE_FILE_MACHINE_IA64 = 0x0200;
constexpr UINT16 IMAGE_FILE_MACHINE_EBC = 0x0EBC;
constexpr UINT16 IMAGE_FILE_MACHINE_X64 = 0x8664;
constexpr UINT16 IMAGE_FILE_MACHINE_ARM64 = 0xAA64;

constexpr UINT16 EFI_IMAGE_FILE_RELOCS_STRIPPED = 0x0001;
constexpr UINT16 EFI_IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002;
constexpr UINT16 EFI_IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020;
constexpr UINT16 EFI_IMAGE_FILE_DLL = 0x2000;

struct EFI_IMAGE_FILE_HEADER {
  UINT16 Machine;
  UINT16 NumberOfSections;
  UINT32 TimeDateStamp;
  UINT32 PointerToSymbolTable;
  UINT32 NumberOfSymbols;
  UINT16 SizeOfOptionalHeader;
  UINT16 Characteristics;
};
static_assert(sizeof(EFI_IMAGE_FILE_HEADER) == 20);

struct EFI_IMAGE_DATA_DIRECTORY {
  UINT32 VirtualAddress;  // an RVA, except for the certificate table: a file offset
  UINT32 Size;
};
static_assert(sizeof(EFI_IMAGE_DATA_DIRECTORY) == 8);

// Data directory indices.
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_EXPORT = 0;
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_IMPORT = 1;
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE = 2;
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_EXCEPTION = 3;
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_SECURITY = 4;
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC = 5;
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_DEBUG = 6;
constexpr UINT32 EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES = 16;

// Optional header magic.
constexpr UINT16 EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC = 0x10B;
constexpr UINT16 EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC = 0x20B;

// Subsystems of UEFI images.
constexpr UINT16 IMAGE_SUBSYSTEM_EFI_APPLICATION = 10;
constexpr UINT16 IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11;
constexpr UINT16 IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER = 12;

// DllCharacteristics.
constexpr UINT16 EFI_IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040;
constexpr UINT16 EFI_IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x0100;

struct EFI_IMAGE_OPTIONAL_HEADER32 {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT32 BaseOfData;
  UINT32 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT32 SizeOfStackReserve;
  UINT32 SizeOfStackCommit;
  UINT32 SizeOfHeapReserve;
  UINT32 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
};
EFI_ASSERT_OFFSET(EFI_IMAGE_OPTIONAL_HEADER32, CheckSum, 64);
EFI_ASSERT_OFFSET(EFI_IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes, 92);
EFI_ASSERT_OFFSET(EFI_IMAGE_OPTIONAL_HEADER32, DataDirectory, 96);
static_assert(sizeof(EFI_IMAGE_OPTIONAL_HEADER32) == 224);

// ImageBase and the stack and heap sizes are 64-bit; there is no BaseOfData.
struct EFI_IMAGE_OPTIONAL_HEADER64 {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT64 SizeOfStackReserve;
  UINT64 SizeOfStackCommit;
  UINT64 SizeOfHeapReserve;
  UINT64 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
};
EFI_ASSERT_OFFSET(EFI_IMAGE_OPTIONAL_HEADER64, ImageBase, 24);
EFI_ASSERT_OFFSET(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfImage, 56);
EFI_ASSERT_OFFSET(EFI_IMAGE_OPTIONAL_HEADER64, CheckSum, 64);
EFI_ASSERT_OFFSET(EFI_IMAGE_OPTIONAL_HEADER64, Subsystem, 68);
EFI_ASSERT_OFFSET(EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes, 108);
EFI_ASSERT_OFFSET(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory, 112);
static_assert(sizeof(EFI_IMAGE_OPTIONAL_HEADER64) == 240);

// Offsets of the optional header's fields that are the same in both forms.
constexpr UINT32 EFI_IMAGE_OPTIONAL_HEADER_MINIMUM_SIZE32 = 96;  // up to the data directories
constexpr UINT32 EFI_IMAGE_OPTIONAL_HEADER_MINIMUM_SIZE64 = 112;

struct EFI_IMAGE_NT_HEADERS32 {
  UINT32 Signature;
  EFI_IMAGE_FILE_HEADER FileHeader;
  EFI_IMAGE_OPTIONAL_HEADER32 OptionalHeader;
};
static_assert(sizeof(EFI_IMAGE_NT_HEADERS32) == 248);

struct EFI_IMAGE_NT_HEADERS64 {
  UINT32 Signature;
  EFI_IMAGE_FILE_HEADER FileHeader;
  EFI_IMAGE_OPTIONAL_HEADER64 OptionalHeader;
};
EFI_ASSERT_OFFSET(EFI_IMAGE_NT_HEADERS64, OptionalHeader, 24);
// The checksum at PE signature + 88 and the certificate-table entry at + 168 are the fields an
// Authenticode digest leaves out.
EFI_ASSERT_OFFSET(EFI_IMAGE_NT_HEADERS64, OptionalHeader.CheckSum, 88);
EFI_ASSERT_OFFSET(EFI_IMAGE_NT_HEADERS64, OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_SECURITY], 168);
static_assert(sizeof(EFI_IMAGE_NT_HEADERS64) == 264);
EFI_ASSERT_OFFSET(EFI_IMAGE_NT_HEADERS32, OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_SECURITY], 152);

// Section table entry.
constexpr UINT32 EFI_IMAGE_SIZEOF_SHORT_NAME = 8;

constexpr UINT32 EFI_IMAGE_SCN_CNT_CODE = 0x00000020;
constexpr UINT32 EFI_IMAGE_SCN_CNT_INITIALIZED_DATA = 0x00000040;
constexpr UINT32 EFI_IMAGE_SCN_CNT_UNINITIALIZED_DATA = 0x00000080;
constexpr UINT32 EFI_IMAGE_SCN_MEM_DISCARDABLE = 0x02000000;
constexpr UINT32 EFI_IMAGE_SCN_MEM_EXECUTE = 0x20000000;
constexpr UINT32 EFI_IMAGE_SCN_MEM_READ = 0x40000000;
constexpr UINT32 EFI_IMAGE_SCN_MEM_WRITE = 0x80000000;

struct EFI_IMAGE_SECTION_HEADER {
  UINT8 Name[EFI_IMAGE_SIZEOF_SHORT_NAME];
  union {
    UINT32 PhysicalAddress;
    UINT32 VirtualSize;
  } Misc;
  UINT32 VirtualAddress;
  UINT32 SizeOfRawData;
  UINT32 PointerToRawData;
  UINT32 PointerToRelocations;
  UINT32 PointerToLinenumbers;
  UINT16 NumberOfRelocations;
  UINT16 NumberOfLinenumbers;
  UINT32 Characteristics;
};
EFI_ASSERT_OFFSET(EFI_IMAGE_SECTION_HEADER, SizeOfRawData, 16);
EFI_ASSERT_OFFSET(EFI_IMAGE_SECTION_HEADER, PointerToRawData, 20);
static_assert(sizeof(EFI_IMAGE_SECTION_HEADER) == 40);

// Debug directory entry; Type 2 is a CodeView record.
constexpr UINT32 EFI_IMAGE_DEBUG_TYPE_CODEVIEW = 2;

struct EFI_IMAGE_DEBUG_DIRECTORY_ENTRY {
  UINT32 Characteristics;
  UINT32 TimeDateStamp;
  UINT16 MajorVersion;
  UINT16 MinorVersion;
  UINT32 Type;
  UINT32 SizeOfData;
  UINT32 AddressOfRawData;
  UINT32 PointerToRawData;
};
static_assert(sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY) == 28);

// Terse image header: a PE header stripped of StrippedSize bytes. Data directory 0 holds the
// base relocations, 1 the debug directory.
struct EFI_TE_IMAGE_HEADER {
  UINT16 Signature;
  UINT16 Machine;
  UINT8 NumberOfSections;
  UINT8 Subsystem;
  UINT16 StrippedSize;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[2];
};
EFI_ASSERT_OFFSET(EFI_TE_IMAGE_HEADER, ImageBase, 16);
static_assert(sizeof(EFI_TE_IMAGE_HEADER) == 40);

constexpr UINT32 EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC = 0;
constexpr UINT32 EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG = 1;

// Certificate table entries: each starts at an 8-byte boundary of the table.
constexpr UINT16 WIN_CERT_REVISION_1_0 = 0x0100;
constexpr UINT16 WIN_CERT_REVISION_2_0 = 0x0200;
constexpr UINT16 WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002;
constexpr UINT16 WIN_CERT_TYPE_EFI_PKCS115 = 0x0EF0;
constexpr UINT16 WIN_CERT_TYPE_EFI_GUID = 0x0EF1;

struct WIN_CERTIFICATE {
  UINT32 dwLength;  // the whole entry, header included
  UINT16 wRevision;
  UINT16 wCertificateType;
};
static_assert(sizeof(WIN_CERTIFICATE) == 8);

inline constexpr EFI_GUID EFI_CERT_TYPE_PKCS7_GUID = {0x4AAFD29D, 0x68DF, 0x49EE, {0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7}};

struct WIN_CERTIFICATE_UEFI_GUID {
  WIN_CERTIFICATE Hdr;
  EFI_GUID CertType;
  UINT8 CertData[1];
};
EFI_ASSERT_OFFSET(WIN_CERTIFICATE_UEFI_GUID, CertData, 24);
