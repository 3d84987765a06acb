// The host firmware on which the drivers run in tests and in the boot simulator.
// Start from Firmware (one boot) or Machine (boots that share persistent state).
#pragma once

#include "testbed/call_log.h"
#include "testbed/configuration_table.h"
#include "testbed/events.h"
#include "testbed/firmware.h"
#include "testbed/firmware_tables.h"
#include "testbed/hardware_model.h"
#include "testbed/image_loader.h"
#include "testbed/machine.h"
#include "testbed/pool.h"
#include "testbed/protocol_database.h"
#include "testbed/variable_store.h"
