#include "testbed/companions/boot_device_database.h"

#include "testbed/protocol_binding.h"

namespace testbed {

BootDeviceDatabase::BootDeviceDatabase() {
  uefi_head_ = {&uefi_head_, &uefi_head_};
  legacy_head_ = {&legacy_head_, &legacy_head_};
  protocol_.Start = Start;
  protocol_.UefiList = &uefi_head_;
  protocol_.LegacyList = &legacy_head_;
  protocol_.ExcludedDescriptions = &excluded_;
}

EFI_STATUS BootDeviceDatabase::Install(Firmware &fw) {
  return InstallOnNewHandle(fw, &protocol_, "boot device database");
}

BootEntryNode &BootDeviceDatabase::AddUefi(const BootDevice &device) { return Add(device, &uefi_head_); }
BootEntryNode &BootDeviceDatabase::AddLegacy(const BootDevice &device) { return Add(device, &legacy_head_); }

BootEntryNode &BootDeviceDatabase::Add(const BootDevice &device, ListEntry *head) {
  Stored &s = stored_.emplace_back();
  s.device_path = device.device_path;
  s.category_text = device.category_text;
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
  return n;
}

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
  excluded_pointers_.clear();
  for (std::u16string &text : excluded_texts_) excluded_pointers_.push_back(text.data());
  excluded_.Descriptions = excluded_pointers_.empty() ? nullptr : excluded_pointers_.data();
  excluded_.Count = excluded_pointers_.size();
}

EFI_STATUS EFIAPI BootDeviceDatabase::Start(BootDeviceDatabaseProtocol *self) {
  // Found as the live model, not from the argument: a wrong pointer is recorded, not followed.
  BootDeviceDatabase *model = &Live();
  model->start_calls_.push_back(self);
  for (Stored &s : model->stored_) Link(s);
  Firmware::Live().LeaveToDriver();
  return EFI_SUCCESS;
}

std::vector<const BootEntryNode *> BootDeviceDatabase::Walk(const ListEntry *head) {
  std::vector<const BootEntryNode *> nodes;
  for (const ListEntry *at = head->Forward; at != head; at = at->Forward)
    nodes.push_back(reinterpret_cast<const BootEntryNode *>(at));
  return nodes;
}

}  // namespace testbed
