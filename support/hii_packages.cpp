/*
 * Joins the caller's package arrays into one HII package list and hands it to the HII database.
 * The argument list is walked twice: the first walk checks the lengths and totals the bytes, the
 * second copies the packages into a buffer of exactly that size. The temporary list belongs to a
 * PoolPtr, so it is freed on every return, success included.
 */
#include "support/hii_packages.h"

#include "platform/protocols/hii_database.h"
#include "platform/system_table.h"
#include "support/format.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/protocols.h"
#include "support/services.h"

namespace {

constexpr UINT32 kArrayLengthSize = 4;  // each package array opens with its 32-bit length
constexpr UINT32 kEndPackageSize = sizeof(EFI_HII_PACKAGE_HEADER);

// Bytes of packages in the arrays, or false when an array's length cannot be one (shorter
// than its own length field) or the list would not fit its 32-bit length.
bool SumPackageBytes(VA_LIST Arrays, UINT64 *Sum) {
  *Sum = 0;
  for (;;) {
    const UINT8 *Array = VA_ARG(Arrays, const UINT8 *);
    if (!Array) return true;
    UINT32 Length = ReadUnaligned32(Array);
    if (Length < kArrayLengthSize) return false;
    *Sum += Length - kArrayLengthSize;
    // Testing inside the loop keeps the 64-bit sum from wrapping and makes the later cast to
    // UINT32 lossless.
    if (*Sum + sizeof(EFI_HII_PACKAGE_LIST_HEADER) + kEndPackageSize > 0xFFFFFFFFull) return false;
  }
}

}  // namespace

EFI_HII_HANDLE RegisterHiiPackages(const EFI_GUID *PackageListGuid, EFI_HANDLE DriverHandle, ...) {
  VA_LIST Arrays;
  VA_START(Arrays, DriverHandle);
  UINT64 PackageBytes = 0;
  bool Valid = SumPackageBytes(Arrays, &PackageBytes);
  VA_END(Arrays);
  // An array of length 4 is valid but holds no packages; if all are like that, the sum is 0.
  if (!Valid || PackageBytes == 0) return nullptr;

  // Arrays of lengths 24 and 104 give 20 + 100 package bytes; with the 20-byte list header and the
  // 4-byte end package, the list takes 144.
  UINT32 ListLength = (UINT32)(sizeof(EFI_HII_PACKAGE_LIST_HEADER) + PackageBytes + kEndPackageSize);
  PoolPtr<UINT8> List(static_cast<UINT8 *>(PoolAlloc(ListLength)));
  if (!List) return nullptr;

  EFI_HII_PACKAGE_LIST_HEADER *Header = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.Get());
  GuidCopy(&Header->PackageListGuid, PackageListGuid);
  WriteUnaligned32(&Header->PackageLength, ListLength);
  UINT8 *Cursor = List.Get() + sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  VA_START(Arrays, DriverHandle);
  for (;;) {
    const UINT8 *Array = VA_ARG(Arrays, const UINT8 *);
    if (!Array) break;
    UINT32 Bytes = ReadUnaligned32(Array) - kArrayLengthSize;
    MemCopy(Cursor, Array + kArrayLengthSize, Bytes);
    Cursor += Bytes;
  }
  VA_END(Arrays);
  EFI_HII_PACKAGE_HEADER *End = reinterpret_cast<EFI_HII_PACKAGE_HEADER *>(Cursor);
  HiiSetPackageLength(*End, kEndPackageSize);
  End->Type = EFI_HII_PACKAGE_END;

  EFI_HII_DATABASE_PROTOCOL *Database = LocateProtocol<EFI_HII_DATABASE_PROTOCOL>();
  if (!Database) return nullptr;
  EFI_HII_HANDLE Handle = nullptr;
  if (EFI_ERROR(Database->NewPackageList(Database, Header, DriverHandle, &Handle))) return nullptr;
  return Handle;
}
