/*
 * Converts between configuration strings and binary blocks for the protocol's two modelled calls.
 * Both keep a copy of the caller's string, parse that copy and turn positions in it into Progress
 * pointers within the caller's own string. BlockToConfig then builds a new pool string from the
 * block, while ConfigToBlock measures the elements before it writes to the block. The other calls
 * answer EFI_UNSUPPORTED straight from the entry functions.
 */
#include "testbed/hii_config_routing.h"

#include <algorithm>
#include <cstring>

#include "testbed/config_string.h"
#include "testbed/firmware.h"

namespace testbed {

namespace {

using Binding = HiiConfigRouting::Binding;

// The unsupported calls have no member function to forward to, so they report through the live
// Firmware and ignore their arguments.
EFI_STATUS EFIAPI ExtractConfigEntry(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *, const CHAR16 **,
                                     CHAR16 **) {
  return Firmware::Live().Result("HiiConfigRouting.ExtractConfig", EFI_UNSUPPORTED);
}
EFI_STATUS EFIAPI ExportConfigEntry(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, CHAR16 **) {
  return Firmware::Live().Result("HiiConfigRouting.ExportConfig", EFI_UNSUPPORTED);
}
EFI_STATUS EFIAPI RouteConfigEntry(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *, const CHAR16 **) {
  return Firmware::Live().Result("HiiConfigRouting.RouteConfig", EFI_UNSUPPORTED);
}
EFI_STATUS EFIAPI BlockToConfigEntry(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigRequest,
                                     const UINT8 *Block, UINTN BlockSize, CHAR16 **Config, const CHAR16 **Progress) {
  return Binding::Call(This, "HiiConfigRouting.BlockToConfig", &HiiConfigRouting::BlockToConfig, ConfigRequest, Block,
                       BlockSize, Config, Progress);
}
EFI_STATUS EFIAPI ConfigToBlockEntry(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp,
                                     UINT8 *Block, UINTN *BlockSize, const CHAR16 **Progress) {
  return Binding::Call(This, "HiiConfigRouting.ConfigToBlock", &HiiConfigRouting::ConfigToBlock, ConfigResp, Block,
                       BlockSize, Progress);
}
EFI_STATUS EFIAPI GetAltConfigEntry(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *, const EFI_GUID *,
                                    const CHAR16 *, const EFI_DEVICE_PATH_PROTOCOL *, const UINT16 *, CHAR16 **) {
  return Firmware::Live().Result("HiiConfigRouting.GetAltConfig", EFI_UNSUPPORTED);
}

}  // namespace

// The interface must be filled in before Install publishes it to callers.
HiiConfigRouting::HiiConfigRouting(Firmware &fw) : fw_(fw) {
  EFI_HII_CONFIG_ROUTING_PROTOCOL &p = *binding_.Interface();
  p.ExtractConfig = ExtractConfigEntry;
  p.ExportConfig = ExportConfigEntry;
  p.RouteConfig = RouteConfigEntry;
  p.BlockToConfig = BlockToConfigEntry;
  p.ConfigToBlock = ConfigToBlockEntry;
  p.GetAltConfig = GetAltConfigEntry;
}

EFI_STATUS HiiConfigRouting::Install() { return binding_.Install(fw_, &handle_); }

EFI_STATUS HiiConfigRouting::BlockToConfig(const CHAR16 *request, const UINT8 *block, UINTN block_size, CHAR16 **config,
                                           const CHAR16 **progress) {
  static const char kService[] = "HiiConfigRouting.BlockToConfig";
  if (!request || !block || !config || !progress) return fw_.Result(kService, EFI_INVALID_PARAMETER);
  *progress = request;
  *config = nullptr;
  // Stored before parsing, so LastRequest also shows a malformed request; a call with a null
  // argument leaves it unchanged.
  last_request_ = request;
  config::Parsed parsed = config::Parse(last_request_, true, false);
  // A request without elements is refused here, whereas ConfigToBlock accepts a response without
  // them and writes nothing.
  if (!parsed.ok || parsed.elements.empty()) {
    *progress = request + parsed.error_at;
    return fw_.Result(kService, EFI_INVALID_PARAMETER, "malformed request");
  }
  std::u16string out = last_request_.substr(0, parsed.header_end);
  for (const config::BlockElement &element : parsed.elements) {
    // An element at offset 6 of width 2 needs a block of at least 8 bytes. On this failure
    // Progress still points at the start of the request and Config is null.
    if (element.offset + element.width > block_size) {
      return fw_.Result(kService, EFI_DEVICE_ERROR, "element past the block");
    }
    out += config::ResponseElement(element, block);
  }
  void *buffer = nullptr;
  // One CHAR16 more for the terminator, which c_str supplies to the copy: 10 characters take 22
  // bytes.
  const size_t bytes = (out.size() + 1) * sizeof(CHAR16);
  // No pointer to the buffer is kept here, so a returned string is the caller's to free.
  if (EFI_ERROR(fw_.Memory().AllocatePool(EfiBootServicesData, bytes, &buffer))) {
    return fw_.Result(kService, EFI_OUT_OF_RESOURCES);
  }
  std::memcpy(buffer, out.c_str(), bytes);
  *config = static_cast<CHAR16 *>(buffer);
  *progress = request + last_request_.size();
  return EFI_SUCCESS;
}

EFI_STATUS HiiConfigRouting::ConfigToBlock(const CHAR16 *response, UINT8 *block, UINTN *block_size,
                                           const CHAR16 **progress) {
  static const char kService[] = "HiiConfigRouting.ConfigToBlock";
  if (!response || !block || !block_size || !progress) return fw_.Result(kService, EFI_INVALID_PARAMETER);
  *progress = response;
  last_response_ = response;
  config::Parsed parsed = config::Parse(last_response_, true, true);
  if (!parsed.ok) {
    *progress = response + parsed.error_at;
    return fw_.Result(kService, EFI_INVALID_PARAMETER, "malformed response");
  }
  // The furthest end of the elements, whatever their order: offset 0 width 4 and offset 8 width 2
  // need 10 bytes. It is found before the first write, so a block that is too small is not partly
  // filled.
  uint64_t needed = 0;
  for (const config::BlockElement &element : parsed.elements) needed = std::max(needed, element.offset + element.width);
  if (needed > *block_size) {
    *block_size = UINTN(needed);
    return fw_.Result(kService, EFI_BUFFER_TOO_SMALL);
  }
  for (const config::BlockElement &element : parsed.elements) {
    // The size check counted width bytes, so this copy relies on the parser giving a value no
    // longer than the element's width.
    std::memcpy(block + element.offset, element.value.data(), element.value.size());
  }
  *progress = response + last_response_.size();
  return EFI_SUCCESS;
}

}  // namespace testbed
