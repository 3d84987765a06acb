// Short-form hard-disk paths (a Hard Drive node, then the loader's file path) expanded to the
// full path of the partition, with the "HDDP" cache of partitions found before.
//
// "HDDP" has runtime access, so the operating system can store anything in it: every reader
// here checks the whole variable before it looks at a single instance.
#pragma once

#include "platform/device_path.h"
#include "platform/uefi_types.h"

// "HDDP" under gHddpVariableGuid: one multi-instance path, the partition found last first.
inline constexpr const CHAR16 *gHddpVariableName = u"HDDP";
#define HDDP_MAX_INSTANCES 12

// TRUE when the first Hard Drive node of Candidate (walked to End Entire) and the first node
// of ShortPath, both whole Hard Drive nodes, have the same MBRType and SignatureType and the
// same signature: the 32-bit MBR disk signature (type 1) or the 16-byte partition GUID
// (type 2). Any other SignatureType never matches.
BOOLEAN PartitionSignatureMatches(const EFI_DEVICE_PATH_PROTOCOL *Candidate, const EFI_DEVICE_PATH_PROTOCOL *ShortPath);

// *Path begins with a Hard Drive node. It is released and replaced by the expanded path (the
// partition's full path, then the nodes of *Path after its first) or by null when no
// partition matches. A usable cached partition (its controllers connect) wins; otherwise
// every controller is connected and the block devices are scanned, and the partition found
// becomes the cache's first instance (at most HDDP_MAX_INSTANCES are kept). A cache that is
// not a well-formed path within its size is deleted. A hit in the cache writes nothing.
void ExpandShortFormPath(EFI_DEVICE_PATH_PROTOCOL **Path);

// As ExpandShortFormPath from the cache alone: no connecting, no scan, no write. A malformed
// cache counts as none (ExpandShortFormPath deletes it).
void ExpandFromCache(EFI_DEVICE_PATH_PROTOCOL **Path);

// Null for a null path or one that does not begin with a Hard Drive node; otherwise the
// expansion of a copy (null when nothing matched). The caller frees the result.
EFI_DEVICE_PATH_PROTOCOL *ExpandIfShortForm(const EFI_DEVICE_PATH_PROTOCOL *Path);

// Overwrites the first Hard Drive node with a 4-byte End Entire node, so the path ends at the
// disk. A path without one is left as it is.
void TruncateAtPartition(EFI_DEVICE_PATH_PROTOCOL *Path);
