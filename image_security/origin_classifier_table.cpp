/*
 * Maps a device-path node's type and subtype to the function that judges the image's origin; a
 * node matching no row yields null and so decides nothing.
 */
#include "image_security/origin_classifiers.h"
#include "uefi/device_path.h"

namespace {

// Node type, node subtype, classifier; searched in order, ended by a row without classifier.
constexpr OriginClassifierRow OriginClassifierTable[] = {
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, ClassifyFirmwareVolumeFile},
    {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, ClassifyMemoryMappedImage},
    {MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, ClassifyOptionRom},
    {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, ClassifyBlockMediaFile},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, ClassifyFirmwareLoadFile},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, ClassifyNetworkImage},
    {0, 0, nullptr},
};
// Six classifiers and the closing row. A new row must go before the closing one, where the search
// stops, and raises this count.
static_assert(sizeof(OriginClassifierTable) / sizeof(OriginClassifierTable[0]) == 6 + 1);

}  // namespace

OriginClassifier LookupOriginClassifier(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  for (const OriginClassifierRow* row = OriginClassifierTable; row->Classifier != nullptr; ++row) {
    if (row->Type == Node->Type && row->SubType == Node->SubType) return row->Classifier;
  }
  return nullptr;
}
