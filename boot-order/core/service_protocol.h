// The driver's own protocol: other modules register UCS-2 strings and ask whether one was
// registered. Nothing in the driver reads the strings.
#pragma once

#include "platform/companions.h"

// Owned copies of the registered strings; the array holds exactly Count pointers after
// each successful registration. Lives as long as the driver; never shrinks.
struct BootOrderServiceRegistry {
  CHAR16 **Strings;
  UINTN Count;
};
extern BootOrderServiceRegistry gServiceRegistry;
// Forgets the registry without freeing (a freshly loaded image).
void ServiceRegistryReset();

// Capacity: characters, terminator included, that the stored copy may hold.
EFI_STATUS EFIAPI RegisterString(const CHAR16 *Text, UINTN Capacity);
BOOLEAN EFIAPI IsStringRegistered(const CHAR16 *Text);

// The interface installed by the entry point.
extern BootOrderServiceProtocol gBootOrderService;
