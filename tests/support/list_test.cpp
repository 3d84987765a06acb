/*
 * Exercises a circular doubly linked list whose links are embedded in the nodes and whose head is
 * a bare entry without a value. A test initialises a head, appends stack nodes and reads the
 * values back in both directions, so that a link broken one way shows even if the other is whole.
 */
#include "support/list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Node {
  // Must stay the first member, since the walks cast a link's address straight to its node.
  ListEntry Link;
  int Value;
};

std::vector<int> Forward(const ListEntry *Head) {
  std::vector<int> Values;
  for (const ListEntry *E = ListNext(Head); E != Head; E = ListNext(E)) Values.push_back(((const Node *)E)->Value);
  return Values;
}

std::vector<int> Backward(const ListEntry *Head) {
  std::vector<int> Values;
  for (const ListEntry *E = ListPrev(Head); E != Head; E = ListPrev(E)) Values.push_back(((const Node *)E)->Value);
  return Values;
}

TEST(List, EmptyHeadPointsAtItself) {
  // Null links at the start show that ListInit itself closes the ring.
  ListEntry Head = {nullptr, nullptr};
  ListInit(&Head);
  EXPECT_EQ(Head.Forward, &Head);
  EXPECT_EQ(Head.Backward, &Head);
  EXPECT_TRUE(ListIsEmpty(&Head));
  // The head is never its own last entry, not even in an empty list.
  EXPECT_FALSE(ListIsLast(&Head, &Head));
}

TEST(List, AppendKeepsOrderBothWays) {
  ListEntry Head;
  ListInit(&Head);
  Node Nodes[3] = {{{}, 1}, {{}, 2}, {{}, 3}};
  for (Node &N : Nodes) ListAppend(&Head, &N.Link);
  EXPECT_FALSE(ListIsEmpty(&Head));
  EXPECT_EQ(Forward(&Head), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Backward(&Head), (std::vector<int>{3, 2, 1}));
  EXPECT_TRUE(ListIsLast(&Head, &Nodes[2].Link));
  EXPECT_FALSE(ListIsLast(&Head, &Nodes[1].Link));
  EXPECT_FALSE(ListIsLast(&Head, &Head));
}

TEST(List, RemoveUnlinksAndReturnsForwardLink) {
  ListEntry Head;
  ListInit(&Head);
  Node Nodes[3] = {{{}, 1}, {{}, 2}, {{}, 3}};
  for (Node &N : Nodes) ListAppend(&Head, &N.Link);

  // The returned link lets a caller go on walking after a removal.
  EXPECT_EQ(ListRemove(&Nodes[1].Link), &Nodes[2].Link);
  EXPECT_EQ(Forward(&Head), (std::vector<int>{1, 3}));
  EXPECT_EQ(Backward(&Head), (std::vector<int>{3, 1}));

  EXPECT_EQ(ListRemove(&Nodes[2].Link), &Head);  // the last entry's forward link is the head
  EXPECT_TRUE(ListIsLast(&Head, &Nodes[0].Link));
  EXPECT_EQ(ListRemove(&Nodes[0].Link), &Head);
  EXPECT_TRUE(ListIsEmpty(&Head));
  EXPECT_EQ(Head.Backward, &Head);
}

}  // namespace
