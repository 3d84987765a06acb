// A small device path walker for the firmware's own matching (LocateDevicePath,
// duplicate paths). Malformed nodes (length below the header size) end the walk.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/device_path.h"

namespace testbed {

inline size_t NodeLength(const EFI_DEVICE_PATH_PROTOCOL *node) {
  return static_cast<size_t>(node->Length[0]) | (static_cast<size_t>(node->Length[1]) << 8);
}

inline bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL *node) { return node->Type == END_DEVICE_PATH_TYPE; }

inline const EFI_DEVICE_PATH_PROTOCOL *NextNode(const EFI_DEVICE_PATH_PROTOCOL *node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(node) +
                                                            NodeLength(node));
}

// Longest path the firmware walks; a longer one is treated as malformed.
inline constexpr size_t kMaxDevicePathBytes = 64 * 1024;

// Bytes of the first instance of `path` before its end node, or -1 when malformed.
inline long InstanceSize(const EFI_DEVICE_PATH_PROTOCOL *path) {
  size_t size = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *n = path; !IsEndNode(n); n = NextNode(n)) {
    size_t len = NodeLength(n);
    if (len < sizeof(EFI_DEVICE_PATH_PROTOCOL) || size + len > kMaxDevicePathBytes) return -1;
    size += len;
  }
  return static_cast<long>(size);
}

// Size of the whole path with its final end node, or 0 when malformed.
inline size_t TotalSize(const EFI_DEVICE_PATH_PROTOCOL *path) {
  size_t size = 0;
  const EFI_DEVICE_PATH_PROTOCOL *n = path;
  for (;;) {
    size_t len = NodeLength(n);
    if (len < sizeof(EFI_DEVICE_PATH_PROTOCOL) || size + len > kMaxDevicePathBytes) return 0;
    size += len;
    if (IsEndNode(n) && n->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) return size;
    n = NextNode(n);
  }
}

// When the first instance of `prefix` is, node for node, the start of `path`: the bytes
// it covers. Otherwise -1.
inline long PrefixMatch(const EFI_DEVICE_PATH_PROTOCOL *prefix, const EFI_DEVICE_PATH_PROTOCOL *path) {
  size_t size = 0;
  const EFI_DEVICE_PATH_PROTOCOL *a = prefix;
  const EFI_DEVICE_PATH_PROTOCOL *b = path;
  while (!IsEndNode(a)) {
    size_t len = NodeLength(a);
    if (len < sizeof(EFI_DEVICE_PATH_PROTOCOL) || size + len > kMaxDevicePathBytes) return -1;
    if (IsEndNode(b) || NodeLength(b) != len || std::memcmp(a, b, len) != 0) return -1;
    size += len;
    a = NextNode(a);
    b = NextNode(b);
  }
  return static_cast<long>(size);
}

}  // namespace testbed
