// What the boot-order driver's start-up finds and keeps for the driver's life, read by every
// subsystem: the HII protocols, the DXE services table, the time-stamp frequency, the
// enumeration-finished hook. Start-up (boot-order/core) fills it; the subsystems only read it.
#pragma once

#include "platform/companions.h"
#include "platform/dxe_services.h"
#include "platform/protocols/hii_config_routing.h"
#include "platform/protocols/hii_database.h"
#include "platform/protocols/hii_string.h"

// Called when the UEFI boot option enumeration ends; takes nothing, its result is ignored.
typedef EFI_STATUS (*EnumerationFinishedHook)();

// Everything start-up keeps, zero at load. The image handle and the firmware tables are
// in gServices.
struct BootOrderStartUpState {
  EFI_HII_STRING_PROTOCOL *HiiString;
  EFI_HII_DATABASE_PROTOCOL *HiiDatabase;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *HiiConfigRouting;
  EFI_DXE_SERVICES *DxeServices;
  FeatureQueryProtocol *FeatureQuery;  // null until found
  UINT64 TscFrequency;  // Hz; the published frequency table points here
  EnumerationFinishedHook EnumerationFinished;
  EFI_HII_HANDLE SetupStringPackage;  // null until registered
  StringByIdProtocol *StringById;     // located on first use
};
extern BootOrderStartUpState gStartUp;
void StartUpReset();
