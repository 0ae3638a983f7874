// What the GIS tests share: ogr2ogr, and records read back as maps from
// field names to texts, from a CSV text and from a layer of a dataset.
#ifndef CROSSLINT_TESTS_GISRECORDS_H
#define CROSSLINT_TESTS_GISRECORDS_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "CrosslintRun.h"
#include "CsvReader.h"

namespace e2e {

// Whether GDAL's ogr2ogr runs here.
inline bool haveOgr2ogr() {
  static const bool found = [] {
    RunResult r = runProgram("ogr2ogr", {"--version"}, ".");
    return r.exited && r.status == 0;
  }();
  return found;
}

// Whether GDAL's ogr2ogr and ogrinfo both run here.
inline bool haveGdalTools() {
  static const bool found = [] {
    RunResult r = runProgram("ogr2ogr", {"--version"}, ".");
    RunResult i = runProgram("ogrinfo", {"--version"}, ".");
    return r.exited && r.status == 0 && i.exited && i.status == 0;
  }();
  return found;
}

// Runs ogr2ogr; the test fails with its messages when it does.
inline void ogr2ogr(const std::string& cwd,
                    const std::vector<std::string>& args) {
  RunResult r = runProgram("ogr2ogr", args, cwd);
  ASSERT_TRUE(r.exited && r.status == 0) << "ogr2ogr failed: " << r.err;
}

// The rows of a CSV as maps from the header's names.
inline std::vector<std::map<std::string, std::string>> csvRecords(
    const std::string& text) {
  std::vector<std::vector<std::string>> rows =
      support::readCsvRows(text, true).rows;
  std::vector<std::map<std::string, std::string>> records;
  for (size_t i = 1; i < rows.size(); ++i) {
    std::map<std::string, std::string> rec;
    for (size_t k = 0; k < rows[0].size() && k < rows[i].size(); ++k)
      rec[rows[0][k]] = rows[i][k];
    records.push_back(rec);
  }
  return records;
}

// A layer read back through OGR as CSV rows with the geometry as WKT.
inline std::vector<std::map<std::string, std::string>> readLayer(
    const std::string& cwd, const std::string& dataset,
    const std::string& layer) {
  RunResult r = runProgram(
      "ogr2ogr",
      {"-f", "CSV", "/vsistdout/", dataset, layer, "-lco", "GEOMETRY=AS_WKT"},
      cwd);
  EXPECT_EQ(r.status, 0) << r.err;
  return csvRecords(r.out);
}

}  // namespace e2e

#endif  // CROSSLINT_TESTS_GISRECORDS_H
