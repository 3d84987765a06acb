// The doubly linked list link shared with the companion modules: a node starts with
// this link, and a list head is a bare link of the same shape (empty: both point to
// itself). The support library's list routines operate on it.
#pragma once

#include "platform/uefi_types.h"

struct ListEntry {
  ListEntry *Forward;
  ListEntry *Backward;
};
static_assert(sizeof(ListEntry) == 16);
static_assert(offsetof(ListEntry, Backward) == 8);
