// HII configuration routing protocol: conversion between configuration strings
// ("GUID=...&NAME=...&PATH=...&OFFSET=...") and binary blocks.
#pragma once

#include "platform/device_path.h"
#include "platform/uefi_types.h"

// Describes the binary interface for turning configuration strings into raw blocks and back, and
// ties it to the GUID under which it is looked up. BlockToConfig and ConfigToBlock are the two
// directions of that conversion, while the extract, export and route entries deal in whole
// strings. Calls go through the slot at a fixed offset, so the order of the members is part of the
// contract.
struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  EFI_STATUS(EFIAPI *ExtractConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Request,
                                    const CHAR16 **Progress, CHAR16 **Results);
  EFI_STATUS(EFIAPI *ExportConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, CHAR16 **Results);
  EFI_STATUS(EFIAPI *RouteConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Configuration,
                                  const CHAR16 **Progress);
  // Config is pool memory owned by the caller; Progress points into ConfigRequest.
  EFI_STATUS(EFIAPI *BlockToConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigRequest,
                                    const UINT8 *Block, UINTN BlockSize, CHAR16 **Config,
                                    const CHAR16 **Progress);
  // BlockSize is a pointer here, unlike in BlockToConfig: it gives the capacity of Block on entry
  // and is overwritten by the call, so set it again before each use.
  EFI_STATUS(EFIAPI *ConfigToBlock)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp,
                                    UINT8 *Block, UINTN *BlockSize, const CHAR16 **Progress);
  EFI_STATUS(EFIAPI *GetAltConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp,
                                   const EFI_GUID *Guid, const CHAR16 *Name,
                                   const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const UINT16 *AltCfgId,
                                   CHAR16 **AltCfgResp);
};
static_assert(sizeof(EFI_HII_CONFIG_ROUTING_PROTOCOL) == 48);
// Three 8-byte pointers come first, hence 24.
static_assert(offsetof(EFI_HII_CONFIG_ROUTING_PROTOCOL, BlockToConfig) == 24);
static_assert(offsetof(EFI_HII_CONFIG_ROUTING_PROTOCOL, ConfigToBlock) == 32);

inline constexpr EFI_GUID gEfiHiiConfigRoutingProtocolGuid =
    EFI_GUID_INIT(0x587E72D7, 0xCC50, 0x4F79, 0x82, 0x09, 0xCA, 0x29, 0x1F, 0xC1, 0xA1, 0x0F);
EFI_BIND_PROTOCOL_GUID(EFI_HII_CONFIG_ROUTING_PROTOCOL, gEfiHiiConfigRoutingProtocolGuid);
