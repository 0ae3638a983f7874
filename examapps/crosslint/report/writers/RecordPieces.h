// The pieces a list of records is cut into to be formatted apart (in
// InOrderPieces): a few of its marked stretches at a time when it has
// them, else runs of PIECE_RECORDS records found by walking it as the
// pieces are taken.
//
// Records sit in memory in the order of their making, not in list order,
// so that following the list waits for memory at every record. A piece of
// several stretches follows them side by side, first only gathering the
// records' addresses, and then formats the records in order with the ones
// ahead fetched early: the waits of its stretches overlap.
#ifndef CROSSLINT_RECORDPIECES_H
#define CROSSLINT_RECORDPIECES_H

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "WorkQueue.h"
#include "analysis/Singularity.h"

class RecordPieces {
 public:
  typedef LkList<Singularity>::Node Node;
  static constexpr int32_t PIECE_RECORDS = SingularityList::STRETCH_RECORDS;
  // Stretches of a piece.
  static constexpr int CHAINS = 4;

  // A piece as taken into a slot.
  struct Piece {
    const Node* first = nullptr;  // its first record
    const Node* stop = nullptr;   // the first record after it; NULL at the end
    int64_t firstNumber = 0;      // the report position of first, from 1
    int numChains = 0;            // its stretches, or 1 for a walked piece
    const Node* chains[CHAINS] = {};  // the first record of each
  };

  // Room for the addresses one thread gathers, made before the output's
  // first byte.
  class Scratch {
   public:
    Scratch() : nodes(new const Node*[(size_t)CHAINS * PIECE_RECORDS]) {}

   private:
    friend class RecordPieces;
    std::unique_ptr<const Node*[]> nodes;
  };

  // Pieces of list, taken into numSlots slots. numbered: each piece's
  // firstNumber is needed; a list cut into stretches then has them counted
  // first, on numThreads threads of pool. Throws bad_alloc.
  RecordPieces(const SingularityList& list, int numSlots, bool numbered,
               WorkPool* pool, int numThreads);

  int64_t count() const { return numPieces; }
  // Records a piece may hold at least; more when a stretch is long.
  static constexpr int64_t typicalRecords() {
    return (int64_t)CHAINS * PIECE_RECORDS;
  }
  // Takes piece p into slot: called for every piece in order, one call at
  // a time (InOrderPieces' take).
  void take(int64_t p, int slot);
  const Piece& inSlot(int slot) const { return slots[(size_t)slot]; }

  // Calls put(record, number) for the records of piece in list order,
  // numbered from its firstNumber, until put returns false. Returns the
  // record put refused and its number; piece.stop when it took them all.
  template <class Put>
  static std::pair<const Node*, int64_t> forEach(const Piece& piece,
                                                 Scratch& scratch, Put put);

 private:
  const std::vector<Node*>& stretches;  // empty: the list is walked
  int64_t numPieces = 0;
  std::vector<int64_t> firstNumbers;  // of each stretch, when numbered
  const Node* walked;                 // where the next walked piece starts
  std::vector<Piece> slots;
};

template <class Put>
std::pair<const RecordPieces::Node*, int64_t> RecordPieces::forEach(
    const Piece& piece, Scratch& scratch, Put put) {
  const int g = piece.numChains;
  const Node* at[CHAINS];
  const Node* stop[CHAINS];
  int32_t count[CHAINS];
  for (int k = 0; k < g; ++k) {
    at[k] = piece.chains[k];
    stop[k] = k + 1 < g ? piece.chains[k + 1] : piece.stop;
    count[k] = 0;
  }
  // The stretches side by side, up to PIECE_RECORDS of each.
  for (bool more = true; more;) {
    more = false;
    for (int k = 0; k < g; ++k) {
      if (at[k] == stop[k] || count[k] == PIECE_RECORDS) continue;
      scratch.nodes[(size_t)k * PIECE_RECORDS + (size_t)count[k]++] = at[k];
      at[k] = at[k]->next;
      more = true;
    }
  }
  // Records fetched ahead of the one put, and their segments half as far.
  constexpr int32_t AHEAD = 16;
  int64_t number = piece.firstNumber;
  for (int k = 0; k < g; ++k) {
    const Node* const* nodes = scratch.nodes.get() + (size_t)k * PIECE_RECORDS;
    for (int32_t i = 0; i < count[k]; ++i, ++number) {
      if (i + AHEAD < count[k]) __builtin_prefetch(nodes[i + AHEAD]);
      if (i + AHEAD / 2 < count[k]) {
        const Singularity& ahead = nodes[i + AHEAD / 2]->memb;
        __builtin_prefetch(ahead.first);
        __builtin_prefetch(ahead.second());
      }
      if (!put(nodes[i], number)) return {nodes[i], number};
    }
    // The rest of a long stretch, one after the other.
    for (const Node* n = at[k]; n != stop[k]; n = n->next, ++number)
      if (!put(n, number)) return {n, number};
  }
  return {piece.stop, number};
}

#endif  // CROSSLINT_RECORDPIECES_H
