/*
 * Toggles one entry of a boot order list when the user selects it in the setup form. Both handlers
 * run ToggleOrderItem, differing in question id, record name and the guard that picks the switch
 * governing an option. The record is read from the browser, checked and changed in a local copy,
 * and written back only after the last check has passed, so an error return leaves the browser's
 * record as it was.
 */
#include "boot-order/setup-pages/question_handlers.h"

#include "boot-order/options/boot_order_settings.h"
#include "boot-order/options/device_path_match.h"
#include "boot-order/options/load_option.h"
#include "boot-order/options/option_classification.h"
#include "boot-order/setup-pages/browser_data.h"
#include "boot-order/shared/boot_order_record.h"
#include "support/memory.h"

namespace {

// QX_BootOptions bytes of one guard, or none.
constexpr INTN kNoGuard = -1;

// Gives the index into Switches of the byte that must be nonzero for a toggle, or kNoGuard.
typedef INTN (*GuardOf)(const LoadOptionRecord *Option);

INTN UefiGuard(const LoadOptionRecord *Option) {
  // USB is tested first, so an option that passes both tests follows the USB switch alone.
  if (IsUsbBootOption(Option)) return BOOT_OPTIONS_USB_SWITCH;
  if (IsRemovableClassOption(Option)) return BOOT_OPTIONS_REMOVABLE_SWITCH;
  return kNoGuard;
}

// Options the database does not own always toggle; a keyed database option is judged by its
// bus, any other database option by its class.
INTN LegacyGuard(const LoadOptionRecord *Option) {
  if ((Option->DeviceFlags & DEVICE_FLAG_DATABASE_OWNED) == 0) return kNoGuard;
  if ((Option->DeviceFlags & DEVICE_FLAG_KEYED_PRESENCE) != 0) {
    const EFI_DEVICE_PATH_PROTOCOL *Sata = nullptr;
    // Only the presence of a SATA node counts; a keyed option without one falls under the USB
    // switch.
    return FindSataNode(Option->FilePathList, &Sata) ? BOOT_OPTIONS_REMOVABLE_SWITCH : BOOT_OPTIONS_USB_SWITCH;
  }
  return UefiGuard(Option);
}

EFI_STATUS ToggleOrderItem(const SetupQuestionEvent *Event, UINT16 QuestionId, const CHAR16 *RecordName,
                           GuardOf Guard) {
  if (!Event || Event->QuestionId != QuestionId) return EFI_INVALID_PARAMETER;
  void *Answer = nullptr;
  // Value holds the address of the answer; it is copied bytewise, which needs no alignment of the
  // field.
  MemCopy(&Answer, reinterpret_cast<const UINT8 *>(Event) + offsetof(SetupQuestionEvent, Value), sizeof Answer);
  if (!Answer) return EFI_INVALID_PARAMETER;

  BootOrderRecord Record;
  MemZero(&Record, sizeof Record);
  if (!BrowserReadBlock(RecordName, sizeof Record, &Record)) return EFI_NOT_FOUND;
  UINT8 Switches[BOOT_OPTIONS_SETTINGS_SIZE] = {};
  const BOOLEAN SwitchesRead = BrowserReadBlock(gBootOptionsSettingsName, sizeof Switches, Switches);

  // The browser's Count is the user's data as much as a stored one: a value must name an item.
  const UINT16 Value = ReadUnaligned16(Answer);
  if (Value == 0 || Value > Record.Count || Value > BOOT_ORDER_RECORD_CAPACITY) return EFI_INVALID_PARAMETER;
  // Values count from 1: value 3 selects Item[2] and Enabled[2]. The zero check above keeps this
  // from wrapping.
  const UINTN Index = Value - 1u;

  OwnedLoadOption Option;
  EFI_STATUS Status = ReadBootOption(ReadUnaligned16(&Record.Item[Index]), Option.Get());
  if (EFI_ERROR(Status)) return Status;

  if (SwitchesRead) {
    const INTN Switch = Guard(Option.Get());
    if (Switch != kNoGuard && Switches[Switch] == 0) return EFI_UNSUPPORTED;
  }
  // Any nonzero byte counts as enabled and becomes 0; 0 becomes 1.
  Record.Enabled[Index] = Record.Enabled[Index] == 0 ? 1 : 0;
  BrowserWriteBlock(RecordName, &Record);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI OnLegacyOrderQuestion(SetupQuestionEvent *Event) {
  return ToggleOrderItem(Event, LEGACY_ORDER_QUESTION_ID, gLegacyBootOrderRecordName, LegacyGuard);
}

EFI_STATUS EFIAPI OnUefiOrderQuestion(SetupQuestionEvent *Event) {
  return ToggleOrderItem(Event, UEFI_ORDER_QUESTION_ID, gUefiBootOrderRecordName, UefiGuard);
}
