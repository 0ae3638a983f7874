// The HTML report: one self-contained page with the map of SvgMap, panned
// and zoomed in the browser, and beside it the legend and the table of the
// records, which filters by kind and centres the map on a chosen record.
// The page's style sheet and script are built into the program; the page
// loads nothing else.
#ifndef CROSSLINT_HTMLWRITER_H
#define CROSSLINT_HTMLWRITER_H

#include "report/writers/RecordWriter.h"
#include "report/writers/SvgMap.h"

class HtmlWriter : public RecordWriter {
 public:
  // The map's options; the page always embeds it, never standalone.
  HtmlWriter(FILE* out, SvgMap::Options options);

  int begin(const RunInfo& run) override;
  int record(const RecordView& r) override;
  int end() override;

  static std::unique_ptr<RecordWriter> make(FILE* out);

 private:
  MarkupOut markup;
  SvgMap map;

  void writeSidePanel();
};

#endif  // CROSSLINT_HTMLWRITER_H
