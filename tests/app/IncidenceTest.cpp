#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "OutputCapture.h"
#include "ReportParser.h"
#include "TempFiles.h"
#include "analysis/IncidenceAnalysis.h"
#include "readers/SegTextReader.h"

namespace {

using support::splitLines;
using support::StdoutCapture;
using support::TempFile;

// Everything a build and an analysis of the given file content print.
std::string analyse(const std::string& content) {
  TempFile file(content);
  StdoutCapture capture;
  SegRtSet set;
  IncidenceAnalysis analysis(set);
  EXPECT_EQ(SUCCESS, buildFromText(set, file.name()));
  EXPECT_EQ(SUCCESS, analysis.run());
  return capture.finish();
}

// The report lines of an analysis's output, without the heading.
std::vector<std::string> reportLines(const std::string& printed) {
  return support::parseReport(printed).lines;
}

struct DetectionCase {
  const char* name;                  // what the input shows
  const char* input;                 // the segment file
  std::vector<std::string> records;  // the sorted report lines
};

TEST(IncidenceAnalysis, FindsEachKindOfSingularityOncePerPair) {
  const DetectionCase cases[] = {
      {"crossing in the middles",
       "(0,0),(2,2)\n(0,2),(2,0)\n",
       {"Inner crossing: segments (0,2),(2,0) and (0,0),(2,2), hs: (-1,1,1,-1)",
        "Free end: segment (0,0),(2,2), (both ends)",
        "Free end: segment (0,2),(2,0), (both ends)"}},
      {"T: an end inside the other segment",
       "(0,0),(2,0)\n(1,0),(1,1)\n",
       {"Inner crossing: segments (0,0),(2,0) and (1,0),(1,1), hs: (0,1,1,-1)",
        "Free end: segment (0,0),(2,0), (both ends)",
        "Free end: segment (1,0),(1,1), (second end)"}},
      {"joint at common ends",
       "(0,0),(1,0)\n(1,0),(1,1)\n",
       {"Free end: segment (0,0),(1,0), (first end)",
        "Free end: segment (1,0),(1,1), (second end)"}},
      {"reversed joint",
       "(1,0),(0,0)\n(1,0),(1,1)\n",
       {"Free end: segment (1,0),(0,0), (second end)",
        "Free end: segment (1,0),(1,1), (second end)"}},
      {"continuation end to end",
       "(0,0),(1,0)\n(1,0),(2,0)\n",
       {"Free end: segment (0,0),(1,0), (first end)",
        "Free end: segment (1,0),(2,0), (second end)"}},
      {"overlap",
       "(0,0),(2,0)\n(1,0),(3,0)\n",
       {"Partial coalescence: segments (0,0),(2,0) and (1,0),(3,0), lx: "
        "(1,-1,1,1)",
        "Free end: segment (0,0),(2,0), (first end)",
        "Free end: segment (1,0),(3,0), (second end)"}},
      {"containment",
       "(1,0),(2,0)\n(0,0),(3,0)\n",
       {"Partial coalescence: segments (0,0),(3,0) and (1,0),(2,0), lx: "
        "(1,-1,1,-1)",
        "Free end: segment (0,0),(3,0), (both ends)"}},
      {"common start",
       "(0,0),(2,0)\n(0,0),(1,0)\n",
       {"Partial coalescence: segments (0,0),(1,0) and (0,0),(2,0), lx: "
        "(0,-1,1,1)",
        "Free end: segment (0,0),(1,0), (first end)",
        "Free end: segment (0,0),(2,0), (both ends)"}},
      {"duplicates written both ways",
       "(0,0),(2,0)\n(2,0),(0,0)\n",
       {"Duplicity: segment (0,0),(2,0)",
        "Free end: segment (0,0),(2,0), (both ends)",
        "Free end: segment (2,0),(0,0), (both ends)"}},
      {"three copies",
       "(0,0),(1,1)\n(0,0),(1,1)\n(0,0),(1,1)\n",
       {"Duplicity: segment (0,0),(1,1)", "Duplicity: segment (0,0),(1,1)",
        "Duplicity: segment (0,0),(1,1)",
        "Free end: segment (0,0),(1,1), (both ends)",
        "Free end: segment (0,0),(1,1), (both ends)",
        "Free end: segment (0,0),(1,1), (both ends)"}},
      {"ranges meet, segments do not",
       "(0,0),(4,4)\n(3,0),(4,1)\n",
       {"Free end: segment (0,0),(4,4), (both ends)",
        "Free end: segment (3,0),(4,1), (both ends)"}},
      {"crossing beyond the other's lexicographic start",
       "(0,0),(4,0)\n(-1,-1),(3,1)\n",
       {"Inner crossing: segments (0,0),(4,0) and (-1,-1),(3,1), hs: "
        "(-1,1,1,-1)",
        "Free end: segment (-1,-1),(3,1), (both ends)",
        "Free end: segment (0,0),(4,0), (both ends)"}},
  };
  for (const DetectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.records, reportLines(analyse(c.input)));
  }
}

TEST(IncidenceAnalysis, ClosedNetworkHasNoSingularity) {
  std::string printed = analyse("(0,0),(4,0)\n(4,0),(0,3)\n(0,3),(0,0)\n");
  EXPECT_NE(std::string::npos,
            printed.find("\nNo singularity found in segment incidences.\n"));
}

TEST(IncidenceAnalysis, PrintsProgressTimingsAndReportInOrder) {
  std::vector<std::string> lines = splitLines(analyse("(3,4),(1,2)\n"));
  // Timings vary; only their place and form are checked.
  ASSERT_EQ(12u, lines.size());
  EXPECT_EQ("Building R-tree...", lines[3]);
  EXPECT_EQ("1 records inserted in ", lines[4].substr(0, 22));
  EXPECT_EQ("Processing segment incidences...", lines[5]);
  EXPECT_EQ("Segment incidences processed in ", lines[6].substr(0, 32));
  EXPECT_EQ("", lines[7]);
  EXPECT_EQ("Singularities found in segment incidences (1):", lines[8]);
  EXPECT_EQ("Free end: segment (3,4),(1,2), (both ends)", lines[9]);
  EXPECT_EQ("", lines[10]);
  EXPECT_EQ("Focused time in seconds: ", lines[11].substr(0, 25));
}

TEST(IncidenceAnalysis, SortsAtMostTwoHundredRecords) {
  // 200 separate segments written in descending order: 200 free ends.
  std::string content;
  for (int i = 199; i >= 0; --i)
    content += "(" + std::to_string(10 * i) + ",0),(" +
               std::to_string(10 * i + 1) + ",1)\n";
  std::vector<std::string> lines = reportLines(analyse(content));
  ASSERT_EQ(200u, lines.size());
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ("Free end: segment (" + std::to_string(10 * i) + ",0),(" +
                  std::to_string(10 * i + 1) + ",1), (both ends)",
              lines[i]);
}

TEST(SegRtSet, RemovesMarkedSegmentsFromTheTreeOnly) {
  TempFile file("(0,0),(2,2)\n(0,2),(2,0) d\n(5,5),(6,6)\n");
  StdoutCapture capture;
  SegRtSet set;
  IncidenceAnalysis analysis(set);
  ASSERT_EQ(SUCCESS, buildFromText(set, file.name()));
  EXPECT_EQ(3, set.numMembs);
  EXPECT_EQ(2, set.rtree.numRecords);
  EXPECT_EQ(SUCCESS, analysis.run());
  std::string printed = capture.finish();
  EXPECT_NE(std::string::npos, printed.find("3 records inserted in "));
  EXPECT_NE(std::string::npos, printed.find(" seconds\n1 records removed\n"));
  // The removed segment takes part in nothing.
  EXPECT_EQ(
      (std::vector<std::string>{"Free end: segment (0,0),(2,2), (both ends)",
                                "Free end: segment (5,5),(6,6), (both ends)"}),
      reportLines(printed));
}

TEST(SegRtSet, RemovesOnlyTheFirstTenMarked) {
  std::string content;
  for (int i = 0; i < 12; ++i)
    content += "(" + std::to_string(3 * i) + ",0),(" +
               std::to_string(3 * i + 1) + ",0) 4\n";
  TempFile file(content);
  StdoutCapture capture;
  SegRtSet set;
  ASSERT_EQ(SUCCESS, buildFromText(set, file.name()));
  EXPECT_EQ(2, set.rtree.numRecords);
  EXPECT_NE(std::string::npos, capture.finish().find("\n10 records removed\n"));
}

TEST(SegRtSet, UnopenableFileStopsBeforeTheTree) {
  StdoutCapture capture;
  SegRtSet set;
  std::string dir = std::filesystem::temp_directory_path().string();
  EXPECT_EQ(CANNOT_OPEN, buildFromText(set, dir.c_str()));
  EXPECT_EQ("\nCannot open file " + dir + "\n", capture.finish());
  EXPECT_EQ(0, set.rtree.numRecords);
}

TEST(SegSearcher, DeliversCopiesOfTheFoundSegments) {
  TempFile file("(0,0),(1,1)\n(0,0),(1,1)\n(10,10),(11,12)\n");
  StdoutCapture capture;
  SegRtSet set;
  ASSERT_EQ(SUCCESS, buildFromText(set, file.name()));
  capture.finish();
  SegSearcher searcher;
  searcher.init(set.rtree);
  ASSERT_NE(nullptr, searcher.rep);
  XyRange near(0, 0, 2, 2);
  searcher.setRange(near);
  std::vector<const void*> found;
  while (searcher.next() == 0) {
    found.push_back(searcher.item.id.addr);
    EXPECT_TRUE(searcher.item.seg.start == XyPointI(0, 0));
    EXPECT_EQ(searcher.item.id.addr,
              static_cast<void*>(set.first->membs + searcher.item.seg.membIdx));
  }
  // Duplicates are distinct records.
  ASSERT_EQ(2u, found.size());
  EXPECT_NE(found[0], found[1]);
}

TEST(DemoData, ShowsEveryKindOfSingularity) {
  StdoutCapture capture;
  {
    SegRtSet set;
    IncidenceAnalysis analysis(set);
    ASSERT_EQ(SUCCESS, buildFromText(set, TESTDATA_DIR "/SegList0.txt"));
    EXPECT_EQ(SUCCESS, analysis.run());
  }
  std::string printed = capture.finish();
  for (const char* word : {"Inner crossing:", "Partial coalescence:",
                           "Duplicity:", "Free end:", " records removed\n"})
    EXPECT_NE(std::string::npos, printed.find(word)) << word;
  EXPECT_EQ(std::string::npos, printed.find("not recognized"));
}

}  // namespace
