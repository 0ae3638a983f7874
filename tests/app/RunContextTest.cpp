// The run context: the terminal line drawn through it, and a progress
// function that stops the run at each phase, through each entry point of
// the engine: nothing is written and the run ends as STOPPED.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ReportParser.h"
#include "TempFiles.h"
#include "engine/CheckEngine.h"
#include "model/SegRtSet.h"
#include "readers/OgrSegReader.h"
#include "readers/SegTextReader.h"
#include "report/writers/CsvWriter.h"

namespace {

using support::dirEntries;
using support::maskTimings;
using support::readFile;
using support::TempDir;

// What a stream in memory received.
class MemoryStream {
 public:
  MemoryStream() : f(open_memstream(&chars, &size)) {}
  ~MemoryStream() {
    if (f != nullptr) fclose(f);
    free(chars);
  }
  FILE* stream() const { return f; }
  std::string text() {
    fflush(f);
    return std::string(chars, size);
  }

 private:
  char* chars = nullptr;
  size_t size = 0;
  FILE* f;
};

TEST(RunContext, TerminalLineDrawsEachWholePercentOnce) {
  MemoryStream terminal, lines;
  ProgressLine line(terminal.stream());
  RunContext run(lines.stream(), lines.stream());
  run.progress = ProgressLine::report;
  run.progressData = &line;
  // Opening a phase draws nothing; its first step draws 0%.
  EXPECT_TRUE(run.progressPhase("reading", 200));
  EXPECT_EQ(terminal.text(), "");
  for (int64_t done : {0, 1, 2, 3, 200}) EXPECT_TRUE(run.progressUpdate(done));
  // A line of the run takes the drawing off; the next step draws again.
  run.logInfo("read\n");
  EXPECT_TRUE(run.progressPhase("building", 3));
  EXPECT_TRUE(run.progressUpdate(1));
  EXPECT_TRUE(run.progressUpdate(1));
  const std::string blank = "\r" + std::string(40, ' ') + "\r";
  EXPECT_EQ(terminal.text(), "\rreading   0%\rreading   1%\rreading 100%" +
                                 blank + "\rbuilding  33%");
  EXPECT_EQ(lines.text(), "read\n");
  EXPECT_FALSE(run.stopped());
}

// Three thousand segments, a crossing in each pair: enough lines for the
// reading's steps and enough segments for two pieces of the analysis.
std::string crossingPairs() {
  std::string text;
  for (int i = 0; i < 1500; ++i) {
    std::string x = std::to_string(i * 10), x1 = std::to_string(i * 10 + 4);
    text += "(" + x + ",0),(" + x1 + ",4)\n(" + x + ",4),(" + x1 + ",0)\n";
  }
  return text;
}

// A progress function that asks to stop in one phase, at its opening or at
// its first step; it notes the phases it was told of.
struct StopAt {
  std::string phase;  // empty: never stops
  bool atOpening = false;
  std::vector<std::string> seen;  // the phases opened, in order
  bool stepsWithinTotal = true;

  static ProgressReply call(const char* phase, int64_t done, int64_t total,
                            void* data) {
    StopAt& s = *static_cast<StopAt*>(data);
    if (phase == nullptr) return ProgressReply::CONTINUE;
    if (s.seen.empty() || s.seen.back() != phase) s.seen.push_back(phase);
    if (done < 0 || done > total) s.stepsWithinTotal = false;
    bool stop = s.phase == phase && (s.atOpening ? done == 0 : done > 0);
    return stop ? ProgressReply::STOP : ProgressReply::CONTINUE;
  }
};

struct StopCase {
  const char* phase;
  bool atOpening;
  int jobs;
  TreeBuild build;
};

const StopCase STOP_CASES[] = {
    {"reading", true, 1, TreeBuild::PACK},
    {"reading", false, 1, TreeBuild::PACK},
    {"reading", false, 4, TreeBuild::PACK},
    {"building", true, 1, TreeBuild::PACK},
    {"building", false, 4, TreeBuild::PACK},
    {"building", false, 1, TreeBuild::INSERT},
    {"analysing", true, 4, TreeBuild::PACK},
    {"analysing", false, 1, TreeBuild::PACK},
    {"analysing", false, 4, TreeBuild::PACK},
};

std::string caseName(const StopCase& c) {
  return std::string(c.phase) + (c.atOpening ? " at its opening" : "") +
         ", jobs " + std::to_string(c.jobs) +
         (c.build == TreeBuild::INSERT ? ", inserted" : "");
}

CheckOptions optionsFor(const std::string& input, const StopCase& c,
                        StopAt& stop) {
  CheckOptions o;
  o.inputName = input;
  o.quiet = true;
  o.jobs = c.jobs;
  o.build = c.build;
  stop.phase = c.phase;
  stop.atOpening = c.atOpening;
  o.progressFunc = StopAt::call;
  o.progressData = &stop;
  return o;
}

TEST(RunContext, AProgressThatNeverStopsChangesNoOutput) {
  TempDir dir;
  const std::string input = dir.write("in.txt", crossingPairs());
  for (int jobs : {1, 4}) {
    CheckOptions o;
    o.inputName = input;
    o.formatName = "csv";
    o.quiet = true;
    o.jobs = jobs;
    o.outputName = dir.path() + "/plain.csv";
    ASSERT_EQ(runCheck(o).status, SUCCESS);
    StopAt never;
    o.progressFunc = StopAt::call;
    o.progressData = &never;
    o.outputName = dir.path() + "/followed.csv";
    CheckResult r = runCheck(o);
    EXPECT_EQ(r.status, SUCCESS);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(readFile(o.outputName), readFile(dir.path() + "/plain.csv"));
    EXPECT_EQ(never.seen,
              (std::vector<std::string>{"reading", "building", "analysing"}));
    EXPECT_TRUE(never.stepsWithinTotal);
  }
}

// A GIS source is read in a phase of its own too, counted in features, and
// a stop there ends the run as for segment text.
TEST(RunContext, AGisSourceReportsItsReadingAndStopsThere) {
  if (!ogrAvailable()) GTEST_SKIP() << "no GIS formats in this build";
  TempDir dir;
  std::string features;
  for (int i = 0; i < 1500; ++i) {
    // Two crossing lines, in thousandths of a degree.
    std::string x = std::to_string(i * 10) + "e-3",
                x1 = std::to_string(i * 10 + 4) + "e-3";
    for (const char* ys : {"[[X,0],[Y,4e-3]]", "[[X,4e-3],[Y,0]]"}) {
      std::string line = ys;
      line.replace(line.find('X'), 1, x);
      line.replace(line.find('Y'), 1, x1);
      features += std::string(features.empty() ? "" : ",") +
                  "{\"type\":\"Feature\",\"properties\":{},\"geometry\":"
                  "{\"type\":\"LineString\",\"coordinates\":" +
                  line + "}}";
    }
  }
  const std::string input =
      dir.write("in.geojson", "{\"type\":\"FeatureCollection\",\"features\":[" +
                                  features + "]}");
  StopAt never;
  CheckOptions o;
  o.inputName = input;
  o.quiet = true;
  o.formatName = "csv";
  o.outputName = dir.path() + "/all.csv";
  o.progressFunc = StopAt::call;
  o.progressData = &never;
  ASSERT_EQ(runCheck(o).status, SUCCESS);
  EXPECT_EQ(never.seen,
            (std::vector<std::string>{"reading", "building", "analysing"}));
  EXPECT_TRUE(never.stepsWithinTotal);
  for (bool atOpening : {true, false}) {
    SCOPED_TRACE(atOpening ? "at its opening" : "at a step");
    StopAt stop;
    stop.phase = "reading";
    stop.atOpening = atOpening;
    o.progressData = &stop;
    o.outputName = dir.path() + "/stopped.csv";
    CheckResult r = runCheck(o);
    EXPECT_EQ(r.status, STOPPED);
    EXPECT_EQ(r.message, "stopped while reading");
    EXPECT_EQ(stop.seen, std::vector<std::string>{"reading"});
  }
  EXPECT_EQ(dirEntries(dir.path()),
            (std::vector<std::string>{"all.csv", "in.geojson"}));
}

// A new output is never made, an existing one is left as it was, and no
// temporary stays beside it.
TEST(RunContext, AStoppedRunWritesNoOutputFile) {
  TempDir dir;
  const std::string input = dir.write("in.txt", crossingPairs());
  std::vector<std::string> formats = {"text", "csv", "geojson"};
  if (ogrAvailable()) formats.push_back("gpkg");
  for (const StopCase& c : STOP_CASES) {
    for (const std::string& format : formats) {
      SCOPED_TRACE(caseName(c) + ", " + format);
      TempDir out;
      const std::string kept = out.write("kept." + format, "as it was\n");
      for (const std::string& name : {"new." + format, "kept." + format}) {
        StopAt stop;
        CheckOptions o = optionsFor(input, c, stop);
        o.formatName = format;
        o.outputName = out.path() + "/" + name;
        o.overwrite = true;
        CheckResult r = runCheck(o);
        EXPECT_EQ(r.status, STOPPED);
        EXPECT_EQ(r.message, std::string("stopped while ") + c.phase);
        EXPECT_EQ(r.numReported, 0);
        EXPECT_EQ(stop.seen.back(), c.phase);
      }
      EXPECT_EQ(dirEntries(out.path()),
                std::vector<std::string>{"kept." + format});
      EXPECT_EQ(readFile(kept), "as it was\n");
    }
  }
}

// The caller's writer is never begun, for a file read by the engine and for
// segments the caller put into a set.
TEST(RunContext, AStoppedRunGivesTheCallersWriterNothing) {
  TempDir dir;
  const std::string text = crossingPairs();
  const std::string input = dir.write("in.txt", text);
  for (const StopCase& c : STOP_CASES) {
    SCOPED_TRACE(caseName(c));
    StopAt stop;
    CheckOptions o = optionsFor(input, c, stop);
    MemoryStream read;
    CsvWriter fromFile(read.stream());
    CheckResult r = runCheck(o, fromFile);
    EXPECT_EQ(r.status, STOPPED);
    EXPECT_EQ(r.message, std::string("stopped while ") + c.phase);
    EXPECT_EQ(read.text(), "");
    if (std::string(c.phase) == "reading") continue;

    SegRtSet set;
    RunContext quiet(nullptr, stderr);
    ASSERT_EQ(readSegText(set, input.c_str(), 1, nullptr, &quiet), SUCCESS);
    RunContext* own = set.run;
    StopAt again;
    CheckOptions given = optionsFor(input, c, again);
    MemoryStream made;
    CsvWriter fromSet(made.stream());
    r = runCheck(set, given, fromSet);
    EXPECT_EQ(r.status, STOPPED);
    EXPECT_EQ(r.message, std::string("stopped while ") + c.phase);
    EXPECT_EQ(made.text(), "");
    // The set is back in its own context.
    EXPECT_EQ(set.run, own);
  }
}

// Four different checks at once, each writing its own report file with its
// run's lines (the text report carries them) and its own timings: each
// report is the one of the same check run alone.
TEST(RunContext, ChecksOnSeveralThreadsAtOnceKeepTheirOwnLines) {
  TempDir dir;
  const std::string pairs = dir.write("pairs.txt", crossingPairs());
  struct Check {
    std::string input, format;
    int jobs;
    uint32_t near;
  };
  const std::vector<Check> checks = {
      {pairs, "text", 1, 0},
      {TESTDATA_DIR "/SegList0.txt", "text", 3, 2},
      {TESTDATA_DIR "/CrossingGrid.txt", "csv", 2, 0},
      {pairs, "geojson", 4, 3},
  };
  auto run = [&](size_t i, const std::string& output) {
    CheckOptions o;
    o.inputName = checks[i].input;
    o.formatName = checks[i].format;
    o.jobs = checks[i].jobs;
    o.nearDistance = checks[i].near;
    o.outputName = output;
    return runCheck(o).status;
  };
  std::vector<std::string> alone;
  for (size_t i = 0; i < checks.size(); ++i) {
    const std::string name = dir.path() + "/alone" + std::to_string(i);
    ASSERT_EQ(run(i, name), SUCCESS);
    alone.push_back(maskTimings(readFile(name)));
    ASSERT_FALSE(alone.back().empty());
  }
  ASSERT_NE(alone[0].find("Processing segment incidences"), std::string::npos);
  for (int round = 0; round < 3; ++round) {
    std::vector<int> status(checks.size(), SUCCESS);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < checks.size(); ++i)
      threads.emplace_back([&, i] {
        status[i] = run(i, dir.path() + "/at-once" + std::to_string(i));
      });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < checks.size(); ++i) {
      EXPECT_EQ(status[i], SUCCESS) << i;
      EXPECT_EQ(
          maskTimings(readFile(dir.path() + "/at-once" + std::to_string(i))),
          alone[i])
          << "check " << i << ", round " << round;
    }
  }
}

}  // namespace
