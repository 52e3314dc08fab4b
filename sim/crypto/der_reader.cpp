/*
 * Splits DER into consecutive elements by narrowing a span over the caller's bytes. Nothing is
 * copied, so an element is valid only as long as the buffer behind it. A read that fails leaves
 * the reader where it was.
 */
#include "sim/crypto/der_reader.h"

namespace sim::crypto {
namespace {

constexpr UINT8 kHighTagNumber = 0x1F;
constexpr UINT8 kLongLength = 0x80;
// Lengths of up to four octets: no element the service reads comes near 4 GiB.
constexpr size_t kMaxLengthOctets = 4;

}  // namespace

std::optional<DerElement> DerReader::Next() {
  if (rest_.size() < 2) return std::nullopt;
  const UINT8 tag = rest_[0];
  if ((tag & kHighTagNumber) == kHighTagNumber) return std::nullopt;
  size_t header = 2;
  size_t length = rest_[1];
  if (length & kLongLength) {
    const size_t octets = length & ~size_t{kLongLength};
    if (octets == 0 || octets > kMaxLengthOctets || rest_.size() < 2 + octets) return std::nullopt;
    length = 0;
    // The length octets are big-endian: 0x82 0x01 0x00 gives (1 << 8) | 0 = 256, with a header of
    // 4.
    for (size_t i = 0; i < octets; ++i) length = (length << 8) | rest_[2 + i];
    header += octets;
  }
  // Subtracting from the size, which already covers the header, avoids a sum that could wrap.
  if (length > rest_.size() - header) return std::nullopt;
  DerElement element{tag, rest_.first(header + length), rest_.subspan(header, length)};
  rest_ = rest_.subspan(header + length);
  return element;
}

std::optional<DerElement> DerReader::Next(UINT8 tag) {
  // Reads on a copy, so an element with another tag is not consumed.
  DerReader peek = *this;
  std::optional<DerElement> element = peek.Next();
  if (!element || element->tag != tag) return std::nullopt;
  *this = peek;
  return element;
}

std::optional<std::span<const UINT8>> DerContent(std::span<const UINT8> bytes, UINT8 tag) {
  DerReader reader(bytes);
  std::optional<DerElement> element = reader.Next(tag);
  if (!element) return std::nullopt;
  return element->content;
}

}  // namespace sim::crypto
