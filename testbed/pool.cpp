/*
 * Serves UEFI pool and page requests from the host heap, counts them and logs misuse. A live pool
 * block is listed in blocks_; freeing it moves it to a quarantine queue, from which the oldest
 * blocks go back to the host. quarantined_ remembers the address even after that, until Allocate
 * receives it again, so a repeated free can be told from a foreign pointer. Pages are tracked
 * apart and go straight back to the host.
 */
#include "testbed/pool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define TESTBED_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESTBED_ASAN 1
#endif
#endif

#if defined(TESTBED_ASAN)
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace testbed {

namespace {

constexpr uint8_t kFreshFill = 0xAF;  // pool memory is not zeroed on real firmware either
constexpr uint8_t kFreedFill = 0xDF;
constexpr size_t kQuarantineBytes = 8u << 20;
constexpr size_t kPageSize = 4096;

std::string Pointer(const void *p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

// Pool types the UEFI specification accepts: the defined types except persistent memory,
// and the OEM and OS ranges above 0x6FFFFFFF.
bool ValidPoolType(EFI_MEMORY_TYPE type) {
  // An unsigned copy keeps values from 0x80000000 up in the upper range, whatever the signedness
  // of the enum.
  UINT32 t = type;
  if (t >= 0x70000000u) return true;
  return t < EfiMaxMemoryType && t != EfiPersistentMemory;
}

}  // namespace

Pool::~Pool() { ReleaseAll(); }

// Does no type check and no failure injection; AllocatePool does both before it calls here. The
// type stored is a default that AllocatePool then overwrites.
void *Pool::Allocate(size_t size) {
  // Eight-byte alignment is what UEFI promises; the host allocator gives sixteen.
  void *p = std::malloc(size ? size : 1);
  if (!p) {
    std::fprintf(stderr, "testbed: host out of memory allocating %zu bytes\n", size);
    std::abort();
  }
  std::memset(p, kFreshFill, size);
  blocks_[p] = Block{size, EfiBootServicesData};
  // An address malloc hands out again is live, so it must no longer count as freed.
  quarantined_.erase(p);
  ++stats_.total_allocations;
  ++stats_.live_allocations;
  stats_.live_bytes += size;
  return p;
}

EFI_STATUS Pool::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer) {
  if (!buffer) {
    log_.Record(CallKind::Failed, "AllocatePool", EFI_INVALID_PARAMETER, "Buffer is null");
    return EFI_INVALID_PARAMETER;
  }
  if (!ValidPoolType(type)) {
    ++stats_.failed_allocations;
    log_.Record(CallKind::Failed, "AllocatePool", EFI_INVALID_PARAMETER, "pool type " + std::to_string(type));
    return EFI_INVALID_PARAMETER;
  }
  bool fail = fail_all_;
  // Armed with 2, the first request leaves 1 and passes, the second reaches 0 and fails. Zero is
  // also the disarmed state, and testing it first keeps the counter from wrapping.
  if (fail_countdown_ && --fail_countdown_ == 0) fail = true;
  // Requests above 2^40 bytes are refused here, before they could reach the abort in Allocate.
  if (fail || size > (UINTN{1} << 40)) {
    *buffer = nullptr;
    ++stats_.failed_allocations;
    log_.Record(CallKind::Failed, "AllocatePool", EFI_OUT_OF_RESOURCES, std::to_string(size) + " bytes");
    return EFI_OUT_OF_RESOURCES;
  }
  *buffer = Allocate(size);
  blocks_[*buffer].type = type;
  return EFI_SUCCESS;
}

// Marking the same start again replaces the size and owner. FreePool looks only at the nearest
// start at or below a pointer, so ranges must not overlap.
void Pool::MarkOwned(const void *start, size_t size, const std::string &owner) {
  owned_[static_cast<const uint8_t *>(start)] = {size, owner};
}

EFI_STATUS Pool::FreePool(void *buffer) {
  auto it = blocks_.find(buffer);
  if (it == blocks_.end()) {
    // A null pointer is never a double free; it is counted as a foreign one.
    bool twice = buffer && quarantined_.count(buffer);
    if (twice)
      ++stats_.double_frees;
    else
      ++stats_.foreign_frees;
    // upper_bound finds the first range that starts after the pointer, so the one before it is the
    // only candidate. With a range at 100 of size 50, 120 is inside and 150 is not.
    auto owned = owned_.upper_bound(static_cast<const uint8_t *>(buffer));
    if (!twice && buffer && owned != owned_.begin()) {
      --owned;
      if (static_cast<const uint8_t *>(buffer) < owned->first + owned->second.first) {
        ++stats_.owned_frees;
        log_.Record(CallKind::Misuse, "FreePool", EFI_INVALID_PARAMETER,
                    "memory the " + owned->second.second + " owns: " + Pointer(buffer));
        return EFI_INVALID_PARAMETER;
      }
    }
    log_.Record(CallKind::Misuse, "FreePool", EFI_INVALID_PARAMETER,
                (twice ? "double free of " : "pointer not from the pool: ") + Pointer(buffer));
    return EFI_INVALID_PARAMETER;
  }
  size_t size = it->second.size;
  blocks_.erase(it);
  --stats_.live_allocations;
  stats_.live_bytes -= size;
  Quarantine(buffer, size);
  return EFI_SUCCESS;
}

void Pool::Quarantine(void *p, size_t size) {
  std::memset(p, kFreedFill, size);
  POISON(p, size ? size : 1);
  quarantine_.emplace_back(p, size);
  quarantined_.insert(p);
  // An empty block counts as one byte, as it was allocated; DrainQuarantine must subtract the same
  // amount.
  quarantine_bytes_ += size ? size : 1;
  DrainQuarantine(kQuarantineBytes);
}

void Pool::DrainQuarantine(size_t keep_bytes) {
  // Oldest blocks go first. A single block larger than the limit drains the whole queue, itself
  // included.
  while (!quarantine_.empty() && quarantine_bytes_ > keep_bytes) {
    auto [p, size] = quarantine_.front();
    quarantine_.pop_front();
    quarantine_bytes_ -= size ? size : 1;
    // The poison is lifted before the host allocator gets the bytes back and may hand them out
    // again.
    UNPOISON(p, size ? size : 1);
    std::free(p);
    // The address may come back from malloc; until then a free of it is still a double free.
  }
}

size_t Pool::SizeOf(const void *p) const {
  auto it = blocks_.find(p);
  return it == blocks_.end() ? 0 : it->second.size;
}

EFI_STATUS Pool::AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                               EFI_PHYSICAL_ADDRESS *memory) {
  if (!memory || type >= MaxAllocateType || !ValidPoolType(memory_type) || memory_type == EfiConventionalMemory) {
    log_.Record(CallKind::Failed, "AllocatePages", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  if (type == AllocateAddress) {
    // The host cannot place memory at a chosen address.
    log_.Record(CallKind::Failed, "AllocatePages", EFI_NOT_FOUND, "AllocateAddress is not modelled");
    return EFI_NOT_FOUND;
  }
  // 2^28 pages of 4 KiB are 2^40 bytes, the same ceiling as for the pool.
  if (pages == 0 || pages > (UINTN{1} << 28)) {
    log_.Record(CallKind::Failed, "AllocatePages", EFI_OUT_OF_RESOURCES, std::to_string(pages) + " pages");
    return EFI_OUT_OF_RESOURCES;
  }
  void *p = std::aligned_alloc(kPageSize, pages * kPageSize);
  if (!p) return EFI_OUT_OF_RESOURCES;
  auto address = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(p);
  // The host cannot be steered, so the block is taken first and then tested. The limit applies to
  // the last byte: two pages at 0x1000 end at 0x2FFF.
  if (type == AllocateMaxAddress && address + pages * kPageSize - 1 > *memory) {
    std::free(p);
    log_.Record(CallKind::Failed, "AllocatePages", EFI_NOT_FOUND, "no pages below the maximum address");
    return EFI_NOT_FOUND;
  }
  std::memset(p, kFreshFill, pages * kPageSize);
  pages_[address] = pages;
  stats_.live_pages += pages;
  *memory = address;
  return EFI_SUCCESS;
}

EFI_STATUS Pool::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  auto it = pages_.find(memory);
  if (it == pages_.end()) {
    log_.Record(CallKind::Misuse, "FreePages", EFI_NOT_FOUND, "pages not allocated");
    return EFI_NOT_FOUND;
  }
  // Only a whole allocation can be freed, not a part of it.
  if (it->second != pages) {
    log_.Record(CallKind::Misuse, "FreePages", EFI_INVALID_PARAMETER, "page count differs from the allocation");
    return EFI_INVALID_PARAMETER;
  }
  stats_.live_pages -= pages;
  std::free(reinterpret_cast<void *>(memory));
  pages_.erase(it);
  return EFI_SUCCESS;
}

void Pool::ReleaseAll() {
  for (auto &[p, block] : blocks_) std::free(const_cast<void *>(p));
  blocks_.clear();
  for (auto &[address, pages] : pages_) std::free(reinterpret_cast<void *>(address));
  pages_.clear();
  // Each queued block counts at least one byte, so a limit of 0 empties the queue.
  DrainQuarantine(0);
  quarantined_.clear();
  stats_.live_allocations = 0;
  stats_.live_bytes = 0;
  stats_.live_pages = 0;
}

}  // namespace testbed
