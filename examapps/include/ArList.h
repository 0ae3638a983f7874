// Lists of the example programs.
//
// ArList<T>: members by value in linked chunks of 50 slots. Members never move
// once appended, so a member's address identifies it for the list's whole
// life, and its position can be found again from the address alone.
// Invariants: every chunk but the last is full; chunk k has chunkIdx k; used
// slot i of a chunk has membIdx i; numMembs is the sum of the chunk counts.
//
// LkList<T>: a singly linked list with one member per node, appended at the
// tail; members are exchanged by content. Nodes come from blocks the list
// owns, so they stay valid until removeAll however the links are changed.
// Stretches of linked nodes (spans) can be cut off the tail, put in a new
// order and linked on again, by the list's operations only.
//
// Requirements on T: default-constructible and copied bit for bit; ArList
// also needs a signed 16-bit field membIdx.
#ifndef EXAMAPPS_ARLIST_H
#define EXAMAPPS_ARLIST_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "Tarvo.h"

// Three-valued position state shared by the list iterators.
struct IterStatus {
  static constexpr short PRE_START = -1;  // before the first member
  static constexpr short INSIDE = 0;      // a member is current
  static constexpr short PAST_END = 1;    // after the last member

  short value = PRE_START;  // one of the three states

  short isPreStart() const { return value == PRE_START; }
  short isInside() const { return value == INSIDE; }
  short isPastEnd() const { return value == PAST_END; }
};

template <class T>
struct ArIter;

// Chunked array list with stable member addresses.
template <class T>
class ArList {
 public:
  static constexpr int CHUNK_SIZE = 50;  // slots per chunk

  // One heap block: header and all slots.
  struct Chunk {
    int32_t chunkIdx = -1;  // ordinal in the list; -1 until linked
    int16_t numMembs = 0;   // slots in use
    Chunk* next = nullptr;  // following chunk; NULL for the last
    T membs[CHUNK_SIZE];    // the members by value
  };

  int32_t numMembs = 0;    // number of members
  int32_t numChunks = 0;   // number of chunks
  Chunk* first = nullptr;  // first chunk; NULL when there is none
  Chunk* last = nullptr;   // last chunk; NULL when there is none

  ArList() = default;
  ArList(const ArList&) = delete;
  ArList& operator=(const ArList&) = delete;
  ~ArList() { freeChunks(); }

  // Appends a copy of m; -1 when a needed chunk cannot be allocated.
  int append(const T& m) {
    T copy = m;  // m may live inside this list
    if (last == nullptr || last->numMembs == CHUNK_SIZE) {
      if (addChunk() != 0) return -1;
    }
    int16_t i = last->numMembs;
    last->membs[i] = copy;
    last->membs[i].membIdx = i;
    last->numMembs = (int16_t)(i + 1);
    ++numMembs;
    return 0;
  }

  // Appending whole chunks, so that several threads can make and fill
  // chunks at once: newChunk makes one with only its header set (nothing
  // of the slots is touched, so each thread first touches its own), the
  // caller fills slots 0..k-1 with their membIdx and sets numMembs to k,
  // then appendChunks links them in order. NULL when out of memory; a chunk
  // never appended is given back with deleteChunk.
  static Chunk* newChunk() {
    static_assert(std::is_trivially_copyable<T>::value,
                  "the slots are written bit for bit");
    Chunk* c = static_cast<Chunk*>(::operator new(sizeof(Chunk), std::nothrow));
    if (c != nullptr) {
      c->chunkIdx = -1;
      c->numMembs = 0;
      c->next = nullptr;
    }
    return c;
  }
  static void deleteChunk(Chunk* c) { ::operator delete(c); }

  // Room left in the last chunk.
  int32_t roomInLast() const {
    return last == nullptr ? 0 : CHUNK_SIZE - last->numMembs;
  }

  // Links count filled chunks at the end: the last chunk must be full (or
  // the list empty) and every given chunk but the last full.
  void appendChunks(Chunk* const* chunks, int32_t count) {
    TARVO_ASSERT(count == 0 || roomInLast() == 0);
    for (int32_t k = 0; k < count; ++k) {
      Chunk* c = chunks[k];
      if (last == nullptr)
        first = c;
      else
        last->next = c;
      last = c;
      c->next = nullptr;
      c->chunkIdx = numChunks++;
      numMembs += c->numMembs;
    }
  }

  short isEmpty() const { return numMembs == 0; }

  // The member appended last; the list must not be empty.
  T* lastMemb() { return &last->membs[last->numMembs - 1]; }

 private:
  // Links a new empty chunk at the end; -1 when it cannot be allocated.
  int addChunk() {
    Chunk* c = newChunk();  // append writes each slot before it is used
    if (c == nullptr) return -1;
    if (last == nullptr)
      first = c;
    else
      last->next = c;
    last = c;
    ++numChunks;
    c->chunkIdx = numChunks - 1;
    return 0;
  }

  // Frees every chunk along the links; member destructors are not needed.
  void freeChunks() {
    Chunk* c = first;
    while (c != nullptr) {
      Chunk* next = c->next;
      deleteChunk(c);
      c = next;
    }
    first = last = nullptr;
    numChunks = 0;
    numMembs = 0;
  }
};

// A position in an ArList.
template <class T>
struct ArIter {
  typedef typename ArList<T>::Chunk Chunk;

  ArList<T>* list = nullptr;  // the list walked; NULL when made from a member
  IterStatus status;          // pre-start, inside or past end
  Chunk* chunk = nullptr;     // current chunk
  int32_t idx = -1;           // slot index in the chunk
  T* memb = nullptr;          // current member; NULL unless inside

  ArIter() = default;
  explicit ArIter(ArList<T>& l) : list(&l) {}

  // Steps to the following member: 0 when one is current, -1 at the end.
  int next() {
    if (status.isPastEnd()) return -1;
    if (status.isPreStart()) {
      idx = -1;
      chunk = list->first;
      status.value = IterStatus::INSIDE;
    }
    ++idx;
    for (;;) {
      if (chunk == nullptr) {
        status.value = IterStatus::PAST_END;
        memb = nullptr;
        return -1;
      }
      if (idx < chunk->numMembs) {
        memb = &chunk->membs[idx];
        return 0;
      }
      chunk = chunk->next;
      idx = 0;
    }
  }

  // The inside position of a member stored in some ArList, found from its
  // address alone: membIdx steps back to the slot array, which sits at a
  // fixed offset in its chunk.
  static ArIter fromMemb(T* m) {
    ArIter it;
    it.idx = m->membIdx;
    char* slots = reinterpret_cast<char*>(m - m->membIdx);
    it.chunk = reinterpret_cast<Chunk*>(slots - offsetof(Chunk, membs));
    it.memb = m;
    it.status.value = IterStatus::INSIDE;
    return it;
  }

  // List order of two inside positions: -1 when a comes first, 0 for the
  // same member, 1 when a comes later.
  static short compare(const ArIter& a, const ArIter& b) {
    TARVO_ASSERT_TEXT(a.status.isInside() && b.status.isInside(),
                      "status.isInside()");
    if (a.chunk->chunkIdx != b.chunk->chunkIdx)
      return a.chunk->chunkIdx < b.chunk->chunkIdx ? -1 : 1;
    if (a.idx != b.idx) return a.idx < b.idx ? -1 : 1;
    return 0;
  }
};

template <class T>
struct LkIter;

// Singly linked list, one member per node, appended at the tail. Nodes are
// carved from blocks of BLOCK_NODES, one allocation each, so that a long list
// costs one heap block per few thousand members and is freed block by block.
// A span taken from one list may be appended to another one; its nodes stay
// in the blocks of the list that made them, which must outlive both.
template <class T>
class LkList {
  static_assert(std::is_trivially_destructible<T>::value,
                "blocks are freed without destroying their members");

 public:
  static constexpr int32_t BLOCK_NODES = 4096;  // nodes per block

  // The member, then the link.
  struct Node {
    T memb;                // the member
    Node* next = nullptr;  // following node; NULL for the last
  };

  // A stretch of nodes linked from head to tail, outside any list or in one;
  // the tail's link is not part of it.
  struct Span {
    Node* head = nullptr;  // first node; NULL when empty
    Node* tail = nullptr;  // last node; NULL when empty
    int32_t numMembs = 0;  // nodes from head to tail

    bool isEmpty() const { return head == nullptr; }
  };

  int32_t numMembs = 0;  // number of members linked from head
  Node* head = nullptr;  // first node; NULL when empty
  Node* tail = nullptr;  // last node; NULL when empty

  LkList() = default;
  LkList(const LkList&) = delete;
  LkList& operator=(const LkList&) = delete;
  ~LkList() { removeAll(); }

  // Adds a default-constructed member at the tail, for the caller to fill;
  // -1 when the node cannot be allocated.
  int appendNew() {
    if (blocks == nullptr || numUsedInBlock == BLOCK_NODES) {
      if (addBlock() != 0) return -1;
    }
    Node* n = new (blocks->slot(numUsedInBlock)) Node();
    ++numUsedInBlock;
    if (tail == nullptr)
      head = n;
    else
      tail->next = n;
    tail = n;
    ++numMembs;
    return 0;
  }

  // Cuts the nodes after `before` off the list and returns them; all of them
  // when before is NULL. before must be linked in the list.
  Span cutAfter(Node* before) {
    Span s;
    s.head = before != nullptr ? before->next : head;
    if (s.head == nullptr) return s;
    s.tail = tail;
    if (before == nullptr)
      s.numMembs = numMembs;  // the whole list, counted already
    else
      for (Node* n = s.head; n != nullptr; n = n->next) ++s.numMembs;
    if (before != nullptr)
      before->next = nullptr;
    else
      head = nullptr;
    tail = before;
    numMembs -= s.numMembs;
    return s;
  }

  // Links the nodes of s at the tail, in their order; s's tail ends the list.
  void append(const Span& s) {
    if (s.isEmpty()) return;
    if (tail == nullptr)
      head = s.head;
    else
      tail->next = s.head;
    tail = s.tail;
    tail->next = nullptr;
    numMembs += s.numMembs;
  }

  // Links nodes[0..n) into one span in that order; they must be outside
  // every list (cut off).
  static Span chain(Node* const* nodes, size_t n) {
    Span s;
    if (n == 0) return s;
    for (size_t i = 1; i < n; i++) nodes[i - 1]->next = nodes[i];
    s.head = nodes[0];
    s.tail = nodes[n - 1];
    s.tail->next = nullptr;
    s.numMembs = (int32_t)n;
    return s;
  }

  // Unlinks every node at once, without walking them: the caller links
  // them again, as spans it knows whole.
  void clearLinks() {
    head = tail = nullptr;
    numMembs = 0;
  }

  // The span of the nodes from `from` to `to` as linked; to must follow from.
  static Span between(Node* from, Node* to) {
    Span s;
    s.head = from;
    s.tail = to;
    for (Node* n = from;; n = n->next) {
      ++s.numMembs;
      if (n == to) break;
    }
    return s;
  }

  // Links every node of other at the tail, in its order, and takes over
  // the blocks that hold them (and other's spans handed on before), so that
  // they live as long as this list; other is left empty.
  void takeAll(LkList& other) {
    if (&other == this) return;
    append(other.cutAfter(nullptr));
    if (other.blocks == nullptr) return;
    if (blocks == nullptr) {
      blocks = other.blocks;
      numUsedInBlock = other.numUsedInBlock;
    } else {
      // This list goes on filling its own block; other's join the chain
      // behind it.
      Block* oldest = other.blocks;
      while (oldest->older != nullptr) oldest = oldest->older;
      oldest->older = blocks->older;
      blocks->older = other.blocks;
    }
    other.blocks = nullptr;
    other.numUsedInBlock = 0;
  }

  // Frees every node; the list can be used again.
  void removeAll() {
    Block* b = blocks;
    while (b != nullptr) {
      Block* older = b->older;
      delete b;
      b = older;
    }
    blocks = nullptr;
    numUsedInBlock = 0;
    head = tail = nullptr;
    numMembs = 0;
  }

 private:
  // One heap block of node storage; nodes are constructed as they are taken.
  struct Block {
    Block* older = nullptr;  // the block filled before this one
    alignas(Node) unsigned char storage[BLOCK_NODES * sizeof(Node)];

    void* slot(int32_t i) { return storage + (size_t)i * sizeof(Node); }
  };

  Block* blocks = nullptr;     // the block being filled; NULL when none
  int32_t numUsedInBlock = 0;  // nodes taken from the block being filled

  // Starts a new block; -1 when it cannot be allocated.
  int addBlock() {
    Block* b = new (std::nothrow) Block;
    if (b == nullptr) return -1;
    b->older = blocks;
    blocks = b;
    numUsedInBlock = 0;
    return 0;
  }
};

// A position in an LkList.
template <class T>
struct LkIter {
  typedef typename LkList<T>::Node Node;

  LkList<T>* list;       // the list walked
  IterStatus status;     // pre-start, inside or past end
  Node* memb = nullptr;  // current node; NULL unless inside

  explicit LkIter(LkList<T>& l) : list(&l) {}

  // Steps to the following member: 0 when one is current, -1 at the end.
  int next() {
    if (status.isPastEnd()) return -1;
    if (status.isPreStart()) {
      memb = list->head;
    } else {
      TARVO_ASSERT(memb != NULL);  // an inside position has a current node
      memb = memb->next;
    }
    status.value = memb != nullptr ? IterStatus::INSIDE : IterStatus::PAST_END;
    return status.isInside() ? 0 : -1;
  }

  short isLast() const { return status.isInside() && memb == list->tail; }

  // A copy of this position advanced by one step.
  LkIter nextPos() const {
    LkIter p = *this;
    (void)p.next();  // ignored on purpose: past the end it stays there
    return p;
  }

  // The current member; the position must be inside.
  T& item() const { return memb->memb; }

  // Exchanges the contents of two inside members; links stay where they
  // are. -1 when either position is not inside.
  int swapMembs(LkIter& other) {
    if (!status.isInside() || !other.status.isInside()) return -1;
    std::swap(memb->memb, other.memb->memb);
    return 0;
  }
};

#endif  // EXAMAPPS_ARLIST_H
