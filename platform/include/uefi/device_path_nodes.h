// Device path node layouts (UEFI 2.10, sections 10.3.2-10.3.7): one packed record per node kind
// with the standard's field names. Nodes sit at any byte offset in a path, so these records
// have alignment 1: read a field through the record (node->Field), or through the unaligned
// helpers (platform/unaligned.h) when its address is taken, never through a wider pointer to
// the field. Trailing variable parts are noted on each record; the node's Length covers them.
#pragma once
#include "uefi/device_path.h"

// Network address types (UEFI 2.10, section 2.3.1).
struct EFI_IPv4_ADDRESS {
  UINT8 Addr[4];
};
struct EFI_IPv6_ADDRESS {
  UINT8 Addr[16];
};
struct EFI_MAC_ADDRESS {
  UINT8 Addr[32];
};
static_assert(sizeof(EFI_IPv4_ADDRESS) == 4 && sizeof(EFI_IPv6_ADDRESS) == 16 && sizeof(EFI_MAC_ADDRESS) == 32);

// Vendor GUIDs of messaging vendor nodes with a text form of their own.
inline constexpr EFI_GUID EFI_PC_ANSI_GUID = {0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID EFI_VT_100_GUID = {0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID EFI_VT_100_PLUS_GUID = {0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}};
inline constexpr EFI_GUID EFI_VT_UTF8_GUID = {0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}};
inline constexpr EFI_GUID EFI_DEBUGPORT_PROTOCOL_GUID = {0xEBA4E8D2, 0x3858, 0x41EC, {0xA2, 0x81, 0x26, 0x47, 0xBA, 0x96, 0x60, 0xD0}};
inline constexpr EFI_GUID DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL = {0x37499A9D, 0x542F, 0x4C89, {0xA0, 0x26, 0x35, 0xDA, 0x14, 0x20, 0x94, 0xE4}};
inline constexpr EFI_GUID EFI_SAS_DEVICE_PATH_GUID = {0xD487DDB4, 0x008B, 0x11D9, {0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D}};

// RAM disk types.
inline constexpr EFI_GUID EFI_VIRTUAL_DISK_GUID = {0x77AB535A, 0x45FC, 0x624B, {0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E}};
inline constexpr EFI_GUID EFI_VIRTUAL_CD_GUID = {0x3D5ABD30, 0x4175, 0x87CE, {0x6D, 0x64, 0xD2, 0xAD, 0xE5, 0x23, 0xC4, 0xBB}};
inline constexpr EFI_GUID EFI_PERSISTENT_VIRTUAL_DISK_GUID = {0x5CEA02C9, 0x4D07, 0x69D3, {0x26, 0x9F, 0x44, 0x96, 0xFB, 0xE0, 0x96, 0xF9}};
inline constexpr EFI_GUID EFI_PERSISTENT_VIRTUAL_CD_GUID = {0x08018188, 0x42CD, 0xBB48, {0x10, 0x0F, 0x53, 0x87, 0xD5, 0x3D, 0xED, 0x3D}};

// Compressed EISA IDs of ACPI nodes: "PNP" in the low 16 bits, the product number above.
constexpr UINT32 PNP_EISA_ID_CONST = 0x41D0;
constexpr UINT32 PNP_EISA_ID_MASK = 0xFFFF;
constexpr UINT32 EISA_PNP_ID(UINT32 PnpId) { return (PnpId << 16) | PNP_EISA_ID_CONST; }
constexpr UINT32 EISA_ID_TO_NUM(UINT32 EisaId) { return EisaId >> 16; }

// Hard drive node values.
constexpr UINT8 MBR_TYPE_PCAT = 0x01;
constexpr UINT8 MBR_TYPE_EFI_PARTITION_TABLE_HEADER = 0x02;
constexpr UINT8 NO_DISK_SIGNATURE = 0x00;
constexpr UINT8 SIGNATURE_TYPE_MBR = 0x01;
constexpr UINT8 SIGNATURE_TYPE_GUID = 0x02;

// BBS device types.
constexpr UINT16 BBS_TYPE_FLOPPY = 0x01;
constexpr UINT16 BBS_TYPE_HARDDRIVE = 0x02;
constexpr UINT16 BBS_TYPE_CDROM = 0x03;
constexpr UINT16 BBS_TYPE_PCMCIA = 0x04;
constexpr UINT16 BBS_TYPE_USB = 0x05;
constexpr UINT16 BBS_TYPE_EMBEDDED_NETWORK = 0x06;
constexpr UINT16 BBS_TYPE_BEV = 0x80;
constexpr UINT16 BBS_TYPE_UNKNOWN = 0xFF;

#pragma pack(push, 1)

// Hardware (type 1).

struct PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
};

struct PCCARD_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 FunctionNumber;
};

struct MEMMAP_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 MemoryType;
  EFI_PHYSICAL_ADDRESS StartingAddress;
  EFI_PHYSICAL_ADDRESS EndingAddress;
};

// Hardware, messaging and media vendor nodes; vendor data follows up to Length.
struct VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};

struct CONTROLLER_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ControllerNumber;
};

struct BMC_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 InterfaceType;
  UINT64 BaseAddress;
};

// ACPI (type 2).

struct ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
};

// Followed by three zero-terminated CHAR8 strings: HIDSTR, UIDSTR, CIDSTR.
struct ACPI_EXTENDED_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
  UINT32 CID;
};

// Further UINT32 _ADR values may follow up to Length.
struct ACPI_ADR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ADR;
};

// Messaging (type 3).

struct ATAPI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 PrimarySecondary;
  UINT8 SlaveMaster;
  UINT16 Lun;
};

struct SCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 Pun;
  UINT16 Lun;
};

struct FIBRECHANNEL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 WWN;
  UINT64 Lun;
};

// WWN and Lun are byte arrays in wire (big-endian) order.
struct FIBRECHANNELEX_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT8 WWN[8];
  UINT8 Lun[8];
};

struct F1394_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 Guid;
};

struct USB_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
};

struct USB_CLASS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VendorId;
  UINT16 ProductId;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
};

// Followed by the serial number, (Length - 10) / 2 CHAR16 characters without a terminator.
struct USB_WWID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 InterfaceNumber;
  UINT16 VendorId;
  UINT16 ProductId;
};

struct DEVICE_LOGICAL_UNIT_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Lun;
};

struct SATA_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 HBAPortNumber;
  UINT16 PortMultiplierPortNumber;
  UINT16 Lun;
};

struct I2O_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Tid;
};

// IfType 0 or 1 uses the first 6 bytes of MacAddress.
struct MAC_ADDR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_MAC_ADDRESS MacAddress;
  UINT8 IfType;
};

// GatewayIpAddress and SubnetMask exist only in a 27-byte node.
struct IPv4_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv4_ADDRESS LocalIpAddress;
  EFI_IPv4_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  BOOLEAN StaticIpAddress;
  EFI_IPv4_ADDRESS GatewayIpAddress;
  EFI_IPv4_ADDRESS SubnetMask;
};

// PrefixLength and GatewayIpAddress exist only in a 60-byte node.
struct IPv6_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv6_ADDRESS LocalIpAddress;
  EFI_IPv6_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  UINT8 IpAddressOrigin;
  UINT8 PrefixLength;
  EFI_IPv6_ADDRESS GatewayIpAddress;
};

struct INFINIBAND_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ResourceFlags;
  UINT8 PortGid[16];
  UINT64 ServiceId;
  UINT64 TargetPortId;
  UINT64 DeviceId;
};

struct UART_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  UINT8 StopBits;
};

// Messaging vendor node with DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL.
struct UART_FLOW_CONTROL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
  UINT32 FlowControlMap;
};

// Messaging vendor node with EFI_SAS_DEVICE_PATH_GUID.
struct SAS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
  UINT32 Reserved;
  UINT64 SasAddress;
  UINT64 Lun;
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};

// SasAddress and Lun are byte arrays in wire (big-endian) order.
struct SASEX_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SasAddress[8];
  UINT8 Lun[8];
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};

// Followed by the zero-terminated CHAR8 iSCSI target name.
struct ISCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 NetworkProtocol;
  UINT16 LoginOption;
  UINT64 Lun;
  UINT16 TargetPortalGroupTag;
};

struct VLAN_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VlanId;
};

// NamespaceUuid is the IEEE EUI-64, most significant byte at the highest offset.
struct NVME_NAMESPACE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NamespaceId;
  UINT64 NamespaceUuid;
};

// Followed by the URI, Length - 4 CHAR8 characters without a terminator.
struct URI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
};

struct UFS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Pun;
  UINT8 Lun;
};

struct SD_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
};

struct EMMC_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
};

struct BLUETOOTH_ADDRESS {
  UINT8 Address[6];
};

struct BLUETOOTH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  BLUETOOTH_ADDRESS BD_ADDR;
};

struct BLUETOOTH_LE_ADDRESS {
  UINT8 Address[6];
  UINT8 Type;
};

struct BLUETOOTH_LE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  BLUETOOTH_LE_ADDRESS Address;
};

// SSId holds up to 32 characters, not terminated when all 32 are used.
struct WIFI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SSId[32];
};

// Followed by (Length - 5) / 16 server addresses of 16 bytes each, IPv4 addresses in the
// first 4 bytes.
struct DNS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 IsIPv6;
};

// Media (type 4).

struct HARDDRIVE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 PartitionNumber;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  UINT8 Signature[16];
  UINT8 MBRType;
  UINT8 SignatureType;
};

struct CDROM_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 BootEntry;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
};

// PathName is zero-terminated and ends the node.
struct FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  CHAR16 PathName[];
};

struct MEDIA_PROTOCOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Protocol;
};

// A firmware file, by its name within the volume named by the node before it.
struct MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvFileName;
};

struct MEDIA_FW_VOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvName;
};

struct MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 StartingOffset;
  UINT64 EndingOffset;
};

struct MEDIA_RAM_DISK_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT64 StartingAddr;
  UINT64 EndingAddr;
  EFI_GUID TypeGuid;
  UINT16 Instance;
};

// BBS boot devices (type 5).

// Followed by the zero-terminated CHAR8 description.
struct BBS_BBS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 DeviceType;
  UINT16 StatusFlag;
};

#pragma pack(pop)

static_assert(sizeof(PCI_DEVICE_PATH) == 6);
static_assert(sizeof(PCCARD_DEVICE_PATH) == 5);
static_assert(sizeof(MEMMAP_DEVICE_PATH) == 24);
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20);
static_assert(sizeof(CONTROLLER_DEVICE_PATH) == 8);
static_assert(sizeof(BMC_DEVICE_PATH) == 13);
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12);
static_assert(sizeof(ACPI_EXTENDED_HID_DEVICE_PATH) == 16);
static_assert(sizeof(ACPI_ADR_DEVICE_PATH) == 8);
static_assert(sizeof(ATAPI_DEVICE_PATH) == 8);
static_assert(sizeof(SCSI_DEVICE_PATH) == 8);
static_assert(sizeof(FIBRECHANNEL_DEVICE_PATH) == 24);
static_assert(sizeof(FIBRECHANNELEX_DEVICE_PATH) == 24);
static_assert(sizeof(F1394_DEVICE_PATH) == 16);
static_assert(sizeof(USB_DEVICE_PATH) == 6);
static_assert(sizeof(USB_CLASS_DEVICE_PATH) == 11);
static_assert(sizeof(USB_WWID_DEVICE_PATH) == 10);
static_assert(sizeof(DEVICE_LOGICAL_UNIT_DEVICE_PATH) == 5);
static_assert(sizeof(SATA_DEVICE_PATH) == 10);
static_assert(sizeof(I2O_DEVICE_PATH) == 8);
static_assert(sizeof(MAC_ADDR_DEVICE_PATH) == 37);
static_assert(sizeof(IPv4_DEVICE_PATH) == 27);
EFI_ASSERT_OFFSET(IPv4_DEVICE_PATH, Protocol, 16);
EFI_ASSERT_OFFSET(IPv4_DEVICE_PATH, StaticIpAddress, 18);
EFI_ASSERT_OFFSET(IPv4_DEVICE_PATH, GatewayIpAddress, 19);
EFI_ASSERT_OFFSET(IPv4_DEVICE_PATH, SubnetMask, 23);
static_assert(sizeof(IPv6_DEVICE_PATH) == 60);
EFI_ASSERT_OFFSET(IPv6_DEVICE_PATH, Protocol, 40);
EFI_ASSERT_OFFSET(IPv6_DEVICE_PATH, IpAddressOrigin, 42);
EFI_ASSERT_OFFSET(IPv6_DEVICE_PATH, GatewayIpAddress, 44);
static_assert(sizeof(INFINIBAND_DEVICE_PATH) == 48);
EFI_ASSERT_OFFSET(INFINIBAND_DEVICE_PATH, ServiceId, 24);
static_assert(sizeof(UART_DEVICE_PATH) == 19);
EFI_ASSERT_OFFSET(UART_DEVICE_PATH, BaudRate, 8);
static_assert(sizeof(UART_FLOW_CONTROL_DEVICE_PATH) == 24);
static_assert(sizeof(SAS_DEVICE_PATH) == 44);
EFI_ASSERT_OFFSET(SAS_DEVICE_PATH, SasAddress, 24);
EFI_ASSERT_OFFSET(SAS_DEVICE_PATH, DeviceTopology, 40);
static_assert(sizeof(SASEX_DEVICE_PATH) == 24);
EFI_ASSERT_OFFSET(SASEX_DEVICE_PATH, DeviceTopology, 20);
static_assert(sizeof(ISCSI_DEVICE_PATH) == 18);
EFI_ASSERT_OFFSET(ISCSI_DEVICE_PATH, TargetPortalGroupTag, 16);
static_assert(sizeof(VLAN_DEVICE_PATH) == 6);
static_assert(sizeof(NVME_NAMESPACE_DEVICE_PATH) == 16);
static_assert(sizeof(URI_DEVICE_PATH) == 4);
static_assert(sizeof(UFS_DEVICE_PATH) == 6);
static_assert(sizeof(SD_DEVICE_PATH) == 5);
static_assert(sizeof(EMMC_DEVICE_PATH) == 5);
static_assert(sizeof(BLUETOOTH_DEVICE_PATH) == 10);
static_assert(sizeof(BLUETOOTH_LE_DEVICE_PATH) == 11);
static_assert(sizeof(WIFI_DEVICE_PATH) == 36);
static_assert(sizeof(DNS_DEVICE_PATH) == 5);
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42);
EFI_ASSERT_OFFSET(HARDDRIVE_DEVICE_PATH, Signature, 24);
EFI_ASSERT_OFFSET(HARDDRIVE_DEVICE_PATH, SignatureType, 41);
static_assert(sizeof(CDROM_DEVICE_PATH) == 24);
static_assert(sizeof(FILEPATH_DEVICE_PATH) == 4);
static_assert(sizeof(MEDIA_PROTOCOL_DEVICE_PATH) == 20);
static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20);
static_assert(sizeof(MEDIA_FW_VOL_DEVICE_PATH) == 20);
static_assert(sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH) == 24);
EFI_ASSERT_OFFSET(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH, StartingOffset, 8);
static_assert(sizeof(MEDIA_RAM_DISK_DEVICE_PATH) == 38);
EFI_ASSERT_OFFSET(MEDIA_RAM_DISK_DEVICE_PATH, TypeGuid, 20);
EFI_ASSERT_OFFSET(MEDIA_RAM_DISK_DEVICE_PATH, Instance, 36);
static_assert(sizeof(BBS_BBS_DEVICE_PATH) == 8);
static_assert(alignof(MEMMAP_DEVICE_PATH) == 1 && alignof(HARDDRIVE_DEVICE_PATH) == 1 && alignof(VENDOR_DEVICE_PATH) == 1);

// Bytes of a file-path node before its PathName.
constexpr UINTN SIZE_OF_FILEPATH_DEVICE_PATH = __builtin_offsetof(FILEPATH_DEVICE_PATH, PathName);
