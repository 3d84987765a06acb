// Doubly linked lists over the platform's link type. A head is a link of the same shape;
// an empty list is a head that points at itself both ways.
#pragma once

#include "platform/list_entry.h"
#include "platform/uefi_types.h"

void ListInit(ListEntry *Head);
// Inserts Entry before Head, that is at the end of the list.
void ListAppend(ListEntry *Head, ListEntry *Entry);
// Unlinks Entry from its list and returns its forward link.
ListEntry *ListRemove(ListEntry *Entry);
BOOLEAN ListIsEmpty(const ListEntry *Head);
// TRUE when Entry is not the head and is the list's last entry.
BOOLEAN ListIsLast(const ListEntry *Head, const ListEntry *Entry);
ListEntry *ListNext(const ListEntry *Entry);
ListEntry *ListPrev(const ListEntry *Entry);
