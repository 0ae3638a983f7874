#include "engine/OptionChecks.h"

#include <cctype>
#include <cstdlib>

#include "analysis/NearMiss.h"
#include "readers/GridSnap.h"
#include "readers/OgrSegReader.h"
#include "report/writers/OgrWriter.h"
#include "report/writers/RecordWriter.h"

static_assert(MAX_NEAR == MAX_NEAR_DISTANCE, "one largest near distance");

namespace {

// text is a zero written as a decimal ("0", "-0.00", "0e5"): what the
// grid step's parser refuses as no positive number although it is one.
bool isDecimalZero(const char* p) {
  if (*p == '+') ++p;
  bool digit = false, point = false;
  for (;; ++p) {
    if (*p == '.' && !point)
      point = true;
    else if (*p == '0')
      digit = true;
    else
      break;
  }
  if (!digit) return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '-' || *p == '+') ++p;
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') ++p;
  }
  return *p == 0;
}

const char* const NOT_POSITIVE = "the near distance must be greater than 0";
const char* const TOO_LARGE = "the near distance must be at most 4294967295";

}  // namespace

const char* nearDistanceProblem(const char* text, NearLimit* d) {
  // The decimal syntax and its exact fraction are the grid step's.
  GridStep value;
  bool outOfRange = false;
  if (*text == '-') {
    const char* rest = text + 1;
    bool number = *rest != '+' && (value.parse(rest, &outOfRange) ||
                                   outOfRange || isDecimalZero(rest));
    return number ? NOT_POSITIVE : "the near distance is not a number";
  }
  if (!value.parse(text, &outOfRange)) {
    if (isDecimalZero(text)) return NOT_POSITIVE;
    if (!outOfRange) return "the near distance is not a number";
    // Only which message to give: the text is refused either way.
    if (strtod(text, nullptr) > (double)MAX_NEAR) return TOO_LARGE;
    return "the near distance must be at least 1e-18, with at most 18 "
           "significant digits and 18 after the point";
  }
  if ((UInt128)value.num > (UInt128)MAX_NEAR * value.den) return TOO_LARGE;
  *d = NearLimit(value.num, value.den);
  return nullptr;
}

const char* nearDistanceProblem(int64_t d) {
  if (d <= 0) return NOT_POSITIVE;
  if (d > MAX_NEAR) return TOO_LARGE;
  return nullptr;
}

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
