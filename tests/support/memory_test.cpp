/*
 * Runs the block, unaligned access, 64-bit arithmetic and GUID helpers against values worked out
 * by hand, with no firmware behind them. The copy and fill cases surround the target with known
 * bytes, so that a stray write next to it changes the compared result. The edge inputs are zero
 * sizes, null pointers, overlapping blocks, odd addresses and shift counts past 63.
 */
#include "support/memory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MemoryBlocks, CopyHandlesOverlapBothWays) {
  struct Case {
    size_t To, From, Size;
    const char *Result;
  } Cases[] = {
      {2, 0, 5, "0101234789"},  // destination above the source: copied backwards
      {0, 2, 5, "2345656789"},  // destination below the source
      {5, 0, 5, "0123401234"},  // adjacent
      {3, 3, 4, "0123456789"},  // same block
      {0, 9, 0, "0123456789"},  // nothing
  };
  for (const Case &C : Cases) {
    char Buffer[] = "0123456789";
    // To 2, From 0, Size 5 puts 01234 at offsets 2 to 6 and gives 01 01234 789. Copying upwards
    // byte by byte would read bytes it had just overwritten and give 0101010789.
    MemCopy(Buffer + C.To, Buffer + C.From, C.Size);
    EXPECT_EQ(std::string(Buffer), C.Result) << C.To << "<-" << C.From;
  }
}

TEST(MemoryBlocks, ZeroAndFill) {
  UINT8 Buffer[6] = {1, 2, 3, 4, 5, 6};
  MemZero(Buffer + 1, 3);
  MemFill(Buffer + 4, 1, 0xAB);
  const UINT8 Expected[6] = {1, 0, 0, 0, 0xAB, 6};
  EXPECT_EQ(MemCompare(Buffer, Expected, 6), 0);
}

TEST(MemoryBlocks, CompareReturnsDifferenceOfFirstDifferingBytes) {
  const UINT8 A[] = {1, 2, 0x80, 4};
  const UINT8 B[] = {1, 2, 0x01, 9};
  EXPECT_EQ(MemCompare(A, B, 2), 0);
  // 0x80 - 0x01 is 0x7F only when the bytes are taken as unsigned; the later pair 4 and 9 no
  // longer counts.
  EXPECT_EQ(MemCompare(A, B, 4), 0x7F);
  EXPECT_EQ(MemCompare(B, A, 4), -0x7F);
  EXPECT_EQ(MemCompare(A, B, 0), 0);
}

TEST(MemoryBlocks, EqualSized) {
  const char X[] = "abcd";
  const char Y[] = "abcd";
  const char Z[] = "abce";
  struct Case {
    const void *A;
    UINTN SizeA;
    const void *B;
    UINTN SizeB;
    BOOLEAN Equal;
  } Cases[] = {
      {nullptr, 0, nullptr, 0, TRUE}, {nullptr, 4, nullptr, 8, TRUE}, {X, 4, nullptr, 4, FALSE},
      {nullptr, 0, X, 0, FALSE},      {X, 4, Y, 3, FALSE},            {X, 0, Z, 0, TRUE},
      {X, 4, X, 4, TRUE},             {X, 4, Y, 4, TRUE},             {X, 4, Z, 4, FALSE},
      {X, 3, Z, 3, TRUE},
  };
  int Index = 0;
  // Two null pointers are equal whatever their sizes, a null and a non-null pointer differ even at
  // size 0, and otherwise the sizes must agree before the bytes matter.
  for (const Case &C : Cases) EXPECT_EQ(MemEqualSized(C.A, C.SizeA, C.B, C.SizeB), C.Equal) << "case " << Index++;
}

TEST(MemoryBlocks, CopyMinCopiesTheSmallerSize) {
  struct Case {
    UINTN DestinationSize, SourceSize;
    bool NullSource;
    const char *Result;
    bool NullDestination = false;
  } Cases[] = {
      {3, 6, false, "abc#####"}, {6, 2, false, "ab######"}, {0, 6, false, "########"},
      {6, 0, false, "########"}, {6, 6, true, "########"}, {6, 6, false, "########", true},
  };
  for (const Case &C : Cases) {
    char Buffer[9] = "########";
    // Sizes 3 and 6 copy abc; no terminator is added, so the remaining # characters stay.
    MemCopyMin(C.NullDestination ? nullptr : Buffer, C.DestinationSize, C.NullSource ? nullptr : "abcdef",
               C.SourceSize);
    EXPECT_EQ(std::string(Buffer), C.Result);
  }
}

TEST(MemoryUnaligned, LittleEndianAtAnyOffset) {
  UINT8 Buffer[11] = {};
  WriteUnaligned16(Buffer + 1, 0x1234);
  WriteUnaligned32(Buffer + 3, 0x89ABCDEFu);
  EXPECT_EQ(Buffer[1], 0x34);
  EXPECT_EQ(Buffer[2], 0x12);
  EXPECT_EQ(Buffer[3], 0xEF);
  EXPECT_EQ(Buffer[6], 0x89);
  EXPECT_EQ(ReadUnaligned16(Buffer + 1), 0x1234);
  EXPECT_EQ(ReadUnaligned32(Buffer + 3), 0x89ABCDEFu);
  // Eight bytes from offset 3 end at offset 10, the last one of the buffer.
  WriteUnaligned64(Buffer + 3, 0x0102030405060708ull);
  EXPECT_EQ(Buffer[3], 0x08);
  EXPECT_EQ(Buffer[10], 0x01);
  EXPECT_EQ(ReadUnaligned64(Buffer + 3), 0x0102030405060708ull);
  EXPECT_EQ(Buffer[2], 0x12);  // neighbours untouched
}

TEST(MemoryArithmetic, ShiftMultiplyDivide) {
  EXPECT_EQ(LShift64(1, 63), 0x8000000000000000ull);
  EXPECT_EQ(LShift64(0xFF, 60), 0xF000000000000000ull);
  // C++ leaves a shift by 64 or more undefined, so the helper has to return 0 by itself.
  EXPECT_EQ(LShift64(1, 64), 0u);
  EXPECT_EQ(RShift64(0x8000000000000000ull, 63), 1u);
  EXPECT_EQ(RShift64(~0ull, 200), 0u);
  EXPECT_EQ(Mul64x32(0x100000000ull, 0xFFFFFFFFu), 0xFFFFFFFF00000000ull);
  UINT32 Remainder = 0;
  EXPECT_EQ(Div64x32(0x123456789ull, 10, &Remainder), 0x123456789ull / 10);
  EXPECT_EQ(Remainder, 0x123456789ull % 10);
  EXPECT_EQ(Div64x32(~0ull, 0xFFFFFFFFu, nullptr), 0x100000001ull);
}

TEST(MemoryGuid, CopyAndCompareUnaligned) {
  const EFI_GUID Guid = EFI_GUID_INIT(0x01234567, 0x89AB, 0xCDEF, 1, 2, 3, 4, 5, 6, 7, 8);
  alignas(8) UINT8 Storage[1 + sizeof(EFI_GUID)] = {};
  // The copy occupies Storage[1] to Storage[16], one byte off the 8-byte alignment.
  EFI_GUID *Odd = reinterpret_cast<EFI_GUID *>(Storage + 1);
  GuidCopy(Odd, &Guid);
  EXPECT_EQ(MemCompare(Storage + 1, &Guid, sizeof Guid), 0);
  EXPECT_TRUE(GuidEqual(Odd, &Guid));
  Storage[16] ^= 1;  // last byte of the second half
  EXPECT_FALSE(GuidEqual(Odd, &Guid));
  Storage[16] ^= 1;
  Storage[1] ^= 0x80;  // first byte of the first half
  EXPECT_FALSE(GuidEqual(&Guid, Odd));
}

}  // namespace
