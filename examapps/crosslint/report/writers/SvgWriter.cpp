/*
 * Hands each step of a report to the map, which draws through the shared markup output; begin and
 * end flush it, record only checks for failure.
 */
#include "report/writers/SvgWriter.h"

// --- SvgWriter ---------------------------------------------------------------

std::unique_ptr<RecordWriter> SvgWriter::make(FILE* out) {
  return std::unique_ptr<RecordWriter>(new SvgWriter(out, SvgMap::Options()));
}

int SvgWriter::begin(const RunInfo& run) {
  map.begin(run);
  return markup.flush();
}

int SvgWriter::record(const RecordView& r) {
  map.record(r);
  return markup.hasFailed() ? -1 : 0;
}

int SvgWriter::end() {
  map.end();
  return markup.flush();
}
