// Pool and page memory for one boot. Every allocation is a separate host block (so that the
// sanitizers see writes past its end), or, once a block source is set (the guest-visible memory
// of a boot that runs target images), a block of that source; each is tracked with its memory type, size, owning image and
// sequence number, so that a test or the boot runner can report what an image kept. A fault
// injector makes chosen allocations fail as a full memory would.
#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/memory.h"
#include "uefi/status.h"

namespace sim {

class BootLog;

constexpr UINTN kPageSize = 4096;
constexpr size_t kPoolAlignment = 16;
// Larger requests fail with EFI_OUT_OF_RESOURCES without touching the host allocator.
constexpr UINTN kMaxAllocationBytes = UINTN{1} << 30;

enum class AllocationKind { Pool, Pages };

// What the fault injector's rules see.
struct AllocationRequest {
  AllocationKind kind = AllocationKind::Pool;
  EFI_MEMORY_TYPE type = EfiBootServicesData;
  UINTN size = 0;               // bytes (pages * kPageSize for pages)
  EFI_HANDLE owner = nullptr;   // image charged; null for the firmware core
  UINT64 sequence = 0;          // 1 for the first request of the pool, then 2, 3, ...
};

struct Allocation {
  void* address = nullptr;
  AllocationKind kind = AllocationKind::Pool;
  EFI_MEMORY_TYPE type = EfiBootServicesData;
  UINTN size = 0;
  EFI_HANDLE owner = nullptr;
  UINT64 sequence = 0;
};

// True for the memory types a caller may allocate as `kind`: the UEFI types except persistent
// and unaccepted memory (and, for pool, conventional memory, the type of free memory), and the
// OEM (0x70000000+) and OS (0x80000000+) ranges; the reserved range between them never.
bool IsAllocatableType(AllocationKind kind, UINT32 type);

// The memory type's UEFI name ("EfiBootServicesData"); "OEM memory type" or "OS memory type" in
// those ranges.
std::string_view MemoryTypeName(EFI_MEMORY_TYPE type);

// Where the pool's blocks come from instead of the host allocator. Blocks it hands out are zero.
class PoolBlockSource {
 public:
  virtual ~PoolBlockSource() = default;
  virtual void* Allocate(size_t size, size_t alignment) = 0;  // null when it has no room
  virtual bool Free(void* block) = 0;
  virtual bool Owns(const void* block) const = 0;
};

class Pool {
 public:
  explicit Pool(BootLog* log = nullptr);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Charged to `owner`; the two-argument forms charge the active boot's current image.
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer, EFI_HANDLE owner);
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer);
  // EFI_INVALID_PARAMETER for a pointer that is not a live pool allocation.
  EFI_STATUS FreePool(void* buffer);

  // AllocateAnyPages and AllocateMaxAddress; AllocateAddress cannot be honoured on the host
  // and fails with EFI_NOT_FOUND.
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN pages,
                           EFI_PHYSICAL_ADDRESS* memory, EFI_HANDLE owner);
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN pages,
                           EFI_PHYSICAL_ADDRESS* memory);
  // Frees a whole page allocation: the base it returned and its page count.
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);

  // Later allocations come from `source` (not owned; it must outlive the pool); blocks made
  // before stay host blocks until freed.
  void UseBlockSource(PoolBlockSource* source) { source_ = source; }

  // Fault injection. FailNth(1) fails the next allocation request, FailNth(2) the one after,
  // once; FailNth(0) disarms it. A rule fails every request it returns true for.
  void FailNth(UINT64 n);
  void FailWhen(std::function<bool(const AllocationRequest&)> rule);
  void ClearFaults();
  UINT64 InjectedFailures() const { return injectedFailures_; }

  // Live allocations in allocation order.
  std::vector<Allocation> Outstanding() const;
  std::vector<Allocation> Outstanding(EFI_HANDLE owner) const;
  const Allocation* Find(const void* address) const;  // a live allocation's base, or null
  // The live allocation whose bytes hold `address` (its base, for one of no bytes), or null.
  const Allocation* FindContaining(const void* address) const;
  // A mark in the allocation sequence; AllocatedSince lists the live allocations made after it
  // (what a request allocated beyond what it freed again).
  UINT64 Checkpoint() const { return nextSequence_; }
  std::vector<Allocation> AllocatedSince(UINT64 checkpoint) const;

  // Bytes of pool and page memory live now, and the most that were live at once since the
  // pool was made or the mark was last reset (ResetPeak starts it again from what is live).
  UINTN LiveBytes() const { return liveBytes_; }
  UINTN PeakBytes() const { return peakBytes_; }
  void ResetPeak() { peakBytes_ = liveBytes_; }
  // Changes with every allocation and every free that succeeds: the memory map's key.
  UINT64 MapKey() const { return mapKey_; }
  // The pages the live allocations take, by memory type in ascending order: a page allocation
  // its pages, the pool blocks of one type their bytes together rounded up to whole pages.
  struct TypePages {
    EFI_MEMORY_TYPE type;
    UINT64 pages;
  };
  std::vector<TypePages> PagesByType() const;

  // Names owners in reports and log entries; by default "firmware core" or the handle's address.
  void SetOwnerNamer(std::function<std::string(EFI_HANDLE)> namer) { namer_ = std::move(namer); }
  std::string OwnerName(EFI_HANDLE owner) const;
  // One line per owner, in order of first allocation: "<owner> kept N allocations, M bytes".
  // Empty when the list is empty. The no-argument form reports every live allocation.
  std::string LeakReport(std::span<const Allocation> allocations) const;
  std::string LeakReport() const;

 private:
  bool ShouldFail(const AllocationRequest& request);
  // Records a new host block; false (the block freed again) when the record cannot be made.
  bool Track(const Allocation& allocation);
  void* HostAllocate(AllocationKind kind, size_t size);
  void HostFree(AllocationKind kind, void* p);
  void LogFailure(const AllocationRequest& request, std::string_view why) const;

  BootLog* log_;
  PoolBlockSource* source_ = nullptr;
  std::map<const void*, Allocation> live_;  // keyed by base address
  UINT64 nextSequence_ = 1;
  UINT64 mapKey_ = 1;
  UINT64 failAtSequence_ = 0;  // 0: none armed
  std::vector<std::function<bool(const AllocationRequest&)>> rules_;
  UINT64 injectedFailures_ = 0;
  UINTN liveBytes_ = 0;
  UINTN peakBytes_ = 0;
  std::function<std::string(EFI_HANDLE)> namer_;
};

}  // namespace sim
