// Which driver function made a firmware call: the return addresses on the stack that lie in a
// loaded driver image, named from that image's own symbol table (its hidden functions too).
#pragma once

#include <string>
#include <vector>

namespace testbed {
class Firmware;
}

namespace bootsim {

struct CallChain {
  std::string image;               // the driver image of the innermost frame; empty: none
  std::vector<std::string> names;  // innermost first, the frames of that image only
};

// The chain of the driver code that called the service now running.
CallChain DriverCallChain(testbed::Firmware &fw);

// "BootOrderDxe: WriteLoadOption < AddLoadOption < RefreshUefiBootOptions"; "" without a chain.
std::string ChainText(const CallChain &chain, size_t limit = 6);

// The function of an image file that holds `offset` (from the image's load base); "" when no
// symbol covers it. Exposed for the tests.
std::string FunctionAt(const std::string &image_path, unsigned long offset);

}  // namespace bootsim
