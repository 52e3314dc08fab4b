// The Authenticode digest of an image file as ImageSecurityDriver computes it: its logic
// library (host build) over a minimal simulated boot that gives it pool memory, with the
// simulator's crypto service doing the hashing.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "sim/core/pool_only_boot.h"
#include "sim/crypto/crypto_service.h"

namespace dxesim {

class DigestComputer {
 public:
  DigestComputer();
  ~DigestComputer();
  DigestComputer(const DigestComputer&) = delete;
  DigestComputer& operator=(const DigestComputer&) = delete;

  // The digest of algorithm `index` (0 SHA-1, 1 SHA-256, 2 SHA-384, 3 SHA-512) of `image`, or
  // why it cannot be computed.
  std::variant<std::vector<uint8_t>, std::string> Digest(std::span<const uint8_t> image, uint32_t index);

 private:
  sim::PoolOnlyBoot boot_;
  sim::CryptoService crypto_;
};

}  // namespace dxesim
