// The boot-order driver's load option code, built into the application so that the boot option
// checks run it inside real firmware, on the firmware's own variable store.
#include "boot-order/options/load_option.cpp"
