// Near misses on the command line: the --near value, the two kinds through
// every format, exactly, and their part in the filters and the exit status.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CrosslintRun.h"

using nlohmann::json;

namespace e2e {
namespace {

// One undershoot and one overshoot, both with rational places: the first
// end of (10,0),(0,0) stops 9/10 * sqrt(10) short of the slanted segment,
// whose nearest point is (127/10,-9/10); (20,0),(30,0) runs 5/2 past its
// crossing at (55/2,0). The second segments are written the other way round
// than they are stored, so both show as written.
const char* const kNearFixture =
    "(10,0),(0,0)\n(12,-3),(14,3)\n(20,0),(30,0)\n(29,5),(26,-5)\n";
// Checked by hand: from (12,-3) to (10,0) is (-2,3), the target runs along (2,6), their cross
// product is 18, and 18*18 over 2*2 + 6*6 is 324/40 = 81/10. The square stays a fraction where the
// distance itself is irrational.
const char* const kUndershootLine =
    "Undershoot: segment (10,0),(0,0), (first end), to segment "
    "(12,-3),(14,3), squared gap: 81/10";
// The piece past the crossing is 30 - 55/2 = 5/2 long, so its square is 25/4. The second end is
// named because (30,0) is written second.
const char* const kOvershootLine =
    "Overshoot: segment (20,0),(30,0), (second end), past segment "
    "(29,5),(26,-5), squared length: 25/4";
// The lines that come with or without a near distance; an end stays listed as free even when a
// near miss is reported for it. The crossing must stay at index 0, since the filter test picks it
// by that index.
const std::vector<std::string> kOtherLines = {
    "Inner crossing: segments (20,0),(30,0) and (29,5),(26,-5), hs: "
    "(-1,1,1,-1)",
    "Free end: segment (10,0),(0,0), (both ends)",
    "Free end: segment (12,-3),(14,3), (both ends)",
    "Free end: segment (20,0),(30,0), (both ends)",
    "Free end: segment (29,5),(26,-5), (both ends)"};

std::vector<std::string> allLines() {
  std::vector<std::string> lines = kOtherLines;
  lines.push_back(kUndershootLine);
  lines.push_back(kOvershootLine);
  return lines;
}

TEST(NearMissOptions, WrongDistancesFailWithOneLine) {
  TempDir dir;
  dir.write("in.txt", kNearFixture);
  struct Case {
    std::vector<std::string> args;
    std::string reason;  // what the message must say
  };
  // Several values would look valid to a careless parser: 4294967296 is one over the maximum,
  // 18446744073709551619 is 2^64 + 3 and would wrap to 3 in 64 bits, and 3m starts with a good
  // number. A separate -3 must be taken as the value of --near and not as another option. The last
  // row ends with no value to read.
  const std::vector<Case> cases = {
      {{"--near=0", "in.txt"}, "greater than 0"},
      {{"--near=-3", "in.txt"}, "greater than 0"},
      {{"--near", "-3", "in.txt"}, "greater than 0"},
      {{"--near=1e-19", "in.txt"}, "at least 1e-18"},
      {{"--near=abc", "in.txt"}, "not a number"},
      {{"--near=3m", "in.txt"}, "not a number"},
      {{"--near=4294967296", "in.txt"}, "at most 4294967295"},
      {{"--near=18446744073709551619", "in.txt"}, "at most 4294967295"},
      {{"in.txt", "--near"}, "--near"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    RunResult r = runCrosslint(c.args, dir.path());
    expectUsageError(r, c.reason);
    // rfind with start 0 can match only at the beginning, so the message must open with the
    // program's name and the option.
    EXPECT_EQ(r.err.rfind("crosslint: --near", 0), 0u) << r.err;
  }
  // The largest distance is accepted, and --help names the option.
  EXPECT_EQ(runCrosslint({"--near=4294967295", "in.txt"}, dir.path()).status,
            0);
  std::string help = runCrosslint({"--help"}, dir.path()).out;
  EXPECT_NE(help.find("--near=D"), std::string::npos) << help;
  EXPECT_NE(help.find("undershoot"), std::string::npos) << help;
}

// A near distance of 3 admits squares up to 9, so 81/10 and 25/4 both count; with 2 both drop out
// and the plain report is left. The second run also gives the value as a separate argument.
TEST(NearMissOptions, TextReportEndsWithUndershootsThenOvershoots) {
  TempDir dir;
  dir.write("in.txt", kNearFixture);
  RunResult r = runCrosslint({"--near=3", "in.txt"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The 4 counts the segments of the fixture, not the records, so it is the same for both runs.
  EXPECT_EQ(maskTimings(r.out), expectedOutput("in.txt", 4, allLines()));
  // Both measures are over 2^2: nothing within 2.
  EXPECT_EQ(
      maskTimings(runCrosslint({"--near", "2", "in.txt"}, dir.path()).out),
      expectedOutput("in.txt", 4, kOtherLines));
}

// One segment nearly spans the signed 32-bit range; of two short ones, the first stops a little
// over 3 before it and the second runs a little over 3 past it, both within the distance of 4.
TEST(NearMissOptions, LongestLinesAtTheRangeLimits) {
  // Rational places whose numerators need more than 64 bits make the
  // longest lines of every format.
  const std::string longSeg =
      "(-2147384953,-2147015362),(2147165508,2128452227)";
  TempDir dir;
  dir.write("in.txt",
            longSeg +
                "\n(-916090339,-921192012),(-916090339,-921192002)\n"
                "(-1314373421,-1317705307),(-1314373401,-1317705307)\n");
  const std::vector<std::string> args = {
      "-q", "--near=4", "--only=undershoot,overshoot", "in.txt"};
  RunResult text = runCrosslint(args, dir.path());
  EXPECT_EQ(maskTimings(text.out),
            "Singularities found in segment incidences (2):\n"
            "Undershoot: segment (-916090339,-921192012),(-916090339,"
            "-921192002), (first end), to segment " +
                longSeg +
                ", squared gap: 165252540458980039808/18361393383332392721\n"
                "Overshoot: segment (-1314373421,-1317705307),(-1314373401,"
                "-1317705307), (second end), past segment " +
                longSeg +
                ", squared length: 18279623121691343281/2031069233843274769\n"
                "\nFocused time in seconds: " +
                kTimeToken + "\n");

  std::vector<std::string> csvArgs = args;
  csvArgs.insert(csvArgs.begin(), "--format=csv");
  RunResult csv = runCrosslint(csvArgs, dir.path());
  EXPECT_EQ(csv.status, 0);
  // Numbers in n count the filtered records, while line1 and line2 point into the input. The
  // overshoot shows that the distance comes from the exact measure and not from the wkt: its
  // crossing lies about 1.4e-9 from an integer, far below the spacing of doubles of that size, so
  // the wkt piece is exactly 3 long beside a distance of 3.000000001403355.
  EXPECT_EQ(
      csv.out,
      "n,kind,line1,seg1,line2,seg2,code,location,wkt,measure,distance\n"
      "1,undershoot,2,\"(-916090339,-921192012),(-916090339,-921192002)\",1,"
      "\"" +
          longSeg +
          "\",first end,\"LINESTRING (-916090339 -921192012, "
          "-16820695050185758530713920091/18361393383332392721 "
          "-16914368952952485568007345924/18361393383332392721)\","
          "\"LINESTRING (-916090339 -921192012, -916090336.8834084 "
          "-921192014.1260387)\","
          "165252540458980039808/18361393383332392721,3.000000000081589\n"
          "2,overshoot,3,\"(-1314373421,-1317705307),(-1314373401,"
          "-1317705307)\",1,\"" +
          longSeg +
          "\",second end,\"LINESTRING (-1873186962881867654/1425155863 "
          "-1317705307, -1314373401 -1317705307)\",\"LINESTRING "
          "(-1314373404 -1317705307, -1314373401 -1317705307)\","
          "18279623121691343281/2031069233843274769,3.000000001403355\n");
}

// The location keeps exact fractions such as 127/10, while wkt, geometry and distance hold doubles
// such as 12.7. An undershoot's line runs from the free end to the nearest point, an overshoot's
// from the crossing to the free end.
TEST(NearMissOptions, StructuredFormatsCarryTheGapAndTheMeasure) {
  TempDir dir;
  dir.write("in.txt", kNearFixture);
  RunResult csv =
      runCrosslint({"--near=3", "--format=csv", "in.txt"}, dir.path());
  EXPECT_EQ(csv.status, 0);
  EXPECT_EQ(
      csv.out,
      "n,kind,line1,seg1,line2,seg2,code,location,wkt,measure,distance\n"
      "1,crossing,3,\"(20,0),(30,0)\",4,\"(29,5),(26,-5)\",\"hs: "
      "(-1,1,1,-1)\",POINT (55/2 0),\"POINT (27.5 0)\",,\n"
      "2,free-end,1,\"(10,0),(0,0)\",,,both ends,\"MULTIPOINT ((10 0), (0 "
      "0))\",\"MULTIPOINT ((10 0), (0 0))\",,\n"
      "3,free-end,2,\"(12,-3),(14,3)\",,,both ends,\"MULTIPOINT ((12 -3), (14 "
      "3))\",\"MULTIPOINT ((12 -3), (14 3))\",,\n"
      "4,free-end,3,\"(20,0),(30,0)\",,,both ends,\"MULTIPOINT ((20 0), (30 "
      "0))\",\"MULTIPOINT ((20 0), (30 0))\",,\n"
      "5,free-end,4,\"(29,5),(26,-5)\",,,both ends,\"MULTIPOINT ((29 5), (26 "
      "-5))\",\"MULTIPOINT ((29 5), (26 -5))\",,\n"
      "6,undershoot,1,\"(10,0),(0,0)\",2,\"(12,-3),(14,3)\",first "
      "end,\"LINESTRING (10 0, 127/10 -9/10)\",\"LINESTRING (10 0, 12.7 "
      "-0.9)\",81/10,2.8460498941515415\n"
      "7,overshoot,3,\"(20,0),(30,0)\",4,\"(29,5),(26,-5)\",second "
      "end,\"LINESTRING (55/2 0, 30 0)\",\"LINESTRING (27.5 0, 30 "
      "0)\",25/4,2.5\n");

  const std::string undershoot =
      "{\"type\":\"Feature\",\"properties\":{\"n\":6,\"kind\":\"undershoot\","
      "\"line1\":1,\"seg1\":\"(10,0),(0,0)\",\"line2\":2,\"seg2\":\"(12,-3),"
      "(14,3)\",\"code\":\"first end\",\"location\":\"LINESTRING (10 0, "
      "127/10 "
      "-9/10)\",\"measure\":\"81/"
      "10\",\"distance\":2.8460498941515415},\"geometry\":{\"type\":"
      "\"LineString\",\"coordinates\":[[10,0],[12.7,-0.9]]}}";
  const std::string overshoot =
      "{\"type\":\"Feature\",\"properties\":{\"n\":7,\"kind\":\"overshoot\","
      "\"line1\":3,\"seg1\":\"(20,0),(30,0)\",\"line2\":4,\"seg2\":\"(29,5),"
      "(26,-5)\",\"code\":\"second end\",\"location\":\"LINESTRING (55/2 0, "
      "30 "
      "0)\",\"measure\":\"25/"
      "4\",\"distance\":2.5},\"geometry\":{\"type\":\"LineString\","
      "\"coordinates\":[[27.5,0],[30,0]]}}";
  RunResult collection =
      runCrosslint({"--near=3", "--format=geojson", "in.txt"}, dir.path());
  RunResult sequence =
      runCrosslint({"--near=3", "--format=geojsonseq", "in.txt"}, dir.path());
  EXPECT_EQ(collection.status, 0);
  EXPECT_EQ(sequence.status, 0);
  std::vector<std::string> features;
  size_t from = 0;
  // Afterwards from stands just past the last line feed, so it equals the size of the output only
  // if the last feature is ended by one too.
  for (size_t nl; (nl = sequence.out.find('\n', from)) != std::string::npos;
       from = nl + 1)
    features.push_back(sequence.out.substr(from, nl - from));
  EXPECT_EQ(from, sequence.out.size());
  ASSERT_EQ(features.size(), 7u);
  EXPECT_EQ(features[5], undershoot);
  EXPECT_EQ(features[6], overshoot);
  // The other kinds carry the measure as null; the collection holds the same
  // features.
  std::string expectedCollection =
      "{\"type\":\"FeatureCollection\",\"features\":[\n";
  for (size_t i = 0; i < features.size(); ++i) {
    if (i < 5) {
      EXPECT_EQ(json::parse(features[i]).at("properties").at("measure"),
                nullptr)
          << features[i];
    }
    // The comma opens the line of a later feature instead of ending the one before, so the text
    // after it matches the sequence byte for byte.
    expectedCollection += (i > 0 ? "," : "") + features[i] + "\n";
  }
  EXPECT_EQ(collection.out, expectedCollection + "]}\n");
}

TEST(NearMissOptions, FiltersAndExitCodeSeeTheNewKinds) {
  TempDir dir;
  dir.write("in.txt", kNearFixture);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> report;
  };
  // The second row names overshoot before crossing and still expects the crossing first: the
  // option chooses kinds and does not set their order.
  const std::vector<Case> cases = {
      {{"--near=3", "--only=undershoot"}, {kUndershootLine}},
      {{"--near=3", "--only=overshoot,crossing"},
       {kOtherLines[0], kOvershootLine}},
      {{"--near=3", "--ignore=crossing,free-end"},
       {kUndershootLine, kOvershootLine}},
      {{"--near=3", "--ignore=undershoot,overshoot"}, kOtherLines},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("in.txt");
    SCOPED_TRACE(args[0] + " " + args[1]);
    RunResult r = runCrosslint(args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(maskTimings(r.out), expectedOutput("in.txt", 4, c.report));
    // With only near misses reported, --exit-code says whether there are any.
    args.insert(args.begin(), "--exit-code");
    // The rows above all report something, so 3 is expected here; status 0 is covered by the check
    // after the loop.
    EXPECT_EQ(runCrosslint(args, dir.path()).status, c.report.empty() ? 0 : 3);
  }
  // At distance 2 neither near miss qualifies, and the filter hides the crossing and the free
  // ends, so nothing is left to count.
  EXPECT_EQ(runCrosslint({"--exit-code", "--near=2",
                          "--only=undershoot,overshoot", "in.txt"},
                         dir.path())
                .status,
            0);
}

}  // namespace
}  // namespace e2e
