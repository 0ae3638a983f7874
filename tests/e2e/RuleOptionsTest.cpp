// Rules on the command line and in rules files: what is refused, with one
// line and exit status 2, and what a rule reports of segment text, whose
// one layer is "segments" and whose every line is a feature.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CrosslintRun.h"

namespace e2e {
namespace {

// A crossing, a duplicity, and a free end 3 short of the duplicate.
const char* const kText =
    "(0,0),(10,10)\n(0,10),(10,0)\n(20,0),(30,0)\n(30,0),(20,0)\n"
    "(25,-20),(25,-3)\n";

TEST(RuleOptions, WrongRulesFailWithOneLine) {
  TempDir dir;
  dir.write("in.txt", kText);
  dir.write("bad.json", "{\"rules\": [{\"check\": \"no-crossing\"}]}");
  dir.write("broken.json", "[{\"check\": ");
  dir.write("extra.json",
            "[{\"check\": \"no-crossing\", \"layers\": [\"segments\"], "
            "\"except\": 1}]");
  dir.write("empty.json", "[]");
  std::string many = "[";
  for (int i = 0; i <= 32767; ++i)
    many += std::string(i ? "," : "") +
            "{\"check\": \"no-crossing\", \"layers\": \"l" + std::to_string(i) +
            "\"}";
  dir.write("many.json", many + "]");
  dir.write("huge.json",
            "[{\"check\": \"no-dangle\", \"layers\": \"segments\", "
            "\"length\": 1E99999}]");
  struct Case {
    std::vector<std::string> args;
    std::string reason;  // what the message must say
  };
  const std::vector<Case> cases = {
      {{"--rule=no-crossings:segments"}, "no check named \"no-crossings\""},
      {{"--rule=no-crossing"}, "no layer given"},
      {{"--rule=no-crossing:"}, "no layer given"},
      {{"--rule=no-self-crossing:a,b"}, "takes one layer"},
      {{"--rule=no-crossing:a,b,c"}, "takes one or two layers"},
      {{"--rule=no-crossing:a,"}, "a layer name is empty"},
      {{"--rule=no-crossing:segments:5"}, "takes no parameter"},
      {{"--rule=no-undershoot:segments"}, "needs its distance"},
      {{"--rule=no-undershoot:segments:-1"}, "must be greater than 0"},
      {{"--rule=no-dangle:segments:abc"}, "not a positive decimal"},
      {{"--rule=no-undershoot:a:b:5"}, "write CHECK:LAYER"},
      {{"--rule=no-crossing:roads"},
       "no layer roads was read (layers: "
       "segments)"},
      {{"--rule=no-crossing:segments", "--rule=no-crossing:segments"},
       "given twice"},
      {{"--rule=no-pseudo-node:segments"}, "segment text has one segment"},
      {{"--rule=no-crossing:segments", "--near=2"}, "under rules"},
      {{"--rules=missing.json"}, "cannot open the rules file"},
      {{"--rules=broken.json"}, "not a JSON rules file"},
      {{"--rules=bad.json"}, "rule 1: \"layers\" must be"},
      {{"--rules=extra.json"}, "unknown member \"except\""},
      {{"--rules=empty.json"}, "holds no rule"},
      {{"--rules=huge.json"}, "number overflow"},
      {{"--rules=many.json"}, "at most 32767 rules, not 32768"},
      {{"--rule=no-crossing:seg\nments"}, "no layer seg\\x0Aments was read"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("in.txt");
    SCOPED_TRACE(args[0]);
    RunResult r = runCrosslint(args, dir.path());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

TEST(RuleOptions, SegmentTextIsOneLayerOfOneSegmentFeatures) {
  TempDir dir;
  dir.write("in.txt", kText);
  RunResult r = runCrosslint(
      {"-q", "--rule=no-crossing:segments", "--rule=no-self-crossing:segments",
       "--rule=no-overlap:segments", "--rule=no-undershoot:segments:3",
       "in.txt"},
      dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Singularities found in segment incidences (3):\n"
            "Rule no-crossing:segments (1):\n"
            "Inner crossing: segments (0,10),(10,0) and (0,0),(10,10), hs: "
            "(-1,1,1,-1)\n"
            "Rule no-self-crossing:segments (0):\n"
            "Rule no-overlap:segments (1):\n"
            "Duplicity: segment (20,0),(30,0)\n"
            "Rule no-undershoot:segments:3 (1):\n"
            "Undershoot: segment (25,-20),(25,-3), (second end), to segment "
            "(20,0),(30,0), squared gap: 9\n"
            "\nFocused time in seconds: 0.00\n");
  // Just over the gap: no undershoot; a decimal distance in between.
  RunResult under = runCrosslint(
      {"-q", "-f", "csv", "--rule=no-undershoot:segments:2.5", "in.txt"},
      dir.path());
  ASSERT_EQ(under.status, 0) << under.err;
  EXPECT_EQ(under.out,
            "n,kind,line1,seg1,line2,seg2,code,location,wkt,measure,"
            "distance,same_feature,rule\n");
}

TEST(RuleOptions, RulesFileGivesTheSameRecordsAsTheCommandLine) {
  TempDir dir;
  dir.write("in.txt", kText);
  dir.write("rules.json",
            "{\"rules\": [\n"
            "  {\"check\": \"no-crossing\", \"layers\": [\"segments\"]},\n"
            "  {\"check\": \"no-overlap\", \"layers\": \"segments\"},\n"
            "  {\"check\": \"no-undershoot\", \"layers\": [\"segments\"], "
            "\"distance\": 3}\n"
            "]}\n");
  RunResult file = runCrosslint(
      {"-q", "-f", "csv", "--rules=rules.json", "in.txt"}, dir.path());
  RunResult line =
      runCrosslint({"-q", "-f", "csv", "--rule=no-crossing:segments",
                    "--rule=no-overlap:segments",
                    "--rule=no-undershoot:segments:3", "in.txt"},
                   dir.path());
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(file.out, line.out);
  // Each record names its rule; a duplicity both of its copies.
  EXPECT_NE(line.out.find("2,duplicity,3,\"(20,0),(30,0)\",4,\"(30,0),(20,0)\""
                          ",,\"LINESTRING (20 0, 30 0)\",\"LINESTRING (20 0, "
                          "30 0)\",,,false,no-overlap:segments\n"),
            std::string::npos)
      << line.out;
}

}  // namespace
}  // namespace e2e
