// Records read back as maps from field names to texts: from a CSV text,
// and from a layer of a GIS dataset through ogr2ogr.
#ifndef CROSSLINT_TESTS_GISRECORDS_H
#define CROSSLINT_TESTS_GISRECORDS_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "CrosslintRun.h"
#include "CsvReader.h"

namespace e2e {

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
