// The pieces a list of records is cut into to be formatted apart (in
// InOrderPieces): its marked stretches when it has them, else runs of
// PIECE_RECORDS records found by walking it as the pieces are taken.
#ifndef CROSSLINT_RECORDPIECES_H
#define CROSSLINT_RECORDPIECES_H

#include <cstdint>
#include <vector>

#include "WorkQueue.h"
#include "analysis/Singularity.h"

class RecordPieces {
 public:
  typedef LkList<Singularity>::Node Node;
  static constexpr int32_t PIECE_RECORDS = SingularityList::STRETCH_RECORDS;

  // A piece as taken into a slot.
  struct Piece {
    const Node* first = nullptr;  // its first record
    const Node* stop = nullptr;   // the first record after it; NULL at the end
    int64_t firstNumber = 0;      // the report position of first, from 1
  };

  // Pieces of list, taken into numSlots slots. numbered: each piece's
  // firstNumber is needed; a list cut into stretches then has them counted
  // first, on numThreads threads of pool. Throws bad_alloc.
  RecordPieces(const SingularityList& list, int numSlots, bool numbered,
               WorkPool* pool, int numThreads);

  int64_t count() const { return numPieces; }
  // Takes piece p into slot: called for every piece in order, one call at
  // a time (InOrderPieces' take).
  void take(int64_t p, int slot);
  const Piece& inSlot(int slot) const { return slots[(size_t)slot]; }

 private:
  const std::vector<Node*>& stretches;  // empty: the list is walked
  int64_t numPieces = 0;
  std::vector<int64_t> firstNumbers;  // of each stretch, when numbered
  const Node* walked;                 // where the next walked piece starts
  std::vector<Piece> slots;
};

#endif  // CROSSLINT_RECORDPIECES_H
