// The HII configuration routing protocol's conversions between configuration strings and
// binary blocks (BlockToConfig, ConfigToBlock), in the format of testbed/config_string.h.
// Routing to drivers' configuration access (ExtractConfig, ExportConfig, RouteConfig) and
// alternative configurations are not modelled (EFI_UNSUPPORTED).
//
// BlockToConfig: the request's header and elements are copied, each element followed by its
// VALUE from the block. ConfigToBlock: each element's VALUE goes into the block; an element
// past *BlockSize gives EFI_BUFFER_TOO_SMALL with the size needed in *BlockSize and leaves the
// block as it was. Malformed strings give EFI_INVALID_PARAMETER with Progress at the fault.
#pragma once

#include <string>

#include "platform/protocols/hii_config_routing.h"
#include "testbed/protocol_binding.h"

namespace testbed {

class HiiConfigRouting {
 public:
  using Binding = ProtocolBinding<EFI_HII_CONFIG_ROUTING_PROTOCOL, HiiConfigRouting>;

  explicit HiiConfigRouting(Firmware &fw);
  HiiConfigRouting(const HiiConfigRouting &) = delete;
  HiiConfigRouting &operator=(const HiiConfigRouting &) = delete;

  EFI_STATUS Install();
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Protocol() { return binding_.Interface(); }

  // What the last calls were given.
  const std::u16string &LastRequest() const { return last_request_; }
  const std::u16string &LastResponse() const { return last_response_; }

  EFI_STATUS BlockToConfig(const CHAR16 *request, const UINT8 *block, UINTN block_size, CHAR16 **config,
                           const CHAR16 **progress);
  EFI_STATUS ConfigToBlock(const CHAR16 *response, UINT8 *block, UINTN *block_size, const CHAR16 **progress);

 private:
  Firmware &fw_;
  Binding binding_{*this};
  EFI_HANDLE handle_ = nullptr;
  std::u16string last_request_;
  std::u16string last_response_;
};

}  // namespace testbed
