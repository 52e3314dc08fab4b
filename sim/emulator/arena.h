// Guest-visible memory for a boot that runs target images: one reservation of host address
// space that the CPU emulator maps at the same address, so that a guest pointer into it is a
// simulator pointer and back. Blocks are carved first-fit from the free ranges (kept sorted by
// address and merged on free), so the cost of a request grows with the number of holes, not with
// the number of blocks.
#pragma once
#include <cstddef>
#include <map>

#include "sim/services/pool.h"
#include "uefi/base_types.h"

namespace sim {

class Arena : public PoolBlockSource {
 public:
  static constexpr size_t kDefaultSize = size_t{1} << 30;

  // Reserves `size` bytes (rounded up to pages); the pages cost host memory once touched.
  // Throws std::system_error when the host refuses the reservation.
  explicit Arena(size_t size = kDefaultSize);
  ~Arena() override;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  UINT8* Base() const { return base_; }
  size_t Size() const { return size_; }
  bool Contains(const void* p) const {
    const auto* b = static_cast<const UINT8*>(p);
    return b >= base_ && b < base_ + size_;
  }

  // `alignment` a power of two up to the page size; null when no free range is large enough.
  // The block's bytes are zero.
  void* Allocate(size_t size, size_t alignment) override;
  // False for a pointer that is not the base of a live block.
  bool Free(void* block) override;
  bool Owns(const void* block) const override { return Contains(block); }

  size_t LiveBytes() const { return liveBytes_; }

 private:
  UINT8* base_;
  size_t size_;
  std::map<size_t, size_t> free_;  // offset -> bytes, no two adjacent
  std::map<size_t, size_t> live_;  // offset -> bytes
  size_t liveBytes_ = 0;
};

}  // namespace sim
