// Differential check of the whole analysis: a few segments on a small grid
// are written as a segment file, read, indexed and analysed by the program's
// own code, and its report is compared with the all-pairs reference analysis,
// worked out pair by pair from plain geometry without the tree. The grid may
// be stretched by a positive affine map per axis up to the 32-bit limits:
// that keeps every side, order and incidence, so the same singularities are
// due, only the numbers differ.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "OutputCapture.h"
#include "ReferenceAnalysis.h"
#include "ReportParser.h"
#include "TempFiles.h"
#include "analysis/IncidenceAnalysis.h"
#include "model/SegRtSet.h"
#include "readers/SegTextReader.h"

namespace {

support::TempDir* dir;  // holds the segment file, rewritten for every input

// Scales of the positive affine maps, chosen to reach the 32-bit limits.
struct Axis {
  int64_t scale, offset;
};
const Axis kAxes[] = {{1, 0},
                      {1, -4},
                      {3, 1},
                      {(1 << 29) - 1, INT32_MIN},
                      {(1 << 28) + 3, 7},
                      {306783378, -1073741823}};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silenceStdout();
  dir = new support::TempDir();
  atexit([] { delete dir; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Axis ax = in.PickValueInArray(kAxes), ay = in.PickValueInArray(kAxes);
  int n = in.ConsumeIntegralInRange(1, 32);
  std::string file = "# generated\n";
  std::vector<reference::Segment> live;  // stored and not removed, in order
  int numStored = 0, numMarked = 0;
  for (int i = 0; i < n && in.remaining_bytes() > 0; i++) {
    int64_t c[4];
    for (int k = 0; k < 4; k++) {
      const Axis& a = k % 2 == 0 ? ax : ay;
      c[k] = a.offset + a.scale * in.ConsumeIntegralInRange(0, 7);
    }
    uint8_t style = in.ConsumeIntegral<uint8_t>();
    bool isMarked = (style & 3) == 3;
    std::string line = (style & 4) ? "\t " : "";
    line += "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "),(" +
            std::to_string(c[2]) + "," + std::to_string(c[3]) + ")";
    if (isMarked) line += (style & 8) ? " 4" : "d";
    if (style & 16) line += "  # note";
    if (style & 32) line += "\r";
    file += line + "\n";
    if ((style & 192) == 192) file += "\n   \n";

    reference::Point p1{c[0], c[1]}, p2{c[2], c[3]};
    if (p1 == p2) continue;  // a point segment is not stored
    numStored++;
    if (isMarked && numMarked < SegList::MAX_MARKED) {
      numMarked++;  // removed again after the build
      continue;
    }
    live.push_back(reference::Segment::fromWritten(p1, p2, numStored - 1));
  }
  std::string inPath = dir->write("segments.txt", file);
  std::string text;
  {
    support::StdoutCapture capture;
    SegRtSet set;
    IncidenceAnalysis analysis(set);
    FUZZ_CHECK(buildFromText(set, inPath.c_str()) == SUCCESS, "build failed");
    FUZZ_CHECK(analysis.run() == SUCCESS, "analysis failed");
    text = capture.finish();
  }

  FUZZ_CHECK(
      support::countBefore(text, " segments in segment list\n") == numStored,
      "segment count, expected %d:\n%s", numStored, text.c_str());
  FUZZ_CHECK(support::countBefore(text, " records inserted in ") == numStored,
             "record count, expected %d:\n%s", numStored, text.c_str());
  FUZZ_CHECK(support::countBefore(text, " records removed\n") ==
                 (numMarked > 0 ? numMarked : -1),
             "removal count, expected %d:\n%s", numMarked, text.c_str());

  support::ParsedReport got = support::parseReport(text);
  FUZZ_CHECK(got.found, "no report:\n%s", text.c_str());
  FUZZ_CHECK(got.heading == (int)got.lines.size(), "heading says %d, %zu lines",
             got.heading, got.lines.size());
  reference::compareLines(
      got.lines,
      reference::reportLines(live, (size_t)IncidenceAnalysis::MAX_SORTED),
      [&](const std::string& d) {
        FUZZ_CHECK(false, "report differs for\n%s%s", file.c_str(), d.c_str());
      });
  return 0;
}
