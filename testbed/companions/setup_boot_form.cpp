/*
 * Builds the setup's package list byte by byte, registers it in the HII database, and later
 * decodes the registered bytes to tell what stands between the labels. The constructor copies the
 * layout into the protocol, so callers and the generated form use the same ids. Install fills
 * handle_, which both the lookup and RegionOf depend on, so it has to succeed first. Every opcode
 * carries its own length, and RegionOf steps through the form by those lengths, so a wrong length
 * in a builder breaks the decoding too.
 */
#include "testbed/companions/setup_boot_form.h"

#include <algorithm>
#include <cstring>

#include "platform/protocols/hii.h"
#include "testbed/protocol_binding.h"

namespace testbed {

namespace {

using Bytes = std::vector<uint8_t>;

// The setup's own package list, not the form set it holds.
constexpr EFI_GUID kSetupPackageListGuid =
    EFI_GUID_INIT(0x5E7B0A21, 0x4C3D, 0x4E8F, 0x9A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71);
constexpr EFI_GUID kFormSetClassGuid =
    EFI_GUID_INIT(0x93039971, 0x8545, 0x4B04, 0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E);
// The form set's own strings: its title and help.
constexpr uint16_t kTitleString = 1;
constexpr uint16_t kHelpString = 2;

// Writes the low byte first, as HII data is little-endian; Put32 and PutUcs2 build on this order.
void Put16(Bytes &out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Put32(Bytes &out, uint32_t v) {
  Put16(out, uint16_t(v));
  Put16(out, uint16_t(v >> 16));
}
void PutGuid(Bytes &out, const EFI_GUID &g) {
  const auto *b = reinterpret_cast<const uint8_t *>(&g);
  out.insert(out.end(), b, b + sizeof g);
}
void PutUcs2(Bytes &out, const std::u16string &text) {
  for (char16_t c : text) Put16(out, c);
  Put16(out, 0);
}
Bytes Package(uint8_t type, const Bytes &payload) {
  Bytes out;
  // The length counts the 4-byte header itself and has 24 bits: a payload of 300 bytes gives 304,
  // stored as 30 01 00 in hex.
  const uint32_t length = uint32_t(payload.size() + 4);
  out = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), type};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes StringPackage(const std::string &language) {
  Bytes p;
  // The 46 fixed bytes already include the 4-byte header that Package puts in front. With en-US
  // the sum is 46 + 5 + 1 = 52. The string blocks start right there, so the header size and the
  // string offset are the same number.
  const uint32_t header = uint32_t(46 + language.size() + 1);
  Put32(p, header);
  Put32(p, header);
  p.insert(p.end(), 32, 0);
  Put16(p, 0);
  p.insert(p.end(), language.begin(), language.end());
  p.push_back(0);
  // String ids count the blocks from 1, so this one is kTitleString and the next kHelpString;
  // swapping the blocks would swap the texts in every language.
  p.push_back(EFI_HII_SIBT_STRING_UCS2);
  PutUcs2(p, u"Boot");
  p.push_back(EFI_HII_SIBT_STRING_UCS2);
  PutUcs2(p, u"Boot devices and their order");
  p.push_back(EFI_HII_SIBT_END);
  return Package(EFI_HII_PACKAGE_STRINGS, p);
}

Bytes Label(uint16_t number) {
  Bytes op = {EFI_IFR_GUID_OP, 21};
  PutGuid(op, gIfrLabelExtensionGuid);
  op.push_back(EFI_IFR_EXTEND_OP_LABEL);
  Put16(op, number);
  return op;
}

Bytes VarStore(uint16_t id, const std::string &name) {
  // For QX_UefiBootOrder, 16 characters, the length is 22 + 16 + 1 = 39. The length field has only
  // 7 bits, so a name may have at most 104 characters.
  Bytes op = {EFI_IFR_VARSTORE_OP, uint8_t(22 + name.size() + 1)};
  PutGuid(op, gPlatformVariableGuid);
  Put16(op, id);
  Put16(op, 104);
  op.insert(op.end(), name.begin(), name.end());
  op.push_back(0);
  return op;
}

Bytes FormsPackage(const SetupBootFormLayout &layout) {
  // The 0x80 bit opens a scope that a later END opcode must close. The 39 bytes are 2 of header,
  // 16 of GUID, 2 + 2 of string ids, 1 of flags and 16 of class GUID.
  Bytes ops = {EFI_IFR_FORM_SET_OP, 0x80 | 39};
  PutGuid(ops, gSetupFormSetId);
  Put16(ops, kTitleString);
  Put16(ops, kHelpString);
  // The flags' low bits give the number of class GUIDs that follow, here one.
  ops.push_back(1);
  PutGuid(ops, kFormSetClassGuid);
  for (const Bytes &op : {VarStore(layout.uefi_varstore_id, "QX_UefiBootOrder"),
                          VarStore(layout.legacy_varstore_id, "QX_LegacyBootOrder")}) {
    ops.insert(ops.end(), op.begin(), op.end());
  }
  Bytes form = {EFI_IFR_FORM_OP, 0x80 | 6};
  Put16(form, layout.form_id);
  Put16(form, kTitleString);
  Bytes text = {EFI_IFR_TEXT_OP, 8};
  Put16(text, kHelpString);
  Put16(text, 0);
  Put16(text, 0);
  // The labels must lie inside the form's scope, with each start label before its end label. The
  // two closing ENDs end the form and then the form set; the text opcode opens no scope and needs
  // none.
  for (const Bytes &op :
       {form, text, Label(layout.uefi_start_label), Label(layout.end_label), Label(layout.legacy_start_label),
        Label(layout.end_label), Bytes{EFI_IFR_END_OP, 2}, Bytes{EFI_IFR_END_OP, 2}}) {
    ops.insert(ops.end(), op.begin(), op.end());
  }
  return Package(EFI_HII_PACKAGE_FORMS, ops);
}

uint16_t Le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

bool IsLabel(const uint8_t *op, size_t length, uint16_t number) {
  // The length is tested before the GUID and the number are read, so a shorter opcode is never
  // read past its end.
  return op[0] == EFI_IFR_GUID_OP && length == 21 && std::memcmp(op + 2, &gIfrLabelExtensionGuid, 16) == 0 &&
         op[18] == EFI_IFR_EXTEND_OP_LABEL && Le16(op + 19) == number;
}

}  // namespace

SetupBootForm::SetupBootForm(Firmware &fw, HiiDatabase &database, SetupBootFormLayout layout)
    : fw_(fw), database_(database), layout_(std::move(layout)) {
  protocol_.GetFormSetHandle = GetFormSetHandle;
  protocol_.EndLabel = layout_.end_label;
  protocol_.FormId = layout_.form_id;
  protocol_.LegacyStartLabel = layout_.legacy_start_label;
  protocol_.LegacyVarStoreId = layout_.legacy_varstore_id;
  protocol_.UefiStartLabel = layout_.uefi_start_label;
  protocol_.UefiVarStoreId = layout_.uefi_varstore_id;
}

EFI_STATUS SetupBootForm::Install() {
  Bytes body;
  for (const std::string &language : layout_.languages) {
    Bytes p = StringPackage(language);
    body.insert(body.end(), p.begin(), p.end());
  }
  Bytes forms = FormsPackage(layout_);
  body.insert(body.end(), forms.begin(), forms.end());
  Bytes list;
  PutGuid(list, kSetupPackageListGuid);
  // The total covers the 20-byte list header, the packages and the 4-byte end package appended
  // below.
  Put32(list, uint32_t(20 + body.size() + 4));
  list.insert(list.end(), body.begin(), body.end());
  list.insert(list.end(), {4, 0, 0, EFI_HII_PACKAGE_END});
  // Registration comes before the protocol installation, so a driver notified of the protocol can
  // already look up a valid handle.
  EFI_STATUS status =
      database_.NewPackageList(reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(list.data()), nullptr, &handle_);
  if (EFI_ERROR(status)) return status;
  return InstallOnNewHandle(fw_, &protocol_, "setup boot form");
}

EFI_HII_HANDLE EFIAPI SetupBootForm::GetFormSetHandle(const EFI_GUID *guid) {
  SetupBootForm &self = Live();
  ++self.lookups_;
  // A matching GUID also gets null until Install has registered the list.
  EFI_HII_HANDLE handle = guid && std::memcmp(guid, &gSetupFormSetId, sizeof *guid) == 0 ? self.handle_ : nullptr;
  Firmware::Live().LeaveToDriver();
  return handle;
}

BootRegionContent SetupBootForm::RegionOf(BootRegion region) const {
  BootRegionContent out;
  const HiiPackageListRecord *record = database_.Find(handle_);
  if (!record || record->removed) return out;
  const uint16_t start = region == BootRegion::Uefi ? layout_.uefi_start_label : layout_.legacy_start_label;
  for (const HiiPackageSpan &span : PackagesOf(record->bytes)) {
    if (span.type != EFI_HII_PACKAGE_FORMS) continue;
    const uint8_t *p = record->bytes.data() + span.offset;
    bool inside = false;
    // Starts at 4 to skip the package header.
    for (size_t at = 4; at + 2 <= span.length;) {
      const uint8_t *op = p + at;
      const size_t length = op[1] & EFI_IFR_LENGTH_MASK;
      // A length below 2 would keep the loop from advancing properly, and one past the package
      // would read foreign bytes; either ends the walk of this package.
      if (length < 2 || at + length > span.length) break;
      at += length;
      if (!inside) {
        // End labels met before the start label are passed over, so the end of the UEFI region
        // does not close the legacy one that follows it.
        inside = IsLabel(op, length, start);
        out.found = inside;
        continue;
      }
      // Only this exit leaves found true. The labels themselves are not counted as opcodes, while
      // unrecognised opcodes between them are.
      if (IsLabel(op, length, layout_.end_label)) return out;
      ++out.opcodes;
      if (op[0] == EFI_IFR_ORDERED_LIST_OP && length >= 15) {
        out.ordered_list = true;
        out.prompt = Le16(op + 2);
        out.help = Le16(op + 4);
        out.question_id = Le16(op + 6);
        out.varstore_id = Le16(op + 8);
      } else if (op[0] == EFI_IFR_ONE_OF_OPTION_OP && length >= 7) {
        // Keeps only the first byte of the option's value, which is what ShownOrder compares with
        // the record.
        out.options.push_back({Le16(op + 2), op[6]});
      } else if (op[0] == EFI_IFR_TEXT_OP && length >= 8) {
        out.prompt = Le16(op + 2);
        out.help = Le16(op + 4);
        out.text_two = Le16(op + 6);
      }
    }
  }
  out.found = false;  // no end label after the start
  return out;
}

std::u16string SetupBootForm::Text(HiiString &strings, EFI_HII_HANDLE handle, uint16_t id, const char *language) {
  UINTN size = 0;
  // The first call offers no buffer and must fail with the needed size in bytes; any other result
  // means there is no string to read.
  if (strings.GetString(language, handle, id, nullptr, &size) != EFI_BUFFER_TOO_SMALL) return {};
  std::u16string text(size / 2, u'\0');
  if (EFI_ERROR(strings.GetString(language, handle, id, text.data(), &size))) return {};
  // Cuts the terminator, which the reported size includes.
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return text;
}

std::vector<BootRegionContent::Option> SetupBootForm::ShownOrder(const BootRegionContent &content,
                                                                 const std::vector<uint8_t> &record) {
  std::vector<BootRegionContent::Option> out;
  // The record needs a 2-byte count and 25 position bytes, 27 in all, even if the count is small.
  if (record.size() < 27) return out;
  // A count above 25 is cut to 25. With count 2 and positions 3, 1, the option of value 3 comes
  // first, then that of value 1; a position without a matching option is skipped.
  const size_t count = std::min<size_t>(Le16(record.data()), 25);
  for (size_t place = 0; place < count; ++place) {
    for (const BootRegionContent::Option &option : content.options) {
      if (option.value == record[2 + place]) out.push_back(option);
    }
  }
  return out;
}

}  // namespace testbed
