// The pieces of tarvo.distributed that run in C++: the merge of the tiles'
// records into the table or an output format, and a segment file's extent.
// Each tile itself is tarvo.check_file(path, bbox=..., as_tile=True).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "PyArgs.h"
#include "PyCheck.h"
#include "engine/TileCheck.h"
#include "readers/InputChoice.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace tarvopy {

// Carries Python calls into the C++ engine and back. A typical binding copies its arguments into
// an options struct while it holds the interpreter lock, runs the engine call with the lock
// released, and takes it again before it raises an exception or builds a result. No state is kept
// between calls, so the pieces meet only through their data: the bytes made for one tile are what
// the merge later takes as one item of its tiles. Failures come back as a status, a problem text
// or both, and are turned into Python exceptions here.
py::dict tableDict(const CheckTable& t, bool withSources);  // CheckBinding
void raiseForRun(const CheckRun& run, const std::string& name);
NearLimit nearLimitOf(py::handle near);

namespace {

// The kinds of a list of names ("crossing", "free-end", ...).
KindSet kindsNamed(py::handle names, const char* what) {
  // The set is a bit mask, so a name given twice changes nothing and an empty list gives 0, no
  // kinds at all.
  KindSet set = 0;
  for (py::handle n : names) {
    std::string name = textValue(n, what);
    // A linear search through the kind names. k stops at the matching kind, or at NUM_RECORD_KINDS
    // when none matches, which is why that value means an unknown name below.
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
  // None and an empty list differ here: None selects every kind, an empty list none.
  KindSet kinds = only.is_none() ? ALL_KINDS : kindsNamed(only, "only");
  // Ignored kinds are taken away last, so a kind named in both lists is left out.
  if (!ignore.is_none()) kinds &= ~kindsNamed(ignore, "ignore");
  return kinds;
}

py::object mergeTilesPy(py::handle tiles, const std::string& source,
                        py::handle near, py::handle format, py::handle output,
                        py::handle only, py::handle ignore, bool quiet,
                        bool overwrite, int jobs) {
  // Holds a reference to each tile's bytes object. The views point straight into those objects,
  // and tiles may be a generator or a list that another thread changes while the lock is released,
  // so without these references the memory could be freed during the merge.
  std::vector<py::bytes> held;
  std::vector<std::string_view> views;
  for (py::handle t : tiles) {
    if (!PyBytes_Check(t.ptr()))
      throw py::type_error("the tiles' records must be bytes, not " +
                           typeName(t));
    held.push_back(py::reinterpret_borrow<py::bytes>(t));
    // The length is passed explicitly because the records may contain zero bytes. Nothing is
    // copied: bytes objects are immutable and their buffers do not move.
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
  // The format name is checked before the merge starts, so a misspelt one raises at once. The
  // output argument is looked at only together with a format.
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
    // No Python object may be touched in this block. The merge sees only C++ values: the views,
    // the options and the strings copied into them.
    py::gil_scoped_release unlocked;
    run = tarvopy::mergeTiles(views, options, toFormat, problem);
  }
  // A problem text outranks the status, so it is tested before any status is looked at.
  if (!problem.empty()) throw py::value_error(problem);
  if (toFormat) {
    // These two statuses get messages that name the format or the output. They must be tested
    // before raiseForRun, which handles what is left of the run's status.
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
  // os.fsencode accepts str, bytes and path objects and gives the bytes of the file name in the
  // file system's encoding. It needs the interpreter lock, so the name is worked out before the
  // lock is released.
  o.inputName =
      textValue(py::module_::import("os").attr("fsencode")(path), "path");
  o.jobs = jobs;
  // Any value other than "text" and "gis" selects AUTO.
  o.input = input == "text"  ? InputRequest::TEXT
            : input == "gis" ? InputRequest::OGR
                             : InputRequest::AUTO;
  if (!grid.is_none()) o.grid = std::string(py::str(grid));
  // A single str has to be recognised before the loop, because iterating over it yields its
  // characters: "roads" would become the five layers r, o, a, d and s.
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
  // pybind11 translates std::bad_alloc into Python's MemoryError.
  if (status == READ_NO_MEMORY) throw std::bad_alloc();
  if (status != SUCCESS) {
    // The engine's own text is preferred; the general one with the file name is built only when
    // there is none.
    if (problem.empty())
      problem = (status == CANNOT_OPEN ? "cannot open " : "error reading ") +
                o.inputName;
    // The Python error is set first, since error_already_set picks up the pending error when it is
    // constructed.
    PyErr_SetString(PyExc_OSError, problem.c_str());
    throw py::error_already_set();
  }
  // The upper bounds are exclusive, so equal x bounds already mean an empty box. A source whose
  // only x coordinate is 5 has x0 = 5 and x1 = 6.
  if (box.x0 >= box.x1) return py::none();
  return py::make_tuple(box.x0, box.y0, box.x1, box.y1);
}

// An array of another element type or memory layout is converted to a contiguous row-major one on
// entry, so data() can be read as a plain C array.
template <typename T>
using CArray = py::array_t<T, py::array::c_style | py::array::forcecast>;

py::bytes checkTileRowsPy(CArray<int32_t> ends, CArray<uint16_t> flags,
                          CArray<int64_t> positions, CArray<int64_t> lines,
                          CArray<int64_t> removed, py::handle bbox,
                          py::handle near, int jobs,
                          const std::string& source) {
  // The length of flags sets the number of rows, and the others must agree with it. The removed
  // array is a list of its own length and is not compared.
  const int64_t n = (int64_t)flags.size();
  // ndim is tested first because asking a one-dimensional array for shape(1) raises an index error
  // instead of the message below.
  if (ends.ndim() != 2 || ends.shape(0) != n || ends.shape(1) != 4 ||
      positions.size() != n || lines.size() != n)
    throw py::value_error(
        "tile rows: ends (N, 4), flags, positions and lines of N each");
  // The rows borrow the arrays' buffers. The arrays are parameters of this function and so outlive
  // the unlocked block. Row i has its four ends at ends[4 * i] to ends[4 * i + 3].
  TileRows rows;
  rows.numRows = n;
  rows.ends = ends.data();
  rows.flags = flags.data();
  rows.positions = positions.data();
  rows.lines = lines.data();
  rows.removed = removed.data();
  rows.numRemoved = (int64_t)removed.size();
  CheckOptions options;
  options.quiet = true;
  options.jobs = jobs;
  options.inputName = source;
  options.nearDistance = nearLimitOf(near);
  std::string text;
  // Writes the box in the text form that parseTileBox reads: (0, 0, 10, 20) becomes "0,0,10,20".
  // The parser's verdict decides whether the values make a tile.
  for (py::handle v : bbox)
    text += (text.empty() ? "" : ",") + std::string(py::str(v));
  if (!parseTileBox(text, &options.tile))
    throw py::value_error("bbox: \"" + text + "\" is not a tile");
  std::string bytes, problem;
  CheckRun run;
  {
    py::gil_scoped_release unlocked;
    run.result = checkTileRows(rows, options, bytes, problem);
  }
  if (!problem.empty()) throw py::value_error(problem);
  raiseForRun(run, source);
  return py::bytes(bytes);
}

template <typename T>
py::array_t<T> toArray(const std::vector<T>& v) {
  // The array owns a copy, so it stays valid after the vector is gone. T must be a type that
  // memcpy may copy.
  py::array_t<T> a((py::ssize_t)v.size());
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!v.empty()) std::memcpy(a.mutable_data(), v.data(), v.size() * sizeof(T));
  return a;
}

py::dict readTextRangePy(py::handle path, int64_t begin, int64_t end) {
  std::string name =
      textValue(py::module_::import("os").attr("fsencode")(path), "path");
  TextRange r;
  int status;
  {
    py::gil_scoped_release unlocked;
    status = readTextRange(name.c_str(), begin, end, r);
  }
  if (status == READ_NO_MEMORY) throw std::bad_alloc();
  if (status != SUCCESS) {
    PyErr_SetString(
        PyExc_OSError,
        ((status == CANNOT_OPEN ? "cannot open " : "error reading ") + name)
            .c_str());
    throw py::error_already_set();
  }
  py::dict d;
  py::array_t<int32_t> ends = toArray(r.ends);
  // The flat list becomes one row of four per segment: 5 flags need 20 ends. With no segments the
  // shape is (0, 4), so callers can index columns without a special case.
  d["ends"] = ends.reshape({(py::ssize_t)r.flags.size(), (py::ssize_t)4});
  d["flags"] = toArray(r.flags);
  d["lines"] = toArray(r.lines);
  d["marked"] = toArray(r.marked);
  d["num_lines"] = r.numLines;
  // The stored maximum is inclusive and the returned one exclusive: x from 3 to 7 gives 3 and 8.
  // Both branches are wrapped in py::object because the conditional operator needs one common
  // type.
  d["extent"] =
      r.extent.set
          ? py::object(py::make_tuple(r.extent.x0, r.extent.y0, r.extent.x1 + 1,
                                      r.extent.y1 + 1))
          : py::object(py::none());
  return d;
}

bool isSegmentText(py::handle path, const std::string& input) {
  // An explicit choice is answered without opening the file.
  if (input == "text") return true;
  if (input == "gis") return false;
  InputFile opened;
  InputKind kind;
  std::string name =
      textValue(py::module_::import("os").attr("fsencode")(path), "path");
  // A false return is reported as lack of memory. The kind is read only after a true one.
  if (!chooseInput(name, InputRequest::AUTO, opened, &kind))
    throw std::bad_alloc();
  return kind != InputKind::OGR;
}

}  // namespace

// pybind11 pairs the argument names with the C++ parameters by position, so a new parameter must
// go to the same place in both lists. Arguments after py::kw_only() can be passed by name only.
void bindTiles(py::module_& m) {
  m.def("_read_text_range", &readTextRangePy, "path"_a, "begin"_a, "end"_a,
        "The segments of the lines of a segment text file that start in "
        "the byte range [begin, end): ends (N, 4, stored), flags, lines "
        "(0-based in the range), marked (the first ten marked for removal), "
        "num_lines and extent.");
  m.def("_is_segment_text", &isSegmentText, "path"_a, "input"_a = "auto",
        "Whether check_file reads path as segment text.");
  m.def("_check_tile_rows", &checkTileRowsPy, "ends"_a, "flags"_a,
        "positions"_a, "lines"_a, "removed"_a, py::kw_only(), "bbox"_a,
        "near"_a = py::none(), "jobs"_a = 1, "source"_a = "",
        "The records of the tile bbox of segments given as rows (stored "
        "ends, flags, positions and lines in the whole source, sorted), in "
        "bytes for _merge_tiles: the tile of a source made in memory.");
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
