#include "engine/OptionChecks.h"

#include <cctype>

#include "analysis/NearMiss.h"
#include "readers/GridSnap.h"
#include "readers/OgrSegReader.h"
#include "report/writers/OgrWriter.h"
#include "report/writers/RecordWriter.h"

static_assert(MAX_NEAR == MAX_NEAR_DISTANCE, "one largest near distance");

const char* nearDistanceProblem(const char* text, uint32_t* d) {
  return parseNearDistance(text, d);
}

const char* nearDistanceProblem(int64_t d) { return checkNearDistance(d); }

std::string gridProblem(const std::string& step) {
  return gridStepProblem(step);
}

std::string datasetOutputProblem(const std::string& format,
                                 const std::string& output) {
  const OutputFormat* chosen = findOutputFormat(format);
  if (chosen == nullptr || !chosen->isDataset) return "";
  if (output.empty() || output == "-")
    return "--format=" + format + " writes a GIS dataset and needs -o PATH";
  // These drivers write one layer per file: the output is a directory.
  for (const char* ext : {".shp", ".fgb"}) {
    std::string driver = ogrDriverOf(format), name = output;
    for (char& c : name) c = (char)tolower((unsigned char)c);
    bool oneLayerDriver = driver == "ESRI Shapefile" || driver == "FlatGeobuf";
    if (oneLayerDriver && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ext) == 0)
      return "--format=" + format +
             " writes a directory of layers: give -o a name without " + ext;
  }
  // A driver this build has but that cannot write is a wrong command line.
  std::string problem =
      ogrAvailable() ? ogrDriverProblem(ogrDriverOf(format)) : "";
  return problem.empty() ? "" : "--format=" + format + ": " + problem;
}
