#include "report/writers/LineWriter.h"

#include <memory>
#include <utility>
#include <vector>

#include "report/RecordBuilder.h"
#include "report/writers/InOrderPieces.h"
#include "report/writers/RecordPieces.h"

namespace {

// Reports of more records are formatted in parallel pieces.
constexpr int32_t PARALLEL_MIN_RECORDS = 4 * RecordPieces::PIECE_RECORDS;
// The buffer of one piece: room for its records at about 500 bytes each;
// records beyond are left to the writing thread.
constexpr size_t PIECE_BYTES = (size_t)RecordPieces::typicalRecords() * 512;
// Pieces held at once, formatted or being formatted, beyond one a thread.
constexpr int SPARE_SLOTS = 2;

}  // namespace

int LineWriter::writeAll(const SingularityList& list, const RunInfo& run,
                         int numThreads) {
  if (numThreads <= 1 || run.workers == nullptr ||
      list.numMembs <= PARALLEL_MIN_RECORDS)
    return RecordWriter::writeAll(list, run, numThreads);
  typedef LkList<Singularity>::Node Node;
  const int numSlots = numThreads + SPARE_SLOTS;
  RecordPieces pieces(list, numSlots, true, run.workers, numThreads);
  // Every buffer is made before the head, as the writer's own is: once the
  // output has a byte, records of segment text allocate nothing.
  const size_t textBytes = LineBuffer::layerNameBytes(run.sources);
  std::vector<LineBuffer> texts((size_t)numSlots);
  for (LineBuffer& t : texts) t.reserve(textBytes, PIECE_BYTES);
  std::vector<const Node*> rest((size_t)numSlots);  // the unformatted part
  std::vector<int64_t> restNumber((size_t)numSlots);
  std::vector<RecordPieces::Scratch> scratch((size_t)numThreads);
  // A builder per thread: its views point into its own buffers.
  std::vector<RecordBuilder> builders;
  builders.reserve((size_t)numThreads);
  for (int t = 0; t < numThreads; ++t) {
    builders.emplace_back(run.lines);
    if (run.sources != nullptr)
      builders.back().setSources(run.sources, *run.grid);
    if (!run.rules.empty()) builders.back().setRules(&run.rules);
  }
  if (begin(run) != 0) return -1;
  // Records formatted here go through the writer's own buffer.
  auto writeSerially = [&](const Node* n, const Node* stop, int64_t number) {
    for (; n != stop; n = n->next)
      if (record(builders[0].make(n->memb, number++)) != 0) return -1;
    return 0;
  };
  int status = makeAndWriteInOrder(
      run.workers, numThreads, pieces.count(), numSlots,
      [&](int64_t p, int slot) { pieces.take(p, slot); },
      [&](int64_t, int slot, int thread) {
        LineBuffer& text = texts[(size_t)slot];
        RecordBuilder& builder = builders[(size_t)thread];
        text.clear();
        // A near miss's texts may take multiple-precision integers.
        std::pair<const Node*, int64_t> stopped = RecordPieces::forEach(
            pieces.inSlot(slot), scratch[(size_t)thread],
            [&](const Node* n, int64_t number) {
              if (text.size() > PIECE_BYTES - LineBuffer::MAX_RECORD)
                return false;
              putRecord(text, builder.make(n->memb, number));
              return true;
            });
        rest[(size_t)slot] = stopped.first;
        restNumber[(size_t)slot] = stopped.second;
        return true;
      },
      [&](int64_t, int slot, bool made) {
        const RecordPieces::Piece& piece = pieces.inSlot(slot);
        if (!made)
          return writeSerially(piece.first, piece.stop, piece.firstNumber);
        if (line.flushTo(out) != 0 || texts[(size_t)slot].flushTo(out) != 0)
          return -1;
        return writeSerially(rest[(size_t)slot], piece.stop,
                             restNumber[(size_t)slot]);
      });
  if (status != 0) return -1;
  return end();
}
