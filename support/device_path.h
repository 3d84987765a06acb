// Device paths: measuring, copying, joining, splitting into instances, the path on a handle,
// and the text form. Every path or string returned here is new pool memory that the caller
// frees, except DevicePathOfHandle, which lends the firmware's own interface.
#pragma once

#include "platform/device_path.h"
#include "support/memory.h"

// ---- Node access. Lengths are read unaligned: a path may lie at any address. ----
inline UINT8 DevicePathType(const EFI_DEVICE_PATH_PROTOCOL *Node) { return Node->Type; }
inline UINT8 DevicePathSubType(const EFI_DEVICE_PATH_PROTOCOL *Node) { return Node->SubType; }
inline UINTN DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) { return ReadUnaligned16(Node->Length); }
inline void SetDevicePathNodeLength(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Length) {
  WriteUnaligned16(Node->Length, (UINT16)Length);
}
inline const EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (const EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)Node + DevicePathNodeLength(Node));
}
inline EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (EFI_DEVICE_PATH_PROTOCOL *)((UINT8 *)Node + DevicePathNodeLength(Node));
}
inline BOOLEAN IsDevicePathEndType(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE;
}
inline BOOLEAN IsDevicePathEnd(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}
inline BOOLEAN IsDevicePathEndInstance(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE;
}
// Writes a 4-byte end-entire node (7F FF 04 00).
inline void SetDevicePathEndNode(EFI_DEVICE_PATH_PROTOCOL *Node) {
  Node->Type = END_DEVICE_PATH_TYPE;
  Node->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength(Node, END_DEVICE_PATH_LENGTH);
}

// The empty path: a lone end-entire node.
inline constexpr EFI_DEVICE_PATH_PROTOCOL gEmptyDevicePath = {
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};

// ---- Operations ----

// TRUE when the nodes up to the end-entire node are each at least 4 bytes long and fit, with
// the 4-byte end-entire node, in Limit bytes. Limit 0 means no limit; a limit below 4 fails.
// A null path fails. Give the buffer's size whenever it is known: only then is the walk
// confined to the buffer.
BOOLEAN DevicePathCheck(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Limit);

// Size in bytes including the end-entire node; 0 for a null or malformed path.
UINTN DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path);

// Copy of the path; null when its size is 0 or memory runs out.
EFI_DEVICE_PATH_PROTOCOL *DevicePathCopy(const EFI_DEVICE_PATH_PROTOCOL *Path);

// First's nodes, then Second's. A null argument stands for the empty path; both null gives a
// new 4-byte empty path. Null when either is malformed or memory runs out.
EFI_DEVICE_PATH_PROTOCOL *DevicePathJoin(const EFI_DEVICE_PATH_PROTOCOL *First,
                                         const EFI_DEVICE_PATH_PROTOCOL *Second);

// Path with Instance added as a further instance. A null Path gives a copy of Instance; a null
// Instance, a malformed argument or a failed allocation gives null.
EFI_DEVICE_PATH_PROTOCOL *DevicePathAddInstance(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                                const EFI_DEVICE_PATH_PROTOCOL *Instance);

// Copy of the instance at *Cursor, ended by an end-entire node; *Size receives its size
// (end node included). *Cursor moves to the next instance, or becomes null after the last.
// A null Cursor or *Cursor sets *Size 0 and returns null; a malformed path returns null and
// leaves *Size alone. The caller's path is never written.
EFI_DEVICE_PATH_PROTOCOL *DevicePathTakeInstance(EFI_DEVICE_PATH_PROTOCOL **Cursor, UINTN *Size);

// The device path interface installed on Handle (borrowed, not a copy), or null.
EFI_DEVICE_PATH_PROTOCOL *DevicePathOfHandle(EFI_HANDLE Handle);

// Text form of the path (full forms, no shortcuts), new UCS-2 string. Null for a null path, a
// malformed path or when memory runs out; an empty path gives an empty string.
CHAR16 *DevicePathText(const EFI_DEVICE_PATH_PROTOCOL *Path);
