// ImageMeasureProtocol as a machine has it: a measurement service that keeps an event log of
// what it was asked to measure, readable by tests and written to the boot log as it grows.
// Entry 0 records an image: the SHA-256 of its buffer, its size, link-time base, subsystem and
// the text of its path (none for a null path). Entry 2 records a disk's partition table by the
// disk's path text and succeeds for the disks the machine names, EFI_NOT_FOUND for any other.
// The entries take no interface pointer; they reach the service through the active boot.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "sim/machine/outside_components_spec.h"
#include "uefi/protocols/image_measure.h"

namespace sim {

class BootLog;

struct MeasureEvent {
  enum class Kind { Image, PartitionTable };
  Kind kind = Kind::Image;
  std::string sha256;               // Image: the buffer's digest, upper-case hexadecimal
  UINT64 size = 0;                  // Image: bytes measured
  UINT64 linkTimeBase = 0;          // Image
  UINT16 subsystem = 0;             // Image
  std::optional<std::string> path;  // the path's text; none for a null or unreadable path
  EFI_STATUS status = EFI_SUCCESS;  // what the entry answered
};

class ImageMeasureService {
 public:
  ImageMeasureService(const ImageMeasureSpec& spec, BootLog* log);
  ImageMeasureService(const ImageMeasureService&) = delete;
  ImageMeasureService& operator=(const ImageMeasureService&) = delete;

  ImageMeasureProtocol* Interface() { return &protocol_; }
  const std::vector<MeasureEvent>& Events() const { return events_; }

  EFI_STATUS MeasureImage(UINTN reserved1, const void* buffer, UINTN size, UINT64 linkTimeBase, UINT16 subsystem,
                          UINTN reserved2, const EFI_DEVICE_PATH_PROTOCOL* path);
  EFI_STATUS MeasurePartitionTable(const EFI_DEVICE_PATH_PROTOCOL* diskPath);

 private:
  void Record(MeasureEvent event);

  const ImageMeasureSpec& spec_;
  BootLog* log_;
  ImageMeasureProtocol protocol_{};
  std::vector<MeasureEvent> events_;
};

}  // namespace sim
