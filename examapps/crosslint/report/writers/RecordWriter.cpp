#include "report/writers/RecordWriter.h"

#include "report/RecordBuilder.h"

int RecordWriter::writeAll(const SingularityList& list, const RunInfo& run,
                           int) {
  RecordWriter& writer = *this;
  if (writer.begin(run) != 0) return -1;
  RecordBuilder builder(run.lines);
  if (run.sources != nullptr) builder.setSources(run.sources, *run.grid);
  if (!run.rules.empty()) builder.setRules(&run.rules);
  bool fields = writer.needsFields();
  int64_t n = 0;
  for (const LkList<Singularity>::Node* node = list.head; node != nullptr;
       node = node->next) {
    // Records sit in memory in the order of their making, not in list
    // order: fetch the next one while this one is written.
    if (node->next != nullptr) __builtin_prefetch(node->next);
    if (writer.record(builder.make(node->memb, ++n, fields)) != 0) return -1;
  }
  return writer.end();
}
