// Instances of a multi-instance path: taking out those that agree with a path, and the test
// for one that equals it.
#pragma once

#include "platform/device_path.h"
#include "platform/uefi_types.h"

// The instances of MultiPath, in order, without those that agree with Path over the shorter
// of the two (end nodes not counted): a prefix of Path, an instance Path is a prefix of, and an
// instance of no nodes all go. Null when none remain, for a null or malformed MultiPath, or
// when memory runs out; a copy of MultiPath for a null Path. The caller frees the result.
EFI_DEVICE_PATH_PROTOCOL *RemoveInstances(const EFI_DEVICE_PATH_PROTOCOL *MultiPath,
                                          const EFI_DEVICE_PATH_PROTOCOL *Path);
// RemoveInstances that tells the two kinds of null apart: EFI_SUCCESS with *Result null when
// no instance remains; EFI_INVALID_PARAMETER (null or malformed MultiPath) or
// EFI_OUT_OF_RESOURCES with *Result null.
EFI_STATUS RemoveInstancesInto(const EFI_DEVICE_PATH_PROTOCOL *MultiPath, const EFI_DEVICE_PATH_PROTOCOL *Path,
                               EFI_DEVICE_PATH_PROTOCOL **Result);

// TRUE when some instance of MultiPath, with an End Entire node, equals the first bytes of
// Path (for a well-formed Path: equals Path).
BOOLEAN HasInstance(const EFI_DEVICE_PATH_PROTOCOL *MultiPath, const EFI_DEVICE_PATH_PROTOCOL *Path);
