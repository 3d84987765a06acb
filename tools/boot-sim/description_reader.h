// The description reader: one method per section and per kind of thing in it, defined in the
// file named after its section (description_pci.cpp, description_media.cpp, ...). They share
// the machine being built, its device names and the device paths.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/boot-sim/description.h"
#include "tools/boot-sim/description_json.h"

namespace bootsim::reading {

using testbed::devices::Bytes;
using testbed::devices::DeviceId;

// The members of a load option, in the order error messages list them.
const std::vector<const char *> &BootOptionMembers();

class Reader {
 public:
  explicit Reader(MachineDescription &m) : m_(m) {}

  // The whole machine (description.cpp).
  void Root(const Node &n);

  // PCI devices and what is behind them: drives, namespaces, USB devices, network boot;
  // the device model's drivers (description_pci.cpp).
  void RootBridges(const Node &n);
  void Pci(const Node &n, DeviceId parent);
  void Drive(const Node &n, DeviceId parent, const std::string &kind);
  void Namespace(const Node &n, DeviceId parent);
  void Usb(const Node &n, DeviceId parent);
  void NetBoot(const Node &n, DeviceId parent);
  void Drivers(const Node &n);

  // Media, their partitions and volumes; RAM disks (description_media.cpp).
  testbed::devices::FileSystemSettings Volume(const Node &n);
  testbed::devices::MediaSettings Media(const Node &n, testbed::devices::MediaSettings media);
  void RamDisk(const Node &n);

  // Firmware volumes (description_firmware_volumes.cpp).
  void FirmwareVolume(const Node &n);

  // The legacy BIOS and its BBS table (description_legacy_bios.cpp).
  void LegacyBios(const Node &n);

  // SMBIOS sources (description_smbios.cpp).
  void Smbios(const Node &n);

  // The companion protocols (description_companions.cpp).
  void Companions(const Node &n);

  // Variables, boot options and the boot order of the initial store (description_variables.cpp).
  void Variables(const Node &n);
  testbed::Variable Variable(const Node &v);
  void BootOptions(const Node &n);
  void BootOrder(const Node &n);
  // A Boot#### load option, as the initial store's or a scenario event's (its keys checked
  // against BootOptionMembers() by the caller).
  Event BootOptionEvent(const Node &n);

  // A real machine's store to load before the first boot (description_import.cpp).
  void Import(const Node &n);

  // Scenarios and their events (description_scenario.cpp).
  Scenario ReadScenario(const Node &n);
  Event ReadEvent(const Node &n);

  // Shared by the sections (description.cpp): device names, paths and the builder's refusals.
  void Name(const Node &n, DeviceId id);
  void Finish(const Node &n, DeviceId id);
  Bytes PathOf(DeviceId id);
  DeviceId DeviceRef(const Node &n);
  // Builder calls refuse impossible machines with std::invalid_argument; say where.
  template <typename F>
  DeviceId Build(const Node &n, F &&f) {
    try {
      return f();
    } catch (const std::invalid_argument &e) {
      n.Fail(std::string("a device the firmware could have (") + e.what() + ")");
    }
  }
  const std::string &file() const { return m_.file; }

 private:
  struct PendingString {
    Node node;
    std::vector<uint8_t> bytes;
    testbed::csm::FarPointer *target;
  };
  void BbsEntry(const Node &n, BbsEntryDescription &d, uint32_t next_index);
  void BbsString(const Node &n, testbed::csm::FarPointer *target, std::vector<PendingString> &automatic);
  uint32_t Overlap(uint32_t at, size_t size) const;
  void Manufacturing(const Node &n);
  std::vector<uint8_t> PlatformRecord(const Node &n);
  testbed::BootDevice DatabaseDevice(const Node &n);

  MachineDescription &m_;
  std::map<DeviceId, Bytes> paths_;
};

}  // namespace bootsim::reading
