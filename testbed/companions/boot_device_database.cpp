/*
 * Models a boot device database whose lists stay empty until a driver calls Start. Added devices
 * are copied into stored_, whose nodes point into those copies; Start, or Add once started, links
 * the nodes into the circular list chosen for them. Install marks the nodes as owned memory in the
 * running firmware, and RegisterDescriptions gives them string ids in the HII database; both also
 * apply to devices added afterwards.
 */
#include "testbed/companions/boot_device_database.h"

#include <cstring>

#include "testbed/hii_string_package.h"
#include "testbed/protocol_binding.h"

namespace testbed {

// A head that points at itself is an empty circular list. The protocol holds addresses of members,
// so the object must stay where it was built.
BootDeviceDatabase::BootDeviceDatabase() {
  uefi_head_ = {&uefi_head_, &uefi_head_};
  legacy_head_ = {&legacy_head_, &legacy_head_};
  protocol_.Start = Start;
  protocol_.UefiList = &uefi_head_;
  protocol_.LegacyList = &legacy_head_;
  protocol_.ExcludedDescriptions = &excluded_;
}

EFI_STATUS BootDeviceDatabase::Install(Firmware &fw) {
  fw_ = &fw;
  // Covers devices added before Install, when Own had no firmware and did nothing.
  for (const Stored &s : stored_) Own(s);
  return InstallOnNewHandle(fw, &protocol_, "boot device database");
}

// Does nothing unless the firmware it was installed in is still the live one, so adding a device
// after that boot does not touch another boot's memory.
void BootDeviceDatabase::Own(const Stored &s) {
  if (fw_ == nullptr || !Firmware::HasLive() || &Firmware::Live() != fw_) return;
  fw_->Memory().MarkOwned(&s.node, sizeof s.node, "boot device database");
}

EFI_STATUS BootDeviceDatabase::RegisterDescriptions(HiiDatabase &hii) {
  hii_ = &hii;
  std::vector<Stored *> devices;
  // Nodes that already have a package, from the test or an earlier call, are passed over, so
  // repeated calls do not register them twice.
  for (Stored &s : stored_)
    if (!s.description.empty() && s.node.StringPackage == nullptr) devices.push_back(&s);
  return RegisterStrings(devices);
}

EFI_STATUS BootDeviceDatabase::RegisterStrings(const std::vector<Stored *> &devices) {
  if (devices.empty() || hii_ == nullptr) return EFI_SUCCESS;
  hii::StringPackage package = hii::NewStringPackage("en-US");
  for (Stored *s : devices) package.Append(EFI_STRING_ID(package.NextId()), s->description);
  const std::vector<uint8_t> strings = package.Encode();
  // The list: its header (a GUID of the model's own), the string package, the end package.
  constexpr EFI_GUID kListGuid =
      EFI_GUID_INIT(0x5B0D3A8E, 0x2C41, 0x4E6F, 0x9A, 0x17, 0x3D, 0x88, 0x61, 0xC2, 0x0B, 0x5E);
  // Room for the header comes first; it is filled in last, when the total length is known.
  std::vector<uint8_t> list(sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  list.insert(list.end(), strings.begin(), strings.end());
  list.insert(list.end(), {4, 0, 0, 0xDF});
  EFI_HII_PACKAGE_LIST_HEADER header{kListGuid, uint32_t(list.size())};
  std::memcpy(list.data(), &header, sizeof header);
  EFI_HII_HANDLE handle = nullptr;
  EFI_STATUS status =
      hii_->NewPackageList(reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(list.data()), nullptr, &handle);
  // The nodes are still unchanged here, so a later RegisterDescriptions tries them again.
  if (EFI_ERROR(status)) return status;
  // Ids are handed out from 1 in the order the strings were appended, so both loops must walk
  // devices alike.
  EFI_STRING_ID id = 1;
  for (Stored *s : devices) {
    s->node.StringPackage = handle;
    s->node.StringId = id++;
  }
  return EFI_SUCCESS;
}

BootEntryNode &BootDeviceDatabase::AddUefi(const BootDevice &device) { return Add(device, &uefi_head_); }
BootEntryNode &BootDeviceDatabase::AddLegacy(const BootDevice &device) { return Add(device, &legacy_head_); }

BootEntryNode &BootDeviceDatabase::Add(const BootDevice &device, ListEntry *head) {
  Stored &s = stored_.emplace_back();
  s.device_path = device.device_path;
  s.category_text = device.category_text;
  s.description = device.description;
  s.head = head;
  BootEntryNode &n = s.node;
  n.Key = device.key;
  n.Number = device.number;
  n.DevicePath = s.device_path.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(s.device_path.data());
  n.StringPackage = device.string_package;
  n.StringId = device.string_id;
  n.SortKey = device.sort_key;
  n.DeviceClass = device.device_class;
  n.Enabled = device.enabled;
  n.Present = device.present;
  n.CategoryText = s.category_text.empty() ? nullptr : s.category_text.data();
  n.Instance = device.instance;
  n.Link = {&n.Link, &n.Link};
  if (Started()) Link(s);
  Own(s);
  if (hii_ != nullptr && !s.description.empty()) RegisterStrings({&s});
  return n;
}

// Inserts before the head, which is the tail. In an empty list head->Backward is the head itself,
// so both its pointers end up at the new node.
void BootDeviceDatabase::Link(Stored &s) {
  if (s.linked) return;
  ListEntry *head = s.head;
  ListEntry *link = &s.node.Link;
  link->Forward = head;
  link->Backward = head->Backward;
  head->Backward->Forward = link;
  head->Backward = link;
  s.linked = true;
}

void BootDeviceDatabase::SetExcludedDescriptions(const std::vector<std::u16string> &descriptions) {
  excluded_texts_ = descriptions;
  // The old pointers refer to replaced strings, so they are rebuilt once all texts are in place.
  excluded_pointers_.clear();
  for (std::u16string &text : excluded_texts_) excluded_pointers_.push_back(text.data());
  excluded_.Descriptions = excluded_pointers_.empty() ? nullptr : excluded_pointers_.data();
  excluded_.Count = excluded_pointers_.size();
}

EFI_STATUS EFIAPI BootDeviceDatabase::Start(BootDeviceDatabaseProtocol *self) {
  // Found as the live model, not from the argument: a wrong pointer is recorded, not followed.
  BootDeviceDatabase *model = &Live();
  // Recorded first, which also makes Started() true; linked nodes are skipped on a repeated call.
  model->start_calls_.push_back(self);
  for (Stored &s : model->stored_) Link(s);
  Firmware::Live().LeaveToDriver();
  return EFI_SUCCESS;
}

// The cast relies on Link being the first member of BootEntryNode.
std::vector<const BootEntryNode *> BootDeviceDatabase::Walk(const ListEntry *head) {
  std::vector<const BootEntryNode *> nodes;
  for (const ListEntry *at = head->Forward; at != head; at = at->Forward)
    nodes.push_back(reinterpret_cast<const BootEntryNode *>(at));
  return nodes;
}

}  // namespace testbed
