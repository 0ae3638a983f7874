/*
 * Cuts a record list into pieces and fills a slot with the bounds of each. With marked stretches a
 * piece's bounds follow from its index alone; without them take() moves a shared cursor, walked,
 * so pieces must be taken in order and once each.
 */
#include "report/writers/RecordPieces.h"

#include <algorithm>

RecordPieces::RecordPieces(const SingularityList& list, int numSlots,
                           bool numbered, WorkPool* pool, int numThreads)
    : stretches(list.stretchStarts), walked(list.head) {
  slots.resize((size_t)numSlots);
  if (stretches.empty()) {
    numPieces = (list.numMembs + PIECE_RECORDS - 1) / PIECE_RECORDS;
    return;
  }
  // Rounded up: 9 stretches at 4 a piece make 3 pieces, the last with one stretch.
  numPieces = ((int64_t)stretches.size() + CHAINS - 1) / CHAINS;
  if (!numbered) return;
  // Stretches end where a segment's records end, so their lengths vary:
  // counted side by side, then summed up in order.
  firstNumbers.resize(stretches.size() + 1);
  // Each call writes only the entry after its own stretch, so threads share no element and the
  // sums below can run in place.
  auto countStretch = [&](int, int64_t k) {
    const Node* stop =
        (size_t)k + 1 < stretches.size() ? stretches[(size_t)k + 1] : nullptr;
    int64_t n = 0;
    for (const Node* node = stretches[(size_t)k]; node != stop;
         node = node->next)
      ++n;
    firstNumbers[(size_t)k + 1] = n;
    return 0;
  };
  // Threads that could not be started leave the counting to this one.
  const int64_t numStretches = (int64_t)stretches.size();
  if (runPieces(pool, numThreads, numStretches, countStretch) != 0)
    for (int64_t k = 0; k < numStretches; ++k) countStretch(0, k);
  firstNumbers[0] = 1;
  // Counts of 5, 7 and 4 become 1, 6, 13, 17: the third stretch starts at record 13.
  for (size_t k = 1; k < firstNumbers.size(); ++k)
    firstNumbers[k] += firstNumbers[k - 1];
}

void RecordPieces::take(int64_t p, int slot) {
  Piece& piece = slots[(size_t)slot];
  if (!stretches.empty()) {
    const size_t from = (size_t)p * CHAINS;
    const size_t to = std::min(stretches.size(), from + CHAINS);
    piece.numChains = (int)(to - from);
    for (size_t k = from; k < to; ++k) piece.chains[k - from] = stretches[k];
    piece.first = stretches[from];
    piece.stop = to < stretches.size() ? stretches[to] : nullptr;
    piece.firstNumber = firstNumbers.empty() ? 0 : firstNumbers[from];
    return;
  }
  piece.first = walked;
  for (int32_t i = 0; i < PIECE_RECORDS && walked != nullptr; ++i)
    walked = walked->next;
  piece.stop = walked;
  piece.numChains = 1;
  piece.chains[0] = piece.first;
  // Every walked piece before the last is full, so the number follows from p even when numbered is
  // false.
  piece.firstNumber = p * PIECE_RECORDS + 1;
}
