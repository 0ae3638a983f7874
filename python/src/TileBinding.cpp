// The pieces of tarvo.distributed that run in C++: the merge of the tiles'
// records into the table or an output format, and a segment file's extent.
// Each tile itself is tarvo.check_file(path, bbox=..., as_tile=True).
#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <vector>

#include "PyArgs.h"
#include "PyCheck.h"
#include "engine/TileCheck.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace tarvopy {

py::dict tableDict(const CheckTable& t, bool withSources);  // CheckBinding
void raiseForRun(const CheckRun& run, const std::string& name);
NearLimit nearLimitOf(py::handle near);

namespace {

// The kinds of a list of names ("crossing", "free-end", ...).
KindSet kindsNamed(py::handle names, const char* what) {
  KindSet set = 0;
  for (py::handle n : names) {
    std::string name = textValue(n, what);
    int k = 0;
    while (k < NUM_RECORD_KINDS && name != kindName((RecordKind)k)) ++k;
    if (k == NUM_RECORD_KINDS)
      throw py::value_error(std::string(what) + ": unknown kind '" + name +
                            "'");
    set |= kindBit((RecordKind)k);
  }
  return set;
}

KindSet kindsOf(py::handle only, py::handle ignore) {
  KindSet kinds = only.is_none() ? ALL_KINDS : kindsNamed(only, "only");
  if (!ignore.is_none()) kinds &= ~kindsNamed(ignore, "ignore");
  return kinds;
}

py::object mergeTilesPy(py::handle tiles, const std::string& source,
                        py::handle near, py::handle format, py::handle output,
                        py::handle only, py::handle ignore, bool quiet,
                        bool overwrite, int jobs) {
  std::vector<py::bytes> held;
  std::vector<std::string_view> views;
  for (py::handle t : tiles) {
    if (!PyBytes_Check(t.ptr()))
      throw py::type_error("the tiles' records must be bytes, not " +
                           typeName(t));
    held.push_back(py::reinterpret_borrow<py::bytes>(t));
    views.emplace_back(PyBytes_AS_STRING(t.ptr()),
                       (size_t)PyBytes_GET_SIZE(t.ptr()));
  }
  CheckOptions options;
  options.inputName = source;
  options.quiet = quiet;
  options.overwrite = overwrite;
  options.jobs = jobs;
  options.nearDistance = nearLimitOf(near);
  options.kinds = kindsOf(only, ignore);
  bool toFormat = !format.is_none();
  if (toFormat) {
    options.formatName = textValue(format, "format");
    if (findOutputFormat(options.formatName) == nullptr)
      throw py::value_error("format: unknown format \"" + options.formatName +
                            "\"");
    if (!output.is_none()) options.outputName = textValue(output, "output");
  }
  CheckRun run;
  std::string problem;
  {
    py::gil_scoped_release unlocked;
    run = tarvopy::mergeTiles(views, options, toFormat, problem);
  }
  if (!problem.empty()) throw py::value_error(problem);
  if (toFormat) {
    if (run.result.status == BAD_RULE)
      throw py::value_error("format: " + options.formatName +
                            " draws every segment and is not written from "
                            "tiles");
    if (run.result.status == WRITE_FAILED)
      throw py::value_error("the records could not be written to " +
                            (options.outputName.empty()
                                 ? std::string("standard output")
                                 : options.outputName));
    raiseForRun(run, source);
    return py::int_(run.result.numReported);
  }
  raiseForRun(run, source);
  return tableDict(run.table, true);
}

py::object extent(py::handle path, int jobs, const std::string& input,
                  py::handle grid, py::handle layers, py::handle where) {
  CheckOptions o;
  o.inputName =
      textValue(py::module_::import("os").attr("fsencode")(path), "path");
  o.jobs = jobs;
  o.input = input == "text"  ? InputRequest::TEXT
            : input == "gis" ? InputRequest::OGR
                             : InputRequest::AUTO;
  if (!grid.is_none()) o.grid = std::string(py::str(grid));
  if (!layers.is_none()) {
    if (PyUnicode_Check(layers.ptr()))
      o.layers.push_back(textValue(layers, "layers"));
    else
      for (py::handle l : layers)
        o.layers.push_back(textValue(l, "layers: a layer name"));
  }
  if (!where.is_none()) o.where = textValue(where, "where");
  TileBox box;
  std::string problem;
  int status;
  {
    py::gil_scoped_release unlocked;
    status = sourceExtent(o, &box, problem);
  }
  if (status == READ_NO_MEMORY) throw std::bad_alloc();
  if (status != SUCCESS) {
    if (problem.empty())
      problem = (status == CANNOT_OPEN ? "cannot open " : "error reading ") +
                o.inputName;
    PyErr_SetString(PyExc_OSError, problem.c_str());
    throw py::error_already_set();
  }
  if (box.x0 >= box.x1) return py::none();
  return py::make_tuple(box.x0, box.y0, box.x1, box.y1);
}

}  // namespace

void bindTiles(py::module_& m) {
  m.def("_merge_tiles", &mergeTilesPy, "tiles"_a, py::kw_only(), "source"_a,
        "near"_a = py::none(), "format"_a = py::none(), "output"_a = py::none(),
        "only"_a = py::none(), "ignore"_a = py::none(), "quiet"_a = true,
        "overwrite"_a = false, "jobs"_a = 0,
        "Merges the records of tiles (check_file(..., as_tile=True)) into "
        "those of one check: the table of check_file, or with format the "
        "output of crosslint's --format to output (None: standard output), "
        "returning the number of records written.");
  m.def("_extent", &extent, "path"_a, py::kw_only(), "jobs"_a = 0,
        "input"_a = "auto", "grid"_a = py::none(), "layers"_a = py::none(),
        "where"_a = py::none(),
        "The grid extent (XMIN, YMIN, XMAX, YMAX) of a source as check_file "
        "reads it, "
        "XMAX and YMAX one past the greatest coordinates; None when it holds "
        "no segment.");
}

}  // namespace tarvopy
