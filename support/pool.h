// Boot-services pool memory. Every buffer is EfiBootServicesData; the receiver of a
// returned buffer owns it and frees it with PoolFree.
#pragma once

#include "platform/uefi_types.h"

void *PoolAlloc(UINTN Size);
void *PoolAllocZero(UINTN Size);
void *PoolAllocCopy(UINTN Size, const void *Source);
// New zeroed buffer of NewSize holding min(OldSize, NewSize) bytes of OldBuffer, which is
// then freed. Null on failure, and OldBuffer is then kept.
void *PoolRealloc(UINTN OldSize, UINTN NewSize, void *OldBuffer);
// EFI_INVALID_PARAMETER when *Pointer already holds a buffer or Size is 0.
EFI_STATUS PoolAllocInto(void **Pointer, UINTN Size);
void PoolFree(void *Buffer);
// How many allocations of this image the pool has refused so far, with those a service it
// called reported (PoolNoteFailure). A step that must tell "ran out of memory" from "found
// nothing" compares the count before and after it.
UINTN PoolFailureCount();
// Counts a service's EFI_OUT_OF_RESOURCES answer as a refused allocation; returns Status.
EFI_STATUS PoolNoteFailure(EFI_STATUS Status);
// Frees what *Pointer holds, if anything, and sets it null; a null Pointer is allowed.
void PoolFreeAndClear(void **Pointer);

template <typename T>
inline void PoolFreeAndClear(T **Pointer) {
  if (!Pointer) return;
  PoolFree((void *)*Pointer);
  *Pointer = nullptr;
}

// Owns one pool buffer and frees it when it goes out of scope, unless released.
template <typename T>
class PoolPtr {
 public:
  PoolPtr() = default;
  explicit PoolPtr(T *Pointer) : Pointer_(Pointer) {}
  PoolPtr(const PoolPtr &) = delete;
  PoolPtr &operator=(const PoolPtr &) = delete;
  PoolPtr(PoolPtr &&Other) : Pointer_(Other.Release()) {}
  PoolPtr &operator=(PoolPtr &&Other) {
    Reset(Other.Release());
    return *this;
  }
  ~PoolPtr() { Reset(); }

  T *Get() const { return Pointer_; }
  T *operator->() const { return Pointer_; }
  explicit operator bool() const { return Pointer_ != nullptr; }
  // For out-parameters: the owner must be empty.
  T **Out() { return &Pointer_; }
  T *Release() {
    T *Pointer = Pointer_;
    Pointer_ = nullptr;
    return Pointer;
  }
  void Reset(T *Pointer = nullptr) {
    if (Pointer_) PoolFree((void *)Pointer_);
    Pointer_ = Pointer;
  }

 private:
  T *Pointer_ = nullptr;
};
