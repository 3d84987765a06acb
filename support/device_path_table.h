// The handles of a protocol with their device paths, taken from one LocateHandleBuffer for a
// stretch of work in which no handle of it comes or goes (one enumeration of boot candidates):
// while the table runs, LocateDevicePath of that protocol (support/protocols.h) is answered
// from it, without a walk of the whole handle database per call.
#pragma once

#include "platform/device_path.h"
#include "platform/uefi_types.h"

// Tables for this many protocols can run at once.
#define DEVICE_PATH_TABLE_PROTOCOLS 4

// Builds the table of Protocol's handles. FALSE when it cannot be built (no memory, the
// handles cannot be listed, no slot left): lookups then go to the firmware as always.
BOOLEAN DevicePathTableBegin(const EFI_GUID &Protocol);
// Frees every running table.
void DevicePathTableEnd();

// The answer of LocateDevicePath for Protocol from a running table: TRUE when a table runs for
// it, with *Status EFI_SUCCESS, *Handle the handle whose path (without its End node) is the
// longest run of whole nodes that begins *Path (the first such handle on a tie) and *Path moved
// past that run; or *Status EFI_NOT_FOUND and nothing moved. FALSE when no table runs for it.
BOOLEAN DevicePathTableLocate(const EFI_GUID &Protocol, EFI_DEVICE_PATH_PROTOCOL **Path, EFI_HANDLE *Handle,
                              EFI_STATUS *Status);

// Runs tables for the scope's life; the protocols whose table cannot be built are looked up
// as always.
class DevicePathTableScope {
 public:
  DevicePathTableScope(const EFI_GUID &First, const EFI_GUID &Second) {
    DevicePathTableBegin(First);
    DevicePathTableBegin(Second);
  }
  DevicePathTableScope(const DevicePathTableScope &) = delete;
  DevicePathTableScope &operator=(const DevicePathTableScope &) = delete;
  ~DevicePathTableScope() { DevicePathTableEnd(); }
};
