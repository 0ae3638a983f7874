// The rules on a check's options that a front end applies before a run
// (the command line's option table, Python's arguments), written once over
// the layers that own them, so that a front end needs nothing below the
// engine to check what it is given.
#ifndef CROSSLINT_OPTIONCHECKS_H
#define CROSSLINT_OPTIONCHECKS_H

#include <cstdint>
#include <string>

// The largest near distance, in input units or grid steps.
constexpr int64_t MAX_NEAR = 4294967295;  // 2^32 - 1

// A near distance written as a decimal integer: nullptr and *d set, or a
// one-line reason (not a number, not an integer, not positive, too large).
const char* nearDistanceProblem(const char* text, uint32_t* d);
// The same for a near distance given as a number: nullptr when it is one.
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
