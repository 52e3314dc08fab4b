// The flash-update agent of the platform: what takes over a capsule file that the capsule
// driver defers to it. At the start of a boot it reads FlashUpdateImageName (the record the
// driver writes before its warm reset: the partition's hard-drive node, the file's path on it
// and its size), logs the partition and the file it names (category "capsule-platform") and
// deletes the variable, so the record is taken once. A record of another size is logged as
// malformed and deleted too.
#pragma once
#include <optional>
#include <string>

#include "uefi/base_types.h"

namespace sim {

class BootLog;
class VariableServices;

struct FlashUpdateRequest {
  std::string partition;  // the hard-drive node's text
  UINT32 partitionNumber = 0;
  std::string file;  // the path on the partition, as the record holds it
  UINT32 size = 0;
};

class FlashUpdateAgent {
 public:
  static constexpr size_t kRecordBytes = 560;

  // The record's content; nothing for a record of another size.
  static std::optional<FlashUpdateRequest> Decode(const UINT8* record, size_t size);

  // Takes a record left by the boot before, when there is one.
  static std::optional<FlashUpdateRequest> Run(VariableServices& variables, BootLog* log);
};

}  // namespace sim
