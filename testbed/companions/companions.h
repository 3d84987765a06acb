// The maker's companion modules as configurable models that record what they are given.
// Install each into a boot before the drivers start (platform set-up) or at any later
// moment; a model must outlive the boots it is installed in.
#pragma once

#include "testbed/companions/boot_device_database.h"
#include "testbed/companions/markers.h"
#include "testbed/companions/queries.h"
#include "testbed/companions/setup_boot_form.h"
#include "testbed/companions/setup_question_registry.h"
#include "testbed/companions/string_registry_by_id.h"
