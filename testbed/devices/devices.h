// The device models: the builder and its settings, node builders for expected paths, the
// boot option filter companion, and the protocols the models publish.
#pragma once

#include "platform/companions.h"
#include "platform/protocols/block_io.h"
#include "platform/protocols/component_name.h"
#include "platform/protocols/disk_info.h"
#include "platform/protocols/firmware_volume2.h"
#include "platform/protocols/load_file.h"
#include "platform/protocols/pci_io.h"
#include "platform/protocols/pci_root_bridge_io.h"
#include "platform/protocols/simple_file_system.h"
#include "platform/protocols/simple_network.h"
#include "platform/protocols/usb_io.h"
#include "testbed/devices/boot_option_filter.h"
#include "testbed/devices/device_model.h"
#include "testbed/devices/disk_image.h"
#include "testbed/devices/identity.h"
#include "testbed/devices/path_nodes.h"
#include "testbed/devices/settings.h"
