// Whether two legacy boot options stand for the same BBS entry, or for the same device now at
// another BBS index.

#include "boot-order/legacy/legacy_options.h"
#include "support/device_path.h"
#include "support/memory.h"
#include "support/strings.h"

namespace {

BOOLEAN OptionalDataConsistent(const LoadOptionRecord *Record) {
  return (Record->OptionalDataSize == 0) == (Record->OptionalData == nullptr) ? TRUE : FALSE;
}

// Same description, and B's path holds A's path bytes, End node included.
BOOLEAN SameDescriptionAndPath(const LoadOptionRecord *A, const LoadOptionRecord *B) {
  if (!A->Description || !B->Description || StrCompare(A->Description, B->Description) != 0) return FALSE;
  const UINTN SizeA = DevicePathBytes(A->FilePathList);
  if (SizeA == 0 || DevicePathBytes(B->FilePathList) < SizeA) return FALSE;
  return MemCompare(A->FilePathList, B->FilePathList, SizeA) == 0 ? TRUE : FALSE;
}

}  // namespace

BOOLEAN MatchLegacyOption(const LoadOptionRecord *A, const LoadOptionRecord *B, LegacyMatchMode Mode) {
  if (!A || !B || !OptionalDataConsistent(A) || !OptionalDataConsistent(B)) return FALSE;
  if (!SameDescriptionAndPath(A, B) || A->OptionalDataSize != B->OptionalDataSize) return FALSE;
  const BOOLEAN SameData =
      A->OptionalDataSize == 0 || MemCompare(A->OptionalData, B->OptionalData, A->OptionalDataSize) == 0;
  if (Mode == LegacyMatchMode::Identical) return SameData;
  return A->OptionalDataSize != 0 && !SameData ? TRUE : FALSE;
}
