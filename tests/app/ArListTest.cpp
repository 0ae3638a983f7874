/*
 * Tests the chunked list and the linked list with their iterators by building small lists and
 * checking counters, links and walk order. Values follow append order, so a walk can be compared
 * with a plain count. The iterators start before the first member, so a walk calls next() before
 * it reads one, and -1 marks the end. The later tests relink, cut and swap by hand and then walk
 * again to see that head, tail and count still agree.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ArList.h"

namespace {

// A member with the slot index the list maintains.
struct Item {
  int value = 0;         // payload
  int16_t membIdx = -1;  // slot index, set by the list
};

// Values 0 .. n-1 appended in order.
void fill(ArList<Item>& list, int n) {
  for (int i = 0; i < n; ++i) {
    Item m;
    m.value = i;
    // A failed assertion leaves this helper only; the calling test goes on with a shorter list.
    ASSERT_EQ(0, list.append(m));
  }
}

TEST(ArList, FillsChunksOfFiftyInOrder) {
  ArList<Item> list;
  fill(list, 50);
  EXPECT_EQ(1, list.numChunks);
  EXPECT_EQ(50, list.first->numMembs);
  // Values restart at 0 with each call, but the member goes behind the 50 already there and opens
  // the second chunk at slot 0.
  fill(list, 1);
  EXPECT_EQ(2, list.numChunks);
  EXPECT_EQ(51, list.numMembs);
  EXPECT_EQ(1, list.last->chunkIdx);
  EXPECT_EQ(0, list.last->membs[0].membIdx);
  EXPECT_EQ(49, list.first->membs[49].membIdx);
}

TEST(ArList, WalksEveryMemberOnceAndStaysPastEnd) {
  ArList<Item> list;
  // 120 members make chunks of 50, 50 and 20, so the walk crosses two chunk borders and ends in a
  // partly filled chunk.
  fill(list, 120);
  ArIter<Item> it(list);
  std::vector<int> seen;
  while (it.next() == 0) seen.push_back(it.memb->value);
  ASSERT_EQ(120u, seen.size());
  for (int i = 0; i < 120; ++i) EXPECT_EQ(i, seen[i]);
  EXPECT_TRUE(it.status.isPastEnd());
  EXPECT_EQ(nullptr, it.memb);
  EXPECT_EQ(-1, it.next());
}

TEST(ArList, EmptyWalkEndsAtOnce) {
  ArList<Item> list;
  EXPECT_TRUE(list.isEmpty());
  ArIter<Item> it(list);
  EXPECT_TRUE(it.status.isPreStart());
  EXPECT_EQ(-1, it.next());
  EXPECT_TRUE(it.status.isPastEnd());
  EXPECT_EQ(-1, it.next());
}

TEST(ArList, MembersKeepTheirAddressesAsTheListGrows) {
  ArList<Item> list;
  fill(list, 1);
  Item* firstMemb = &list.first->membs[0];
  // 501 members need eleven chunks; a list that moved its members to grow would leave firstMemb
  // dangling.
  fill(list, 500);
  EXPECT_EQ(firstMemb, &list.first->membs[0]);
  EXPECT_EQ(0, firstMemb->value);
}

TEST(ArIter, FromMembFindsThePositionAndComparesInListOrder) {
  ArList<Item> list;
  fill(list, 75);
  // Slot 49 against slot 0: the slots alone would order these two neighbours the wrong way round.
  Item* lastOfChunk0 = &list.first->membs[49];
  Item* firstOfChunk1 = &list.last->membs[0];
  ArIter<Item> a = ArIter<Item>::fromMemb(lastOfChunk0);
  ArIter<Item> b = ArIter<Item>::fromMemb(firstOfChunk1);
  EXPECT_EQ(list.first, a.chunk);
  EXPECT_EQ(list.last, b.chunk);
  EXPECT_EQ(49, a.idx);
  EXPECT_TRUE(a.status.isInside());
  // Chunk order decides before the slot index.
  EXPECT_EQ(-1, ArIter<Item>::compare(a, b));
  EXPECT_EQ(1, ArIter<Item>::compare(b, a));
  EXPECT_EQ(0, ArIter<Item>::compare(a, ArIter<Item>::fromMemb(lastOfChunk0)));
  // Same chunk as a, so here slots 3 and 49 decide.
  ArIter<Item> c = ArIter<Item>::fromMemb(&list.first->membs[3]);
  EXPECT_EQ(-1, ArIter<Item>::compare(c, a));
}

TEST(LkList, AppendsAtTheTailAndWalksInOrder) {
  LkList<int> list;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(0, list.appendNew());
    list.tail->memb = i;
  }
  EXPECT_EQ(3, list.numMembs);
  LkIter<int> it(list);
  // Still before the first member, so not on the last one either.
  EXPECT_FALSE(it.isLast());
  std::vector<int> seen;
  while (it.next() == 0) {
    seen.push_back(it.item());
    EXPECT_EQ(seen.size() == 3, (bool)it.isLast());
  }
  EXPECT_EQ((std::vector<int>{0, 1, 2}), seen);
  // The failed next() has moved the iterator off the tail.
  EXPECT_FALSE(it.isLast());
  EXPECT_EQ(-1, it.next());
}

TEST(LkList, RemoveAllEmptiesForReuse) {
  LkList<int> list;
  ASSERT_EQ(0, list.appendNew());
  ASSERT_EQ(0, list.appendNew());
  list.removeAll();
  EXPECT_EQ(0, list.numMembs);
  EXPECT_EQ(nullptr, list.head);
  EXPECT_EQ(nullptr, list.tail);
  LkIter<int> empty(list);
  EXPECT_EQ(-1, empty.next());
  ASSERT_EQ(0, list.appendNew());
  EXPECT_EQ(list.head, list.tail);
}

TEST(LkList, SpansNodeBlocksAndFreesThemWhateverTheLinks) {
  LkList<int> list;
  // One node more than two full blocks, so that a third is begun.
  const int n = 2 * LkList<int>::BLOCK_NODES + 1;
  std::vector<LkList<int>::Node*> nodes;
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(0, list.appendNew());
    list.tail->memb = i;
    nodes.push_back(list.tail);
  }
  EXPECT_EQ(n, list.numMembs);
  LkIter<int> it(list);
  int expected = 0;
  while (it.next() == 0) EXPECT_EQ(expected++, it.item());
  EXPECT_EQ(n, expected);
  // Relinked in reverse, across the blocks; the list still frees it all.
  for (int i = n - 1; i > 0; --i) nodes[i]->next = nodes[i - 1];
  // The old head still points to nodes[1], which now points back to it; without this the walk
  // would never end.
  nodes[0]->next = nullptr;
  list.head = nodes[n - 1];
  list.tail = nodes[0];
  LkIter<int> back(list);
  // Counted down before each comparison: n - 1 first, 0 at the old head.
  expected = n;
  while (back.next() == 0) EXPECT_EQ(--expected, back.item());
  EXPECT_EQ(0, expected);
  list.removeAll();
  EXPECT_EQ(0, list.numMembs);
  ASSERT_EQ(0, list.appendNew());
  EXPECT_EQ(0, list.tail->memb);
  EXPECT_EQ(nullptr, list.tail->next);
}

// The members of a list from head to tail; checks that the tail ends it and
// that numMembs counts it.
std::vector<int> contents(const LkList<int>& list) {
  std::vector<int> seen;
  // Stays null for an empty list, whose tail must then be null too.
  const LkList<int>::Node* last = nullptr;
  for (const LkList<int>::Node* n = list.head; n != nullptr; n = n->next) {
    seen.push_back(n->memb);
    last = n;
  }
  EXPECT_EQ(last, list.tail);
  EXPECT_EQ((int)seen.size(), list.numMembs);
  return seen;
}

TEST(LkList, SpansAreCutReorderedAndHandedToAnotherList) {
  LkList<int> made, taken;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(0, made.appendNew());
    made.tail->memb = i;
  }
  LkList<int>::Node* second = made.head->next;
  // The stretch after the second member goes to the other list, reversed.
  LkList<int>::Span cut = made.cutAfter(second);
  EXPECT_EQ(3, cut.numMembs);
  EXPECT_EQ((std::vector<int>{0, 1}), contents(made));
  std::vector<LkList<int>::Node*> reversed;
  // The span ends at its tail node, not at a null link; testing after the visit needs a span that
  // is not empty.
  for (LkList<int>::Node* n = cut.head;; n = n->next) {
    reversed.insert(reversed.begin(), n);
    if (n == cut.tail) break;
  }
  taken.append(LkList<int>::chain(reversed.data(), reversed.size()));
  EXPECT_EQ((std::vector<int>{4, 3, 2}), contents(taken));
  // The first node of a span cut off the other list.
  LkList<int>::Span rest = made.cutAfter(nullptr);
  EXPECT_EQ(0, made.numMembs);
  // A span of one node: rest holds 0 and 1, and only 0 is handed over.
  taken.append(LkList<int>::between(rest.head, rest.head));
  EXPECT_EQ((std::vector<int>{4, 3, 2, 0}), contents(taken));
  // Nothing after the tail; everything from the start.
  EXPECT_TRUE(taken.cutAfter(taken.tail).isEmpty());
  LkList<int>::Span all = taken.cutAfter(nullptr);
  EXPECT_EQ(4, all.numMembs);
  EXPECT_EQ(nullptr, taken.head);
  EXPECT_EQ(nullptr, taken.tail);
  taken.append(LkList<int>::Span());
  EXPECT_EQ(0, taken.numMembs);
  taken.append(all);
  EXPECT_EQ((std::vector<int>{4, 3, 2, 0}), contents(taken));
}

TEST(LkIter, SwapExchangesContentsOnlyAndNeedsInsidePositions) {
  LkList<int> list;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(0, list.appendNew());
    list.tail->memb = 10 * i;
  }
  LkList<int>::Node* nodes[3] = {list.head, list.head->next, list.tail};
  LkIter<int> a(list);
  // nextPos() returns a new position and leaves a where it was, before the start.
  LkIter<int> b = a.nextPos().nextPos().nextPos();  // the last member
  EXPECT_TRUE(a.status.isPreStart());
  EXPECT_EQ(-1, a.swapMembs(b));
  ASSERT_EQ(0, a.next());
  EXPECT_EQ(0, a.swapMembs(b));
  EXPECT_EQ(20, nodes[0]->memb);
  EXPECT_EQ(0, nodes[2]->memb);
  // The nodes keep their places and links; only the values 0 and 20 have changed sides.
  EXPECT_EQ(nodes[1], list.head->next);
  EXPECT_EQ(nodes[2], list.tail);
  EXPECT_EQ(3, list.numMembs);
  EXPECT_EQ(-1, b.next());  // past end
  EXPECT_EQ(-1, a.swapMembs(b));
  // The refused swap left the earlier exchange in place.
  EXPECT_EQ(20, nodes[0]->memb);
}

}  // namespace
