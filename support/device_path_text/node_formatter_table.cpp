/*
 * Maps a node's type and subtype to the function that writes its text. FormatDevicePath looks up
 * each node here and calls the result at once, so the lookup always returns a callable function.
 * Each row also holds the smallest length at which its formatter may run. The formatters read
 * fixed offsets and subtract header sizes without checking the length themselves, so a formatter
 * that starts reading a further mandatory field needs a larger minimum here.
 */
#include "support/device_path_text/node_formatters.h"

namespace {

// Node kinds with a text of their own (device path text representation), searched in order.
constexpr NodeFormatterEntry NodeFormatterTable[] = {
    {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, FormatPciNode},
    {HARDWARE_DEVICE_PATH, HW_PCCARD_DP, 5, FormatPcCardNode},
    {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, 24, FormatMemoryMappedNode},
    {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, FormatHardwareVendorNode},
    {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, 8, FormatControllerNode},
    {HARDWARE_DEVICE_PATH, HW_BMC_DP, 13, FormatBmcNode},
    {ACPI_DEVICE_PATH, ACPI_DP, 12, FormatAcpiNode},
    {ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, 16, FormatExpandedAcpiNode},
    {ACPI_DEVICE_PATH, ACPI_ADR_DP, 8, FormatAcpiAdrNode},
    {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, 8, FormatAtapiNode},
    {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, 8, FormatScsiNode},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, 24, FormatFibreChannelNode},
    {MESSAGING_DEVICE_PATH, MSG_1394_DP, 16, Format1394Node},
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, 6, FormatUsbNode},
    {MESSAGING_DEVICE_PATH, MSG_I2O_DP, 8, FormatI2oNode},
    {MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP, 48, FormatInfinibandNode},
    {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, 20, FormatMessagingVendorNode},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, 37, FormatMacNode},
    {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, 19, FormatIpv4Node},
    {MESSAGING_DEVICE_PATH, MSG_IPv6_DP, 43, FormatIpv6Node},
    {MESSAGING_DEVICE_PATH, MSG_UART_DP, 19, FormatUartNode},
    {MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, 11, FormatUsbClassNode},
    {MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, 10, FormatUsbWwidNode},
    {MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, 5, FormatLogicalUnitNode},
    {MESSAGING_DEVICE_PATH, MSG_SATA_DP, 10, FormatSataNode},
    {MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, 18, FormatIscsiNode},
    {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, 6, FormatVlanNode},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNELEX_DP, 24, FormatFibreChannelExNode},
    {MESSAGING_DEVICE_PATH, MSG_SASEX_DP, 24, FormatSasExNode},
    {MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, 16, FormatNvmeNode},
    {MESSAGING_DEVICE_PATH, MSG_URI_DP, 4, FormatUriNode},
    {MESSAGING_DEVICE_PATH, MSG_UFS_DP, 6, FormatUfsNode},
    {MESSAGING_DEVICE_PATH, MSG_SD_DP, 5, FormatSdNode},
    {MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_DP, 10, FormatBluetoothNode},
    {MESSAGING_DEVICE_PATH, MSG_WIFI_DP, 36, FormatWifiNode},
    {MESSAGING_DEVICE_PATH, MSG_EMMC_DP, 5, FormatEmmcNode},
    {MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_LE_DP, 11, FormatBluetoothLeNode},
    {MESSAGING_DEVICE_PATH, MSG_DNS_DP, 5, FormatDnsNode},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, 42, FormatHardDriveNode},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, 24, FormatCdromNode},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, 20, FormatMediaVendorNode},
    {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 4, FormatFilePathNode},
    {MEDIA_DEVICE_PATH, MEDIA_PROTOCOL_DP, 20, FormatMediaProtocolNode},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, 20, FormatFvFileNode},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, 20, FormatFvNode},
    {MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, 24, FormatRelativeOffsetRangeNode},
    {MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, 38, FormatRamDiskNode},
    {BBS_DEVICE_PATH, BBS_BBS_DP, 8, FormatBbsNode},
    {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, FormatEndInstanceNode},
    {0, 0, 0, nullptr},
};
// The extra 1 is the closing row with the null formatter. Adding or removing a node kind means
// changing 49 as well, or the build stops here.
static_assert(sizeof(NodeFormatterTable) / sizeof(NodeFormatterTable[0]) == 49 + 1);

}  // namespace

// Type and subtype must both match, and the first matching row settles the answer. Node must
// already have a readable 4-byte header; FormatDevicePath passes its padded copy.
NodeFormatter LookupNodeFormatter(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  // The null formatter in the last row is what ends the loop, so that row must stay last: rows
  // placed after it would not be reached.
  for (const NodeFormatterEntry* row = NodeFormatterTable; row->Formatter != nullptr; ++row) {
    if (row->Type == Node->Type && row->SubType == Node->SubType) {
      // A known node that is too short falls back to the generic text instead of being read past
      // its end. FormatPciNode, for instance, reads offset 5 and so needs 6 bytes; a 5-byte PCI
      // node goes to FormatGenericNode.
      return NodeLength(Node) >= row->MinLength ? row->Formatter : FormatGenericNode;
    }
  }
  // Unknown kinds still get a text, so one unfamiliar node does not make the whole path fail.
  return FormatGenericNode;
}
