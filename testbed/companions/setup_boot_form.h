// The setup browser's boot form binding: it owns the setup's boot form set (registered in the
// HII database as a package list with a string package per language and a forms package) whose
// boot form holds the two regions the boot-order driver fills, each opened by its start label
// and closed by the shared end label:
//   form set <SetupFormSetId> { varstore QX_UefiBootOrder, varstore QX_LegacyBootOrder,
//     form <form id> { text, label <uefi start>, label <end>, label <legacy start>, label <end> } }
// The lookup answers the form set's HII handle for SetupFormSetId only. RegionOf decodes what
// a region holds now, as the browser would show it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/companions.h"
#include "testbed/companions/live_model.h"
#include "testbed/firmware.h"
#include "testbed/hii_database.h"
#include "testbed/hii_string.h"

namespace testbed {

struct SetupBootFormLayout {
  uint16_t end_label = 0x3000;
  uint16_t form_id = 0x2001;
  uint16_t legacy_start_label = 0x3001;
  uint16_t legacy_varstore_id = 0x5001;
  uint16_t uefi_start_label = 0x3002;
  uint16_t uefi_varstore_id = 0x5002;
  std::vector<std::string> languages = {"en-US", "fr-FR"};
};

enum class BootRegion { Uefi, Legacy };

// One region as its opcodes say: an ordered list with its options, or a text (or nothing
// recognised: found false when the labels are gone).
struct BootRegionContent {
  bool found = false;
  bool ordered_list = false;
  uint16_t question_id = 0;
  uint16_t varstore_id = 0;
  uint16_t prompt = 0;
  uint16_t help = 0;
  uint16_t text_two = 0;  // the text opcode's second text
  struct Option {
    uint16_t string = 0;
    uint8_t value = 0;
  };
  std::vector<Option> options;
  size_t opcodes = 0;  // between the labels
};

class SetupBootForm : public LiveModel<SetupBootForm> {
 public:
  SetupBootForm(Firmware &fw, HiiDatabase &database, SetupBootFormLayout layout = {});

  // Registers the form set's package list, then installs the binding on a new handle.
  EFI_STATUS Install();
  SetupBootFormProtocol *Interface() { return &protocol_; }
  EFI_HII_HANDLE Handle() const { return handle_; }
  const SetupBootFormLayout &Layout() const { return layout_; }
  size_t Lookups() const { return lookups_; }

  BootRegionContent RegionOf(BootRegion region) const;
  // A string of the form set's list in a language; empty when it cannot be read.
  static std::u16string Text(HiiString &strings, EFI_HII_HANDLE handle, uint16_t id, const char *language);
  // The options in the order the browser shows them: place k holds the option whose value is
  // Position[k] of the record (the ordered list's answer at offset 2).
  static std::vector<BootRegionContent::Option> ShownOrder(const BootRegionContent &content,
                                                           const std::vector<uint8_t> &record);

 private:
  static EFI_HII_HANDLE EFIAPI GetFormSetHandle(const EFI_GUID *guid);

  Firmware &fw_;
  HiiDatabase &database_;
  SetupBootFormLayout layout_;
  SetupBootFormProtocol protocol_{};
  EFI_HII_HANDLE handle_ = nullptr;
  size_t lookups_ = 0;
};

}  // namespace testbed
