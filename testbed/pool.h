// Boot-services memory: pool and pages with accounting, misuse detection and failure
// injection. Misuse (double free, foreign pointer) is reported, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_set>

#include "platform/system_table.h"
#include "testbed/call_log.h"

namespace testbed {

struct PoolStats {
  size_t live_allocations = 0;  // pool blocks not yet freed
  size_t live_bytes = 0;        // their requested sizes, summed
  size_t total_allocations = 0;
  size_t failed_allocations = 0;  // refused (injected failure or bad type)
  size_t double_frees = 0;
  size_t foreign_frees = 0;  // FreePool of a pointer the pool never returned
  size_t owned_frees = 0;    // of those, pointers into memory another model owns (MarkOwned)
  size_t live_pages = 0;     // 4 KiB pages from AllocatePages not yet freed
};

class Pool {
 public:
  explicit Pool(CallLog &log) : log_(log) {}
  ~Pool();
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;

  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer);
  EFI_STATUS FreePool(void *buffer);
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                           EFI_PHYSICAL_ADDRESS *memory);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);

  // Host-side allocation for buffers the firmware hands out (handle arrays ...).
  void *Allocate(size_t size);

  // The n-th pool allocation from now fails with EFI_OUT_OF_RESOURCES (1 = the next one).
  // 0 disarms. Only that one allocation fails.
  void FailNthAllocation(size_t n) { fail_countdown_ = n; }
  // Every pool allocation fails while set.
  void FailAllAllocations(bool on) { fail_all_ = on; }

  const PoolStats &Stats() const { return stats_; }
  bool IsLive(const void *p) const { return blocks_.count(p) != 0; }
  // Requested size of a live block, 0 when not live.
  size_t SizeOf(const void *p) const;

  // Memory that a firmware model owns and hands to drivers to read (database nodes ...): a
  // FreePool of a pointer into it is reported with the owner's name.
  void MarkOwned(const void *start, size_t size, const std::string &owner);

  // Frees everything still allocated (end of boot).
  void ReleaseAll();

 private:
  struct Block {
    size_t size;
    EFI_MEMORY_TYPE type;
  };
  void Quarantine(void *p, size_t size);
  void DrainQuarantine(size_t keep_bytes);

  CallLog &log_;
  PoolStats stats_;
  std::map<const void *, Block> blocks_;
  std::map<EFI_PHYSICAL_ADDRESS, UINTN> pages_;
  std::map<const uint8_t *, std::pair<size_t, std::string>> owned_;  // by start address
  // Freed blocks are held back for a while (poisoned under ASan) so that a double free
  // or a use after free is not hidden by the host allocator reusing the address.
  std::deque<std::pair<void *, size_t>> quarantine_;
  std::unordered_set<const void *> quarantined_;
  size_t quarantine_bytes_ = 0;
  size_t fail_countdown_ = 0;
  bool fail_all_ = false;
};

}  // namespace testbed
