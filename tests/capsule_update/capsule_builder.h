// Capsules made byte by byte for the driver's tests: FMP capsules with embedded drivers and
// payloads, wrappers around them and capsules of other kinds, plus patching of single fields to
// break a format rule.
#pragma once
#include <cstring>
#include <vector>

#include "uefi/base_types.h"

namespace capsule_test {

using Bytes = std::vector<UINT8>;

inline constexpr EFI_GUID kFmpCapsuleGuid = {
    0x6DCBD5ED, 0xE82D, 0x4C44, {0xBD, 0xA1, 0x71, 0x94, 0x19, 0x9A, 0xD9, 0x2A}};
// Image types the tests' FMP instances claim.
inline constexpr EFI_GUID kTypeA = {0xA0A0A0A0, 0x0001, 0x4001, {0x80, 0x01, 0, 0, 0, 0, 0, 0xA1}};
inline constexpr EFI_GUID kTypeB = {0xB0B0B0B0, 0x0002, 0x4002, {0x80, 0x02, 0, 0, 0, 0, 0, 0xB2}};
// A capsule kind that is neither an FMP capsule nor a wrapper.
inline constexpr EFI_GUID kOtherCapsuleGuid = {0xC0C0C0C0, 0x0003, 0x4003, {0x80, 0x03, 0, 0, 0, 0, 0, 0xC3}};
// The wrapper kinds, the first of which is also a deferred kind as a file.
inline constexpr EFI_GUID kWrapperGuid1 = {
    0x76F996FD, 0x5836, 0x5461, {0xA0, 0xF2, 0x34, 0x30, 0x4B, 0x62, 0x23, 0x8D}};
inline constexpr EFI_GUID kWrapperGuid5 = {
    0xEED54281, 0x1C11, 0x4358, {0xBF, 0x5A, 0xF6, 0x49, 0x95, 0xFB, 0xF1, 0x1B}};
inline constexpr EFI_GUID kDeferredGuid1 = {
    0x4A3CA68B, 0x7723, 0x48FB, {0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D}};

struct PayloadSpec {
  UINT32 version = 2;
  EFI_GUID typeId = kTypeA;
  UINT8 imageIndex = 1;
  Bytes image = {0x11, 0x22, 0x33, 0x44};
  Bytes vendorCode;
  UINT64 hardwareInstance = 0;
};

struct FmpCapsuleSpec {
  std::vector<Bytes> drivers;
  std::vector<PayloadSpec> payloads;
  UINT32 headerSize = 28;  // the capsule header's HeaderSize (padded with zeros behind it)
  UINT32 gap = 0;          // bytes between the offset list and the first item
};

// A payload item: its 40-byte header, the image, the vendor code.
Bytes PayloadItem(const PayloadSpec& payload);

// An FMP capsule: header, FMP capsule header, ItemOffsetList, the items in order.
Bytes FmpCapsule(const FmpCapsuleSpec& spec);
inline Bytes FmpCapsule(std::vector<PayloadSpec> payloads) {
  FmpCapsuleSpec spec;
  spec.payloads = std::move(payloads);
  return FmpCapsule(spec);
}

// A capsule of kind Guid around Body, with HeaderSize set and CapsuleImageSize the whole size.
Bytes Capsule(const EFI_GUID& guid, const Bytes& body, UINT32 headerSize = 28);

// Byte offsets in an FMP capsule with a 28-byte header.
inline constexpr size_t kBody = 28;
inline constexpr size_t ItemOffsetField(size_t index) { return kBody + 8 + 8 * index; }

inline void PutU16(Bytes& bytes, size_t offset, UINT16 value) { std::memcpy(bytes.data() + offset, &value, 2); }
inline void PutU32(Bytes& bytes, size_t offset, UINT32 value) { std::memcpy(bytes.data() + offset, &value, 4); }
inline void PutU64(Bytes& bytes, size_t offset, UINT64 value) { std::memcpy(bytes.data() + offset, &value, 8); }
inline UINT32 GetU32(const Bytes& bytes, size_t offset) {
  UINT32 value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}
inline UINT64 GetU64(const Bytes& bytes, size_t offset) {
  UINT64 value;
  std::memcpy(&value, bytes.data() + offset, 8);
  return value;
}

}  // namespace capsule_test
