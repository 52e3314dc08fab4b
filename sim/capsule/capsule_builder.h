// UEFI FMP capsules made from their parts: embedded drivers, payloads behind their image
// headers, and at most one wrapper around the whole. `dxesim capsule build` writes what this
// makes, and machines that carry a capsule (a HOB, a file on a disk) are given the same bytes.
//
// Layout, as the capsule driver reads it: the capsule header (HeaderSize 28, Flags 0,
// CapsuleImageSize the whole capsule), the FMP capsule header (Version 1, the two counts), the
// ItemOffsetList (offsets from the FMP capsule header), then the items back to back, drivers
// first. A payload item is a 40-byte image header, the image at offset 40 whatever the header's
// Version says (as the driver takes it), then the vendor code. A wrapper is a capsule header of
// the wrapper's kind with the FMP capsule as its body.
#pragma once
#include <optional>
#include <stdexcept>
#include <vector>

#include "uefi/base_types.h"

namespace sim {

// A capsule whose parts do not fit its format: a size beyond the 32-bit fields, more items
// than the 16-bit counts, no item at all. what() says which.
class CapsuleBuildError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bytes of a payload item ahead of its image: the image header as the driver reads it.
inline constexpr size_t kPayloadImageOffset = 40;

struct CapsulePayloadSpec {
  EFI_GUID typeId{};            // UpdateImageTypeId: the FMP instances that take the payload
  UINT8 imageIndex = 1;         // UpdateImageIndex, handed to SetImage
  UINT32 version = 2;           // the image header's Version; 2 is the first that carries a hardware instance
  UINT64 hardwareInstance = 0;  // UpdateHardwareInstance, written whatever the Version; 0 matches any
  std::vector<UINT8> image;
  std::vector<UINT8> vendorCode;  // none when empty
};

struct FmpCapsuleBuildSpec {
  std::vector<std::vector<UINT8>> drivers;  // embedded driver images, in order
  std::vector<CapsulePayloadSpec> payloads;
  std::optional<EFI_GUID> wrapper;  // the kind of the one wrapper around the FMP capsule
};

// The capsule's bytes. Throws CapsuleBuildError.
std::vector<UINT8> BuildFmpCapsule(const FmpCapsuleBuildSpec& spec);

}  // namespace sim
