/*
 * Serves blocks from one anonymous mapping and keeps the books outside it, in two maps keyed by
 * offset. Allocate moves a range from free_ to live_ and Free moves it back, so the two together
 * cover the whole reservation without overlap. No lock guards them.
 */
#include "sim/emulator/arena.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace sim {
namespace {

constexpr size_t kPage = 4096;
// Every block starts on this boundary, so that the pool's 16-byte promise holds.
constexpr size_t kGranule = 16;

// `to` must be a power of two for the mask to work: 17 rounded to 16 gives 32.
size_t RoundUp(size_t value, size_t to) { return (value + to - 1) & ~(to - 1); }

}  // namespace

Arena::Arena(size_t size) : size_(RoundUp(size, kPage)) {
  void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "cannot reserve guest memory");
  base_ = static_cast<UINT8*>(p);
  // Fresh anonymous pages read zero, so Allocate need not clear them.
  free_.emplace(0, size_);
}

Arena::~Arena() { munmap(base_, size_); }

void* Arena::Allocate(size_t size, size_t alignment) {
  if (alignment < kGranule) alignment = kGranule;
  if (alignment > kPage || (alignment & (alignment - 1)) != 0 || size > size_) return nullptr;
  // A zero-byte request still takes 16 bytes, which keeps every live offset distinct.
  const size_t bytes = RoundUp(size == 0 ? 1 : size, kGranule);
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    const size_t start = RoundUp(it->first, alignment);
    const size_t end = it->first + it->second;
    // Testing start > end first keeps the unsigned subtraction from wrapping.
    if (start > end || end - start < bytes) continue;  // too small once aligned
    const size_t before = start - it->first;
    const size_t after = end - (start + bytes);
    if (before != 0)
      it->second = before;
    else
      free_.erase(it);
    // Taking 32 bytes at 4096 from 16..8192 leaves 16..4096 and 4128..8192.
    if (after != 0) free_.emplace(start + bytes, after);
    live_.emplace(start, bytes);
    liveBytes_ += bytes;
    // Freed blocks are cleared when they return, so a new block reads zero.
    return base_ + start;
  }
  return nullptr;
}

bool Arena::Free(void* block) {
  if (!Contains(block)) return false;
  const size_t offset = static_cast<size_t>(static_cast<UINT8*>(block) - base_);
  auto it = live_.find(offset);
  if (it == live_.end()) return false;
  size_t start = offset;
  size_t bytes = it->second;
  live_.erase(it);
  liveBytes_ -= bytes;
  std::memset(base_ + start, 0, bytes);
  // Merged with the free ranges on either side.
  auto next = free_.lower_bound(start);
  if (next != free_.end() && next->first == start + bytes) {
    bytes += next->second;
    // erase returns the successor, so the range before it is still the left neighbour.
    next = free_.erase(next);
  }
  if (next != free_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      prev->second += bytes;
      return true;
    }
  }
  free_.emplace(start, bytes);
  return true;
}

}  // namespace sim
