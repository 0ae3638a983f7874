#include "report/writers/TextWriter.h"

#include <algorithm>
#include <cinttypes>
#include <memory>
#include <new>
#include <vector>

#include "WorkQueue.h"
#include "model/Utf8.h"

namespace {

// Reports above this many records are formatted in parallel pieces.
constexpr int32_t PARALLEL_TEXT_MIN_RECORDS = 100000;
// Records per piece, and pieces formatted before they are written.
constexpr int32_t TEXT_PIECE_RECORDS = 4096;
constexpr int TEXT_PIECES_PER_THREAD = 2;

// writeAll for the text report on numThreads threads: rounds of pieces
// are formatted at once into their own buffers, then written in list order,
// so that only a few pieces are held. Every buffer is made before the
// heading: once the report has begun nothing is allocated, so that memory
// running out cannot cut it short. A piece that fills its buffer (a stretch
// ends at a run's end, so it may hold more than TEXT_PIECE_RECORDS records)
// leaves the rest to the writing thread, and a round whose threads cannot
// be started (or whose near misses' measures find no memory) is formatted
// there whole. Throws bad_alloc (a measure's memory); -1 when writing
// failed.
int writeInPieces(const SingularityList& list, const RunInfo& run,
                  TextWriter& writer, int numThreads) {
  typedef LkList<Singularity>::Node Node;
  const std::vector<Node*>& stretches = list.stretchStarts;
  const int64_t numPieces =
      !stretches.empty()
          ? (int64_t)stretches.size()
          : (list.numMembs + TEXT_PIECE_RECORDS - 1) / TEXT_PIECE_RECORDS;
  const int64_t perRound =
      std::min((int64_t)numThreads * TEXT_PIECES_PER_THREAD, numPieces);
  const size_t lineRoom = Singularity::MAX_LINE_LEN + 1;
  const size_t room = (size_t)TEXT_PIECE_RECORDS * lineRoom;
  std::vector<std::unique_ptr<char[]>> texts((size_t)perRound);
  for (std::unique_ptr<char[]>& t : texts) t.reset(new char[room]);
  std::vector<size_t> used((size_t)perRound);
  std::vector<const Node*> rest((size_t)perRound);  // the unformatted part
  std::vector<const Node*> starts;  // first node of each piece of a round
  starts.reserve((size_t)perRound);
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
  // The pieces are the list's marked stretches when it has them; else they
  // are found by walking it.
  size_t nextStretch = 1;
  const Node* node = list.head;
  while (node != nullptr) {
    starts.clear();
    for (int64_t p = 0; p < perRound && node != nullptr; ++p) {
      starts.push_back(node);
      if (!stretches.empty()) {
        node =
            nextStretch < stretches.size() ? stretches[nextStretch++] : nullptr;
        continue;
      }
      for (int32_t i = 0; i < TEXT_PIECE_RECORDS && node != nullptr; ++i)
        node = node->next;
    }
    const Node* roundEnd = node;
    int status = runPieces(
        run.workers, numThreads, (int64_t)starts.size(), [&](int, int64_t p) {
          const Node* n = starts[(size_t)p];
          const Node* stop =
              (size_t)p + 1 < starts.size() ? starts[(size_t)p + 1] : roundEnd;
          char* text = texts[(size_t)p].get();
          char* end = text;
          try {
            // A near miss's measure may take multiple-precision integers.
            for (; n != stop && (size_t)(end - text) <= room - lineRoom;
                 n = n->next)
              end = TextWriter::formatLine(n->memb, end);
          } catch (const std::bad_alloc&) {
            return -1;
          }
          used[(size_t)p] = (size_t)(end - text);
          rest[(size_t)p] = n;
          return 0;
        });
    if (status != 0) {
      if (writeSerially(starts[0], roundEnd) != 0) return -1;
      continue;
    }
    for (size_t p = 0; p < starts.size(); ++p) {
      const Node* stop = p + 1 < starts.size() ? starts[p + 1] : roundEnd;
      if (writer.writeFormatted(texts[p].get(), used[p]) != 0 ||
          writeSerially(rest[p], stop) != 0)
        return -1;
    }
  }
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
  if (numThreads > 1 && list.numMembs > PARALLEL_TEXT_MIN_RECORDS)
    return writeInPieces(list, run, *this, numThreads);
  return RecordWriter::writeAll(list, run, numThreads);
}
