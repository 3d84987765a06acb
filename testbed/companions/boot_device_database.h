// The boot device database: UEFI and legacy lists of 88-byte boot device nodes that fill
// when its start member (member 40) is called, and the table of descriptions whose options
// it keeps to itself. The nodes belong to the model; drivers only read them.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/companions.h"
#include "testbed/companions/live_model.h"
#include "testbed/firmware.h"
#include "testbed/hii_database.h"

namespace testbed {

// What a test says about one boot device; the model lays it out as a BootEntryNode.
struct BootDevice {
  uint64_t key = 0;
  uint16_t number = 0;
  std::vector<uint8_t> device_path;  // whole path with its end node; empty: no path
  EFI_HII_HANDLE string_package = nullptr;
  EFI_STRING_ID string_id = 0;
  uint64_t sort_key = 0;
  uint8_t device_class = 0;
  uint8_t enabled = 1;
  uint8_t present = 1;
  std::u16string category_text;  // empty: no text
  uint16_t instance = 0;
  // The device's name. Non-empty: RegisterDescriptions puts it in an "en-US" string package of
  // the HII database and sets string_package and string_id to it.
  std::u16string description;
};

class BootDeviceDatabase : public LiveModel<BootDeviceDatabase> {
 public:
  BootDeviceDatabase();

  // Installs the protocol; the nodes become memory the pool knows as the database's, so that a
  // driver's FreePool of one is reported (PoolStats::owned_frees).
  EFI_STATUS Install(Firmware &fw);
  // One package list with a string package holding every description given so far (later
  // devices get a list of their own when they are added); the nodes name their strings in it.
  EFI_STATUS RegisterDescriptions(HiiDatabase &hii);
  BootDeviceDatabaseProtocol *Interface() { return &protocol_; }

  // Adds a device to a list. Before the start call it waits and the list stays empty; the
  // start call links every waiting device, in the order added; later ones are linked at once.
  BootEntryNode &AddUefi(const BootDevice &device);
  BootEntryNode &AddLegacy(const BootDevice &device);
  // The descriptions behind member 45.
  void SetExcludedDescriptions(const std::vector<std::u16string> &descriptions);

  // The start calls, with the interface pointer each one passed (compare with Interface()).
  const std::vector<BootDeviceDatabaseProtocol *> &StartCalls() const { return start_calls_; }
  bool Started() const { return !start_calls_.empty(); }
  // The nodes linked into a list now, in list order.
  std::vector<const BootEntryNode *> UefiNodes() const { return Walk(&uefi_head_); }
  std::vector<const BootEntryNode *> LegacyNodes() const { return Walk(&legacy_head_); }

 private:
  struct Stored {
    BootEntryNode node{};
    std::vector<uint8_t> device_path;
    std::u16string category_text;
    std::u16string description;
    ListEntry *head = nullptr;
    bool linked = false;
  };
  static EFI_STATUS EFIAPI Start(BootDeviceDatabaseProtocol *self);
  BootEntryNode &Add(const BootDevice &device, ListEntry *head);
  static void Link(Stored &stored);
  void Own(const Stored &stored);
  EFI_STATUS RegisterStrings(const std::vector<Stored *> &devices);
  static std::vector<const BootEntryNode *> Walk(const ListEntry *head);

  BootDeviceDatabaseProtocol protocol_{};
  ListEntry uefi_head_{};
  ListEntry legacy_head_{};
  BootDescriptionTable excluded_{};
  std::vector<std::u16string> excluded_texts_;
  std::vector<CHAR16 *> excluded_pointers_;
  std::deque<Stored> stored_;  // stable addresses
  std::vector<BootDeviceDatabaseProtocol *> start_calls_;
  Firmware *fw_ = nullptr;     // the boot it is installed in
  HiiDatabase *hii_ = nullptr;  // where its descriptions are registered
};

}  // namespace testbed
