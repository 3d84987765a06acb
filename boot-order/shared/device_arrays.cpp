/*
 * Defines the single shared boot entry state and returns it to its load values, where the lists
 * are empty but each slot limit is the default, not zero.
 */
#include "boot-order/shared/device_arrays.h"

constinit BootEntryState gBootEntries = {
    {{nullptr, nullptr, 0, nullptr, 0, DEVICE_SLOT_LIMIT_DEFAULT},
     {nullptr, nullptr, 0, nullptr, 0, DEVICE_SLOT_LIMIT_DEFAULT}},
    FALSE,
    {},
    FALSE,
};

void BootEntryStateReset() {
  for (BootKindState &Kind : gBootEntries.Kind) {
    Kind = BootKindState{nullptr, nullptr, 0, nullptr, 0, DEVICE_SLOT_LIMIT_DEFAULT};
  }
  gBootEntries.UefiOptionsRefreshed = FALSE;
  gBootEntries.Pass = BindingPassState{};
  gBootEntries.BbsAvailable = FALSE;
}
