// The configuration routing's block conversions and the form browser's uncommitted copies,
// called through their protocol tables as drivers call them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testbed/firmware.h"
#include "testbed/form_browser.h"
#include "testbed/hii_config_routing.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Config strings need this header in front of their first OFFSET. The GUID digits mix lower and
// upper case on purpose, as both have to be read.
const std::u16string kHeader = u"GUID=0123456789abcdef0123456789ABCDEF&NAME=0041&PATH=00";
constexpr EFI_GUID kVendor = EFI_GUID_INIT(0x11111111, 0x2222, 0x3333, 0x44, 0x44, 1, 2, 3, 4, 5, 6);

// Member order matters: Fw is built first because the routing and the browser take it, and R and B
// are read from objects that must already exist.
class ConfigRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Routing.Install(), EFI_SUCCESS);
    ASSERT_EQ(Browser.Install(), EFI_SUCCESS);
  }
  // Size goes in as the room in Block and can come back changed, so callers set it again after a
  // refusal. The parse position is dropped.
  EFI_STATUS ToBlock(const std::u16string &Response, Bytes &Block, UINTN *Size) {
    const CHAR16 *Progress = nullptr;
    return R->ConfigToBlock(R, Response.c_str(), Block.data(), Size, &Progress);
  }

  testbed::Firmware Fw;
  testbed::HiiConfigRouting Routing{Fw};
  testbed::FormBrowser Browser{Fw};
  EFI_HII_CONFIG_ROUTING_PROTOCOL *R = Routing.Protocol();
  EFI_FORM_BROWSER2_PROTOCOL *B = Browser.Protocol();
};

TEST_F(ConfigRoutingTest, ValuesPutTheHighestByteFirstBothWays) {
  const Bytes Block = {0x01, 0x02, 0x03, 0xA4, 0xB5};
  const std::u16string Request = kHeader + u"&OFFSET=1&WIDTH=0003&OFFSET=0000&WIDTH=1";
  CHAR16 *Config = nullptr;
  const CHAR16 *Progress = nullptr;
  ASSERT_EQ(R->BlockToConfig(R, Request.c_str(), Block.data(), Block.size(), &Config, &Progress), EFI_SUCCESS);
  // Offset 1 with width 3 covers 02 03 A4, written from the highest byte down as a40302. The
  // elements keep the order and the spelling of the request, and each gets its VALUE appended.
  EXPECT_EQ(std::u16string(Config), kHeader + u"&OFFSET=1&WIDTH=0003&VALUE=a40302&OFFSET=0000&WIDTH=1&VALUE=01");
  // Progress points at the terminator once the whole request was used.
  EXPECT_EQ(*Progress, 0);

  // The filler shows what is not written: no element covers byte 4, so it keeps EE.
  Bytes Back(5, 0xEE);
  UINTN Size = Back.size();
  ASSERT_EQ(ToBlock(Config, Back, &Size), EFI_SUCCESS);
  EXPECT_EQ(Back, (Bytes{0x01, 0x02, 0x03, 0xA4, 0xEE}));
  // The result string was allocated from the pool for the caller, who has to free it.
  Fw.Memory().FreePool(Config);

  // Fewer digits than the width: the high bytes are zero. Upper-case digits read as well.
  ASSERT_EQ(ToBlock(kHeader + u"&OFFSET=2&WIDTH=3&VALUE=AB", Back, &Size), EFI_SUCCESS);
  // AB lands at offset 2 and zeros fill offsets 3 and 4, replacing A4 and EE. Bytes 0 and 1 are
  // left from the call before.
  EXPECT_EQ(Back, (Bytes{0x01, 0x02, 0xAB, 0x00, 0x00}));
}

TEST_F(ConfigRoutingTest, ConfigToBlockRefusesWhatDoesNotFitOrParse) {
  Bytes Block(4, 0x77);
  UINTN Size = 4;
  // Offset 2 plus width 3 needs five bytes and there are four. Size reports the five, and nothing
  // is written, not even the part that would fit.
  EXPECT_EQ(ToBlock(kHeader + u"&OFFSET=2&WIDTH=3&VALUE=010203", Block, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(Block, Bytes(4, 0x77));
  // The refusal left 5 in Size, more than the block really has.
  Size = 4;
  // In order: no header, no VALUE, a width of zero, three digits for one byte, and a character
  // that is not a hex digit.
  for (const std::u16string &Bad : {std::u16string(u"OFFSET=0&WIDTH=1&VALUE=01"), kHeader + u"&OFFSET=0&WIDTH=1",
                                    kHeader + u"&OFFSET=0&WIDTH=0&VALUE=00", kHeader + u"&OFFSET=0&WIDTH=1&VALUE=123",
                                    kHeader + u"&OFFSET=0&WIDTH=1&VALUE=0g"}) {
    EXPECT_EQ(ToBlock(Bad, Block, &Size), EFI_INVALID_PARAMETER) << std::string(Bad.begin(), Bad.end());
  }
  EXPECT_EQ(Block, Bytes(4, 0x77));
}

TEST_F(ConfigRoutingTest, TheBrowserHandsOutAndTakesBackItsUncommittedCopy) {
  Fw.Variables().Put(u"Var", kVendor, EFI_VARIABLE_NV_BS_RT, {0x10, 0x20});
  // The held copy is three bytes long, the variable's two and a zero after them.
  Browser.Open(kVendor, u"Var", 3);  // the varstore is larger than the variable
  UINTN Size = 0;
  // A null buffer with size 0 asks for the size. It is in bytes, hence the division by two for the
  // character count.
  EXPECT_EQ(B->BrowserCallback(B, &Size, nullptr, TRUE, &kVendor, u"Var"), EFI_BUFFER_TOO_SMALL);
  std::u16string Body(Size / 2, u'?');
  ASSERT_EQ(B->BrowserCallback(B, &Size, Body.data(), TRUE, &kVendor, u"Var"), EFI_SUCCESS);
  // The body has no header. 29 characters and the terminator make 30, so the size asked for was 60
  // bytes.
  EXPECT_EQ(Body, std::u16string(u"OFFSET=0&WIDTH=3&VALUE=002010") + u'\0');

  std::u16string Edit = u"OFFSET=1&WIDTH=1&VALUE=99";
  // FALSE turns the direction round: the string is applied to the held copy, and only byte 1
  // changes.
  ASSERT_EQ(B->BrowserCallback(B, &Size, Edit.data(), FALSE, &kVendor, u"Var"), EFI_SUCCESS);
  EXPECT_EQ(Browser.Held(kVendor, u"Var"), (Bytes{0x10, 0x99, 0x00}));
  // Offset 2 plus width 2 ends at 4, past the three bytes held.
  std::u16string Past = u"OFFSET=2&WIDTH=2&VALUE=0101";
  EXPECT_EQ(B->BrowserCallback(B, &Size, Past.data(), FALSE, &kVendor, u"Var"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Fw.Variables().Find(u"Var", kVendor)->data, (Bytes{0x10, 0x20}));  // not saved yet

  ASSERT_EQ(Browser.Save(), EFI_SUCCESS);
  // Saving writes the whole held copy, so the variable grows from two bytes to three.
  EXPECT_EQ(Fw.Variables().Find(u"Var", kVendor)->data, (Bytes{0x10, 0x99, 0x00}));
  Browser.Discard();
  EXPECT_EQ(B->BrowserCallback(B, &Size, nullptr, TRUE, &kVendor, u"Var"), EFI_NOT_FOUND);
}

}  // namespace
