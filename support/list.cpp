/*
 * Links and unlinks entries of circular lists in constant time, without allocating or testing for
 * null; a head needs ListInit before the other calls.
 */
#include "support/list.h"

void ListInit(ListEntry *Head) {
  Head->Forward = Head;
  Head->Backward = Head;
}

void ListAppend(ListEntry *Head, ListEntry *Entry) {
  Entry->Forward = Head;
  Entry->Backward = Head->Backward;
  // The old tail is found through Head->Backward, so this must come before that link is changed.
  Head->Backward->Forward = Entry;
  Head->Backward = Entry;
}

ListEntry *ListRemove(ListEntry *Entry) {
  ListEntry *Next = Entry->Forward;
  Next->Backward = Entry->Backward;
  Entry->Backward->Forward = Next;
  return Next;
}

BOOLEAN ListIsEmpty(const ListEntry *Head) { return Head->Forward == Head ? TRUE : FALSE; }

BOOLEAN ListIsLast(const ListEntry *Head, const ListEntry *Entry) {
  return (Entry != Head && Head->Backward == Entry) ? TRUE : FALSE;
}

ListEntry *ListNext(const ListEntry *Entry) { return Entry->Forward; }

ListEntry *ListPrev(const ListEntry *Entry) { return Entry->Backward; }
