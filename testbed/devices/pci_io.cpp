// PCI root bridge I/O and PCI I/O: configuration space of the machine's PCI devices,
// locations, attributes and option ROMs. There are no BARs: memory and I/O space accesses
// through these protocols answer EFI_UNSUPPORTED.
#include <cstring>

#include "testbed/devices/model_internal.h"

namespace testbed::devices {

namespace {

// Answers PCI configuration reads and writes from a byte array kept per device and boot, and
// builds the protocol structures through which callers reach it. Each EFIAPI entry binds a
// direction or service name, calls a shared implementation that finds its object from `self` and
// checks the arguments, and returns the status through Leave. Both protocols end in ConfigAccess,
// so a register written through one reads back through the other. The root bridge path first
// searches the device tree for the addressed function, while PCI I/O uses its own handle's device.
// AddRootBridgeIo and AddPciIo create these objects and list them on a handle.
constexpr UINT64 kSupportedAttributes = EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY |
                                        EFI_PCI_IO_ATTRIBUTE_BUS_MASTER | EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE;

// Climbs the parent links to the root bridge, whose `pcie` flag decides the size for every device
// below it. The loop has no other exit, so `id` must be a root bridge or lie beneath one.
size_t ConfigSize(const DeviceModel &model, DeviceId id) {
  DeviceId at = id;
  while (model.Get(at).kind != DeviceKind::RootBridge) at = model.Get(at).parent;
  return model.Get(at).root.pcie ? 4096 : 256;
}

bool Writable(const DeviceModel::Device &d, size_t offset) {
  // The writable header bytes every device has: the command register (0x04 and 0x05), cache line
  // size, latency timer and interrupt line. Identification bytes such as the vendor id at 0x00
  // stay fixed.
  if (offset == 0x04 || offset == 0x05 || offset == 0x0C || offset == 0x0D || offset == 0x3C) return true;
  // For bridges, also the primary, secondary and subordinate bus numbers. The root bridge search
  // matches the model's own bus numbers, so rewriting these bytes does not move any device.
  if (d.pci.kind == ControllerKind::Bridge && offset >= 0x18 && offset <= 0x1A) return true;
  return offset >= 0x44;
}

// Configuration space of this boot (power-on contents on first use).
std::vector<uint8_t> &Config(BootState &boot, DeviceId id) {
  // Contents are created once per device and then kept in the boot, so writes last across calls
  // while the model's own `config` stays as it was.
  auto it = boot.config_spaces.find(id);
  if (it != boot.config_spaces.end()) return it->second;
  std::vector<uint8_t> space = boot.model.Get(id).config;
  // Pads with zeros up to the full size, so that ConfigAccess can use space.size() as its limit.
  space.resize(ConfigSize(boot.model, id), 0);
  return boot.config_spaces.emplace(id, std::move(space)).first->second;
}

// The widths come in groups of four (plain, FIFO, Fill), each ordered 8, 16, 32, 64 bits, so the
// low two bits give the size. EfiPciIoWidthFillUint16 is 9: 9 & 3 = 1, hence 2 bytes. An
// out-of-range width would also yield a size, so callers must reject it first.
unsigned WidthBytes(UINT32 width) { return 1u << (width & 3); }

// Config accesses with the PCI I/O width rules: FIFO widths keep the address, Fill widths
// keep the buffer position.
EFI_STATUS ConfigAccess(BootState &boot, const DeviceModel::Device &d, bool write, UINT32 width, UINT64 offset,
                        UINTN count, void *buffer) {
  std::vector<uint8_t> &space = Config(boot, d.id);
  const unsigned size = WidthBytes(width);
  const bool fifo = width >= EfiPciIoWidthFifoUint8 && width <= EfiPciIoWidthFifoUint64;
  const bool fill = width >= EfiPciIoWidthFillUint8 && width <= EfiPciIoWidthFillUint64;
  // Offsets must be aligned to the element size: a 32-bit access at 0x06 leaves remainder 2 and is
  // refused.
  if (offset % size != 0) return EFI_UNSUPPORTED;
  // A FIFO access stays on one register, so it spans a single element whatever the count. Four
  // plain 32-bit elements at 0xF8 span 16 bytes and do not fit in a 256-byte space, while the FIFO
  // form spans 4 and does.
  const UINT64 span = fifo ? size : static_cast<UINT64>(count) * size;
  // The offset is compared first so that the subtraction cannot wrap below zero. A zero count
  // skips the range test and succeeds without touching the buffer.
  if (count != 0 && (offset >= space.size() || span > space.size() - offset)) return EFI_UNSUPPORTED;
  auto *bytes = static_cast<uint8_t *>(buffer);
  for (UINTN i = 0; i < count; ++i) {
    const size_t at = static_cast<size_t>(offset + (fifo ? 0 : i * size));
    uint8_t *data = bytes + (fill ? 0 : i * size);
    for (unsigned b = 0; b < size; ++b) {
      // Writes are filtered byte by byte, and read-only bytes are dropped without an error. A
      // 32-bit write at 0x04 changes 0x04 and 0x05 but leaves 0x06 and 0x07 alone, and still
      // reports success.
      if (!write)
        data[b] = space[at + b];
      else if (Writable(d, at + b))
        space[at + b] = data[b];
    }
  }
  return EFI_SUCCESS;
}

// ---- root bridge ----

EFI_STATUS RootBridgeConfig(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *self, bool write, UINT32 width, UINT64 address,
                            UINTN count, void *buffer) {
  const char *service = write ? "PciRootBridgeIo.Pci.Write" : "PciRootBridgeIo.Pci.Read";
  auto *o = Lookup<RootBridgeIoObject>(self, service);
  if (!o) return EFI_INVALID_PARAMETER;
  // The width must be checked before WidthBytes sees it, since that keeps only the low two bits. A
  // null buffer is refused even when the count is zero.
  if (width >= EfiPciIoWidthMaximum || !buffer) return Failed(service, EFI_INVALID_PARAMETER, "width or buffer");
  BootState &boot = *o->owner->boot;
  const DeviceModel::Device &root = DeviceOf(*o->owner);
  // The address packs bus, device, function and register from bit 24 downwards, one byte each:
  // 0x01020304 is bus 1, device 2, function 3, register 4.
  const UINT32 bus = (address >> 24) & 0xFF, dev = (address >> 16) & 0xFF, fn = (address >> 8) & 0xFF;
  // The upper 32 bits, when not zero, replace the low-byte register number. This is how registers
  // above 0xFF are reached: an upper half of 0x100 selects register 0x100.
  const UINT64 reg = (address >> 32) ? (address >> 32) : (address & 0xFF);
  // The two fields are 8 bits wide in the address, but PCI has only 32 devices per bus and 8
  // functions per device.
  if (dev > 31 || fn > 7) return Failed(service, EFI_INVALID_PARAMETER, "device or function out of range");
  // The function answering at that address, if the machine has one below this root bridge.
  std::function<const DeviceModel::Device *(const DeviceModel::Device &)> find =
      [&](const DeviceModel::Device &at) -> const DeviceModel::Device * {
    for (DeviceId c : at.children) {
      const DeviceModel::Device &d = boot.model.Get(c);
      // Skipping comes before the descent, so an absent bridge hides everything behind it too.
      if (!boot.DevicePresent(c)) continue;
      if (d.bus == bus && d.pci.device == dev && d.pci.function == fn) return &d;
      // Only bridges are searched further, because the children of other controllers are not PCI
      // functions.
      if (d.pci.kind == ControllerKind::Bridge)
        if (const DeviceModel::Device *f = find(d)) return f;
    }
    return nullptr;
  };
  // The search starts with the root bridge's children; the root bridge itself is never a match.
  // `find` is a named std::function so that the lambda can call itself.
  const DeviceModel::Device *d = find(root);
  if (!d) {
    // Nobody answers: reads float to all ones, writes go nowhere.
    if (!write) std::memset(buffer, 0xFF, (width >= EfiPciIoWidthFillUint8 ? 1 : count) * WidthBytes(width));
    // An empty address is not an error, so a bus scan can recognise it by a vendor id of 0xFFFF.
    // Register alignment and range are not checked on this path.
    return EFI_SUCCESS;
  }
  EFI_STATUS s = ConfigAccess(boot, *d, write, width, reg, count, buffer);
  // ConfigAccess returns bare statuses because it serves both protocols; the failure is reported
  // here, where the service name is known.
  return EFI_ERROR(s) ? Failed(service, s, "register range") : s;
}

// This width type is passed on as a UINT32 and compared with the EfiPciIoWidth constants, which
// relies on both enumerations having the same numbering.
EFI_STATUS EFIAPI RootBridgePciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *self, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width,
                                    UINT64 address, UINTN count, void *buffer) {
  return Leave(RootBridgeConfig(self, false, width, address, count, buffer));
}
EFI_STATUS EFIAPI RootBridgePciWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *self, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width,
                                     UINT64 address, UINTN count, void *buffer) {
  return Leave(RootBridgeConfig(self, true, width, address, count, buffer));
}

// Arguments are checked before the refusal, so a bad width or null buffer gives
// EFI_INVALID_PARAMETER and only a well-formed call gives EFI_UNSUPPORTED. Address and count do
// not affect the answer and are not passed in.
EFI_STATUS RootBridgeSpace(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *self, const char *service, UINT32 width, void *buffer) {
  if (!Lookup<RootBridgeIoObject>(self, service)) return EFI_INVALID_PARAMETER;
  if (width >= EfiPciIoWidthMaximum || !buffer) return Failed(service, EFI_INVALID_PARAMETER, "width or buffer");
  return Failed(service, EFI_UNSUPPORTED, "the model has no memory or I/O space behind its root bridges");
}

EFI_STATUS EFIAPI RootBridgeMemRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *self, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width,
                                    UINT64, UINTN, void *buffer) {
  return Leave(RootBridgeSpace(self, "PciRootBridgeIo.Mem.Read", width, buffer));
}
EFI_STATUS EFIAPI RootBridgeMemWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *self, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width,
                                     UINT64, UINTN, void *buffer) {
  return Leave(RootBridgeSpace(self, "PciRootBridgeIo.Mem.Write", width, buffer));
}
EFI_STATUS EFIAPI RootBridgeIoRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *self, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width,
                                   UINT64, UINTN, void *buffer) {
  return Leave(RootBridgeSpace(self, "PciRootBridgeIo.Io.Read", width, buffer));
}
EFI_STATUS EFIAPI RootBridgeIoWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *self, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width,
                                    UINT64, UINTN, void *buffer) {
  return Leave(RootBridgeSpace(self, "PciRootBridgeIo.Io.Write", width, buffer));
}

// ---- PCI I/O ----

EFI_STATUS GetLocationImpl(EFI_PCI_IO_PROTOCOL *self, UINTN *segment, UINTN *bus, UINTN *device, UINTN *function) {
  const char *service = "PciIo.GetLocation";
  auto *o = Lookup<PciIoObject>(self, service);
  if (!o) return EFI_INVALID_PARAMETER;
  // All four pointers are tested before the first store, so a refused call leaves every output
  // untouched.
  if (!segment || !bus || !device || !function) return Failed(service, EFI_INVALID_PARAMETER, "null output");
  const DeviceModel::Device &d = DeviceOf(*o->owner);
  *segment = d.segment;
  *bus = d.bus;
  *device = d.pci.device;
  *function = d.pci.function;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciGetLocation(EFI_PCI_IO_PROTOCOL *self, UINTN *segment, UINTN *bus, UINTN *device,
                                 UINTN *function) {
  return Leave(GetLocationImpl(self, segment, bus, device, function));
}

EFI_STATUS PciConfigImpl(EFI_PCI_IO_PROTOCOL *self, bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                         UINTN count, void *buffer) {
  const char *service = write ? "PciIo.Pci.Write" : "PciIo.Pci.Read";
  auto *o = Lookup<PciIoObject>(self, service);
  if (!o) return EFI_INVALID_PARAMETER;
  if (width >= EfiPciIoWidthMaximum || !buffer) return Failed(service, EFI_INVALID_PARAMETER, "width or buffer");
  // The device comes from the handle, so `offset` is a plain register offset with no bus, device
  // or function packed into it.
  EFI_STATUS s = ConfigAccess(*o->owner->boot, DeviceOf(*o->owner), write, width, offset, count, buffer);
  return EFI_ERROR(s) ? Failed(service, s, "outside the configuration space or misaligned") : s;
}

EFI_STATUS EFIAPI PciConfigRead(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count,
                                void *buffer) {
  return Leave(PciConfigImpl(self, false, width, offset, count, buffer));
}
EFI_STATUS EFIAPI PciConfigWrite(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                                 UINTN count, void *buffer) {
  return Leave(PciConfigImpl(self, true, width, offset, count, buffer));
}

// The counterpart of RootBridgeSpace for PCI I/O, with the same order of checks. The BAR index,
// offset and count are left unnamed by the entries below because no value of them could succeed.
EFI_STATUS PciSpaceImpl(EFI_PCI_IO_PROTOCOL *self, const char *service, EFI_PCI_IO_PROTOCOL_WIDTH width,
                        void *buffer) {
  if (!Lookup<PciIoObject>(self, service)) return EFI_INVALID_PARAMETER;
  if (width >= EfiPciIoWidthMaximum || !buffer) return Failed(service, EFI_INVALID_PARAMETER, "width or buffer");
  return Failed(service, EFI_UNSUPPORTED, "the model's PCI devices have no BARs");
}

EFI_STATUS EFIAPI PciMemRead(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8, UINT64, UINTN,
                             void *buffer) {
  return Leave(PciSpaceImpl(self, "PciIo.Mem.Read", width, buffer));
}
EFI_STATUS EFIAPI PciMemWrite(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8, UINT64, UINTN,
                              void *buffer) {
  return Leave(PciSpaceImpl(self, "PciIo.Mem.Write", width, buffer));
}
EFI_STATUS EFIAPI PciIoRead(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8, UINT64, UINTN,
                            void *buffer) {
  return Leave(PciSpaceImpl(self, "PciIo.Io.Read", width, buffer));
}
EFI_STATUS EFIAPI PciIoWrite(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8, UINT64, UINTN,
                             void *buffer) {
  return Leave(PciSpaceImpl(self, "PciIo.Io.Write", width, buffer));
}

EFI_STATUS AttributesImpl(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation,
                          UINT64 attributes, UINT64 *result) {
  const char *service = "PciIo.Attributes";
  auto *o = Lookup<PciIoObject>(self, service);
  if (!o) return EFI_INVALID_PARAMETER;
  // Get and Supported use only `result`; Set, Enable and Disable use only `attributes`, so a null
  // `result` is accepted there. The value lives in the PCI I/O object, and changing it does not
  // touch the command register in configuration space.
  switch (operation) {
    case EfiPciIoAttributeOperationGet:
    case EfiPciIoAttributeOperationSupported:
      if (!result) return Failed(service, EFI_INVALID_PARAMETER, "Result is null");
      *result = operation == EfiPciIoAttributeOperationGet ? o->attributes : kSupportedAttributes;
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSet:
    case EfiPciIoAttributeOperationEnable:
      // One unsupported bit refuses the whole request, and the current attributes stay unchanged.
      if (attributes & ~kSupportedAttributes) return Failed(service, EFI_UNSUPPORTED, "attribute not supported");
      // Set replaces and Enable adds: with IO on, enabling MEMORY leaves both on, while setting
      // MEMORY leaves MEMORY alone.
      o->attributes = operation == EfiPciIoAttributeOperationSet ? attributes : (o->attributes | attributes);
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationDisable:
      if (attributes & ~kSupportedAttributes) return Failed(service, EFI_UNSUPPORTED, "attribute not supported");
      o->attributes &= ~attributes;
      return EFI_SUCCESS;
    default: return Failed(service, EFI_INVALID_PARAMETER, "operation");
  }
}

EFI_STATUS EFIAPI PciAttributes(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation,
                                UINT64 attributes, UINT64 *result) {
  return Leave(AttributesImpl(self, operation, attributes, result));
}

// Gives UnsupportedMember as a `void *`, so that one value can be assigned along a chain of slots.
void *Unsupported() { return reinterpret_cast<void *>(&UnsupportedMember); }

}  // namespace

// Fills the function slots only; the segment number depends on the device and is set by
// AddRootBridgeIo.
void FillRootBridgeIo(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL &p) {
  p.PollMem = p.PollIo = Unsupported();
  p.Mem = {RootBridgeMemRead, RootBridgeMemWrite};
  p.Io = {RootBridgeIoRead, RootBridgeIoWrite};
  p.Pci = {RootBridgePciRead, RootBridgePciWrite};
  p.CopyMem = p.Map = p.Unmap = p.AllocateBuffer = p.FreeBuffer = p.Flush = Unsupported();
  p.GetAttributes = p.SetAttributes = p.Configuration = Unsupported();
}

void FillPciIo(EFI_PCI_IO_PROTOCOL &p) {
  p.PollMem = p.PollIo = Unsupported();
  p.Mem = {PciMemRead, PciMemWrite};
  p.Io = {PciIoRead, PciIoWrite};
  p.Pci = {PciConfigRead, PciConfigWrite};
  p.CopyMem = p.Map = p.Unmap = p.AllocateBuffer = p.FreeBuffer = p.Flush = Unsupported();
  p.GetLocation = PciGetLocation;
  p.Attributes = PciAttributes;
  p.GetBarAttributes = p.SetBarAttributes = Unsupported();
}

void BootState::AddRootBridgeIo(LiveHandle &h) {
  h.root_bridge = std::make_unique<RootBridgeIoObject>();
  // Calls find their boot and device through this pointer, so the handle must stay at the same
  // address while the object is in use.
  h.root_bridge->owner = &h;
  FillRootBridgeIo(h.root_bridge->protocol);
  h.root_bridge->protocol.SegmentNumber = DeviceOf(h).segment;
  // The entry points into the object that `h.root_bridge` owns. Adding a second one to the same
  // handle would free the first and leave its entry dangling.
  h.installed.push_back({&gEfiPciRootBridgeIoProtocolGuid, &h.root_bridge->protocol, std::nullopt});
}

void BootState::AddPciIo(LiveHandle &h) {
  h.pci = std::make_unique<PciIoObject>();
  h.pci->owner = &h;
  FillPciIo(h.pci->protocol);
  h.pci->rom = DeviceOf(h).option_rom;
  h.pci->protocol.RomSize = h.pci->rom.size();
  // RomImage points into the object's own `rom`, which must therefore be filled first and not
  // resized later. An empty ROM gives an explicit null, since data() of an empty container need
  // not be null.
  h.pci->protocol.RomImage = h.pci->rom.empty() ? nullptr : h.pci->rom.data();
  h.installed.push_back({&gEfiPciIoProtocolGuid, &h.pci->protocol, std::nullopt});
}

}  // namespace testbed::devices
