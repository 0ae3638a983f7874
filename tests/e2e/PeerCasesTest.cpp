// Cases converted from other geometry libraries' test suites: each NAME.txt
// must give exactly NAME.expected when run from inside the cases directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CrosslintRun.h"

namespace fs = std::filesystem;

namespace e2e {
namespace {

const fs::path kCasesDir = fs::path(TESTDATA_DIR) / "peercases" / "cases";

std::vector<std::string> caseNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(kCasesDir, ec)) {
    if (entry.path().extension() == ".txt")
      names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string testName(std::string name) {
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

class PeerCase : public ::testing::TestWithParam<std::string> {};

TEST_P(PeerCase, MatchesExpected) {
  const std::string& name = GetParam();
  const fs::path expectedPath = kCasesDir / (name + ".expected");
  ASSERT_TRUE(fs::exists(expectedPath)) << expectedPath;
  RunResult r = runCrosslint({name + ".txt"}, kCasesDir.string());
  EXPECT_EQ(maskTimings(r.out), maskTimings(readFile(expectedPath)));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Peer, PeerCase, ::testing::ValuesIn(caseNames()),
                         [](const auto& info) { return testName(info.param); });

TEST(PeerCases, DirectoryIsPopulated) {
  EXPECT_FALSE(caseNames().empty()) << kCasesDir;
}

}  // namespace
}  // namespace e2e
