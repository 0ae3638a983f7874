// The rules on the three-layer fixture of tests/data/rules (roads, rails,
// rivers; its README says what each feature is for): every rule reports
// what it must and nothing else, alone or with the others from a rules file,
// in every format, and the same from a GeoPackage, Shapefiles and PostGIS.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "CrosslintRun.h"
#include "GisRecords.h"
#include "PostgisServer.h"

namespace e2e {
namespace {

#ifdef CROSSLINT_HAVE_GDAL

typedef std::map<std::string, std::string> Fields;

// A record as "kind side1 side2 same location": sides "layer fid/part/vertex"
// ("-" when absent), fids shifted by fidShift.
std::string recordKey(const Fields& r, int fidShift = 0) {
  auto side = [&](const char* n) {
    auto it = r.find(std::string("layer") + n);
    if (it == r.end() || it->second.empty()) return std::string("-");
    const std::string& layer = it->second;
    long fid = std::stol(r.at(std::string("fid") + n)) + fidShift;
    return layer + " " + std::to_string(fid) + "/" +
           r.at(std::string("part") + n) + "/" +
           r.at(std::string("vertex") + n);
  };
  std::string same = r.count("same_feature") ? r.at("same_feature") : "";
  if (same == "1") same = "true";
  if (same == "0") same = "false";
  // A record of one segment: no second side to be one feature with.
  if (side("2") == "-") same = "-";
  return r.at("kind") + " " + side("1") + " " + side("2") + " " + same + " " +
         r.at("location");
}

struct RuleCase {
  const char* rule;
  std::vector<std::string> records;  // recordKey of each, in report order
};

// What each rule must report, from the fixture's README.
const std::vector<RuleCase> kRules = {
    {"no-crossing:roads",
     {"crossing roads 2/0/0 roads 1/0/0 false POINT (10 10)"}},
    {"no-crossing:roads,rails",
     {"crossing rails 1/0/0 roads 6/0/0 false POINT (200 15)"}},
    {"no-self-crossing:roads",
     {"crossing roads 7/0/2 roads 7/0/0 true POINT (410 10)"}},
    {"no-overlap:roads",
     {"coalescence roads 8/0/0 roads 9/0/0 false LINESTRING (520 0, 530 0)",
      "duplicity roads 10/0/1 roads 11/0/1 false LINESTRING (510 30, 530 "
      "30)"}},
    {"no-self-overlap:roads",
     {"coalescence roads 14/0/0 roads 14/0/1 true LINESTRING (715 0, 730 "
      "0)"}},
    {"no-dangle:roads:10",
     {"dangle roads 18/0/0 - - POINT (900 8)",
      "dangle roads 16/0/0 - - POINT (907 -7)"}},
    {"no-pseudo-node:roads",
     {"pseudo-node roads 12/0/0 roads 13/0/0 false POINT (620 0)",
      "pseudo-node roads 19/0/0 roads 19/1/0 true POINT (1020 0)"}},
    {"no-undershoot:rails:3",
     {"undershoot rails 4/0/0 rails 3/0/0 false LINESTRING (1197 15, 1200 "
      "15)"}},
    {"no-overshoot:rails:3",
     {"overshoot rails 7/0/0 rails 6/0/0 false LINESTRING (1300 15, 1303 "
      "15)"}},
};

class RulesFixture : public ::testing::Test {
 protected:
  TempDir dir;

  void SetUp() override {
    RunResult v = runProgram("ogr2ogr", {"--version"}, ".");
    if (!v.exited || v.status != 0) GTEST_SKIP() << "ogr2ogr not found";
    const std::string src = RULES_FIXTURE_DIR;
    std::filesystem::create_directory(dir.path() + "/shp");
    for (const char* layer : {"roads", "rails", "rivers"}) {
      const std::string in = src + "/" + layer + ".geojson";
      std::vector<std::string> gpkg = {"-f",   "GPKG", "rules.gpkg",   in,
                                       "-nln", layer,  "-preserve_fid"};
      if (std::string(layer) != "roads") gpkg.insert(gpkg.begin(), "-update");
      ogr(gpkg);
      ogr({"-f", "ESRI Shapefile", "shp/" + std::string(layer) + ".shp", in,
           "-nln", layer});
    }
  }

  void ogr(const std::vector<std::string>& args) {
    RunResult r = runProgram("ogr2ogr", args, dir.path());
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
  }

  // The CSV records of a run, by rule.
  std::map<std::string, std::vector<std::string>> byRule(
      const std::vector<std::string>& args, int fidShift = 0) {
    std::vector<std::string> all = {"-q", "-f", "csv"};
    all.insert(all.end(), args.begin(), args.end());
    RunResult r = runCrosslint(all, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::vector<std::string>> out;
    for (const Fields& f : csvRecords(r.out))
      out[f.at("rule")].push_back(recordKey(f, fidShift));
    return out;
  }
};

TEST_F(RulesFixture, EachRuleAloneReportsWhatItMustAndNothingElse) {
  for (const RuleCase& c : kRules) {
    SCOPED_TRACE(c.rule);
    auto got = byRule({std::string("--rule=") + c.rule, "rules.gpkg"});
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(got[c.rule], c.records);
    // The text report names the rule and its count.
    RunResult text = runCrosslint(
        {"-q", std::string("--rule=") + c.rule, "rules.gpkg"}, dir.path());
    EXPECT_NE(text.out.find(std::string("Rule ") + c.rule + " (" +
                            std::to_string(c.records.size()) + "):\n"),
              std::string::npos)
        << text.out;
  }
}

TEST_F(RulesFixture, DanglesCarryTheirChainLengths) {
  // Road 18 ends inside a river, which the rule does not count; road 17's
  // chain of exactly 10 through a vertex of degree 2 is not shorter.
  RunResult r = runCrosslint(
      {"-q", "-f", "csv", "--rule=no-dangle:roads:10", "rules.gpkg"},
      dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lengths;
  for (const Fields& f : csvRecords(r.out)) lengths.push_back(f.at("length"));
  EXPECT_EQ(lengths, (std::vector<std::string>{"8", "9.899494936611665"}));
  // Without a length every dangle, road 17's among them; none of road 18
  // when the rivers count.
  auto all = byRule({"--rule=no-dangle:roads", "rules.gpkg"});
  const auto& d = all["no-dangle:roads"];
  EXPECT_NE(
      std::find(d.begin(), d.end(), "dangle roads 17/0/1 - - POINT (893 -7)"),
      d.end());
  RunResult text = runCrosslint(
      {"-q", "--rule=no-dangle:roads:10", "rules.gpkg"}, dir.path());
  EXPECT_NE(text.out.find("Dangle: segment (90000,0),(90700,-700), (second "
                          "end), chain length: 9.899494936611665\n"),
            std::string::npos)
      << text.out;
}

TEST_F(RulesFixture, RulesFileGivesEveryFormatTheRecordsOfEachRule) {
  nlohmann::json rules = nlohmann::json::array();
  std::vector<std::string> args;
  for (const RuleCase& c : kRules) {
    std::string check = c.rule;
    size_t colon = check.find(':');
    std::string rest = check.substr(colon + 1);
    nlohmann::json r;
    r["check"] = check.substr(0, colon);
    size_t param = rest.find(':');
    if (param != std::string::npos) {
      r["parameter"] = rest.substr(param + 1);
      rest.resize(param);
    }
    nlohmann::json layers = nlohmann::json::array();
    for (size_t from = 0;;) {
      size_t comma = rest.find(',', from);
      layers.push_back(rest.substr(from, comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    r["layers"] = layers;
    rules.push_back(r);
  }
  dir.write("rules.json", rules.dump(2));
  auto csv = byRule({"--rules=rules.json", "rules.gpkg"});
  for (const RuleCase& c : kRules) EXPECT_EQ(csv[c.rule], c.records) << c.rule;
  EXPECT_EQ(csv.size(), kRules.size());

  // GeoJSON: the same records with the same properties.
  RunResult geo = runCrosslint(
      {"-q", "-f", "geojson", "--rules=rules.json", "rules.gpkg"}, dir.path());
  ASSERT_EQ(geo.status, 0) << geo.err;
  std::map<std::string, std::vector<std::string>> fromGeoJson;
  const nlohmann::json doc = nlohmann::json::parse(geo.out);
  for (const auto& f : doc["features"]) {
    Fields fields;
    for (const auto& [k, v] : f["properties"].items())
      fields[k] = v.is_null()     ? ""
                  : v.is_string() ? v.get<std::string>()
                                  : v.dump();
    fromGeoJson[fields.at("rule")].push_back(recordKey(fields));
  }
  EXPECT_EQ(fromGeoJson, csv);

  // A GeoPackage: one layer per rule, named after it.
  RunResult gpkg = runCrosslint({"-q", "-f", "gpkg", "-o", "out.gpkg",
                                 "--rules=rules.json", "rules.gpkg"},
                                dir.path());
  ASSERT_EQ(gpkg.status, 0) << gpkg.err;
  for (const RuleCase& c : kRules) {
    std::string layer = c.rule;
    for (char& ch : layer)
      if (!isalnum((unsigned char)ch)) ch = '_';
    std::vector<std::string> keys;
    for (const Fields& f : readLayer(dir.path(), "out.gpkg", layer)) {
      Fields g = f;
      EXPECT_EQ(g.at("rule"), c.rule);
      keys.push_back(recordKey(g));
    }
    EXPECT_EQ(keys, c.records) << layer;
  }
}

TEST_F(RulesFixture, ShapefilesAndPostgisGiveTheSameRecords) {
  std::vector<std::string> args;
  for (const RuleCase& c : kRules)
    args.push_back(std::string("--rule=") + c.rule);
  auto with = [&](std::vector<std::string> more, const std::string& source) {
    more.insert(more.begin(), args.begin(), args.end());
    more.push_back(source);
    return more;
  };
  auto gpkg = byRule(with({}, "rules.gpkg"));
  // A Shapefile numbers its features from 0.
  EXPECT_EQ(byRule(with({"--input=ogr"}, "shp"), 1), gpkg);

  PostgisServer server(dir.path());
  if (!server.why.empty()) GTEST_SKIP() << server.why;
  const std::string conn =
      "PG:host=" + server.sock + " dbname=gis user=postgres";
  RunResult load = runProgram(
      "bash", {std::string(RULES_FIXTURE_DIR) + "/load_postgis.sh", conn},
      dir.path());
  ASSERT_TRUE(load.exited && load.status == 0) << load.err;
  EXPECT_EQ(byRule(with({}, conn + " tables=roads,rails,rivers")), gpkg);
}

#endif  // CROSSLINT_HAVE_GDAL

}  // namespace
}  // namespace e2e
