// Simple file system protocol, the file protocol (revision 1 and 2 members) and the
// file information record.
#pragma once

#include "platform/uefi_types.h"

// Lays out the tables and records through which a caller reaches files on a volume. OpenVolume on
// the volume protocol hands back the root directory as an EFI_FILE_PROTOCOL; Open on that yields
// further handles of the same type, and each is released with Close. GetInfo and SetInfo pick
// their record by the GUID passed, so the information structures pair with the GUID constants that
// follow them. The size and offset checks matter because firmware and caller agree on positions
// only, not on member names.
#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION 0x00010000ULL
#define EFI_FILE_PROTOCOL_REVISION 0x00010000ULL
#define EFI_FILE_PROTOCOL_REVISION2 0x00020000ULL

// Open modes.
#define EFI_FILE_MODE_READ 0x0000000000000001ULL
#define EFI_FILE_MODE_WRITE 0x0000000000000002ULL
// Valid only together with read and write, so a creating Open passes 0x8000000000000003.
#define EFI_FILE_MODE_CREATE 0x8000000000000000ULL

// File attributes.
#define EFI_FILE_READ_ONLY 0x0000000000000001ULL
#define EFI_FILE_HIDDEN 0x0000000000000002ULL
#define EFI_FILE_SYSTEM 0x0000000000000004ULL
#define EFI_FILE_RESERVED 0x0000000000000008ULL
#define EFI_FILE_DIRECTORY 0x0000000000000010ULL
#define EFI_FILE_ARCHIVE 0x0000000000000020ULL
// The attributes above without the reserved bit: 0x01 + 0x02 + 0x04 + 0x10 + 0x20 = 0x37.
#define EFI_FILE_VALID_ATTR 0x0000000000000037ULL

// With a non-null Event an Ex call may return before the work is done; Status holds the result
// once the event is signaled. The token and its Buffer must therefore outlive the call.
struct EFI_FILE_IO_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  UINTN BufferSize;
  void *Buffer;
};
static_assert(sizeof(EFI_FILE_IO_TOKEN) == 32);

// Members are called by position, so their order must not change. Check that Revision is at least
// EFI_FILE_PROTOCOL_REVISION2 before calling OpenEx or a later member: an older table ends at
// Flush.
struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *Open)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                           UINT64 OpenMode, UINT64 Attributes);
  EFI_STATUS(EFIAPI *Close)(EFI_FILE_PROTOCOL *This);
  // Closes the handle even when the file could not be deleted, which is reported as
  // EFI_WARN_DELETE_FAILURE. EFI_ERROR does not catch that warning.
  EFI_STATUS(EFIAPI *Delete)(EFI_FILE_PROTOCOL *This);
  // BufferSize is in bytes, the capacity going in and the amount read coming out. End of file is
  // success with 0 bytes. On a directory each call returns one EFI_FILE_INFO, and 0 bytes after
  // the last entry.
  EFI_STATUS(EFIAPI *Read)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, void *Buffer);
  EFI_STATUS(EFIAPI *Write)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, void *Buffer);
  EFI_STATUS(EFIAPI *GetPosition)(EFI_FILE_PROTOCOL *This, UINT64 *Position);
  // Position 0xFFFFFFFFFFFFFFFF moves to the end of the file; a directory accepts only 0, which
  // restarts its listing.
  EFI_STATUS(EFIAPI *SetPosition)(EFI_FILE_PROTOCOL *This, UINT64 Position);
  // A short buffer gives EFI_BUFFER_TOO_SMALL and the needed size in BufferSize, so callers can
  // ask for the size first, allocate, and call again.
  EFI_STATUS(EFIAPI *GetInfo)(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType, UINTN *BufferSize,
                              void *Buffer);
  EFI_STATUS(EFIAPI *SetInfo)(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType, UINTN BufferSize,
                              void *Buffer);
  EFI_STATUS(EFIAPI *Flush)(EFI_FILE_PROTOCOL *This);
  // Revision 2.
  EFI_STATUS(EFIAPI *OpenEx)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                             UINT64 OpenMode, UINT64 Attributes, EFI_FILE_IO_TOKEN *Token);
  EFI_STATUS(EFIAPI *ReadEx)(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);
  EFI_STATUS(EFIAPI *WriteEx)(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);
  EFI_STATUS(EFIAPI *FlushEx)(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);
};
static_assert(sizeof(EFI_FILE_PROTOCOL) == 120);
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 8);
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 32);
static_assert(offsetof(EFI_FILE_PROTOCOL, GetInfo) == 64);
static_assert(offsetof(EFI_FILE_PROTOCOL, Flush) == 80);
static_assert(offsetof(EFI_FILE_PROTOCOL, OpenEx) == 88);
static_assert(offsetof(EFI_FILE_PROTOCOL, FlushEx) == 112);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
};
static_assert(sizeof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL) == 16);

inline constexpr EFI_GUID gEfiSimpleFileSystemProtocolGuid =
    EFI_GUID_INIT(0x964E5B22, 0x6459, 0x11D2, 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B);
EFI_BIND_PROTOCOL_GUID(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, gEfiSimpleFileSystemProtocolGuid);

// GetInfo with this type returns an EFI_FILE_INFO whose name runs to the end of the buffer.
struct EFI_FILE_INFO {
  UINT64 Size;  // of the whole record, name included
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  CHAR16 FileName[1];  // NUL-terminated, variable length
};
// The fixed part: a record with an empty name is this plus one CHAR16.
#define SIZE_OF_EFI_FILE_INFO 80u
static_assert(offsetof(EFI_FILE_INFO, FileName) == SIZE_OF_EFI_FILE_INFO);
// 80 fixed bytes and one CHAR16 make 82, rounded up to 88 for 8-byte alignment. Size a record from
// the fixed part instead: the name "a.efi" needs 80 + 6 * 2 = 92 bytes.
static_assert(sizeof(EFI_FILE_INFO) == 88);
static_assert(offsetof(EFI_FILE_INFO, CreateTime) == 24);
static_assert(offsetof(EFI_FILE_INFO, Attribute) == 72);

inline constexpr EFI_GUID gEfiFileInfoGuid =
    EFI_GUID_INIT(0x09576E92, 0x6D3F, 0x11D2, 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B);

// GetInfo/SetInfo with this type on any file of the volume: the volume's description.
struct EFI_FILE_SYSTEM_INFO {
  UINT64 Size;  // of the whole record, label included
  BOOLEAN ReadOnly;
  UINT64 VolumeSize;
  UINT64 FreeSpace;
  UINT32 BlockSize;
  CHAR16 VolumeLabel[1];  // NUL-terminated, variable length
};
// Size takes 8 bytes, ReadOnly 1 plus 7 of padding, VolumeSize 8, FreeSpace 8 and BlockSize 4,
// which makes 36. The structure's sizeof is 40 because of tail padding.
#define SIZE_OF_EFI_FILE_SYSTEM_INFO 36u
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, VolumeLabel) == SIZE_OF_EFI_FILE_SYSTEM_INFO);
static_assert(sizeof(EFI_FILE_SYSTEM_INFO) == 40);
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, VolumeSize) == 16);
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, BlockSize) == 32);

inline constexpr EFI_GUID gEfiFileSystemInfoGuid =
    EFI_GUID_INIT(0x09576E93, 0x6D3F, 0x11D2, 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B);

// The volume label alone: a NUL-terminated UCS-2 string is the whole record.
struct EFI_FILE_SYSTEM_VOLUME_LABEL {
  CHAR16 VolumeLabel[1];
};
static_assert(sizeof(EFI_FILE_SYSTEM_VOLUME_LABEL) == 2);

inline constexpr EFI_GUID gEfiFileSystemVolumeLabelGuid =
    EFI_GUID_INIT(0xDB47D7D3, 0xFE81, 0x11D3, 0x9A, 0x35, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D);
