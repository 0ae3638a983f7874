// The SVG output format: the map of SvgMap.h as a standalone file.
#ifndef CROSSLINT_SVGWRITER_H
#define CROSSLINT_SVGWRITER_H

#include <cstdio>
#include <memory>

#include "report/writers/SvgMap.h"

class SvgWriter : public RecordWriter {
 public:
  SvgWriter(FILE* out, const SvgMap::Options& options)
      : markup(out), map(markup, options) {}

  int begin(const RunInfo& run) override;
  int record(const RecordView& r) override;
  int end() override;

  static std::unique_ptr<RecordWriter> make(FILE* out);

 private:
  MarkupOut markup;
  SvgMap map;
};

#endif  // CROSSLINT_SVGWRITER_H
