/*
 * Lays out capsules as byte vectors from the inside out: each payload becomes an item, the items
 * go behind a list of offsets into a body, and the body goes behind a capsule header. Numbers are
 * copied in host byte order, so the layout is right on a little-endian host.
 */
#include "tests/capsule_update/capsule_builder.h"

namespace capsule_test {
namespace {

void Append(Bytes& out, const void* data, size_t size) {
  const auto* p = static_cast<const UINT8*>(data);
  out.insert(out.end(), p, p + size);
}

}  // namespace

Bytes PayloadItem(const PayloadSpec& payload) {
  Bytes item(40, 0);
  PutU32(item, 0, payload.version);
  std::memcpy(item.data() + 4, &payload.typeId, sizeof(EFI_GUID));
  item[20] = payload.imageIndex;
  PutU32(item, 24, static_cast<UINT32>(payload.image.size()));
  PutU32(item, 28, static_cast<UINT32>(payload.vendorCode.size()));
  PutU64(item, 32, payload.hardwareInstance);
  Append(item, payload.image.data(), payload.image.size());
  Append(item, payload.vendorCode.data(), payload.vendorCode.size());
  return item;
}

Bytes FmpCapsule(const FmpCapsuleSpec& spec) {
  std::vector<Bytes> items = spec.drivers;
  for (const PayloadSpec& payload : spec.payloads) items.push_back(PayloadItem(payload));

  Bytes body(8, 0);
  PutU32(body, 0, 1);
  PutU16(body, 4, static_cast<UINT16>(spec.drivers.size()));
  PutU16(body, 6, static_cast<UINT16>(spec.payloads.size()));
  // Offsets count from the start of the body, not of the capsule. With two default payloads and no
  // gap the first is 8 + 8 * 2 = 24 and the second 24 + 44 = 68.
  UINT64 offset = 8 + 8 * items.size() + spec.gap;
  for (const Bytes& item : items) {
    Append(body, &offset, sizeof(offset));
    offset += item.size();
  }
  body.resize(body.size() + spec.gap, 0);
  for (const Bytes& item : items) Append(body, item.data(), item.size());
  return Capsule(kFmpCapsuleGuid, body, spec.headerSize);
}

Bytes Capsule(const EFI_GUID& guid, const Bytes& body, UINT32 headerSize) {
  // A headerSize below 28 would let the size field at 24 overwrite the body.
  Bytes out(headerSize, 0);
  std::memcpy(out.data(), &guid, sizeof(EFI_GUID));
  Append(out, body.data(), body.size());
  PutU32(out, 16, headerSize);
  PutU32(out, 24, static_cast<UINT32>(out.size()));
  return out;
}

}  // namespace capsule_test
