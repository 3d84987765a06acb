/*
 * Tests how a message buffer is claimed from a table of memory regions, passed to the SMM
 * communication protocol and given back. The state lives in the table entries: a claim changes an
 * entry's type to reserved and writes the size and a mark to its attribute, and after
 * SmmRegionRelease the entry is conventional with attribute 0 again. The order is claim,
 * communicate, release; a release is also needed when no message followed. The protocol, once
 * found, is remembered until SmmRegionStateReset. The simulated Smm object supplies table,
 * protocol and handler, and records the messages.
 */
#include "support/smm_region.h"

#include <cstring>

#include "testbed/smm_communication.h"
#include "tests/support/firmware_fixture.h"

namespace support_test {
namespace {

constexpr UINT32 kConventional = EfiConventionalMemory;
constexpr UINT64 kPage = 4096;

// Smm is built on Fw, which the base class has constructed by then. Entry indexes follow the order
// of the AddRegion calls.
class SmmRegionTest : public FirmwareFixture {
 protected:
  testbed::SmmCommunication Smm{Fw};
  EFI_MEMORY_DESCRIPTOR &Entry(size_t Index) { return Smm.Descriptor(Index); }
  // The range is half open: To itself is not looked at.
  bool AllBytes(size_t Index, size_t From, size_t To, uint8_t Value) {
    for (size_t I = From; I < To; ++I)
      if (Smm.EntryMemory(Index)[I] != Value) return false;
    return true;
  }
};

TEST_F(SmmRegionTest, AllocStatuses) {
  // A non-null start value shows that a failed claim clears the pointer.
  void *Buffer = reinterpret_cast<void *>(1);
  EXPECT_EQ(SmmRegionAlloc(16, &Buffer), EFI_OUT_OF_RESOURCES);  // no region table
  EXPECT_EQ(Buffer, nullptr);

  Smm.AddRegion(kConventional, 4);  // entry 0: never used
  ASSERT_EQ(Smm.InstallTable(), EFI_SUCCESS);
  EXPECT_EQ(SmmRegionAlloc(0, &Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SmmRegionAlloc(16, &Buffer), EFI_OUT_OF_RESOURCES);  // only entry 0 is free
  EXPECT_EQ(Entry(0).Type, kConventional);
  EXPECT_EQ(Entry(0).Attribute, 0u);
}

TEST_F(SmmRegionTest, AllocClaimsTheFirstLaterConventionalEntryThatFits) {
  Smm.AddRegion(kConventional, 8);
  Smm.AddRegion(EfiRuntimeServicesData, 8);
  Smm.AddRegion(kConventional, 1);
  Smm.AddRegion(kConventional, 2);
  ASSERT_EQ(Smm.InstallTable(), EFI_SUCCESS);

  void *Big = nullptr;
  ASSERT_EQ(SmmRegionAlloc(5000, &Big), EFI_SUCCESS);  // more than the one-page entry holds
  // Entry 0 is passed over although its 8 pages would do, entry 1 has the wrong type, and entry 2
  // holds 4096 bytes, less than 5000.
  EXPECT_EQ(Big, Smm.EntryMemory(3));
  EXPECT_EQ(Entry(3).Type, (UINT32)EfiReservedMemoryType);
  // The requested size sits in the upper 32 bits and bit 0 marks the claim; the size is in bytes,
  // not rounded to pages.
  EXPECT_EQ(Entry(3).Attribute, (5000ull << 32) | 1);
  EXPECT_TRUE(AllBytes(3, 0, 5000, 0));
  EXPECT_TRUE(AllBytes(3, 5000, 2 * kPage, 0xA5));  // only the claimed size is zeroed

  void *Page = nullptr;
  ASSERT_EQ(SmmRegionAlloc(kPage, &Page), EFI_SUCCESS);  // exactly one page fits one page
  EXPECT_EQ(Page, Smm.EntryMemory(2));
  EXPECT_EQ(Entry(1).Type, (UINT32)EfiRuntimeServicesData);
  EXPECT_EQ(Entry(1).Attribute, 0u);

  void *None = nullptr;
  EXPECT_EQ(SmmRegionAlloc(1, &None), EFI_OUT_OF_RESOURCES);
  SmmRegionRelease();
}

TEST_F(SmmRegionTest, AllocCopyHoldsTheBytes) {
  Smm.AddRegion(kConventional, 1);
  Smm.AddRegion(kConventional, 1);
  ASSERT_EQ(Smm.InstallTable(), EFI_SUCCESS);
  const CHAR16 Text[] = u"PciRoot(0x0)";
  void *Copy = nullptr;
  ASSERT_EQ(SmmRegionAllocCopy(Text, sizeof Text, &Copy), EFI_SUCCESS);
  EXPECT_EQ(Copy, Smm.EntryMemory(1));
  EXPECT_EQ(std::memcmp(Copy, Text, sizeof Text), 0);
  // 12 characters and the terminator make 26 bytes, and the size in the attribute counts them all.
  EXPECT_EQ(Entry(1).Attribute, ((UINT64)sizeof Text << 32) | 1);
  SmmRegionRelease();
}

TEST_F(SmmRegionTest, CommunicateStatuses) {
  Smm.AddRegion(kConventional, 1);
  Smm.AddRegion(kConventional, 1);
  ASSERT_EQ(Smm.InstallTable(), EFI_SUCCESS);
  void *Message = nullptr;
  ASSERT_EQ(SmmRegionAlloc(56, &Message), EFI_SUCCESS);

  EXPECT_EQ(SmmCommunicate(Message, nullptr), EFI_INVALID_PARAMETER);
  UINTN Size = 56;
  EXPECT_EQ(SmmCommunicate(Message, &Size), EFI_NOT_FOUND);  // no protocol
  EXPECT_TRUE(Smm.Messages().empty());
  // The claimed entry is conventional again, still marked for the release.
  EXPECT_EQ(Entry(1).Type, kConventional);
  EXPECT_EQ(Entry(1).Attribute, (56ull << 32) | 1);
  SmmRegionRelease();
  // The attribute goes back to 0 here, after which the next call can claim the entry anew.
  EXPECT_EQ(Entry(1).Attribute, 0u);
  ASSERT_EQ(SmmRegionAlloc(56, &Message), EFI_SUCCESS);

  ASSERT_EQ(Smm.InstallProtocol(), EFI_SUCCESS);
  // The handler's own failure is not what the caller sees.
  Smm.handler = [](testbed::SmmCommunication &, void *, UINTN *) { return EFI_DEVICE_ERROR; };
  EXPECT_EQ(SmmCommunicate(Message, &Size), EFI_SUCCESS);
  ASSERT_EQ(Smm.Messages().size(), 1u);
  EXPECT_EQ(Smm.Messages()[0].size, 56u);
  EXPECT_TRUE(Smm.Messages()[0].in_region);
  SmmRegionRelease();
}

TEST_F(SmmRegionTest, ProtocolIsKeptAfterItWasFound) {
  Smm.AddRegion(kConventional, 1);
  Smm.AddRegion(kConventional, 1);
  ASSERT_EQ(Smm.InstallTable(), EFI_SUCCESS);
  ASSERT_EQ(Smm.InstallProtocol(), EFI_SUCCESS);
  void *Message = nullptr;
  ASSERT_EQ(SmmRegionAlloc(32, &Message), EFI_SUCCESS);
  UINTN Size = 32;
  ASSERT_EQ(SmmCommunicate(Message, &Size), EFI_SUCCESS);

  EFI_HANDLE Handle = Fw.Protocols().HandlesWith(gEfiSmmCommunicationProtocolGuid).at(0);
  // Only the registration goes away; the interface itself still belongs to Smm, so the remembered
  // pointer can be called.
  ASSERT_EQ(Fw.BootServices()->UninstallProtocolInterface(Handle, &gEfiSmmCommunicationProtocolGuid, Smm.Protocol()),
            EFI_SUCCESS);
  EXPECT_EQ(SmmCommunicate(Message, &Size), EFI_SUCCESS);
  EXPECT_EQ(Smm.Messages().size(), 2u);

  SmmRegionStateReset();  // a freshly loaded image looks again
  EXPECT_EQ(SmmCommunicate(Message, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Smm.Messages().size(), 2u);
  SmmRegionRelease();
}

TEST_F(SmmRegionTest, MessageRoundTripLeavesTheRegionZeroedAndFree) {
  for (int Index = 0; Index < 4; ++Index) Smm.AddRegion(kConventional, 1);
  ASSERT_EQ(Smm.InstallTable(), EFI_SUCCESS);
  ASSERT_EQ(Smm.InstallProtocol(), EFI_SUCCESS);
  std::u16string Seen;
  // Plays the receiving side: reads the text's size at offset 40 and its address at 48, and writes
  // its status at 32. The last field ends at 56, the size of the message.
  Smm.handler = [&](testbed::SmmCommunication &Region, void *Buffer, UINTN *) {
    UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
    UINT64 Address, TextSize;
    std::memcpy(&TextSize, Bytes + 40, 8);
    std::memcpy(&Address, Bytes + 48, 8);
    const uint8_t *Text = Region.RegionBytes(Address, TextSize);
    // Bytes to characters without the terminator: 36 / 2 - 1 is 17. If the address gives no region
    // bytes, Seen stays empty and the later comparison fails.
    if (Text) Seen.assign(reinterpret_cast<const char16_t *>(Text), TextSize / 2 - 1);
    UINT64 Done = EFI_SUCCESS;
    std::memcpy(Bytes + 32, &Done, 8);
    return EFI_SUCCESS;
  };

  const CHAR16 Text[] = u"Sata(0x0,0x0,0x0)";
  void *Copy = nullptr;
  void *Message = nullptr;
  ASSERT_EQ(SmmRegionAllocCopy(Text, sizeof Text, &Copy), EFI_SUCCESS);
  ASSERT_EQ(SmmRegionAlloc(56, &Message), EFI_SUCCESS);
  UINT8 *Bytes = static_cast<UINT8 *>(Message);
  // Starting from a failure status makes the EFI_SUCCESS read back below the handler's own write.
  UINT64 Status = EFI_ACCESS_DENIED, TextSize = sizeof Text, Address = (UINT64)(uintptr_t)Copy;
  std::memcpy(Bytes + 32, &Status, 8);
  std::memcpy(Bytes + 40, &TextSize, 8);
  std::memcpy(Bytes + 48, &Address, 8);
  UINTN Size = 56;
  ASSERT_EQ(SmmCommunicate(Message, &Size), EFI_SUCCESS);
  EXPECT_EQ(Seen, u"Sata(0x0,0x0,0x0)");
  std::memcpy(&Status, Bytes + 32, 8);
  EXPECT_EQ(Status, EFI_SUCCESS);

  SmmRegionRelease();
  for (size_t Index = 1; Index <= 2; ++Index) {
    EXPECT_EQ(Entry(Index).Type, kConventional);
    EXPECT_EQ(Entry(Index).Attribute, 0u);
  }
  // Zeroing covers the claimed bytes, 36 in entry 1 and 56 in entry 2, and leaves the rest of
  // entry 2's page as it was.
  EXPECT_TRUE(AllBytes(1, 0, sizeof Text, 0));
  EXPECT_TRUE(AllBytes(2, 0, 56, 0));
  EXPECT_TRUE(AllBytes(2, 56, kPage, 0xA5));
  EXPECT_TRUE(AllBytes(3, 0, kPage, 0xA5));  // never claimed, never touched
}

// A claim whose message could not be claimed after it: the release alone must free it, or
// the entry is lost for every later message.
TEST_F(SmmRegionTest, ReleaseFreesEntriesThatNoMessageFollowed) {
  Smm.AddRegion(kConventional, 1);
  Smm.AddRegion(kConventional, 1);
  ASSERT_EQ(Smm.InstallTable(), EFI_SUCCESS);
  void *Copy = nullptr;
  void *Message = nullptr;
  // Entry 1 is the only usable one and the text takes it; 4 bytes are x and its terminator.
  ASSERT_EQ(SmmRegionAllocCopy(u"x", 4, &Copy), EFI_SUCCESS);
  ASSERT_EQ(SmmRegionAlloc(56, &Message), EFI_OUT_OF_RESOURCES);
  SmmRegionRelease();
  EXPECT_EQ(Entry(1).Type, kConventional);
  EXPECT_EQ(Entry(1).Attribute, 0u);
  ASSERT_EQ(SmmRegionAlloc(56, &Message), EFI_SUCCESS);
  SmmRegionRelease();
}

// Entries that this code did not claim keep their type and attribute through a message and
// a release, so memory that is not free can never become claimable.
TEST_F(SmmRegionTest, EntriesNotClaimedAreNeverTouched) {
  Smm.AddRegion(kConventional, 1);
  // Bit 0 of this attribute is also the claim mark, so the release must not go by that bit alone.
  Smm.AddRegion(EfiReservedMemoryType, 1, 0x1);  // reserved, uncacheable
  Smm.AddRegion(EfiRuntimeServicesData, 1);
  Smm.AddRegion(kConventional, 1);
  ASSERT_EQ(Smm.InstallTable(), EFI_SUCCESS);
  ASSERT_EQ(Smm.InstallProtocol(), EFI_SUCCESS);
  void *Message = nullptr;
  ASSERT_EQ(SmmRegionAlloc(24, &Message), EFI_SUCCESS);
  EXPECT_EQ(Message, Smm.EntryMemory(3));
  UINTN Size = 24;
  ASSERT_EQ(SmmCommunicate(Message, &Size), EFI_SUCCESS);
  SmmRegionRelease();

  EXPECT_EQ(Entry(1).Type, (UINT32)EfiReservedMemoryType);
  EXPECT_EQ(Entry(1).Attribute, 0x1u);
  EXPECT_EQ(Entry(2).Type, (UINT32)EfiRuntimeServicesData);
  EXPECT_TRUE(AllBytes(1, 0, kPage, 0xA5));
  EXPECT_TRUE(AllBytes(2, 0, kPage, 0xA5));
  void *Again = nullptr;
  ASSERT_EQ(SmmRegionAlloc(24, &Again), EFI_SUCCESS);
  EXPECT_EQ(Again, Smm.EntryMemory(3));
  void *More = nullptr;
  // Entry 3 is claimed again and entries 1 and 2 have not become free.
  EXPECT_EQ(SmmRegionAlloc(24, &More), EFI_OUT_OF_RESOURCES);
  SmmRegionRelease();
}

}  // namespace
}  // namespace support_test
