// The rules on a check's options that a front end applies before a run
// (the command line's option table, Python's arguments), written once over
// the layers that own them, so that a front end needs nothing below the
// engine to check what it is given.
#ifndef CROSSLINT_OPTIONCHECKS_H
#define CROSSLINT_OPTIONCHECKS_H

#include <cstdint>
#include <string>

#include "analysis/NearMiss.h"

// The largest near distance, in source units.
constexpr int64_t MAX_NEAR = 4294967295;  // 2^32 - 1

// A near distance written as a positive decimal in source units ("0.0001",
// "1e-4", "5"), taken exactly as a fraction: nullptr and *d set, or a
// one-line reason (not a number, not positive, above MAX_NEAR, or finer than
// a grid step can be written: below 1e-18, more than 18 significant digits
// or more than 18 after the point).
const char* nearDistanceProblem(const char* text, NearLimit* d);
// The same for a near distance given as a whole number: nullptr when it is
// one.
const char* nearDistanceProblem(int64_t d);

// Why a grid step as written cannot be used; empty when it can.
std::string gridProblem(const std::string& step);

// Why a dataset output format (gpkg, shp, fgb, ogr:DRIVER) cannot write to
// output, as a wrong command line says it; empty when it can, and for the
// formats that are no dataset. A build without GIS formats, or without the
// module that holds them, says so when the run starts instead.
std::string datasetOutputProblem(const std::string& format,
                                 const std::string& output);

#endif  // CROSSLINT_OPTIONCHECKS_H
