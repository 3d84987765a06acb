// The order variables BootOrder and DriverOrder (EFI_GLOBAL_VARIABLE), BootNext (read only),
// and adding an option with its number.
//
// BootOrder and BootNext have runtime access, so the operating system can store anything in
// them: an order variable of odd size holds size / 2 entries (the stray byte is no entry and is
// not written back), and every operation costs work linear in its size.
#pragma once

#include "boot-order/options/load_option.h"
#include "platform/uefi_types.h"
#include "support/memory.h"
#include "support/pool.h"

inline constexpr const CHAR16 *gBootOrderName = u"BootOrder";
inline constexpr const CHAR16 *gDriverOrderName = u"DriverOrder";
inline constexpr const CHAR16 *gBootNextName = u"BootNext";

// *Numbers receives a new pool buffer (the caller frees it) and *Count its whole 16-bit
// entries. A missing variable is an empty list: EFI_NOT_FOUND with null and 0. Any other
// failure is returned with null and 0.
EFI_STATUS ReadOrderList(const CHAR16 *OrderName, UINT16 **Numbers, UINTN *Count);

// Writes Count numbers under OrderName (attributes 7); Count 0 deletes.
EFI_STATUS WriteOrderList(const CHAR16 *OrderName, const UINT16 *Numbers, UINTN Count);

// An order variable read once, changed in memory and written once with its final contents, so
// that a pass removing many numbers costs one write (a value that did not change costs none).
// Numbers removed from BootOrder also leave QX_UefiBootOrder, in one write after BootOrder's;
// DriverOrder has no such record.
class OrderEdit {
 public:
  OrderEdit() = default;
  OrderEdit(const OrderEdit &) = delete;
  OrderEdit &operator=(const OrderEdit &) = delete;

  // A missing variable is an empty list (EFI_SUCCESS, Exists() FALSE). Any other failure of
  // the read is returned and the edit stays unusable: nothing may be written in its place.
  EFI_STATUS Load(const CHAR16 *OrderName);
  BOOLEAN Exists() const { return Exists_; }
  UINTN Count() const { return Count_; }
  UINT16 At(UINTN Index) const;
  BOOLEAN Contains(UINT16 Number) const;
  // Before entry Position (clamped: all-ones appends). EFI_ALREADY_STARTED when listed,
  // EFI_OUT_OF_RESOURCES when the list cannot grow.
  EFI_STATUS Insert(UINT16 Number, UINTN Position);
  // The first occurrence; FALSE when Number is not listed.
  BOOLEAN Remove(UINT16 Number);
  // Every entry for which Drop(Index, Number) is TRUE, in one pass over the list (Index as it
  // stands before the call). Returns how many left.
  template <typename Predicate>
  UINTN RemoveWhere(Predicate Drop) {
    if (!Loaded_) return 0;
    UINT16 *List = List_.Get();
    UINTN Kept = 0;
    for (UINTN Index = 0; Index < Count_; ++Index) {
      const UINT16 Number = ReadUnaligned16(&List[Index]);
      if (Drop(Index, Number)) {
        RememberRemoved(Number);
        continue;
      }
      WriteUnaligned16(&List[Kept++], Number);
    }
    const UINTN Dropped = Count_ - Kept;
    Count_ = Kept;
    if (Dropped != 0) Changed_ = TRUE;
    return Dropped;
  }
  // Writes the list when it changed (an empty list deletes the variable) and returns that
  // write's status (EFI_SUCCESS when nothing changed); then, for BootOrder, takes the removed
  // numbers out of QX_UefiBootOrder whatever became of the write.
  EFI_STATUS Write();

 private:
  void RememberRemoved(UINT16 Number);
  const CHAR16 *Name_ = nullptr;
  PoolPtr<UINT16> List_;
  UINTN Count_ = 0;
  UINTN Capacity_ = 0;
  PoolPtr<UINT16> Removed_;  // numbers taken out, for the record
  UINTN RemovedCount_ = 0;
  UINTN RemovedCapacity_ = 0;
  BOOLEAN Loaded_ = FALSE;
  BOOLEAN Exists_ = FALSE;
  BOOLEAN Changed_ = FALSE;
};

// A read that fails for any reason other than a missing variable fails each operation below
// with that status, and it writes nothing.

// The smallest number that the order variable does not list and (for a name starting with
// 'B') that is not BootNext. Boot#### variables that are not listed do not count.
// EFI_OUT_OF_RESOURCES when none is free.
EFI_STATUS FindFreeOptionNumber(const CHAR16 *OrderName, UINT16 *Number);

// Inserts Number before entry Position (clamped to the count: all-ones appends). A missing
// variable is an empty list. EFI_ALREADY_STARTED, nothing written, when Number is listed.
EFI_STATUS InsertIntoOrder(const CHAR16 *OrderName, UINT16 Number, UINTN Position);

// Removes the first occurrence of Number and writes the list back (an empty list deletes the
// variable); the result is that write's status. For BootOrder, then removes Number's first
// item from QX_UefiBootOrder (the record lists boot options only: a DriverOrder change leaves
// it alone). EFI_NOT_FOUND, nothing changed, when Number is not listed or the variable is
// missing.
EFI_STATUS RemoveFromOrder(const CHAR16 *OrderName, UINT16 Number);

// RemoveFromOrder on DriverOrder (Kind not 0) or BootOrder (Kind 0).
// EFI_INVALID_PARAMETER for a Number of 0x10000 or more.
EFI_STATUS RemoveOptionNumber(UINT64 Number, UINT32 Kind);

// The one way to add an option. Gives Record a number when it has none (the smallest that the
// order variable does not list, that is not BootNext and whose variable does not exist: an
// option that left the order keeps its variable and its number), writes the option's
// variable, and only then inserts the number into the order variable at Position (all-ones
// appends). A power cut between the two writes leaves an unlisted variable, never a listed
// number without its option. When the insertion fails, a variable this call created is
// deleted again (one that existed before is left as it was written).
// EFI_INVALID_PARAMETER for a null record, Kind 2 or more, or a number above 0xFFFF;
// EFI_ALREADY_STARTED, nothing written, when the number is already listed; otherwise the
// status of the first write that failed.
EFI_STATUS AddLoadOption(LoadOptionRecord *Record, UINTN Position);

// AddLoadOption (appending) for each of Count records of Kind, with one write of the order
// variable after every option's variable: a power cut before it leaves options nobody lists,
// never a listed number without its option. A record without a number gets the smallest
// free one, as AddLoadOption gives; a record whose number is listed is passed over, as is
// one that is not of Kind. When the order cannot be written, the variables this call created
// are deleted again. Returns the first failure (EFI_ALREADY_STARTED for a listed number), or
// that of the order's write, else EFI_SUCCESS.
EFI_STATUS AppendLoadOptions(LoadOptionRecord *const *Records, UINTN Count, UINT32 Kind);
