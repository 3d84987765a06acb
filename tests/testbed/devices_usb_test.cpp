// Device models: USB mass storage as the USB bus and mass storage drivers publish it.
#include <gtest/gtest.h>

#include "tests/testbed/devices_fixture.h"

namespace devices_test {
namespace {

// Brings up simulated USB sticks and checks what can be read from them: descriptors, strings, the
// layout of handles and device paths, and inquiry data. The fixture builds one root bridge with a
// USB host controller below it, and each test adds its sticks to that controller. A test then
// connects drivers, either all at once through Attach with connect_all or step by step through
// Connect, and reads the results from the stick's handles. A stick added after Attach needs its
// own Connect before its protocols are used. Root is declared before xhci because the initializer
// of xhci uses it.
class UsbTest : public DevicesTest {
 protected:
  DeviceId AddStick(const UsbStorageSettings &s) { return devices.AddUsbStorage(xhci, s); }
  EFI_USB_IO_PROTOCOL *UsbIo(DeviceId stick) { return Get<EFI_USB_IO_PROTOCOL>(devices.InterfaceHandle(stick)); }
  // A string descriptor as the caller sees it, freed again; the status when it fails.
  std::string String(EFI_USB_IO_PROTOCOL *io, UINT8 index, UINT16 language = 0x0409) {
    // Starts as a non-null dummy so that the null check on failure proves the service cleared the
    // pointer itself.
    CHAR16 *s = reinterpret_cast<CHAR16 *>(1);
    EFI_STATUS status = io->UsbGetStringDescriptor(io, language, index, &s);
    if (EFI_ERROR(status)) {
      EXPECT_EQ(s, nullptr);
      // A failure comes back as a bare status name and a success in quotes, so one string
      // comparison tells the two apart, even for an empty string.
      return testbed::StatusName(status);
    }
    EXPECT_TRUE(fw.Memory().IsLive(s));  // pool memory that the caller frees
    // The text must be copied out before FreePool, since s points into the pool block.
    std::string out = "\"" + Narrow(s) + "\"";
    bs->FreePool(s);
    return out;
  }

  DeviceId root = devices.AddRootBridge({});
  DeviceId xhci = devices.AddPci(root, {.device = 0x14, .kind = ControllerKind::UsbHost});
};

TEST_F(UsbTest, DescriptorsAreThoseOfABulkOnlyMassStorageDevice) {
  DeviceId stick = AddStick({.port = 2});
  devices.Attach(fw, {.connect_all = true});
  EFI_USB_IO_PROTOCOL *io = UsbIo(stick);
  ASSERT_NE(io, nullptr);
  EFI_USB_DEVICE_DESCRIPTOR device{};
  ASSERT_EQ(io->UsbGetDeviceDescriptor(io, &device), EFI_SUCCESS);
  // Comparing raw bytes instead of fields also checks the structure's size, field order and
  // packing.
  EXPECT_EQ(BytesOf(&device, sizeof device), (Bytes{0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x57, 0x7E, 0x00,
                                                    0x01, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01}));
  EFI_USB_CONFIG_DESCRIPTOR config{};
  ASSERT_EQ(io->UsbGetConfigDescriptor(io, &config), EFI_SUCCESS);
  EXPECT_EQ(BytesOf(&config, sizeof config), (Bytes{0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32}));
  EFI_USB_INTERFACE_DESCRIPTOR interface{};
  ASSERT_EQ(io->UsbGetInterfaceDescriptor(io, &interface), EFI_SUCCESS);
  EXPECT_EQ(BytesOf(&interface, sizeof interface), (Bytes{0x09, 0x04, 0x00, 0x00, 0x02, 0x08, 0x06, 0x50, 0x00}));
  EFI_USB_ENDPOINT_DESCRIPTOR endpoint{};
  // The index is the endpoint's position within the interface, not its address: 0 and 1 are the
  // two bulk endpoints.
  ASSERT_EQ(io->UsbGetEndpointDescriptor(io, 0, &endpoint), EFI_SUCCESS);
  EXPECT_EQ(BytesOf(&endpoint, sizeof endpoint), (Bytes{0x07, 0x05, 0x81, 0x02, 0x00, 0x02, 0x00}));
  ASSERT_EQ(io->UsbGetEndpointDescriptor(io, 1, &endpoint), EFI_SUCCESS);
  EXPECT_EQ(BytesOf(&endpoint, sizeof endpoint), (Bytes{0x07, 0x05, 0x02, 0x02, 0x00, 0x02, 0x00}));
  // Two different refusals: index 2 is a legal index with no endpoint behind it, while 16 is
  // outside the range 0 to 15 that the protocol accepts.
  EXPECT_EQ(io->UsbGetEndpointDescriptor(io, 2, &endpoint), EFI_NOT_FOUND);
  EXPECT_EQ(io->UsbGetEndpointDescriptor(io, 16, &endpoint), EFI_INVALID_PARAMETER);
  EXPECT_EQ(io->UsbGetDeviceDescriptor(io, nullptr), EFI_INVALID_PARAMETER);
  UINT16 *languages = nullptr;
  UINT16 size = 0;
  ASSERT_EQ(io->UsbGetSupportedLanguages(io, &languages, &size), EFI_SUCCESS);
  // The size is in bytes, not entries: one UINT16 language gives 2.
  ASSERT_EQ(size, 2u);
  EXPECT_EQ(languages[0], 0x0409);
  // A USB 3 device: endpoint 0 of 512 bytes (2^9), bulk endpoints of 1024.
  DeviceId fast = AddStick({.port = 3, .bcd_usb = 0x0300});
  // This stick was added after Attach had connected the others, so it is connected by hand.
  ASSERT_EQ(Connect(devices.InterfaceHandle(fast), true), EFI_SUCCESS);
  ASSERT_EQ(UsbIo(fast)->UsbGetDeviceDescriptor(UsbIo(fast), &device), EFI_SUCCESS);
  EXPECT_EQ(device.MaxPacketSize0, 9);
  ASSERT_EQ(UsbIo(fast)->UsbGetEndpointDescriptor(UsbIo(fast), 0, &endpoint), EFI_SUCCESS);
  EXPECT_EQ(endpoint.MaxPacketSize, 1024);
}

TEST_F(UsbTest, StringDescriptorsComeAsTheDeviceHoldsThemInPoolCopies) {
  // Spaces kept as the device has them: cleaning them is the reader's business.
  UsbStorageSettings spaced{.port = 1, .manufacturer = u"  Acme ", .product = u"Stick   2", .serial_number = {}};
  // Failures are keyed by string index, each with its own status. Index 3 is not listed and still
  // reads normally below.
  UsbStorageSettings failing{.port = 2, .failing_strings = {{1, EFI_DEVICE_ERROR}, {2, EFI_TIMEOUT}}};
  // With 0x0407 as its one language, this stick refuses the default 0x0409 of String() and answers
  // when 0x0407 is asked for.
  UsbStorageSettings german{.port = 3, .languages = {0x0407}};
  DeviceId a = AddStick(spaced), b = AddStick(failing), c = AddStick(german);
  devices.Attach(fw, {.connect_all = true});
  // The baseline is taken after the drivers have connected, so their own allocations don't count.
  // The comparison further down then shows that neither successful nor failed string reads leave
  // pool memory behind.
  size_t live = fw.Memory().Stats().live_allocations;
  EFI_USB_IO_PROTOCOL *io = UsbIo(a);
  EXPECT_EQ(String(io, 1), "\"  Acme \"");
  EXPECT_EQ(String(io, 2), "\"Stick   2\"");
  EXPECT_EQ(String(io, 3), "EFI_NOT_FOUND");  // no serial number: index 0 in the descriptor
  EFI_USB_DEVICE_DESCRIPTOR device{};
  ASSERT_EQ(io->UsbGetDeviceDescriptor(io, &device), EFI_SUCCESS);
  EXPECT_EQ(device.StrSerialNumber, 0);
  // In USB, string index 0 holds the language table, so it can't be read as text.
  EXPECT_EQ(String(io, 0), "EFI_NOT_FOUND");
  EXPECT_EQ(String(io, 1, 0x0407), "EFI_NOT_FOUND");
  EXPECT_EQ(String(UsbIo(b), 1), "EFI_DEVICE_ERROR");
  EXPECT_EQ(String(UsbIo(b), 2), "EFI_TIMEOUT");
  EXPECT_EQ(String(UsbIo(b), 3), "\"TBUSB0000001\"");
  EXPECT_EQ(String(UsbIo(c), 2), "EFI_NOT_FOUND");
  EXPECT_EQ(String(UsbIo(c), 2, 0x0407), "\"USB Flash Disk\"");
  EXPECT_EQ(fw.Memory().Stats().live_allocations, live);
  CHAR16 *s = nullptr;
  EXPECT_EQ(io->UsbGetStringDescriptor(io, 0x0409, 1, nullptr), EFI_INVALID_PARAMETER);
  // A string descriptor holds at most 126 characters.
  DeviceId longer = AddStick({.port = 4, .product = std::u16string(200, u'x')});
  ASSERT_EQ(Connect(devices.InterfaceHandle(longer), true), EFI_SUCCESS);
  ASSERT_EQ(UsbIo(longer)->UsbGetStringDescriptor(UsbIo(longer), 0x0409, 2, &s), EFI_SUCCESS);
  // A descriptor's length is one byte, at most 255, and two of those bytes are the header. That
  // leaves 253 bytes, or 126 whole UTF-16 characters, so the 200 characters set above are cut to
  // 126.
  EXPECT_EQ(std::u16string(s), std::u16string(126, u'x'));
  bs->FreePool(s);
}

TEST_F(UsbTest, OneLogicalUnitSharesTheUsbHandleAndANumberedOneIsAChild) {
  DeviceId single = AddStick({.port = 1});
  // Setting logical_unit, even to 0, makes the storage a child with a Unit node in its path. Left
  // unset, as for the first stick, block I/O goes on the USB interface handle itself.
  DeviceId lun = AddStick({.port = 2, .logical_unit = 0});
  devices.Attach(fw);
  EFI_HANDLE root_handle = fw.Protocols().HandlesWith(gEfiPciRootBridgeIoProtocolGuid).at(0);
  // Connecting without recursion, one level at a time, lets the checks between the steps show
  // which driver produced which handles.
  ASSERT_EQ(Connect(root_handle, false), EFI_SUCCESS);
  EFI_HANDLE host = devices.Handle(xhci);
  ASSERT_EQ(Connect(host, false), EFI_SUCCESS);
  // The USB bus driver makes the interface handles; block I/O waits for the storage driver.
  EXPECT_EQ(TextsWith(gEfiUsbIoProtocolGuid),
            (std::vector<std::string>{"PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)", "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x2,0x0)"}));
  EXPECT_EQ(TextsWith(gEfiBlockIoProtocolGuid), std::vector<std::string>{});
  ASSERT_EQ(Connect(devices.InterfaceHandle(single), false), EFI_SUCCESS);
  ASSERT_EQ(Connect(devices.InterfaceHandle(lun), false), EFI_SUCCESS);
  EXPECT_EQ(TextsWith(gEfiBlockIoProtocolGuid),
            (std::vector<std::string>{"PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)",
                                      "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x2,0x0)/Unit(0x0)"}));
  EXPECT_EQ(devices.Handle(single), devices.InterfaceHandle(single));
  EXPECT_NE(devices.Handle(lun), devices.InterfaceHandle(lun));
  EXPECT_TRUE(fw.Protocols().Has(devices.Handle(lun), gEfiDiskInfoProtocolGuid));
  EFI_HANDLE usb_driver = devices.DriverHandle(DriverKind::Usb);
  EFI_HANDLE storage_driver = devices.DriverHandle(DriverKind::UsbMassStorage);
  // The vectors compare in order: first the bus driver's own open of the controller, then one
  // child open for each interface handle it made.
  EXPECT_EQ(Opens(host, gEfiPciIoProtocolGuid),
            (std::vector<OpenRecord>{{usb_driver, host, EFI_OPEN_PROTOCOL_BY_DRIVER},
                                     {usb_driver, devices.InterfaceHandle(single), EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER},
                                     {usb_driver, devices.InterfaceHandle(lun), EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER}}));
  // The same pattern one level down: the storage driver holds USB I/O for itself and once more on
  // behalf of the unit's child handle.
  EXPECT_EQ(Opens(devices.InterfaceHandle(lun), gEfiUsbIoProtocolGuid),
            (std::vector<OpenRecord>{{storage_driver, devices.InterfaceHandle(lun), EFI_OPEN_PROTOCOL_BY_DRIVER},
                                     {storage_driver, devices.Handle(lun), EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER}}));
  // The USB I/O on the way to the unit is what LocateDevicePath finds for it.
  EXPECT_EQ(Locate(gEfiUsbIoProtocolGuid, devices.DevicePath(lun)), devices.InterfaceHandle(lun));
  // Stopping the storage driver takes block I/O away from the shared handle.
  ASSERT_EQ(bs->DisconnectController(devices.InterfaceHandle(single), storage_driver, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(fw.Protocols().Has(devices.InterfaceHandle(single), gEfiBlockIoProtocolGuid));
  EXPECT_TRUE(fw.Protocols().Has(devices.InterfaceHandle(single), gEfiUsbIoProtocolGuid));
}

TEST_F(UsbTest, ThePeripheralTypeIsTheFirstInquiryByte) {
  DeviceId disk = AddStick({.port = 1});
  DeviceId optical = AddStick({.port = 2, .identity = {0x05, "GENERIC", "USB DVD", "1.00"}});
  DeviceId odd = AddStick({.port = 3, .identity = {0x7F, "GENERIC", "NOTHING", "1.00"}});
  devices.Attach(fw, {.connect_all = true});
  for (auto [device, type] : {std::pair{disk, 0x00}, std::pair{optical, 0x05}, std::pair{odd, 0x7F}}) {
    auto *info = Get<EFI_DISK_INFO_PROTOCOL>(devices.Handle(device));
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(SameGuid(info->Interface, gEfiDiskInfoUsbInterfaceGuid));
    // The 0xEE fill keeps an unwritten buffer from passing as the disk's type 0x00.
    Bytes data(36, 0xEE);
    // The size goes in as the buffer's capacity and comes back as the number of bytes delivered.
    UINT32 size = 36;
    ASSERT_EQ(info->Inquiry(info, data.data(), &size), EFI_SUCCESS);
    EXPECT_EQ(size, 36u);
    EXPECT_EQ(data[0], type);
  }
}

}  // namespace
}  // namespace devices_test
