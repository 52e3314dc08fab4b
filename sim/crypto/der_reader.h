// A bounded reader of DER: one tag-length-value element at a time, never past the bytes it was
// given. It reads what the service takes apart by hand (the signed content of an Authenticode
// signature, a certificate's to-be-signed part); everything else goes to OpenSSL's parsers.
#pragma once
#include <optional>
#include <span>

#include "uefi/base_types.h"

namespace sim::crypto {

// Universal tags the service looks for.
inline constexpr UINT8 kDerOctetString = 0x04;
inline constexpr UINT8 kDerObjectIdentifier = 0x06;
inline constexpr UINT8 kDerSequence = 0x30;

struct DerElement {
  UINT8 tag = 0;                   // the identifier octet
  std::span<const UINT8> whole;    // tag, length and content
  std::span<const UINT8> content;  // the content octets
};

class DerReader {
 public:
  explicit DerReader(std::span<const UINT8> bytes) : rest_(bytes) {}

  // The next element, or nothing when what follows is not one whole element in definite-length
  // form with a one-octet tag (high tag numbers and indefinite lengths are not DER here).
  std::optional<DerElement> Next();
  // The next element when it has `tag`; nothing otherwise (the reader is left where it was).
  std::optional<DerElement> Next(UINT8 tag);
  bool AtEnd() const { return rest_.empty(); }

 private:
  std::span<const UINT8> rest_;
};

// The content of the single element `bytes` starts with when it has `tag`, e.g. the content
// octets of an encoded SEQUENCE.
std::optional<std::span<const UINT8>> DerContent(std::span<const UINT8> bytes, UINT8 tag);

}  // namespace sim::crypto
