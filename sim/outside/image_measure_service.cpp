/*
 * Answers the firmware's measurement calls by recording what was asked and with what result. The
 * free entry functions sit in the protocol table; each finds the active boot's service, inside
 * GuardService, and passes its arguments on. The service method fills a MeasureEvent, settles its
 * status and gives it to Record, which writes the log record and appends the event to the list.
 * Requests the service refuses are recorded too.
 */
#include "sim/outside/image_measure_service.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include "sim/core/boot.h"
#include "sim/core/service_guard.h"
#include "sim/outside/device_path_text.h"
#include "sim/outside/outside_protocols.h"
#include "sim/runtime/hex_text.h"
#include "sim/services/log_record.h"
#include "sim/services/status_name.h"

namespace sim {
namespace {

// Looked up afresh on each call, so the entries hold no pointer into an earlier boot. Null covers
// a missing boot, a boot without outside components and a machine without this service; both
// entries turn it into EFI_NOT_READY, and no event is made.
ImageMeasureService* Service() {
  if (!HasActiveBoot() || ActiveBoot().outside == nullptr) return nullptr;
  return ActiveBoot().outside->ImageMeasure();
}

EFI_STATUS EFIAPI MeasureImageEntry(UINTN Reserved1, const void* ImageBuffer, UINTN ImageSize, UINT64 LinkTimeBase,
                                    UINT16 ImageType, UINTN Reserved2, const EFI_DEVICE_PATH_PROTOCOL* FilePath) {
  return GuardService("ImageMeasureProtocol.MeasureImage", [&]() -> EFI_STATUS {
    ImageMeasureService* service = Service();
    if (service == nullptr) return EFI_NOT_READY;
    return service->MeasureImage(Reserved1, ImageBuffer, ImageSize, LinkTimeBase, ImageType, Reserved2, FilePath);
  });
}

EFI_STATUS EFIAPI MeasurePartitionTableEntry(const EFI_DEVICE_PATH_PROTOCOL* DiskPath) {
  return GuardService("ImageMeasureProtocol.MeasurePartitionTable", [&]() -> EFI_STATUS {
    ImageMeasureService* service = Service();
    if (service == nullptr) return EFI_NOT_READY;
    return service->MeasurePartitionTable(DiskPath);
  });
}

std::string Sha256(const void* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest sets length to the 32 bytes SHA-256 yields, so the text has 64 digits although the
  // buffer has room for longer digests. A failure throws, and MeasureImage then records no event.
  if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed in OpenSSL");
  return HexBytes({digest, length}, HexCase::Upper);
}

}  // namespace

// Keeps a reference to the spec, not a copy, so the spec has to outlive the service.
ImageMeasureService::ImageMeasureService(const ImageMeasureSpec& spec, BootLog* log) : spec_(spec), log_(log) {
  protocol_.MeasureImage = MeasureImageEntry;
  protocol_.MeasurePartitionTable = MeasurePartitionTableEntry;
}

EFI_STATUS ImageMeasureService::MeasureImage(UINTN reserved1, const void* buffer, UINTN size, UINT64 linkTimeBase,
                                             UINT16 subsystem, UINTN reserved2, const EFI_DEVICE_PATH_PROTOCOL* path) {
  MeasureEvent event;
  event.kind = MeasureEvent::Kind::Image;
  event.size = size;
  event.linkTimeBase = linkTimeBase;
  event.subsystem = subsystem;
  event.path = DevicePathText(path);
  // The path takes no part in this decision: an image with a null path is still hashed. A refused
  // request keeps an empty sha256, which the log line shows as "none".
  if (buffer == nullptr || reserved1 != 0 || reserved2 != 0) {
    event.status = EFI_INVALID_PARAMETER;
  } else {
    event.sha256 = Sha256(buffer, size);
  }
  const EFI_STATUS status = event.status;
  Record(std::move(event));
  return status;
}

EFI_STATUS ImageMeasureService::MeasurePartitionTable(const EFI_DEVICE_PATH_PROTOCOL* diskPath) {
  MeasureEvent event;
  event.kind = MeasureEvent::Kind::PartitionTable;
  event.path = DevicePathText(diskPath);
  // A missing text has to be ruled out before it is dereferenced below. The match is on the whole
  // text: with only PciRoot(0x0)/Pci(0x1F,0x2) listed, a longer path that starts with it gets
  // EFI_NOT_FOUND.
  if (!event.path)
    event.status = EFI_INVALID_PARAMETER;
  else if (std::find(spec_.diskPaths.begin(), spec_.diskPaths.end(), *event.path) == spec_.diskPaths.end())
    event.status = EFI_NOT_FOUND;
  const EFI_STATUS status = event.status;
  Record(std::move(event));
  return status;
}

void ImageMeasureService::Record(MeasureEvent event) {
  AddRecord(log_, log_category::kMeasurement, [&] {
    const std::string path = event.path ? *event.path : "no path";
    std::string line;
    std::vector<LogField> fields;
    if (event.kind == MeasureEvent::Kind::Image) {
      line = "measured image " + path + ": " + std::to_string(event.size) + " bytes, SHA-256 " +
             (event.sha256.empty() ? "none" : event.sha256) + ", link-time base " + HexText(event.linkTimeBase) +
             ", subsystem " + std::to_string(event.subsystem) + ": " + StatusName(event.status);
      fields = MakeFields(
          LogField{"entry", UINT64{0}}, LogField{"path", event.path.value_or("")}, LogField{"sha256", event.sha256},
          LogField{"size", UINT64{event.size}}, LogField{"linkTimeBase", UINT64{event.linkTimeBase}},
          LogField{"subsystem", UINT64{event.subsystem}}, LogField{"status", std::string(StatusName(event.status))});
    } else {
      line = "measured the partition table of " + path + ": " + StatusName(event.status);
      fields = MakeFields(LogField{"entry", UINT64{2}}, LogField{"path", event.path.value_or("")},
                          LogField{"status", std::string(StatusName(event.status))});
    }
    return LogLine{std::move(line), std::move(fields)};
  });
  // Moved only after the log record, whose lambda reads the event by reference.
  events_.push_back(std::move(event));
}

}  // namespace sim
