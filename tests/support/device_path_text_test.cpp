/*
 * Pins down the text form of device paths, one node kind after another, and then the rules of the
 * text buffer on its own. The node tests are tables: a case names one node and its text, and a
 * shared helper wraps the node in a path, converts it and compares. Later tests cover whole paths
 * with several nodes and instances, malformed input and running out of memory. Returned texts are
 * pool memory that belongs to the caller, so the tests free them, and the fixture checks at the
 * end that the pool is balanced.
 */
#include "support/device_path.h"

#include <gtest/gtest.h>

#include <string>

#include "support/text_builder.h"
#include "tests/support/device_path_fixture.h"

namespace {

using namespace dp_test;

class DevicePathTextTest : public DevicePathFixture {
 public:
  // The text of a path, freed again; "<null>" for no text.
  std::string TextOf(const Bytes &PathData) {
    ExactBuffer Buffer(PathData);
    CHAR16 *Text = DevicePathText(Buffer.Path());
    // Keeps a missing text apart from an empty one, which is a valid result.
    if (Text == nullptr) return "<null>";
    EXPECT_TRUE(Fw.Memory().IsLive(Text));
    std::string Out = Narrow(Text);
    PoolFree(Text);
    return Out;
  }
};

struct NodeCase {
  const char *What;
  Bytes Data;  // one node
  // Not owned. Strings built for a table are either locals of the test or temporaries of the call
  // that passes the table, and both live until ExpectNodeTexts returns.
  const char *Text;
};

void ExpectNodeTexts(DevicePathTextTest *Test, const std::vector<NodeCase> &Cases) {
  for (const NodeCase &C : Cases) {
    EXPECT_EQ(Test->TextOf(DevicePath({C.Data})) , C.Text) << C.What;
  }
}

// Data of a GUID node: 12345678-9ABC-DEF0-1122-334455667788.
const Bytes &G = kGuidBytes;
// The first three groups are stored low byte first and the last eight bytes in reading order: 78
// 56 34 12 reads 12345678, while 11 22 reads 1122.
const std::string GT = kGuidText;

std::string Repeat(const std::string &Part, size_t Count) {
  std::string Out;
  for (size_t Index = 0; Index < Count; Index++) Out += Part;
  return Out;
}

// The text does not follow the stored order blindly: a PCI node holds function then device, and
// {0x02, 0x1F} reads Pci(0x1F,0x2). Vendor data behind the GUID is a plain hex dump, and without
// data the comma goes too. The BMC address begins at byte 5 of its node, so it is read from an
// unaligned place.
TEST_F(DevicePathTextTest, HardwareNodes) {
  const std::string VenHw = "VenHw(" + GT + ")";
  const std::string VenHwData = "VenHw(" + GT + ",DEAD01)";
  ExpectNodeTexts(this, {
      {"pci", Node(0x01, 0x01, {0x02, 0x1F}), "Pci(0x1F,0x2)"},
      {"pci zero", Node(0x01, 0x01, {0x00, 0x00}), "Pci(0x0,0x0)"},
      {"pc card", Node(0x01, 0x02, {0x03}), "PcCard(0x3)"},
      {"memory mapped", Node(0x01, 0x03, Cat({Le32(0x0B), Le64(0xFED00000), Le64(0xFED003FF)})),
       "MemoryMapped(0xB,0xFED00000,0xFED003FF)"},
      {"memory mapped above 4 GiB", Node(0x01, 0x03, Cat({Le32(0), Le64(0x1234567890ULL), Le64(0xFFFFFFFFFFFFFFFFULL)})),
       "MemoryMapped(0x0,0x1234567890,0xFFFFFFFFFFFFFFFF)"},
      {"vendor", Node(0x01, 0x04, G), VenHw.c_str()},
      {"vendor with data", Node(0x01, 0x04, Cat({G, {0xDE, 0xAD, 0x01}})), VenHwData.c_str()},
      {"controller", Node(0x01, 0x05, Le32(2)), "Ctrl(0x2)"},
      {"bmc", Node(0x01, 0x06, Cat({{0x01}, Le64(0xCA2)})), "BMC(0x1,0xCA2)"},
  });
}

// The low 16 bits of an identifier pack three letters of 5 bits, the high 16 bits a number. In
// 0x0A0341D0 the low half 0x41D0 holds 16, 14, 16, counted from '@', which is PNP, and the high
// half is 0A03, which has a name of its own. PNP0103 has none and falls back to Acpi(...). If the
// low half is not PNP, the plain node shows eight hex digits, leading zeros kept.
TEST_F(DevicePathTextTest, AcpiNodes) {
  auto Hid = [](uint32_t H, uint32_t U) { return Node(0x02, 0x01, Cat({Le32(H), Le32(U)})); };
  // HID, UID, CID, then the HID, UID and CID strings.
  auto Ex = [](uint32_t H, uint32_t U, uint32_t C, const Bytes &Strings) {
    // The strings are stored HID, UID, CID but shown HID, CID, UID. In these rows the short
    // AcpiExp form appears where the UID is 0 and the HID string is empty; a UID of 0x10 or a HID
    // string of HID1 brings the full AcpiEx form. Strings that are missing or run into the node's
    // end count as ended there.
    return Node(0x02, 0x02, Cat({Le32(H), Le32(U), Le32(C), Strings}));
  };
  // An ADR node holds as many addresses as fit: 13 data bytes give three, and the odd byte left
  // over is dropped.
  ExpectNodeTexts(this, {
      {"pci root", Hid(0x0A0341D0, 0), "PciRoot(0x0)"},
      {"pcie root", Hid(0x0A0841D0, 1), "PcieRoot(0x1)"},
      {"floppy", Hid(0x060441D0, 0), "Floppy(0x0)"},
      {"keyboard", Hid(0x030141D0, 0), "Keyboard(0x0)"},
      {"serial", Hid(0x050141D0, 1), "Serial(0x1)"},
      {"parallel port", Hid(0x040141D0, 0), "ParallelPort(0x0)"},
      {"other pnp number", Hid(0x010341D0, 2), "Acpi(PNP0103,0x2)"},
      {"pnp number with letters", Hid(0x0C0F41D0, 0), "Acpi(PNP0C0F,0x0)"},
      {"not a pnp identifier", Hid(0x12345678, 5), "Acpi(0x12345678,0x5)"},
      {"not a pnp identifier, leading zeros", Hid(0x00ABCDEF, 0), "Acpi(0x00ABCDEF,0x0)"},
      {"expanded, no strings, uid 0", Ex(0x0A0841D0, 0, 0x0A0341D0, {0, 0, 0}), "AcpiExp(PNP0A08,PNP0A03,)"},
      {"expanded, only a uid string", Ex(0x0A0841D0, 0, 0x0A0341D0, Cat({{0}, Ascii("ab"), {0}})),
       "AcpiExp(PNP0A08,PNP0A03,ab)"},
      {"expanded, all strings", Ex(0x0A0841D0, 1, 0x0A0341D0, Cat({Ascii("H"), Ascii("U"), Ascii("C")})),
       "AcpiEx(PNP0A08,PNP0A03,0x1,H,C,U)"},
      {"expanded, uid not 0", Ex(0x0A0841D0, 0x10, 0x0A0341D0, {0, 0, 0}), "AcpiEx(PNP0A08,PNP0A03,0x10,,,)"},
      {"expanded, hid string only", Ex(0x0A0841D0, 0, 0x0A0341D0, Cat({Ascii("HID1"), {0, 0}})),
       "AcpiEx(PNP0A08,PNP0A03,0x0,HID1,,)"},
      // Letters from the 5-bit fields: 0x5A4D packs 'V' 'R' 'M'; an empty CID packs "@@@".
      {"expanded, other letters", Ex(0x00015A4D, 0, 0, {0, 0, 0}), "AcpiExp(VRM0001,@@@0000,)"},
      {"expanded, strings unterminated at the node's end", Ex(0x0A0841D0, 2, 0x0A0341D0, Ascii("XY", false)),
       "AcpiEx(PNP0A08,PNP0A03,0x2,XY,,)"},
      {"expanded, no string bytes at all", Ex(0x0A0841D0, 0, 0x0A0341D0, {}), "AcpiExp(PNP0A08,PNP0A03,)"},
      {"adr", Node(0x02, 0x03, Le32(0x80010100)), "AcpiAdr(0x80010100)"},
      {"adr, two", Node(0x02, 0x03, Cat({Le32(0x80010100), Le32(0x80010200)})), "AcpiAdr(0x80010100,0x80010200)"},
      {"adr, three and a stray byte", Node(0x02, 0x03, Cat({Le32(1), Le32(2), Le32(0x30), {0xEE}})),
       "AcpiAdr(0x1,0x2,0x30)"},
  });
}

TEST_F(DevicePathTextTest, StorageMessagingNodes) {
  // Byte arrays like this one are shown in stored order, unlike numbers such as the Fibre name,
  // which are stored low byte first. The NVMe identifier is a third case: its bytes are shown last
  // to first.
  const Bytes Sas = {0x50, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
  const Bytes Lun8 = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  // The topology word is read in bit fields. In 0x0362 the low four bits are 2, so the bay in the
  // high byte counts and 3 is shown as 0x4; bit 4 is clear for SAS, bits 5 and 6 are set for
  // External and Expanded. In 0x0011 the low bits are 1, which has no bay, and bit 4 makes it
  // SATA. Low bits of 3 or a set bit 7 give the raw number and three zeros.
  auto SasEx = [&](uint16_t Topology, uint16_t Port) {
    return Node(0x03, 0x16, Cat({Sas, Lun8, Le16(Topology), Le16(Port)}));
  };
  ExpectNodeTexts(this, {
      {"atapi secondary master", Node(0x03, 0x01, {0x01, 0x00, 0x00, 0x00}), "Ata(Secondary,Master,0x0)"},
      {"atapi primary slave", Node(0x03, 0x01, {0x00, 0x01, 0x02, 0x00}), "Ata(Primary,Slave,0x2)"},
      {"scsi", Node(0x03, 0x02, Cat({Le16(1), Le16(0)})), "Scsi(0x1,0x0)"},
      {"fibre", Node(0x03, 0x03, Cat({Le32(0), Le64(0x1122334455667788ULL), Le64(0x10)})),
       "Fibre(0x1122334455667788,0x10)"},
      {"fibre ex", Node(0x03, 0x15, Cat({Le32(0), {1, 2, 3, 4, 5, 6, 7, 8}, Lun8})),
       "FibreEx(0x0102030405060708,0x0001020304050607)"},
      {"sas ex, no topology", SasEx(0x0000, 0), "SasEx(0x5000000000000001,0x0001020304050607,0x0,NoTopology,0,0,0)"},
      {"sas ex, sata internal direct", SasEx(0x0011, 2),
       "SasEx(0x5000000000000001,0x0001020304050607,0x2,SATA,Internal,Direct,0)"},
      {"sas ex, sas external expanded, bay 4", SasEx(0x0362, 1),
       "SasEx(0x5000000000000001,0x0001020304050607,0x1,SAS,External,Expanded,0x4)"},
      {"sas ex, reserved kind", SasEx(0x0003, 0), "SasEx(0x5000000000000001,0x0001020304050607,0x0,0x3,0,0,0)"},
      {"sas ex, bit 7", SasEx(0x0081, 0), "SasEx(0x5000000000000001,0x0001020304050607,0x0,0x81,0,0,0)"},
      {"sas ex, bit 7 without kind", SasEx(0x0080, 0), "SasEx(0x5000000000000001,0x0001020304050607,0x0,0x80,0,0,0)"},
      {"nvme", Node(0x03, 0x17, Cat({Le32(1), {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}})),
       "NVMe(0x1,08-07-06-05-04-03-02-01)"},
      {"nvme, zero eui", Node(0x03, 0x17, Cat({Le32(0xFFFFFFFF), Zeros(8)})), "NVMe(0xFFFFFFFF,00-00-00-00-00-00-00-00)"},
      {"ufs", Node(0x03, 0x19, {0x00, 0x01}), "UFS(0x0,0x1)"},
      {"sd", Node(0x03, 0x1A, {0x02}), "SD(0x2)"},
      {"sata", Node(0x03, 0x12, Cat({Le16(1), Le16(0xFFFF), Le16(0)})), "Sata(0x1,0xFFFF,0x0)"},
      {"logical unit", Node(0x03, 0x11, {0x03}), "Unit(0x3)"},
      {"i2o", Node(0x03, 0x06, Le32(7)), "I2O(0x7)"},
      {"1394", Node(0x03, 0x04, Cat({Le32(0), Le64(0x0000ABCD00001234ULL)})), "I1394(0000ABCD00001234)"},
  });
}

TEST_F(DevicePathTextTest, UsbNodes) {
  auto Class = [](uint8_t C, uint8_t Sub, uint8_t Proto) {
    // The class decides what follows vendor and product. A class with its own name drops the class
    // number and shows subclass and protocol. Class 254 is named by its subclass, 1 to 3, and
    // shows the protocol alone; with subclass 4 it falls back to UsbClass with all three numbers,
    // 254 as 0xFE.
    return Node(0x03, 0x0F, Cat({Le16(0x046D), Le16(0xC31C), {C, Sub, Proto}}));
  };
  // The WWID serial has no length field: it runs from byte 10 to the node's end, in characters of
  // 2 bytes. A closing zero is not shown, and an odd last byte is dropped. The interface number is
  // stored first but shown third.
  ExpectNodeTexts(this, {
      {"usb", Node(0x03, 0x05, {0x02, 0x00}), "USB(0x2,0x0)"},
      {"wwid, unterminated serial", Node(0x03, 0x10, Cat({Le16(0), Le16(0x0781), Le16(0x5581), Ucs2("AB12", false)})),
       "UsbWwid(0x781,0x5581,0x0,\"AB12\")"},
      {"wwid, terminated serial", Node(0x03, 0x10, Cat({Le16(1), Le16(0x0781), Le16(0x5581), Ucs2("X")})),
       "UsbWwid(0x781,0x5581,0x1,\"X\")"},
      {"wwid, odd byte after the serial", Node(0x03, 0x10, Cat({Le16(0), Le16(1), Le16(2), Ucs2("Q", false), {0x41}})),
       "UsbWwid(0x1,0x2,0x0,\"Q\")"},
      {"wwid, no serial", Node(0x03, 0x10, Cat({Le16(0), Le16(1), Le16(2)})), "UsbWwid(0x1,0x2,0x0,\"\")"},
      {"class audio", Class(1, 2, 3), "UsbAudio(0x46D,0xC31C,0x2,0x3)"},
      {"class cdc control", Class(2, 0, 0), "UsbCDCControl(0x46D,0xC31C,0x0,0x0)"},
      {"class hid", Class(3, 1, 1), "UsbHID(0x46D,0xC31C,0x1,0x1)"},
      {"class image", Class(6, 1, 1), "UsbImage(0x46D,0xC31C,0x1,0x1)"},
      {"class printer", Class(7, 1, 2), "UsbPrinter(0x46D,0xC31C,0x1,0x2)"},
      {"class mass storage", Class(8, 6, 0x50), "UsbMassStorage(0x46D,0xC31C,0x6,0x50)"},
      {"class hub", Class(9, 0, 0), "UsbHub(0x46D,0xC31C,0x0,0x0)"},
      {"class cdc data", Class(10, 0, 0), "UsbCDCData(0x46D,0xC31C,0x0,0x0)"},
      {"class smart card", Class(11, 0, 0), "UsbSmartCard(0x46D,0xC31C,0x0,0x0)"},
      {"class video", Class(14, 1, 0), "UsbVideo(0x46D,0xC31C,0x1,0x0)"},
      {"class diagnostic", Class(220, 1, 1), "UsbDiagnostic(0x46D,0xC31C,0x1,0x1)"},
      {"class wireless", Class(224, 1, 1), "UsbWireless(0x46D,0xC31C,0x1,0x1)"},
      {"firmware update", Class(254, 1, 2), "UsbDeviceFirmwareUpdate(0x46D,0xC31C,0x2)"},
      {"irda bridge", Class(254, 2, 0), "UsbIrdaBridge(0x46D,0xC31C,0x0)"},
      {"test and measurement", Class(254, 3, 1), "UsbTestAndMeasurement(0x46D,0xC31C,0x1)"},
      {"application class, other subclass", Class(254, 4, 1), "UsbClass(0x46D,0xC31C,0xFE,0x4,0x1)"},
      {"vendor class", Class(255, 0xAB, 0xCD), "UsbClass(0x46D,0xC31C,0xFF,0xAB,0xCD)"},
      {"class 0", Class(0, 0, 0), "UsbClass(0x46D,0xC31C,0x0,0x0,0x0)"},
  });
}

TEST_F(DevicePathTextTest, NetworkNodes) {
  const Bytes Mac = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
  // The address field is 32 bytes wide whatever the interface type. Types 0 and 1 show the first 6
  // bytes; type 2 shows all 32, which is 12 digits and 52 zeros.
  auto MacNode = [&](uint8_t IfType) { return Node(0x03, 0x0B, Cat({Mac, Zeros(26), {IfType}})); };
  const std::string Mac32 = "MAC(525400123456" + std::string(52, '0') + ",0x2)";
  const Bytes Local4 = {192, 168, 1, 10}, Remote4 = {192, 168, 1, 1};
  // The remote address is shown first although the local one is stored first, and the ports do not
  // appear. The fixed part takes 19 bytes of the node; gateway and mask need 8 more. A node with 4
  // more is between the two lengths and is shown as if it had none.
  auto V4 = [&](uint16_t Protocol, uint8_t Static, const Bytes &Tail) {
    return Node(0x03, 0x0C, Cat({Local4, Remote4, Le16(68), Le16(67), Le16(Protocol), {Static}, Tail}));
  };
  const Bytes Remote6 = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
  const Bytes Local6 = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05};
  const Bytes Gateway6 = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0xAB, 0xCD, 0, 0, 0, 0, 0xFF, 0xFE};
  // Fixed part of 43 bytes, then one prefix byte and 16 gateway bytes, 60 in all. Origin 0 is
  // Static and 1 StatelessAutoConfigure; both 2 and 7 come out as StatefulAutoConfigure.
  auto V6 = [&](uint16_t Protocol, uint8_t Origin, const Bytes &Tail) {
    return Node(0x03, 0x0D, Cat({Local6, Remote6, Le16(546), Le16(547), Le16(Protocol), {Origin}, Tail}));
  };
  const std::string R6 = "FE80:0000:0000:0000:0000:0000:0000:0001";
  const std::string L6 = "2001:0DB8:0000:0000:0000:0000:0000:0005";
  const std::string G6 = "FE80:0000:0000:0000:ABCD:0000:0000:FFFE";
  const std::string V6Full = "IPv6(" + R6 + ",TCP,Static," + L6 + ",0x40," + G6 + ")";
  const std::string V6Short = "IPv6(" + R6 + ",UDP,StatelessAutoConfigure," + L6 + ")";
  const std::string V6Stateful = "IPv6(" + R6 + ",0x3A,StatefulAutoConfigure," + L6 + ")";
  const std::string V6Origin7 = "IPv6(" + R6 + ",TCP,StatefulAutoConfigure," + L6 + ")";
  const std::string Infiniband = "Infiniband(0x1," + GT + ",0x10,0x20,0x30)";
  const std::string VenMsg = "VenMsg(" + GT + ",0102)";
  // Protocols 6 and 17 have names, the other two used here are shown in hex. VLAN numbers are
  // decimal. A Bluetooth address is shown last byte first. A Wi-Fi name of 32 characters fills its
  // field and leaves no room for a closing zero, so the field's width has to end the text.
  ExpectNodeTexts(this, {
      {"mac ethernet", MacNode(1), "MAC(525400123456,0x1)"},
      {"mac type 0", MacNode(0), "MAC(525400123456,0x0)"},
      {"mac other interface type: 32 bytes", MacNode(2), Mac32.c_str()},
      {"ipv4 full", V4(6, 1, {192, 168, 1, 254, 255, 255, 255, 0}),
       "IPv4(192.168.1.1,TCP,Static,192.168.1.10,192.168.1.254,255.255.255.0)"},
      {"ipv4 without gateway and mask", V4(17, 0, {}), "IPv4(192.168.1.1,UDP,DHCP,192.168.1.10)"},
      {"ipv4 between the two lengths", V4(17, 0, {1, 2, 3, 4}), "IPv4(192.168.1.1,UDP,DHCP,192.168.1.10)"},
      {"ipv4 other protocol", V4(0, 0, Zeros(8)), "IPv4(192.168.1.1,0x0,DHCP,192.168.1.10,0.0.0.0,0.0.0.0)"},
      {"ipv6 full", V6(6, 0, Cat({{64}, Gateway6})), V6Full.c_str()},
      {"ipv6 without prefix and gateway", V6(17, 1, {}), V6Short.c_str()},
      {"ipv6 stateful", V6(0x3A, 2, {}), V6Stateful.c_str()},
      {"ipv6 other origin", V6(6, 7, {}), V6Origin7.c_str()},
      {"infiniband", Node(0x03, 0x09, Cat({Le32(1), G, Le64(0x10), Le64(0x20), Le64(0x30)})), Infiniband.c_str()},
      {"vlan", Node(0x03, 0x14, Le16(100)), "Vlan(100)"},
      {"uri", Node(0x03, 0x18, Ascii("http://a/b.efi", false)), "Uri(http://a/b.efi)"},
      {"uri terminated", Node(0x03, 0x18, Ascii("tftp://x")), "Uri(tftp://x)"},
      {"uri empty", Node(0x03, 0x18), "Uri()"},
      {"bluetooth", Node(0x03, 0x1B, {0x01, 0x02, 0x03, 0x04, 0x05, 0xA6}), "Bluetooth(A60504030201)"},
      {"wi-fi", Node(0x03, 0x1C, Cat({Ascii("HomeNet"), Zeros(24)})), "Wi-Fi(HomeNet)"},
      {"wi-fi, 32 characters", Node(0x03, 0x1C, Bytes(32, 'A')), "Wi-Fi(AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA)"},
      {"vendor", Node(0x03, 0x0A, Cat({G, {0x01, 0x02}})), VenMsg.c_str()},
  });
}

TEST_F(DevicePathTextTest, SerialAndIscsiNodes) {
  // Baud rate and data bits of 0 read DEFAULT, parity and stop bits of 0 read D. Parity 1 to 5
  // gives N, E, O, M, S and stop bits 1 to 3 give 1, 1.5, 2; the values beyond these are shown as
  // x.
  auto Uart = [](uint64_t Baud, uint8_t Data, uint8_t Parity, uint8_t Stop) {
    return Node(0x03, 0x0E, Cat({Le32(0), Le64(Baud), {Data, Parity, Stop}}));
  };
  // The target name is stored last and shown first. Options are bits: 0x0002 is the header digest,
  // 0x0008 the data digest, 0x0800 means no authentication and 0x1000 one-way CHAP. With neither
  // of the last two set it is CHAP_BI, so 0x000A gives both digests and CHAP_BI, and 0x1002 gives
  // a header digest and CHAP_UNI.
  auto Iscsi = [](uint16_t Protocol, uint16_t Options, const Bytes &Name) {
    return Node(0x03, 0x13, Cat({Le16(Protocol), Le16(Options), Le64(0x1234), Le16(1), Name}));
  };
  ExpectNodeTexts(this, {
      {"uart", Uart(115200, 8, 1, 1), "Uart(115200,8,N,1)"},
      {"uart defaults", Uart(0, 0, 0, 0), "Uart(DEFAULT,DEFAULT,D,D)"},
      {"uart even, 1.5", Uart(9600, 7, 2, 2), "Uart(9600,7,E,1.5)"},
      {"uart odd, 2", Uart(300, 5, 3, 3), "Uart(300,5,O,2)"},
      {"uart mark", Uart(1200, 6, 4, 1), "Uart(1200,6,M,1)"},
      {"uart space", Uart(1200, 6, 5, 1), "Uart(1200,6,S,1)"},
      {"uart unknown parity and stop bits", Uart(1200, 8, 6, 4), "Uart(1200,8,x,x)"},
      {"iscsi, digests, chap bidirectional", Iscsi(0, 0x000A, Ascii("iqn.2001-04.com.x:t1")),
       "iSCSI(iqn.2001-04.com.x:t1,0x1,0x1234,CRC32C,CRC32C,CHAP_BI,TCP)"},
      {"iscsi, no authentication", Iscsi(0, 0x0800, Ascii("t")), "iSCSI(t,0x1,0x1234,None,None,None,TCP)"},
      {"iscsi, chap one way, header digest", Iscsi(0, 0x1002, Ascii("t")),
       "iSCSI(t,0x1,0x1234,CRC32C,None,CHAP_UNI,TCP)"},
      {"iscsi, other protocol, name unterminated", Iscsi(1, 0x0008, Ascii("tgt", false)),
       "iSCSI(tgt,0x1,0x1234,None,CRC32C,CHAP_BI,reserved)"},
  });
}

TEST_F(DevicePathTextTest, MediaNodes) {
  // Type picks the form of the signature, not Mbr: 1 shows the first 4 bytes as eight digits, 2
  // shows all 16 as a GUID, and the other values used here show the number itself and 0, as in
  // HD(1,7,0,0x0,0x0).
  auto Hd = [](uint32_t Part, uint64_t Start, uint64_t Size, const Bytes &Signature, uint8_t Mbr, uint8_t Type) {
    return Node(0x04, 0x01, Cat({Le32(Part), Le64(Start), Le64(Size), Signature, {Mbr, Type}}));
  };
  auto RamDisk = [](const Bytes &Type, uint16_t Instance) {
    // 0x100001000 .. 0x100FFFFFF, each as low half then high half.
    return Node(0x04, 0x09, Cat({Le32(0x00001000), Le32(1), Le32(0x00FFFFFF), Le32(1), Type, Le16(Instance)}));
  };
  // The type GUID alone picks the name of a RAM disk; one without a name is shown as RamDisk(...)
  // with the GUID at the end.
  const Bytes VirtualDisk = {0x5A, 0x53, 0xAB, 0x77, 0xFC, 0x45, 0x4B, 0x62,
                             0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E};
  const Bytes VirtualCd = {0x30, 0xBD, 0x5A, 0x3D, 0x75, 0x41, 0xCE, 0x87,
                           0x6D, 0x64, 0xD2, 0xAD, 0xE5, 0x23, 0xC4, 0xBB};
  const Bytes PersistentDisk = {0xC9, 0x02, 0xEA, 0x5C, 0x07, 0x4D, 0xD3, 0x69,
                                0x26, 0x9F, 0x44, 0x96, 0xFB, 0xE0, 0x96, 0xF9};
  const Bytes PersistentCd = {0x88, 0x81, 0x01, 0x08, 0xCD, 0x42, 0x48, 0xBB,
                              0x10, 0x0F, 0x53, 0x87, 0xD5, 0x3D, 0xED, 0x3D};
  const std::string Gpt = "HD(2,GPT," + GT + ",0x1000,0x200000)";
  const std::string VenMedia = "VenMedia(" + GT + ")";
  const std::string Media = "Media(" + GT + ")";
  const std::string FvFile = "FvFile(" + GT + ")";
  const std::string Fv = "Fv(" + GT + ")";
  const std::string OtherRam = "RamDisk(0x100001000,0x100FFFFFF,3," + GT + ")";
  // A file path is shown as bare text with no name or brackets, so an empty one gives an empty
  // string. Its length comes from the node: a missing closing zero is fine, and half a character
  // at the end is dropped. RAM disk instances are decimal, up to 65535.
  ExpectNodeTexts(this, {
      {"hd mbr", Hd(1, 0x800, 0x100000, Cat({Le32(0x12345678), Zeros(12)}), 1, 1),
       "HD(1,MBR,0x12345678,0x800,0x100000)"},
      {"hd mbr, small signature", Hd(4, 0x3F, 0x1F4, Cat({Le32(0xABCD), Zeros(12)}), 1, 1),
       "HD(4,MBR,0x0000ABCD,0x3F,0x1F4)"},
      {"hd gpt", Hd(2, 0x1000, 0x200000, G, 2, 2), Gpt.c_str()},
      {"hd no signature", Hd(3, 0x22, 0x10, Zeros(16), 1, 0), "HD(3,0,0,0x22,0x10)"},
      {"hd unknown signature type", Hd(1, 0, 0, Zeros(16), 2, 7), "HD(1,7,0,0x0,0x0)"},
      {"cdrom", Node(0x04, 0x02, Cat({Le32(0), Le64(0x10), Le64(0x2000)})), "CDROM(0x0,0x10,0x2000)"},
      {"vendor", Node(0x04, 0x03, G), VenMedia.c_str()},
      {"file path", Node(0x04, 0x04, Ucs2("\\EFI\\BOOT\\BOOTX64.EFI")), "\\EFI\\BOOT\\BOOTX64.EFI"},
      {"file path unterminated", Node(0x04, 0x04, Ucs2("AB", false)), "AB"},
      {"file path with an odd byte", Node(0x04, 0x04, Cat({Ucs2("AB", false), {0x43}})), "AB"},
      {"file path empty", Node(0x04, 0x04), ""},
      {"media protocol", Node(0x04, 0x05, G), Media.c_str()},
      {"firmware file", Node(0x04, 0x06, G), FvFile.c_str()},
      {"firmware volume", Node(0x04, 0x07, G), Fv.c_str()},
      {"offset range", Node(0x04, 0x08, Cat({Le32(0), Le64(0x200), Le64(0x3FF)})), "Offset(0x200,0x3FF)"},
      {"virtual disk", RamDisk(VirtualDisk, 0), "VirtualDisk(0x100001000,0x100FFFFFF,0)"},
      {"virtual cd", RamDisk(VirtualCd, 1), "VirtualCD(0x100001000,0x100FFFFFF,1)"},
      {"persistent virtual disk", RamDisk(PersistentDisk, 2), "PersistentVirtualDisk(0x100001000,0x100FFFFFF,2)"},
      {"persistent virtual cd", RamDisk(PersistentCd, 65535), "PersistentVirtualCD(0x100001000,0x100FFFFFF,65535)"},
      {"other ram disk", RamDisk(G, 3), OtherRam.c_str()},
  });
}

TEST_F(DevicePathTextTest, BbsNodes) {
  // The status is stored before the description but shown after it. Device types 1 to 6 have
  // names; 0 and 0x80 are shown in hex. A description without a closing zero ends with the node.
  auto Bbs = [](uint16_t Type, uint16_t Status, const Bytes &Description) {
    return Node(0x05, 0x01, Cat({Le16(Type), Le16(Status), Description}));
  };
  ExpectNodeTexts(this, {
      {"floppy", Bbs(1, 0, Ascii("Floppy A")), "BBS(Floppy,Floppy A,0x0)"},
      {"hard disk", Bbs(2, 0x100, Ascii("SATA Disk")), "BBS(HD,SATA Disk,0x100)"},
      {"cdrom", Bbs(3, 0, Ascii("DVD")), "BBS(CDROM,DVD,0x0)"},
      {"pcmcia", Bbs(4, 0, Ascii("Card")), "BBS(PCMCIA,Card,0x0)"},
      {"usb", Bbs(5, 0, Ascii("Stick")), "BBS(USB,Stick,0x0)"},
      {"network", Bbs(6, 0x3, Ascii("PXE")), "BBS(Network,PXE,0x3)"},
      {"boot entry vector", Bbs(0x80, 0, Ascii("BEV")), "BBS(0x80,BEV,0x0)"},
      {"type 0", Bbs(0, 0, Ascii("x")), "BBS(0x0,x,0x0)"},
      {"description unterminated", Bbs(2, 1, Ascii("Disk", false)), "BBS(HD,Disk,0x1)"},
      {"no description", Bbs(2, 1, {}), "BBS(HD,,0x1)"},
  });
}

// Known types get a name and show the subtype in decimal; other types show type and subtype, as in
// Path(6,2,AB01). The data follows as a hex dump, and without data its comma is left out. A node
// of type 0x7F with subtype 2 is neither kind of end node, so the walk goes on and it is shown
// like any other.
TEST_F(DevicePathTextTest, GenericForm) {
  ExpectNodeTexts(this, {
      {"unknown type with two data bytes", Node(0x06, 0x02, {0xAB, 0x01}), "Path(6,2,AB01)"},
      {"unknown type, no data", Node(0x00, 0x01), "Path(0,1)"},
      {"end type, other subtype", Node(0x7F, 0x02), "Path(127,2)"},
      {"hardware, unknown subtype", Node(0x01, 0x07), "HardwarePath(7)"},
      {"acpi nvdimm", Node(0x02, 0x04, Le32(1)), "AcpiPath(4,01000000)"},
      {"messaging emmc", Node(0x03, 0x1D, {0x00}), "Msg(29,00)"},
      {"messaging, unknown subtype", Node(0x03, 0xFF, {0x0F, 0xF0}), "Msg(255,0FF0)"},
      {"media, unknown subtype", Node(0x04, 0x0A, {0x7F}), "MediaPath(10,7F)"},
      {"bbs, unknown subtype", Node(0x05, 0x02), "BbsPath(2)"},
      {"type 255", Node(0xFF, 0xFF, {0x00}), "Path(255,255,00)"},
  });
}

// A node too short for its kind's fixed fields is shown in the generic form: nothing beyond
// the node is read.
TEST_F(DevicePathTextTest, ShortNodesFallBackToTheGenericForm) {
  // Many of these are one byte short of their fixed part, the closest a wrong length check could
  // let through: 5 bytes for a PCI node that needs 6, 18 for IPv4 that needs 19, 41 for a hard
  // drive that needs 42. A data byte gives two digits, so 38 bytes of IPv6 data give 76 zeros.
  ExpectNodeTexts(this, {
      {"pci of 5 bytes", Node(0x01, 0x01, {0x1F}), "HardwarePath(1,1F)"},
      {"pci header only", Node(0x01, 0x01), "HardwarePath(1)"},
      {"acpi of 8 bytes", Node(0x02, 0x01, Le32(0x0A0341D0)), "AcpiPath(1,D041030A)"},
      {"expanded acpi of 15 bytes", Node(0x02, 0x02, Cat({Le32(1), Le32(2), {3, 0, 0}})),
       "AcpiPath(2,0100000002000000030000)"},
      {"adr without an address", Node(0x02, 0x03), "AcpiPath(3)"},
      {"usb of 5 bytes", Node(0x03, 0x05, {0x02}), "Msg(5,02)"},
      {"sata of 9 bytes", Node(0x03, 0x12, {1, 0, 2, 0, 3}), "Msg(18,0100020003)"},
      {"ipv4 of 18 bytes", Node(0x03, 0x0C, Zeros(14)), "Msg(12,0000000000000000000000000000)"},
      {"ipv6 of 42 bytes", Node(0x03, 0x0D, Zeros(38)), ("Msg(13," + std::string(76, '0') + ")").c_str()},
      {"vendor of 19 bytes", Node(0x04, 0x03, Bytes(G.begin(), G.begin() + 15)),
       "MediaPath(3,78563412BC9AF0DE11223344556677)"},
      {"hard drive of 41 bytes", Node(0x04, 0x01, Zeros(37)), ("MediaPath(1," + std::string(74, '0') + ")").c_str()},
      {"bbs of 7 bytes", Node(0x05, 0x01, {2, 0, 0}), "BbsPath(1,020000)"},
      {"wi-fi of 35 bytes", Node(0x03, 0x1C, Bytes(31, 'A')), ("Msg(28," + Repeat("41", 31) + ")").c_str()},
  });
}

TEST_F(DevicePathTextTest, SeparatorsBetweenNodesAndInstances) {
  const Bytes Root = Node(0x02, 0x01, Cat({Le32(0x0A0341D0), Le32(0)}));
  const Bytes Pci1 = Node(0x01, 0x01, {0x00, 0x01});
  const Bytes Pci2 = Node(0x01, 0x01, {0x00, 0x02});
  const Bytes Sata = Node(0x03, 0x12, Cat({Le16(0), Le16(0xFFFF), Le16(0)}));
  const Bytes File = Node(0x04, 0x04, Ucs2("\\EFI\\BOOT\\BOOTX64.EFI"));
  EXPECT_EQ(TextOf(DevicePath({Root, Pci1, Sata, File})),
            "PciRoot(0x0)/Pci(0x1,0x0)/Sata(0x0,0xFFFF,0x0)/\\EFI\\BOOT\\BOOTX64.EFI");
  EXPECT_EQ(TextOf(Cat({Root, Pci1, kEndInstance, Root, Pci2, kEnd})), "PciRoot(0x0)/Pci(0x1,0x0),PciRoot(0x0)/Pci(0x2,0x0)");
  EXPECT_EQ(TextOf(Cat({Pci1, kEndInstance, Pci2, kEndInstance, kEnd})), "Pci(0x1,0x0),Pci(0x2,0x0),");
  // No "/" after text that already ends with ",".
  EXPECT_EQ(TextOf(DevicePath({Node(0x04, 0x04, Ucs2("a,")), Pci1})), "a,Pci(0x1,0x0)");
  // Nodes after the end-entire node are not part of the path.
  EXPECT_EQ(TextOf(Cat({Pci1, kEnd, Pci2, kEnd})), "Pci(0x1,0x0)");
}

TEST_F(DevicePathTextTest, EndOnlyPathGivesANewEmptyString) {
  ExactBuffer Buffer(kEnd);
  CHAR16 *Text = DevicePathText(Buffer.Path());
  ASSERT_NE(Text, nullptr);
  EXPECT_TRUE(Fw.Memory().IsLive(Text));
  // An end-only path is valid, so it gives a text of zero characters and not null; the caller
  // still has to free it.
  EXPECT_EQ(Text[0], 0);
  PoolFree(Text);
}

TEST_F(DevicePathTextTest, NullAndMalformedPathsHaveNoText) {
  EXPECT_EQ(DevicePathText(nullptr), nullptr);
  const Bytes Pci = Node(0x01, 0x01, {0x00, 0x01});
  // A good node stands in front, so null also shows that no text of the part before the bad node
  // is handed out.
  EXPECT_EQ(TextOf(Cat({Pci, RawNode(0x01, 0x01, 3, {0}), kEnd})), "<null>") << "node of 3 bytes";
  EXPECT_EQ(TextOf(Cat({Pci, RawNode(0x03, 0x05, 0, {0, 0}), kEnd})), "<null>") << "node of 0 bytes";
  EXPECT_EQ(TextOf(Cat({Pci, RawNode(0x7F, 0xFF, 6, {0, 0})})), "<null>") << "end node of 6 bytes";
}

TEST_F(DevicePathTextTest, OutOfMemoryGivesNullAndFreesEverything) {
  const Bytes Multi = Cat({Node(0x02, 0x01, Cat({Le32(0x0A0341D0), Le32(0)})), Node(0x01, 0x01, {0x00, 0x01}),
                           Node(0x03, 0x1C, Bytes(32, 'B')), kEndInstance, Node(0x06, 0x02, Zeros(40)), kEnd});
  const std::string Expected = "PciRoot(0x0)/Pci(0x1,0x0)/Wi-Fi(" + std::string(32, 'B') + ")," + "Path(6,2," +
                               std::string(80, '0') + ")";
  // Fail each allocation in turn until the text comes out whole.
  size_t Failures = 0;
  // Counts up until the armed allocation is one the conversion does not reach; then the text comes
  // out whole and the loop ends.
  for (size_t Nth = 1;; Nth++) {
    ASSERT_LT(Nth, 1000u);
    Fw.Memory().FailNthAllocation(Nth);
    const std::string Text = TextOf(Multi);
    // Disarms what is left over: in the last round the armed failure was not used up.
    Fw.Memory().FailNthAllocation(0);
    EXPECT_EQ(Live(), LiveAtStart) << "allocation " << Nth;
    if (Text == "<null>") {
      Failures++;
      continue;
    }
    EXPECT_EQ(Text, Expected);
    break;
  }
  // More than three failing rounds show that the failures hit later allocations too, not just the
  // first.
  EXPECT_GT(Failures, 3u);
}

// ---- TextBuilder ----

class TextBuilderTest : public DevicePathFixture {
 protected:
  std::string TextOf(const TextBuilder &B) { return B.Text ? Narrow(B.Text) : "<null>"; }
};

// Grows when length + new length + terminator, in bytes, exceeds the capacity, to
// 2 x (length + 2 x new length + 2) bytes.
TEST_F(TextBuilderTest, GrowthRule) {
  TextBuilder B = {};
  struct Step {
    const CHAR16 *Format;
    const char *Text;
    // Length counts characters without the terminator; Capacity counts bytes.
    UINTN Length;
    UINTN Capacity;
    bool Moved;
  } Steps[] = {
      {u"abc", "abc", 3, 16, true},                  // (0+3+1)x2 = 8 > 0: 2x(0+6+2)
      {u"de", "abcde", 5, 16, false},                // 12 <= 16
      {u"fghij", "abcdefghij", 10, 34, true},        // 22 > 16: 2x(5+10+2)
      {u"", "abcdefghij", 10, 34, false},
      {u"12-FF", "abcdefghij12-FF", 15, 34, false},  // 32 <= 34
      {u"X", "abcdefghij12-FFX", 16, 34, false},     // 34 <= 34: exactly full
      {u"Y", "abcdefghij12-FFXY", 17, 40, true},     // 36 > 34: 2x(16+2+2)
  };
  for (const Step &S : Steps) {
    const CHAR16 *Before = B.Text;
    CHAR16 *Result = TextBuilderAppend(&B, S.Format);
    ASSERT_NE(Result, nullptr) << S.Text;
    EXPECT_EQ(Result, B.Text);
    EXPECT_EQ(TextOf(B), S.Text);
    EXPECT_EQ(B.Length, S.Length) << S.Text;
    EXPECT_EQ(B.Capacity, S.Capacity) << S.Text;
    EXPECT_EQ(Fw.Memory().SizeOf(B.Text), S.Capacity) << S.Text;
    EXPECT_EQ(B.Text != Before, S.Moved) << S.Text;
    EXPECT_EQ(Live(), LiveAtStart + 1) << "the old buffer is freed";
  }
  PoolFree(B.Text);
}

TEST_F(TextBuilderTest, FormatsWithArguments) {
  TextBuilder B = {};
  ASSERT_NE(TextBuilderAppend(&B, u"%d-%x,%a/%s", 12, 255, "as", u"ws"), nullptr);
  EXPECT_EQ(TextOf(B), "12-FF,as/ws");
  EXPECT_EQ(B.Length, 11u);
  // A line break becomes two characters; measuring and writing agree.
  ASSERT_NE(TextBuilderAppend(&B, u"a\n"), nullptr);
  // 11 + 3 = 14: the line feed went in as a carriage return and a line feed. If measuring counted
  // it as one, the buffer could come out too small.
  EXPECT_EQ(B.Length, 14u);
  EXPECT_EQ(B.Text[12], u'\r');
  EXPECT_EQ(B.Text[13], u'\n');
  EXPECT_EQ(B.Text[14], 0);
  PoolFree(B.Text);
}

TEST_F(TextBuilderTest, EmptyAppendToAnEmptyBuilderGivesAnEmptyText) {
  TextBuilder B = {};
  ASSERT_NE(TextBuilderAppend(&B, u""), nullptr);
  EXPECT_EQ(B.Length, 0u);
  // (0 + 0 + 1) x 2 = 2 bytes exceed a capacity of 0, so it grows to 2 x (0 + 0 + 2) = 4.
  EXPECT_EQ(B.Capacity, 4u);
  EXPECT_EQ(B.Text[0], 0);
  PoolFree(B.Text);
}

TEST_F(TextBuilderTest, FailedGrowthLeavesTheBuilderAsItWas) {
  TextBuilder B = {};
  ASSERT_NE(TextBuilderAppend(&B, u"abc"), nullptr);
  CHAR16 *Before = B.Text;
  Fw.Memory().FailNthAllocation(1);
  // 22 characters need (3 + 22 + 1) x 2 = 52 bytes, more than the 16 at hand, so the append has to
  // allocate and fails.
  EXPECT_EQ(TextBuilderAppend(&B, u"a longer piece of text"), nullptr);
  EXPECT_EQ(B.Text, Before);
  EXPECT_EQ(B.Length, 3u);
  EXPECT_EQ(B.Capacity, 16u);
  EXPECT_EQ(TextOf(B), "abc");
  // The builder still holds the old text after a failed append, and it is freed here as usual.
  PoolFree(B.Text);
}

}  // namespace
