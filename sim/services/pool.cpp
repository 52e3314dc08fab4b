/*
 * Serves pool and page requests from separately tracked blocks and makes chosen requests fail on
 * demand. A request passes its argument checks, takes a sequence number, meets the fault injector
 * and then the size limit, and only then reaches HostAllocate; Track enters the block in live_
 * before the caller gets its address. Both free calls look the address up in live_ first, so an
 * unknown one never reaches HostFree. live_, liveBytes_ and mapKey_ must change together, because
 * the byte counts and the map key are kept by hand and not derived from the map.
 */
#include "sim/services/pool.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <new>

#include "sim/core/boot.h"
#include "sim/core/boot_log.h"
#include "sim/services/log_record.h"

namespace sim {

// The table is indexed by the enum value, so its order must follow EFI_MEMORY_TYPE and it needs
// one name for each value below EfiMaxMemoryType.
std::string_view MemoryTypeName(EFI_MEMORY_TYPE type) {
  static constexpr std::string_view kNames[] = {
      "EfiReservedMemoryType", "EfiLoaderCode", "EfiLoaderData", "EfiBootServicesCode", "EfiBootServicesData",
      "EfiRuntimeServicesCode", "EfiRuntimeServicesData", "EfiConventionalMemory", "EfiUnusableMemory",
      "EfiACPIReclaimMemory", "EfiACPIMemoryNVS", "EfiMemoryMappedIO", "EfiMemoryMappedIOPortSpace", "EfiPalCode",
      "EfiPersistentMemory", "EfiUnacceptedMemoryType"};
  if (type < EfiMaxMemoryType) return kNames[type];
  return type >= 0x80000000u ? "OS memory type" : "OEM memory type";
}

namespace {

EFI_HANDLE CurrentImage() { return HasActiveBoot() ? ActiveBoot().currentImage : nullptr; }

// Aligned new and aligned delete must be given the same alignment, so HostAllocate and HostFree
// both derive it from the allocation's kind.
std::align_val_t AlignmentOf(AllocationKind kind) {
  return std::align_val_t{kind == AllocationKind::Pages ? kPageSize : kPoolAlignment};
}

}  // namespace

bool IsAllocatableType(AllocationKind kind, UINT32 type) {
  if (type >= EfiMaxMemoryType) return type >= 0x70000000u;
  if (type == EfiPersistentMemory || type == EfiUnacceptedMemoryType) return false;
  return kind == AllocationKind::Pages || type != EfiConventionalMemory;
}

Pool::Pool(BootLog* log) : log_(log) {}

Pool::~Pool() {
  // Blocks still live are released here without touching the counters. HostFree may ask source_
  // about each one, which is why the source has to outlive the pool.
  for (const auto& [address, allocation] : live_) HostFree(allocation.kind, allocation.address);
}

void* Pool::HostAllocate(AllocationKind kind, size_t size) {
  // A source receives the size unchanged, zero included; only the host path raises zero to one
  // byte.
  if (source_ != nullptr) return source_->Allocate(size, static_cast<size_t>(AlignmentOf(kind)));
  // Exactly the bytes asked for (at least one), so a write past the end is caught by ASan.
  return ::operator new(size == 0 ? 1 : size, AlignmentOf(kind), std::nothrow);
}

void Pool::HostFree(AllocationKind kind, void* p) {
  // Ownership is asked for each block, since blocks made before UseBlockSource are still on the
  // host heap and must go to operator delete.
  if (source_ != nullptr && source_->Owns(p)) {
    (void)source_->Free(p);
    return;
  }
  ::operator delete(p, AlignmentOf(kind));
}

bool Pool::ShouldFail(const AllocationRequest& request) {
  bool fail = false;
  // The armed number is cleared on its match, so FailNth fails one request and not every later
  // one.
  if (failAtSequence_ != 0 && request.sequence == failAtSequence_) {
    failAtSequence_ = 0;
    fail = true;
  }
  // The loop does not stop at the first match: a rule that counts its calls sees every request
  // that gets this far. However many rules match, the request counts as one injected failure.
  for (const auto& rule : rules_)
    if (rule(request)) fail = true;
  if (fail) {
    ++injectedFailures_;
    LogFailure(request, "injected fault");
  }
  return fail;
}

void Pool::LogFailure(const AllocationRequest& request, std::string_view why) const {
  AddRecord(log_, log_category::kPool, [&] {
    const char* service = request.kind == AllocationKind::Pool ? "AllocatePool" : "AllocatePages";
    char text[256];
    // The names are string views, so their lengths are passed with them. A long name from the
    // owner namer is cut to fit the buffer.
    std::snprintf(text, sizeof text, "%s(%.*s, %llu bytes) #%llu for %s failed: %.*s", service,
                  static_cast<int>(MemoryTypeName(request.type).size()), MemoryTypeName(request.type).data(),
                  static_cast<unsigned long long>(request.size), static_cast<unsigned long long>(request.sequence),
                  OwnerName(request.owner).c_str(), static_cast<int>(why.size()), why.data());
    return std::string(text);
  });
}

bool Pool::Track(const Allocation& allocation) {
  try {
    // The insertion is the only step here that can throw, and it comes first, so a failure leaves
    // the byte counts and the map key as they were.
    live_.emplace(allocation.address, allocation);
    liveBytes_ += allocation.size;
    peakBytes_ = std::max(peakBytes_, liveBytes_);
    ++mapKey_;
    return true;
  } catch (const std::bad_alloc&) {
    // The block is not handed out untracked: it is given back and the request fails.
    HostFree(allocation.kind, allocation.address);
    return false;
  }
}

EFI_STATUS Pool::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  return AllocatePool(type, size, buffer, CurrentImage());
}

// Invalid arguments return before a sequence number is used, so FailNth counts only well-formed
// requests. Once the arguments pass, *buffer is null on every failure.
EFI_STATUS Pool::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer, EFI_HANDLE owner) {
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (!IsAllocatableType(AllocationKind::Pool, type)) return EFI_INVALID_PARAMETER;
  *buffer = nullptr;
  AllocationRequest request{AllocationKind::Pool, type, size, owner, nextSequence_++};
  // The injector runs before the size limit, so rules also see oversized requests.
  if (ShouldFail(request)) return EFI_OUT_OF_RESOURCES;
  if (size > kMaxAllocationBytes) {
    LogFailure(request, "larger than the simulator allows");
    return EFI_OUT_OF_RESOURCES;
  }
  void* p = HostAllocate(AllocationKind::Pool, size);
  if (p == nullptr) {
    LogFailure(request, "host allocation failed");
    return EFI_OUT_OF_RESOURCES;
  }
  if (!Track(Allocation{p, AllocationKind::Pool, type, size, owner, request.sequence})) return EFI_OUT_OF_RESOURCES;
  *buffer = p;
  return EFI_SUCCESS;
}

EFI_STATUS Pool::FreePool(void* buffer) {
  auto it = live_.find(buffer);
  // The end test must come before the kind test, which reads the entry. A page allocation's base
  // is refused here even though it is live.
  if (buffer == nullptr || it == live_.end() || it->second.kind != AllocationKind::Pool) {
    AddRecord(log_, log_category::kPool, [&] {
      char text[160];
      std::snprintf(text, sizeof text, "FreePool(%p) by %s: not a live pool allocation", buffer,
                    OwnerName(CurrentImage()).c_str());
      return std::string(text);
    });
    return EFI_INVALID_PARAMETER;
  }
  // The block is released and its size subtracted while the entry still exists; erasing first
  // would leave the iterator dangling.
  HostFree(it->second.kind, it->second.address);
  liveBytes_ -= it->second.size;
  live_.erase(it);
  ++mapKey_;
  return EFI_SUCCESS;
}

EFI_STATUS Pool::AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN pages,
                               EFI_PHYSICAL_ADDRESS* memory) {
  return AllocatePages(type, memoryType, pages, memory, CurrentImage());
}

// *memory is an input for AllocateMaxAddress, so it is written only on success and keeps the
// caller's limit on failure.
EFI_STATUS Pool::AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN pages,
                               EFI_PHYSICAL_ADDRESS* memory, EFI_HANDLE owner) {
  if (memory == nullptr || type >= MaxAllocateType || pages == 0) return EFI_INVALID_PARAMETER;
  if (!IsAllocatableType(AllocationKind::Pages, memoryType)) return EFI_INVALID_PARAMETER;
  if (type == AllocateAddress) return EFI_NOT_FOUND;  // host memory cannot be placed at a chosen address
  // Dividing the limit avoids overflow in pages * kPageSize. The limit is 2^30 / 4096 = 262144
  // pages; for 262145 or more the request carries kMaxAllocationBytes + 1 in place of the real
  // product.
  const bool tooLarge = pages > kMaxAllocationBytes / kPageSize;
  AllocationRequest request{AllocationKind::Pages, memoryType, tooLarge ? kMaxAllocationBytes + 1 : pages * kPageSize,
                            owner, nextSequence_++};
  if (ShouldFail(request)) return EFI_OUT_OF_RESOURCES;
  if (tooLarge) {
    LogFailure(request, "larger than the simulator allows");
    return EFI_OUT_OF_RESOURCES;
  }
  void* p = HostAllocate(AllocationKind::Pages, request.size);
  if (p == nullptr) {
    LogFailure(request, "host allocation failed");
    return EFI_OUT_OF_RESOURCES;
  }
  const auto address = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(p);
  // The last byte is compared, not the end: a one-page block at 0x7000 ends at 0x7FFF and fits a
  // maximum of 0x7FFF but not 0x7FFE. The block is not tracked yet, so giving it back changes no
  // counter.
  if (type == AllocateMaxAddress && address + request.size - 1 > *memory) {
    HostFree(AllocationKind::Pages, p);
    LogFailure(request, "no host memory below the maximum address");
    return EFI_NOT_FOUND;
  }
  if (!Track(Allocation{p, AllocationKind::Pages, memoryType, request.size, owner, request.sequence}))
    return EFI_OUT_OF_RESOURCES;
  *memory = address;
  return EFI_SUCCESS;
}

EFI_STATUS Pool::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  if (memory % kPageSize != 0) return EFI_INVALID_PARAMETER;
  auto it = live_.find(reinterpret_cast<const void*>(memory));
  if (it == live_.end() || it->second.kind != AllocationKind::Pages) return EFI_NOT_FOUND;
  // Part of an allocation cannot be freed: a three-page block is accepted only with pages equal to
  // 3.
  if (pages == 0 || pages != it->second.size / kPageSize) return EFI_INVALID_PARAMETER;
  HostFree(it->second.kind, it->second.address);
  liveBytes_ -= it->second.size;
  live_.erase(it);
  ++mapKey_;
  return EFI_SUCCESS;
}

// With nextSequence_ at 5, n = 1 arms 5, the very next request, and n = 3 arms 7. A second call
// replaces the first.
void Pool::FailNth(UINT64 n) { failAtSequence_ = n == 0 ? 0 : nextSequence_ + n - 1; }

void Pool::FailWhen(std::function<bool(const AllocationRequest&)> rule) {
  // Calling an empty std::function throws, so an empty rule is dropped here and ShouldFail can
  // call each one unchecked.
  if (rule) rules_.push_back(std::move(rule));
}

// The count of injected failures is kept.
void Pool::ClearFaults() {
  failAtSequence_ = 0;
  rules_.clear();
}

// Sequence numbers start at 1, so a checkpoint of 0 takes in every live allocation.
std::vector<Allocation> Pool::Outstanding() const { return AllocatedSince(0); }

std::vector<Allocation> Pool::Outstanding(EFI_HANDLE owner) const {
  std::vector<Allocation> out;
  for (const Allocation& a : Outstanding())
    if (a.owner == owner) out.push_back(a);
  return out;
}

std::vector<Allocation> Pool::AllocatedSince(UINT64 checkpoint) const {
  std::vector<Allocation> out;
  // live_ is ordered by address, hence the sort afterwards. The comparison includes the checkpoint
  // itself: a mark of 8 means that the next request will be number 8.
  for (const auto& [address, allocation] : live_)
    if (allocation.sequence >= checkpoint) out.push_back(allocation);
  std::sort(out.begin(), out.end(), [](const Allocation& a, const Allocation& b) { return a.sequence < b.sequence; });
  return out;
}

// The pointer stays good while other blocks come and go, as map nodes do not move, but ends when
// this block is freed.
const Allocation* Pool::Find(const void* address) const {
  auto it = live_.find(address);
  return it == live_.end() ? nullptr : &it->second;
}

std::vector<Pool::TypePages> Pool::PagesByType() const {
  std::map<UINT32, std::pair<UINT64, UINT64>> byType;  // type -> pool bytes, whole pages
  for (const auto& [address, a] : live_) {
    auto& [bytes, pages] = byType[a.type];
    if (a.kind == AllocationKind::Pool)
      bytes += a.size;
    else
      pages += a.size / kPageSize;
  }
  std::vector<TypePages> out;
  out.reserve(byType.size());
  // Pool blocks of 3000 and 2000 bytes and a two-page allocation of one type give (5000 + 4095) /
  // 4096 = 2 pages, plus 2, so 4. Pool bytes are summed before rounding, not rounded block by
  // block.
  for (const auto& [type, use] : byType)
    out.push_back({static_cast<EFI_MEMORY_TYPE>(type), use.second + (use.first + kPageSize - 1) / kPageSize});
  return out;
}

const Allocation* Pool::FindContaining(const void* address) const {
  auto it = live_.upper_bound(address);  // the first block that starts after it
  if (it == live_.begin()) return nullptr;
  // The entry before the upper bound is the last block starting at or below the address, the only
  // one that can contain it.
  const Allocation& block = std::prev(it)->second;
  const auto offset = static_cast<UINTN>(static_cast<const UINT8*>(address) - static_cast<const UINT8*>(block.address));
  // In a 32-byte block offset 31 matches and 32 does not. Offset 0 is let through separately so
  // that a zero-byte block is found by its base.
  return offset == 0 || offset < block.size ? &block : nullptr;
}

std::string Pool::OwnerName(EFI_HANDLE owner) const {
  // A namer that is set decides every name, the one for a null owner included.
  if (namer_) return namer_(owner);
  if (owner == nullptr) return "firmware core";
  char text[32];
  std::snprintf(text, sizeof text, "image %p", owner);
  return text;
}

std::string Pool::LeakReport(std::span<const Allocation> allocations) const {
  struct Kept {
    EFI_HANDLE owner;
    UINT64 count;
    UINT64 bytes;
  };
  std::vector<Kept> kept;  // in order of each owner's first allocation in the list
  for (const Allocation& a : allocations) {
    auto it = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.owner == a.owner; });
    // insert returns an iterator into the vector as it is after any reallocation, so the counts
    // below go to the right element. Sizes 10 for A, 5 for B and 20 for A give A with 2
    // allocations and 30 bytes, then B with 1 and 5.
    if (it == kept.end()) it = kept.insert(kept.end(), Kept{a.owner, 0, 0});
    ++it->count;
    it->bytes += a.size;
  }
  std::string report;
  for (const Kept& k : kept) {
    char text[96];
    std::snprintf(text, sizeof text, " kept %llu allocation%s, %llu bytes\n", static_cast<unsigned long long>(k.count),
                  k.count == 1 ? "" : "s", static_cast<unsigned long long>(k.bytes));
    // The name is appended outside the fixed buffer, so its length cannot cut off the counts.
    report += OwnerName(k.owner);
    report += text;
  }
  return report;
}

std::string Pool::LeakReport() const {
  std::vector<Allocation> all = Outstanding();
  return LeakReport(all);
}

}  // namespace sim
