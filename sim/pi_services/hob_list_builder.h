// Builds the HOB list the earlier boot phase hands to DXE: a handoff (PHIT) HOB first, then the
// HOBs in the order added, then the end-of-list HOB. HOBs that name a firmware volume of the
// machine (FV2, FV3, the firmware range table's records) get the volume's place in memory from
// a VolumeLocator. The list lives in a buffer the builder owns (8-byte aligned); capsule bytes
// are copied into builder-owned memory the capsule HOB points at.
// Pointers stay valid until the builder is destroyed; adding a HOB may move the list, so take
// List() after the last Add.
#pragma once
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "sim/firmware/firmware_volumes.h"
#include "sim/machine/hob_spec.h"
#include "uefi/hob.h"

namespace sim {

class HobListBuilder {
 public:
  HobListBuilder();

  // Each throws std::invalid_argument when the HOB would not fit a 16-bit HobLength.
  void AddGuid(const EFI_GUID& name, std::span<const UINT8> data);
  void AddFv2(const Fv2HobSpec& fv);
  void AddFv3(const Fv3HobSpec& fv);
  void AddCapsule(std::span<const UINT8> capsule);
  void AddFirmwareRangeTable(const FirmwareRangeTableHobSpec& table, const VolumeLocator& locate);
  // A HOB that names a volume `locate` does not know throws std::invalid_argument, as does every
  // such HOB when `locate` is empty.
  void Add(const HobSpec& spec, const VolumeLocator& locate = {});
  // The HOBs of a machine description for boot `bootIndex` (capsules only for boot 0).
  void AddAll(std::span<const HobSpec> specs, int bootIndex, const VolumeLocator& locate = {});

  // The largest multiple of 8 a 16-bit HobLength holds, and so the largest data of a GUID HOB.
  static constexpr size_t kMaxHobLength = 0xFFF8;
  static constexpr size_t kMaxGuidData = kMaxHobLength - sizeof(EFI_HOB_GUID_TYPE);

  // The list, always ended; the handoff HOB's EfiEndOfHobList is the end-of-list HOB's address.
  const void* List() const { return words_.data(); }
  size_t Size() const { return words_.size() * sizeof(UINT64); }  // end-of-list HOB included

 private:
  void Append(UINT16 type, std::span<const UINT8> body, const char* what);
  void UpdateHandoff();

  std::vector<UINT64> words_;  // the list as 8-byte words, so every HOB is 8-byte aligned
  std::vector<std::unique_ptr<UINT64[]>> capsules_;
};

}  // namespace sim
