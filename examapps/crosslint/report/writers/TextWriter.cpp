#include "report/writers/TextWriter.h"

#include <algorithm>
#include <cinttypes>
#include <memory>
#include <new>
#include <vector>

#include "WorkQueue.h"
#include "model/Utf8.h"
#include "report/writers/InOrderPieces.h"
#include "report/writers/RecordPieces.h"

namespace {

// Reports above this many records are formatted in parallel pieces.
constexpr int32_t PARALLEL_TEXT_MIN_RECORDS = 4 * RecordPieces::PIECE_RECORDS;
// Pieces held at once, formatted or being formatted, beyond one a thread.
constexpr int TEXT_SPARE_SLOTS = 2;

// writeAll for the text report on numThreads threads: pieces of the list
// are formatted on the run's threads into buffers of their own while this
// thread writes the ones before them, in list order; only a few pieces are
// held at once. Every buffer is made before the heading: once the report
// has begun nothing is allocated, so that memory running out cannot cut it
// short. A piece that fills its buffer (a stretch ends at a run's end, so it
// may hold more records than the buffer has lines) leaves the rest to the
// writing thread, and so does one whose near misses' measures find no
// memory, whole. Throws bad_alloc (a measure's memory); -1 when writing
// failed.
int writeInPieces(const SingularityList& list, const RunInfo& run,
                  TextWriter& writer, int numThreads) {
  typedef LkList<Singularity>::Node Node;
  const int numSlots = numThreads + TEXT_SPARE_SLOTS;
  RecordPieces pieces(list, numSlots, false, run.workers, numThreads);
  const size_t lineRoom = Singularity::MAX_LINE_LEN + 1;
  const size_t room = (size_t)RecordPieces::typicalRecords() * lineRoom;
  std::vector<std::unique_ptr<char[]>> texts((size_t)numSlots);
  for (std::unique_ptr<char[]>& t : texts) t.reset(new char[room]);
  std::vector<size_t> used((size_t)numSlots);
  std::vector<const Node*> rest((size_t)numSlots);  // the unformatted part
  std::vector<RecordPieces::Scratch> scratch((size_t)numThreads);
  if (writer.begin(run) != 0) return -1;
  // Lines formatted here go through the writer's own buffer.
  auto writeSerially = [&](const Node* n, const Node* stop) {
    RecordView view;
    for (; n != stop; n = n->next) {
      view.record = &n->memb;
      if (writer.record(view) != 0) return -1;
    }
    return 0;
  };
  int status = makeAndWriteInOrder(
      run.workers, numThreads, pieces.count(), numSlots,
      [&](int64_t p, int slot) { pieces.take(p, slot); },
      [&](int64_t, int slot, int thread) {
        char* text = texts[(size_t)slot].get();
        char* end = text;
        // A near miss's measure may take multiple-precision integers.
        rest[(size_t)slot] =
            RecordPieces::forEach(pieces.inSlot(slot), scratch[(size_t)thread],
                                  [&](const Node* n, int64_t) {
                                    if ((size_t)(end - text) > room - lineRoom)
                                      return false;
                                    end = TextWriter::formatLine(n->memb, end);
                                    return true;
                                  })
                .first;
        used[(size_t)slot] = (size_t)(end - text);
        return true;
      },
      [&](int64_t, int slot, bool made) {
        const RecordPieces::Piece& piece = pieces.inSlot(slot);
        if (!made) return writeSerially(piece.first, piece.stop);
        if (writer.writeFormatted(texts[(size_t)slot].get(),
                                  used[(size_t)slot]) != 0)
          return -1;
        return writeSerially(rest[(size_t)slot], piece.stop);
      });
  if (status != 0) return -1;
  return writer.end();
}

}  // namespace

std::unique_ptr<RecordWriter> TextWriter::make(FILE* out) {
  return std::unique_ptr<RecordWriter>(new TextWriter(out));
}

int TextWriter::begin(const RunInfo& run) {
  focusedSeconds = run.focusedSeconds;
  // Without the run's lines the report block starts at its heading.
  const char* lead = run.quiet ? "" : "\n";
  int n;
  if (run.numRecords == 0)
    n = fprintf(out, "%sNo singularity found in segment incidences.\n", lead);
  else
    n = fprintf(out,
                "%sSingularities found in segment incidences (%" PRId64 "):\n",
                lead, run.numRecords);
  return n < 0 ? -1 : 0;
}

char* TextWriter::formatLine(const Singularity& s, char* out) {
  char* end = s.writeText(out);
  *end++ = '\n';
  return end;
}

int TextWriter::record(const RecordView& r) {
  if (PENDING_BYTES - numPending < Singularity::MAX_LINE_LEN + 1 &&
      flush() != 0)
    return -1;
  numPending = (size_t)(formatLine(*r.record, pending + numPending) - pending);
  return 0;
}

int TextWriter::flush() {
  size_t len = numPending;
  numPending = 0;
  return fwrite(pending, 1, len, out) == len ? 0 : -1;
}

int TextWriter::writeFormatted(const char* text, size_t len) {
  if (flush() != 0) return -1;
  return fwrite(text, 1, len, out) == len ? 0 : -1;
}

int TextWriter::end() {
  if (flush() != 0) return -1;
  return fprintf(out, "\nFocused time in seconds: %.2f\n", focusedSeconds) < 0
             ? -1
             : 0;
}

// writeAll under rules: each rule's records under a line that names it and
// counts them, every rule named, in the rules' order.
int writeByRule(const SingularityList& list, const RunInfo& run,
                TextWriter& writer, FILE* out) {
  if (writer.begin(run) != 0) return -1;
  typedef LkList<Singularity>::Node Node;
  const Node* n = list.head;
  RecordView view;
  for (size_t r = 0; r < run.rules.size(); ++r) {
    const ReportRule& rule = run.rules[r];
    // Writing nothing formatted flushes the lines gathered before.
    if (writer.writeFormatted("", 0) != 0 ||
        fprintf(out, "Rule %s (%" PRId64 "):\n",
                escapeControls(rule.name).c_str(), rule.numRecords) < 0)
      return -1;
    for (; n != nullptr && n->memb.rule == (short)r; n = n->next) {
      view.record = &n->memb;
      if (writer.record(view) != 0) return -1;
    }
  }
  return writer.end();
}

int TextWriter::writeAll(const SingularityList& list, const RunInfo& run,
                         int numThreads) {
  if (!run.rules.empty()) return writeByRule(list, run, *this, out);
  // On one thread too: a piece's records are fetched ahead, four stretches
  // side by side, where the plain walk waits for each in turn.
  if (list.numMembs > PARALLEL_TEXT_MIN_RECORDS)
    return writeInPieces(list, run, *this, std::max(1, numThreads));
  return RecordWriter::writeAll(list, run, numThreads);
}
