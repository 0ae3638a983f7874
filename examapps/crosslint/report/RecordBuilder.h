// Makes the RecordView of each record, one at a time, in buffers reused from
// record to record.
#ifndef CROSSLINT_RECORDBUILDER_H
#define CROSSLINT_RECORDBUILDER_H

#include <string>

#include "analysis/Singularity.h"
#include "model/SegLines.h"
#include "readers/GridSnap.h"
#include "readers/SegSources.h"
#include "report/ExactLocation.h"
#include "report/RecordView.h"

class RecordBuilder {
 public:
  explicit RecordBuilder(const SegLineTable* lines) : lines(lines) {}

  // Segments read from a GIS source: their sources replace their lines and
  // locations are given in source units, grid coordinates from the origin
  // times the step.
  void setSources(const SegSources* segSources, const GridStep& grid) {
    sources = segSources;
    step.num = grid.num;
    step.den = grid.den;
    step.originX = grid.originX;
    step.originY = grid.originY;
    scaled = grid.changesCoordinates();
  }

  // Records carry the names of the run's rules.
  void setRules(const std::vector<ReportRule>* runRules) { rules = runRules; }

  // The view of s at report position n. With fields false only n, kind,
  // record, first and second are filled.
  const RecordView& make(const Singularity& s, int64_t n, bool fields = true);

 private:
  const SegLineTable* lines;  // the segments' input lines; may be NULL
  const SegSources* sources = nullptr;             // GIS sources; NULL for text
  const std::vector<ReportRule>* rules = nullptr;  // NULL without rules
  GridScale step;       // the grid step of GIS sources
  bool scaled = false;  // grid coordinates are not source units
  RecordView view;      // the view returned last
  char seg1[Seg::MAX_STR_LEN];
  char seg2[Seg::MAX_STR_LEN];
  char code[64];
  char location[MAX_SCALED_LOCATION_TEXT];
  char measure[128];          // a near miss's measure, at most 100 characters
  std::string nearLocation;   // a near miss's location
  std::string scaledMeasure;  // a near miss's measure in source units

  int64_t lineOf(const Seg* s) const;
  // The source of s as a view shows it, and as the table holds it.
  SourceRef sourceOf(const Seg* s, SegSource& src) const;
};

#endif  // CROSSLINT_RECORDBUILDER_H
