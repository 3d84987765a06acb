// Opcode buffers: the encoders' bytes against the IFR layouts, the growth rule, and what an
// allocation failure leaves.
#include "tests/boot-order/setup_pages_fixture.h"

namespace boot_order_test {
namespace {

using hii_test::Bytes;

class OpcodeBufferTest : public SetupPagesFixture {};

TEST_F(OpcodeBufferTest, EncodersWriteTheIfrLayouts) {
  OpcodeBufferPtr Options(NewOpcodeBuffer());
  ASSERT_TRUE(Options);
  ASSERT_NE(AddOneOfOption(Options.get(), 0x0102, 7), nullptr);
  ASSERT_NE(AddOneOfOption(Options.get(), 0x0A0B, 25), nullptr);

  OpcodeBufferPtr Buffer(NewOpcodeBuffer());
  ASSERT_TRUE(Buffer);
  EFI_IFR_GUID_LABEL *Label = AddLabel(Buffer.get());
  ASSERT_NE(Label, nullptr);
  Label->Number = 0x1234;
  ASSERT_NE(AddText(Buffer.get(), 0x1111, 0x2222, 0x3333), nullptr);
  UINT8 *List = AddOrderedList(Buffer.get(), 12551, 0x0F0E, 5, 4, Options.get());
  ASSERT_EQ(List, Buffer->Bytes + 29);
  ASSERT_NE(AddEndOpcode(Buffer.get()), nullptr);

  // clang-format off
  const Bytes Expected = {
      // label: GUID opcode, 21 bytes, label class 0F0B1735-87A0-4193-B266-538C38AF48CE, label 0x1234
      0x5F, 21, 0x35, 0x17, 0x0B, 0x0F, 0xA0, 0x87, 0x93, 0x41, 0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE, 0x00,
      0x34, 0x12,
      // text: prompt, help, second text
      0x03, 8, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33,
      // ordered list, 15 bytes with scope: prompt 5, help 4, question 12551, varstore 0x0F0E,
      // offset 2, question flags 0, 25 containers, flags 0
      0x23, 0x8F, 0x05, 0x00, 0x04, 0x00, 0x07, 0x31, 0x0E, 0x0F, 0x02, 0x00, 0x00, 25, 0x00,
      // its options: string, flags 0x04, type 8-bit, value
      0x09, 7, 0x02, 0x01, 0x04, 0x00, 7,
      0x09, 7, 0x0B, 0x0A, 0x04, 0x00, 25,
      // end of the list, then the end added last
      0x29, 2, 0x29, 2};
  // clang-format on
  EXPECT_EQ(UsedBytes(Buffer.get()), Expected);
}

TEST_F(OpcodeBufferTest, GrowsByTheRequestPlus512AndKeepsItsBytes) {
  OpcodeBufferPtr Buffer(NewOpcodeBuffer());
  ASSERT_TRUE(Buffer);
  EXPECT_EQ(Buffer->Capacity, 512u);
  UINT8 *Filled = ReserveOpcodeSpace(Buffer.get(), 500);
  ASSERT_EQ(Filled, Buffer->Bytes);
  memset(Filled, 0xA5, 500);

  // 500 + 21 > 512: the capacity becomes 512 + 21 + 512.
  EFI_IFR_GUID_LABEL *Label = AddLabel(Buffer.get());
  ASSERT_NE(Label, nullptr);
  EXPECT_EQ(Buffer->Capacity, 1045u);
  EXPECT_EQ(Buffer->Used, 521u);
  EXPECT_EQ(reinterpret_cast<UINT8 *>(Label), Buffer->Bytes + 500);
  EXPECT_EQ(Bytes(Buffer->Bytes, Buffer->Bytes + 500), Bytes(500, 0xA5));

  // Appends fit until 1045 bytes are used, in place and zeroed.
  UINT8 *Before = Buffer->Bytes;
  UINT8 *Rest = ReserveOpcodeSpace(Buffer.get(), 1045 - 521);
  ASSERT_EQ(Rest, Before + 521);
  EXPECT_EQ(Buffer->Capacity, 1045u);
  EXPECT_EQ(Bytes(Rest, Rest + 524), Bytes(524, 0));
  // The next does not: 1045 + 2 + 512.
  ASSERT_NE(AddEndOpcode(Buffer.get()), nullptr);
  EXPECT_EQ(Buffer->Capacity, 1559u);
  EXPECT_EQ(Buffer->Used, 1047u);

  // The length byte is the total modulo 128, with the scope flag; the extra bytes stay 0.
  UINT8 Template[130];
  memset(Template, 0x11, sizeof Template);
  UINT8 *Opcode = AppendOpcode(Buffer.get(), Template, 0x42, 100, 30, TRUE);
  ASSERT_NE(Opcode, nullptr);
  Bytes Expected = {0x42, 0x82};
  Expected.resize(100, 0x11);
  Expected.resize(130, 0x00);
  EXPECT_EQ(Bytes(Opcode, Opcode + 130), Expected);

  // Appending a buffer to itself doubles it.
  OpcodeBufferPtr Twice(NewOpcodeBuffer());
  AddText(Twice.get(), 1, 2, 3);
  ASSERT_NE(AppendOpcodeBuffer(Twice.get(), Twice.get()), nullptr);
  EXPECT_EQ(UsedBytes(Twice.get()), Bytes({3, 8, 1, 0, 2, 0, 3, 0, 3, 8, 1, 0, 2, 0, 3, 0}));
}

TEST_F(OpcodeBufferTest, AllocationFailuresGiveNullAndKeepTheBuffer) {
  for (size_t Failing : {1, 2}) {
    Fw.Memory().FailNthAllocation(Failing);
    EXPECT_EQ(NewOpcodeBuffer(), nullptr) << "allocation " << Failing;
  }
  OpcodeBuffer *Buffer = NewOpcodeBuffer();
  ASSERT_NE(Buffer, nullptr);
  memset(ReserveOpcodeSpace(Buffer, 512), 0x5A, 512);
  Fw.Memory().FailNthAllocation(1);
  EXPECT_EQ(AddEndOpcode(Buffer), nullptr);
  EXPECT_EQ(Buffer->Capacity, 512u);
  EXPECT_EQ(Buffer->Used, 512u);
  EXPECT_EQ(UsedBytes(Buffer), Bytes(512, 0x5A));

  FreeOpcodeBuffer(&Buffer);
  EXPECT_EQ(Buffer, nullptr);
  FreeOpcodeBuffer(&Buffer);
  FreeOpcodeBuffer(nullptr);
}

}  // namespace
}  // namespace boot_order_test
