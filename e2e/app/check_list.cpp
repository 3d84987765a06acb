// The registration table built from check_list.inc.
#include "e2e/app/e2e.h"

// The list is expanded twice: first as declarations, so that the table below can name functions
// defined in other files.
#define E2E_CHECK(Function, Name) void Function(E2eContext &Context);
#include "e2e/app/check_list.inc"
#undef E2E_CHECK

#define E2E_CHECK(Function, Name) {u"" Name, Function},
const E2eCheck gE2eChecks[] = {
#include "e2e/app/check_list.inc"
};
#undef E2E_CHECK

const UINTN gE2eCheckCount = sizeof(gE2eChecks) / sizeof(gE2eChecks[0]);
