/*
 * Lays out an FMP capsule as one byte vector. The sizes are checked first; then the fixed headers
 * and the offset list are reserved as zeros, and each driver and payload is appended while its
 * offset is written into the list. The capsule headers are filled in last, because their size
 * field is taken from the finished vector. Positions are kept as offsets and not pointers, since
 * appending may move the vector's storage.
 */
#include "sim/capsule/capsule_builder.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <string>

#include "uefi/capsule.h"
#include "uefi/guids.h"

namespace sim {
namespace {

using Bytes = std::vector<UINT8>;

constexpr UINT64 kCapsuleHeaderBytes = sizeof(EFI_CAPSULE_HEADER);
constexpr UINT64 kFmpHeaderBytes = sizeof(EFI_FIRMWARE_MANAGEMENT_CAPSULE_HEADER);
// The total is counted in 64 bits and compared with this limit, so that a sum too large for 32
// bits is seen and not wrapped.
constexpr UINT64 kMaxCapsuleBytes = std::numeric_limits<UINT32>::max();

// Writes a value over bytes that must already exist: it neither grows the vector nor checks the
// range. The copy by memcpy allows any offset, aligned or not, and stores the value in the host's
// byte order.
template <typename T>
void Put(Bytes& out, size_t offset, T value) {
  std::memcpy(out.data() + offset, &value, sizeof value);
}

void Append(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// The sizes are checked before any byte is laid out, so that a capsule too large for its
// 32-bit fields is refused without first being assembled in memory.
void CheckSizes(const FmpCapsuleBuildSpec& spec) {
  const size_t items = spec.drivers.size() + spec.payloads.size();
  if (items == 0) throw CapsuleBuildError("an FMP capsule needs at least one embedded driver or payload");
  if (spec.drivers.size() > std::numeric_limits<UINT16>::max())
    throw CapsuleBuildError(std::to_string(spec.drivers.size()) +
                            " embedded drivers: EmbeddedDriverCount holds at most 65535");
  if (spec.payloads.size() > std::numeric_limits<UINT16>::max())
    throw CapsuleBuildError(std::to_string(spec.payloads.size()) + " payloads: PayloadItemCount holds at most 65535");

  // The part that does not depend on the contents: with a wrapper and one item it is 2 * 28 + 8 +
  // 8 = 72 bytes.
  UINT64 total = kCapsuleHeaderBytes * (spec.wrapper ? 2 : 1) + kFmpHeaderBytes + 8 * UINT64{items};
  auto add = [&](UINT64 bytes) {
    total += bytes;
    // Tested after each addition, so the total is back within 32 bits before the next size is
    // added.
    if (total > kMaxCapsuleBytes)
      throw CapsuleBuildError("the capsule would be larger than the " + std::to_string(kMaxCapsuleBytes) +
                              " bytes that CapsuleImageSize can give");
  };
  for (const Bytes& driver : spec.drivers) add(driver.size());
  // Each part is smaller than the whole, so the 32-bit size fields of the image header hold it.
  for (const CapsulePayloadSpec& payload : spec.payloads) {
    // Counts the image header that PayloadItem puts in front of each image; the two have to agree.
    add(kPayloadImageOffset);
    add(payload.image.size());
    add(payload.vendorCode.size());
  }
}

// The item starts as 40 zero bytes, so header bytes that no field below covers stay zero. With an
// image of 100 bytes the vendor code starts at 140; the reader finds it by UpdateImageSize, as
// nothing marks the border.
Bytes PayloadItem(const CapsulePayloadSpec& payload) {
  Bytes item(kPayloadImageOffset, 0);
  Put<UINT32>(item, offsetof(EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER, Version), payload.version);
  Put<EFI_GUID>(item, offsetof(EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER, UpdateImageTypeId), payload.typeId);
  Put<UINT8>(item, offsetof(EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER, UpdateImageIndex), payload.imageIndex);
  Put<UINT32>(item, offsetof(EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER, UpdateImageSize),
              static_cast<UINT32>(payload.image.size()));
  Put<UINT32>(item, offsetof(EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER, UpdateVendorCodeSize),
              static_cast<UINT32>(payload.vendorCode.size()));
  Put<UINT64>(item, offsetof(EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER, UpdateHardwareInstance),
              payload.hardwareInstance);
  Append(item, payload.image);
  Append(item, payload.vendorCode);
  return item;
}

// A capsule header of this kind in front of the body, which `out` already holds behind room
// for the header.
void PutCapsuleHeader(Bytes& out, size_t at, const EFI_GUID& guid) {
  Put<EFI_GUID>(out, at + offsetof(EFI_CAPSULE_HEADER, CapsuleGuid), guid);
  Put<UINT32>(out, at + offsetof(EFI_CAPSULE_HEADER, HeaderSize), static_cast<UINT32>(kCapsuleHeaderBytes));
  Put<UINT32>(out, at + offsetof(EFI_CAPSULE_HEADER, Flags), 0);
  // The size runs from this header to the end of the vector, so the call must come after the last
  // item is appended.
  Put<UINT32>(out, at + offsetof(EFI_CAPSULE_HEADER, CapsuleImageSize), static_cast<UINT32>(out.size() - at));
}

}  // namespace

std::vector<UINT8> BuildFmpCapsule(const FmpCapsuleBuildSpec& spec) {
  CheckSizes(spec);
  const size_t items = spec.drivers.size() + spec.payloads.size();
  const size_t fmp = spec.wrapper ? kCapsuleHeaderBytes : 0;  // where the FMP capsule starts
  const size_t body = fmp + kCapsuleHeaderBytes;              // its EFI_FIRMWARE_MANAGEMENT_CAPSULE_HEADER

  // Without a wrapper, and with one driver and one payload, body is 28 and the vector starts with
  // 28 + 8 + 2 * 8 = 52 bytes.
  Bytes out(body + kFmpHeaderBytes + 8 * items, 0);
  Put<UINT32>(out, body + offsetof(EFI_FIRMWARE_MANAGEMENT_CAPSULE_HEADER, Version),
              EFI_FIRMWARE_MANAGEMENT_CAPSULE_HEADER_INIT_VERSION);
  Put<UINT16>(out, body + offsetof(EFI_FIRMWARE_MANAGEMENT_CAPSULE_HEADER, EmbeddedDriverCount),
              static_cast<UINT16>(spec.drivers.size()));
  Put<UINT16>(out, body + offsetof(EFI_FIRMWARE_MANAGEMENT_CAPSULE_HEADER, PayloadItemCount),
              static_cast<UINT16>(spec.payloads.size()));
  size_t item = 0;
  auto addItem = [&](const Bytes& bytes) {
    // The offset is taken before the append, so it marks the item's first byte, counted from the
    // FMP header. In the example above the driver gets 52 - 28 = 24, and if it is 10 bytes long
    // the payload gets 34.
    Put<UINT64>(out, body + kFmpHeaderBytes + 8 * item++, out.size() - body);
    Append(out, bytes);
  };
  // Drivers must go first: the offset list has no types, and a reader tells the items apart by
  // EmbeddedDriverCount alone.
  for (const Bytes& driver : spec.drivers) addItem(driver);
  for (const CapsulePayloadSpec& payload : spec.payloads) addItem(PayloadItem(payload));

  PutCapsuleHeader(out, fmp, EFI_FIRMWARE_MANAGEMENT_CAPSULE_ID_GUID);
  // Both headers measure to the same end, so the wrapper's size is the inner capsule's plus 28.
  if (spec.wrapper) PutCapsuleHeader(out, 0, *spec.wrapper);
  return out;
}

}  // namespace sim
