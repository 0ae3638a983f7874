// How the lines of a segment file are read: comments, blank lines, rejected
// lines with their numbers, point segments, long lines, wide integers and
// CRLF line ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CrosslintRun.h"

namespace e2e {
namespace {

struct ReadCase {
  const char* name;
  std::string input;
  std::string messages;  // printed while reading
  int numSegments;
  int numRemoved;
  std::vector<std::string> report;
};

// Test listings name a case, not its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

const char* const kFileName = "in.txt";

std::string notRecognized(int lineNo, const std::string& text) {
  return "\n" + std::string(kFileName) + "(" + std::to_string(lineNo) +
         "): string \"" + text + "\" not recognized!\n";
}

std::string pointWarning(const std::string& seg) {
  return "Warning: segment " + seg + " ignored (a point segment)\n";
}

std::string freeBoth(const std::string& seg) {
  return "Free end: segment " + seg + ", (both ends)";
}

const std::vector<ReadCase> kReadCases = {
    {"EmptyFile", "", "", 0, 0, {}},
    {"OnlyCommentsAndBlanks", "# a\n\n   # b\n\t\n#\n", "", 0, 0, {}},
    {"NoFinalNewline",
     "(0,0),(1,1)\n(5,5),(6,6)",
     "",
     2,
     0,
     {freeBoth("(0,0),(1,1)"), freeBoth("(5,5),(6,6)")}},
    {"UnrecognisedLinesByPhysicalNumber",
     "# header\n"
     "\n"
     "(0,0),(1,1)\n"
     "bad\n"
     "   \n"
     "(1 ,2),(3,4)\n"
     "(1,2), (3,4)\n"
     "junk   # after a comment\n"
     "(1,2)\n"
     "  50% done %s\n",
     notRecognized(4, "bad") + notRecognized(6, "(1 ,2),(3,4)") +
         notRecognized(7, "(1,2), (3,4)") + notRecognized(8, "junk") +
         notRecognized(9, "(1,2)") + notRecognized(10, "50% done %s"),
     1,
     0,
     {freeBoth("(0,0),(1,1)")}},
    {"PointSegmentsAreSkipped",
     "(5,5),(5,5)\n(0,0),(1,0)\n(7,-1),(7,-1) d\n",
     pointWarning("(5,5),(5,5)") + pointWarning("(7,-1),(7,-1)"),
     1,
     0,
     {freeBoth("(0,0),(1,0)")}},
    {"AcceptedForms",
     "(1, 2),(3, -4)\n\t  (10,10),(11,11)\n(20,20),(21,21)xyz\n"
     "(30,30),(31,31)   # note\n",
     "",
     4,
     0,
     {freeBoth("(1,2),(3,-4)"), freeBoth("(10,10),(11,11)"),
      freeBoth("(20,20),(21,21)"), freeBoth("(30,30),(31,31)")}},
    {"LongCommentLines",
     "#" + std::string(400, 'x') + "\n(0,0),(1,1)\n   # " +
         std::string(300, 'y') + "\n",
     "",
     1,
     0,
     {freeBoth("(0,0),(1,1)")}},
    {"SegmentFollowedByManyBlanks",
     "(0,0),(1,1)" + std::string(300, ' ') + "# c\n(0,0),(2,2)" +
         std::string(300, ' ') + "d\n",
     "",
     2,
     1,
     {freeBoth("(0,0),(1,1)")}},
    {"LongUnrecognisedLine",
     std::string(300, 'x') + "\n(0,0),(1,1)\n",
     notRecognized(1, std::string(300, 'x')),
     1,
     0,
     {freeBoth("(0,0),(1,1)")}},
    {"IntegersBeyond32Bits",
     "(2147483648,0),(1,1)\n(0,-2147483649),(1,1)\n(4294967296,0),(1,1)\n"
     "(0,0),(1,99999999999)\n"
     "(-2147483648,2147483647),(2147483647,-2147483648)\n",
     notRecognized(1, "(2147483648,0),(1,1)") +
         notRecognized(2, "(0,-2147483649),(1,1)") +
         notRecognized(3, "(4294967296,0),(1,1)") +
         notRecognized(4, "(0,0),(1,99999999999)"),
     1,
     0,
     {freeBoth("(-2147483648,2147483647),(2147483647,-2147483648)")}},
};

std::string toCrlf(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c == '\n') r += '\r';
    r += c;
  }
  return r;
}

class Reading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Reading, WholeOutput) {
  const ReadCase& c = GetParam();
  RunText run;
  run.fileName = kFileName;
  run.readerMessages = c.messages;
  run.numSegments = run.numRecords = c.numSegments;
  run.numRemoved = c.numRemoved;
  run.report = c.report;
  const std::string expected = expectedOutput(run);

  // CRLF line ends read exactly as LF ones.
  for (bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "CRLF" : "LF");
    TempDir dir;
    dir.write(kFileName, crlf ? toCrlf(c.input) : c.input);
    RunResult r = runCrosslint({kFileName}, dir.path());
    EXPECT_EQ(maskTimings(r.out), expected);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, Reading, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
