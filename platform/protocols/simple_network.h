// Simple network protocol: published by a network interface driver on the handle of the
// interface (the one whose path ends in a MAC node). The drivers never send a frame, so the
// member functions stay untyped; the mode record says which interface it is.
#pragma once

#include "platform/uefi_types.h"

// A hardware address, padded to 32 bytes whatever the interface's address size.
struct EFI_MAC_ADDRESS {
  UINT8 Addr[32];
};
static_assert(sizeof(EFI_MAC_ADDRESS) == 32);

#define MAX_MCAST_FILTER_CNT 16

// Values of EFI_SIMPLE_NETWORK_MODE.State.
#define EfiSimpleNetworkStopped 0u
#define EfiSimpleNetworkStarted 1u
#define EfiSimpleNetworkInitialized 2u

struct EFI_SIMPLE_NETWORK_MODE {
  UINT32 State;
  UINT32 HwAddressSize;
  UINT32 MediaHeaderSize;
  UINT32 MaxPacketSize;
  UINT32 NvRamSize;
  UINT32 NvRamAccessSize;
  UINT32 ReceiveFilterMask;
  UINT32 ReceiveFilterSetting;
  UINT32 MaxMCastFilterCount;
  UINT32 MCastFilterCount;
  EFI_MAC_ADDRESS MCastFilter[MAX_MCAST_FILTER_CNT];
  EFI_MAC_ADDRESS CurrentAddress;
  EFI_MAC_ADDRESS BroadcastAddress;
  EFI_MAC_ADDRESS PermanentAddress;
  UINT8 IfType;  // as in the MAC device path node: 1 = Ethernet
  BOOLEAN MacAddressChangeable;
  BOOLEAN MultipleTxSupported;
  BOOLEAN MediaPresentSupported;
  BOOLEAN MediaPresent;
};
static_assert(sizeof(EFI_SIMPLE_NETWORK_MODE) == 656);
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, MCastFilter) == 40);
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, CurrentAddress) == 552);
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, PermanentAddress) == 616);
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, IfType) == 648);
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, MediaPresent) == 652);

#define EFI_SIMPLE_NETWORK_PROTOCOL_REVISION 0x00010000ULL

struct EFI_SIMPLE_NETWORK_PROTOCOL {
  UINT64 Revision;
  void *Start;
  void *Stop;
  void *Initialize;
  void *Reset;
  void *Shutdown;
  void *ReceiveFilters;
  void *StationAddress;
  void *Statistics;
  void *MCastIpToMac;
  void *NvData;
  void *GetStatus;
  void *Transmit;
  void *Receive;
  EFI_EVENT WaitForPacket;
  EFI_SIMPLE_NETWORK_MODE *Mode;
};
static_assert(sizeof(EFI_SIMPLE_NETWORK_PROTOCOL) == 128);
static_assert(offsetof(EFI_SIMPLE_NETWORK_PROTOCOL, Receive) == 104);
static_assert(offsetof(EFI_SIMPLE_NETWORK_PROTOCOL, WaitForPacket) == 112);
static_assert(offsetof(EFI_SIMPLE_NETWORK_PROTOCOL, Mode) == 120);

inline constexpr EFI_GUID gEfiSimpleNetworkProtocolGuid =
    EFI_GUID_INIT(0xA19832B9, 0xAC25, 0x11D3, 0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D);
EFI_BIND_PROTOCOL_GUID(EFI_SIMPLE_NETWORK_PROTOCOL, gEfiSimpleNetworkProtocolGuid);
