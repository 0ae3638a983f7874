// tarvo.check and tarvo.check_file: arguments checked and converted with
// the interpreter's lock, the check itself (PyCheck) without it, its
// records turned into numpy arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "PyArgs.h"
#include "PyCheck.h"
#include "engine/OptionChecks.h"
#include "engine/RuleSet.h"
#include "engine/TileCheck.h"
#include "readers/OgrSegReader.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace tarvopy {

namespace {

// Raised by a check whose progress function returned False.
PyObject* checkStopped = nullptr;

// A Python callable as the check's progress: called with (phase, done,
// total) under the interpreter's lock at a phase's opening and at each
// whole percentage of it. False stops the check; so does an exception,
// which is kept in the interpreter's error indicator for the check's
// caller to raise.
class PyProgress {
 public:
  // Takes no reference of its own, so whoever starts the check must keep the callable alive until
  // the run is over.
  explicit PyProgress(py::handle callable) : fn(callable) {}

  // Static, so that it fits the engine's plain function pointer; data is the PyProgress that
  // takeProgress stored beside it. The run calls this without the interpreter's lock, so
  // everything up to the acquire below must stay free of Python calls.
  static ProgressReply call(const char* phase, int64_t done, int64_t total,
                            void* data) {
    PyProgress& p = *static_cast<PyProgress*>(data);
    // Without a phase there is nothing to report, and the state of the current phase is left as it
    // is.
    if (phase == nullptr) return ProgressReply::CONTINUE;
    // Phases are told apart by address, not by text. A new one resets next to 0, so its opening
    // call gets through even when the phase before had gone silent at 100 percent.
    if (phase != p.phase) {
      p.phase = phase;
      p.next = 0;
    }
    // Most calls of a long phase end here, at the cost of a comparison and without contending for
    // the lock.
    if (done < p.next) return ProgressReply::CONTINUE;
    // An empty phase counts as one step, which avoids a division by zero; the callable is still
    // given total as it came.
    int64_t steps = total > 0 ? total : 1;
    int64_t percent = done >= steps ? 100 : done * 100 / steps;
    // The smallest done that reaches the next percentage, by a division rounded up. With 250 steps
    // and done at 3, percent is 1 and next becomes (250 * 2 + 99) / 100 = 5, where 5 * 100 / 250
    // is 2. After 100 percent no later call of the phase gets through.
    p.next = percent >= 100 ? INT64_MAX : (steps * (percent + 1) + 99) / 100;
    // Declared outside the try block, so the lock is still held while the handlers below set the
    // error indicator.
    py::gil_scoped_acquire locked;
    try {
      py::object answer = p.fn(phase, done, total);
      // Compared by identity with the False object: a function that returns nothing gives None and
      // the check goes on, as it does for 0.
      if (answer.ptr() != Py_False) return ProgressReply::CONTINUE;
    } catch (py::error_already_set& e) {
      // Exceptions are parked in the error indicator rather than thrown through the engine's
      // frames; raiseFor picks them up once the run has returned.
      e.restore();
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
    } catch (const std::exception& e) {
      PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    // False and an exception give the same reply. What tells them apart afterwards is whether the
    // error indicator is set.
    return ProgressReply::STOP;
  }

 private:
  // Borrowed, see the constructor.
  py::handle fn;
  // The pointer of the last call, compared by address only.
  const char* phase = nullptr;
  int64_t next = 0;  // the step of the next call
};

// Sets the progress function of options when progress is not None.
void takeProgress(py::handle progress, CheckOptions& options,
                  std::unique_ptr<PyProgress>& holder) {
  // With None the options keep their own defaults and holder stays empty.
  if (progress.is_none()) return;
  if (!PyCallable_Check(progress.ptr()))
    throw py::type_error("progress must be callable, not " +
                         typeName(progress));
  // On the heap, because options.progressData keeps the bare address: holder may be moved, but
  // must not be destroyed before the run ends.
  holder.reset(new PyProgress(progress));
  options.progressFunc = PyProgress::call;
  options.progressData = holder.get();
}

// The text of a decimal argument: a str as written, an int, or a float by
// its shortest repr (0.001 is "0.001", not the binary value's expansion).
std::string decimalText(py::handle obj, const char* what) {
  // Must come before the integer test: bool is a subclass of int, and True would otherwise pass as
  // a number.
  if (PyBool_Check(obj.ptr()))
    throw py::type_error(std::string(what) + " must be a number, not bool");
  if (PyUnicode_Check(obj.ptr())) return textValue(obj, what);
  if (PyFloat_Check(obj.ptr()) || PyIndex_Check(obj.ptr()))
    return py::repr(obj).cast<std::string>();
  throw py::type_error(std::string(what) +
                       " must be a number or a decimal string, not " +
                       typeName(obj));
}

// Both ways to a ValueError or TypeError lead through here: decimalText refuses wrong types, parse
// refuses texts that are no positive decimal, and the message quotes the text as parse saw it.
GridStep toGrid(py::handle obj) {
  GridStep step;
  std::string text = decimalText(obj, "grid");
  if (!step.parse(text))
    throw py::value_error("grid: \"" + text +
                          "\" is not a positive decimal number such as 0.001");
  return step;
}

// The near distance in source units, exact: an integer, a float (taken as
// its shortest repr, 0.001 as "0.001") or a decimal string.
NearLimit toNear(py::handle obj) {
  if (obj.is_none()) return NearLimit();
  NearLimit d;
  // Each accepted type sets this to a message or to null, so that all values out of range are
  // raised at one place below.
  const char* fault;
  if (PyUnicode_Check(obj.ptr())) {
    fault = nearDistanceProblem(textValue(obj, "near").c_str(), &d);
  } else if (PyIndex_Check(obj.ptr()) && !PyBool_Check(obj.ptr())) {
    // An integer beyond long long has no usable v. By the sign of the overflow it is replaced with
    // MAX_NEAR + 1 or 0, so that it meets the same refusal as a value just out of range.
    int overflow;
    long long v = indexValue(obj, &overflow);
    fault = overflow > 0   ? nearDistanceProblem(MAX_NEAR + 1)
            : overflow < 0 ? nearDistanceProblem((int64_t)0)
                           : nearDistanceProblem((int64_t)v);
    // Only after the range test has passed, since the cast to 32 bits would cut a larger or
    // negative v.
    if (fault == nullptr) d = NearLimit((uint32_t)v);
  } else if (PyFloat_Check(obj.ptr())) {
    // The shortest repr turns to exponents for small values: 0.0001 arrives as "0.0001", but
    // 0.00001 as "1e-05".
    fault = nearDistanceProblem(decimalText(obj, "near").c_str(), &d);
  } else {
    throw py::type_error(
        "near must be an integer, a float or a decimal string in source "
        "units, not " +
        typeName(obj));
  }
  if (fault != nullptr) throw py::value_error(fault);
  return d;
}

// A thread count from 0 to MAX_JOBS, as crosslint's --jobs takes.
int checkJobs(py::handle obj) {
  // Whatever has __index__ is taken, numpy integers included; floats are refused even when whole,
  // and bool although it is an int.
  if (PyBool_Check(obj.ptr()) || !PyIndex_Check(obj.ptr()))
    throw py::type_error("jobs must be an integer, not " + typeName(obj));
  int overflow;
  long long v = indexValue(obj, &overflow);
  // overflow is tested first because v means nothing then. For the same reason the message prints
  // the object itself and not v.
  if (overflow != 0 || v < 0 || v > MAX_JOBS)
    throw py::value_error("jobs must be a number of threads from 0 to " +
                          std::to_string(MAX_JOBS) + ", not " +
                          std::string(py::str(obj)));
  return (int)v;
}

// Raises the exception of a run that did not succeed.
void raiseFor(const CheckRun& run, const std::string& name) {
  // Needs the interpreter's lock, so callers leave their unlocked block first. It returns only for
  // SUCCESS with no Python error pending; every other outcome throws.
  const CheckResult& r = run.result;
  // What the progress function raised, as it raised it.
  if (PyErr_Occurred()) throw py::error_already_set();
  std::string message = r.message.empty() ? name : r.message;
  switch (r.status) {
    case SUCCESS:
      return;
    case CANNOT_OPEN:
      // The engine's own message wins; name only fills in when it gave none.
      if (r.message.empty()) message = "cannot open " + name;
      PyErr_SetString(PyExc_OSError, message.c_str());
      throw py::error_already_set();
    case READ_ERROR:
      if (r.message.empty()) message = "error reading " + name;
      PyErr_SetString(PyExc_OSError, message.c_str());
      throw py::error_already_set();
    // Running out of memory in any stage is the same to the caller: pybind11 turns std::bad_alloc
    // into MemoryError.
    case READ_NO_MEMORY:
    case INSERT_FAILED:
    case ANALYSIS_NO_MEMORY:
    case REPORT_NO_MEMORY:
      throw std::bad_alloc();
    case STOPPED:
      // checkStopped is created by bindCheck, so the module must have been bound before a run can
      // be reported as stopped.
      PyErr_SetString(checkStopped, ("check " + r.message).c_str());
      throw py::error_already_set();
    case BAD_RULE:
      throw py::value_error(message);
    default:
      throw std::runtime_error("the check failed with status " +
                               std::to_string(r.status));
  }
}

// An object array of n Python objects that make(i) returns new references
// to.
template <typename Make>
py::array objects(size_t n, Make make) {
  // numpy.empty with dtype "O" gives slots that can be overwritten one at a time while the array
  // stays a valid object throughout.
  py::array a = py::module_::import("numpy").attr("empty")(n, "dtype"_a = "O");
  PyObject** data = static_cast<PyObject**>(a.mutable_data());
  for (size_t i = 0; i < n; ++i) {
    PyObject* item = make(i);
    // The slots filled so far belong to the array, which releases them as the exception unwinds.
    if (item == nullptr) throw py::error_already_set();
    // Drops what the slot held before, None or null, since the slot takes over the new reference
    // without looking at the old one.
    Py_XDECREF(data[i]);
    data[i] = item;
  }
  return a;
}

// The record texts are ASCII (numbers, WKT, the words of the codes): copied
// into a compact string without decoding.
PyObject* newText(std::string_view s) {
  // A maximum character of 127 selects the compact ASCII form with one byte per character, which
  // is what makes the plain memcpy right. A byte above 127 would break the string's own invariant,
  // so texts that may hold names from outside must not come this way.
  PyObject* o = PyUnicode_New((Py_ssize_t)s.size(), 127);
  // A failed allocation is passed on as null with the Python error set, which objects turns into
  // an exception.
  if (o != nullptr && !s.empty())
    std::memcpy(PyUnicode_DATA(o), s.data(), s.size());
  return o;
}

// The texts of a column; short ones repeat (codes), so they are made once.
py::array texts(const TextColumn& c, bool repeating) {
  // The keys are views into the column's own storage, so c must not change while the map is in
  // use.
  std::unordered_map<std::string_view, py::object> made;
  return objects(c.size(), [&](size_t i) -> PyObject* {
    std::string_view s = c.at(i);
    if (!repeating) return newText(s);
    // For the codes "a", "b", "a" two strings are made, and the third slot shares the first one's.
    auto found = made.find(s);
    if (found == made.end())
      found =
          made.emplace(s, py::reinterpret_steal<py::object>(newText(s))).first;
    // The map keeps one reference and the array needs its own. After a failed newText the stored
    // object is null, inc_ref does nothing, and null still reaches objects.
    return found->second.inc_ref().ptr();
  });
}

// -1 where a line is absent (0) and for the second segment of records that
// have none.
py::array_t<int64_t> lines(const std::vector<int64_t>& v) {
  // A copy, since the table stays as the engine left it: {12, 0} becomes {12, -1}.
  std::vector<int64_t> out(v);
  for (int64_t& x : out)
    if (x <= 0) x = -1;
  return numbers(out);
}

// Builds the columns with the lock held, each with one entry per record in the table's order. The
// table's flags decide which optional columns exist, and withSources whether the origin of the
// segments is added at the end.
py::dict toDict(const CheckTable& t, bool withSources) {
  py::dict d;
  // One string per kind, shared by all records of that kind; each slot takes a further reference.
  py::object names[NUM_RECORD_KINDS];
  for (int k = 0; k < NUM_RECORD_KINDS; ++k)
    names[k] = py::str(kindName((RecordKind)k));
  d["kind"] = objects(t.kind.size(), [&](size_t i) {
    return names[t.kind[i]].inc_ref().ptr();
  });
  d["first"] = numbers(t.first);
  d["second"] = numbers(t.second);
  d["code"] = texts(t.code, true);
  d["location"] = texts(t.location, false);
  d["x"] = numbers(t.x);
  d["y"] = numbers(t.y);
  d["geometry"] = texts(t.geometry, false);
  // These two columns exist only when a near distance was in play. An empty measure marks a record
  // that has none and becomes None, not an empty string.
  if (t.near) {
    d["measure"] = objects(t.measure.size(), [&](size_t i) {
      std::string_view m = t.measure.at(i);
      return m.empty() ? py::none().inc_ref().ptr() : newText(m);
    });
    d["distance"] = numbers(t.distance);
  }
  if (t.features) {
    // Written through a raw pointer, with every nonzero value brought to true, as numpy's bool
    // holds only 0 and 1.
    py::array_t<bool> same((py::ssize_t)t.sameFeature.size());
    bool* data = same.mutable_data();
    for (size_t i = 0; i < t.sameFeature.size(); ++i)
      data[i] = t.sameFeature[i] != 0;
    d["same_feature"] = same;
  }
  // Names are present only for a run under rules; t.rule holds an index into them for each record.
  if (!t.ruleNames.empty()) {
    std::vector<py::object> names;
    for (const std::string& n : t.ruleNames) names.push_back(py::str(n));
    d["rule"] = objects(t.rule.size(), [&](size_t i) {
      return names[(size_t)t.rule[i]].inc_ref().ptr();
    });
  }
  if (t.lengths) d["length"] = numbers(t.length);
  if (!withSources) return d;
  // Segment text knows only input lines, so its columns end here; what follows needs layers and
  // features.
  if (!t.gis) {
    d["line1"] = lines(t.line1);
    d["line2"] = lines(t.line2);
    return d;
  }
  std::vector<py::object> layers;
  for (const std::string& n : t.layerNames) layers.push_back(py::str(n));
  // A negative layer index means that the record has no such side and gives None. The strings are
  // made once in layers and shared.
  auto layerColumn = [&](const std::vector<int32_t>& idx) {
    return objects(idx.size(), [&](size_t i) {
      return idx[i] >= 0 ? layers[(size_t)idx[i]].inc_ref().ptr()
                         : py::none().inc_ref().ptr();
    });
  };
  // Copies the 32-bit columns into 64-bit ones before they become arrays.
  auto widen = [](const std::vector<int32_t>& v) {
    return numbers(std::vector<int64_t>(v.begin(), v.end()));
  };
  d["layer1"] = layerColumn(t.layer1);
  d["fid1"] = numbers(t.fid1);
  d["part1"] = widen(t.part1);
  d["vertex1"] = widen(t.vertex1);
  d["layer2"] = layerColumn(t.layer2);
  d["fid2"] = numbers(t.fid2);
  d["part2"] = widen(t.part2);
  d["vertex2"] = widen(t.vertex2);
  d["seg1"] = texts(t.seg1, false);
  // Unlike seg1, the second segment can be absent, which its empty text stands for.
  d["seg2"] = objects(t.seg2.size(), [&](size_t i) {
    std::string_view s = t.seg2.at(i);
    return s.empty() ? py::none().inc_ref().ptr() : newText(s);
  });
  return d;
}

// The grid step a CRS given as text defaults to, as for a GIS source's
// layer: "" is no CRS.
GridStep gridOfCrs(py::handle crs) {
  // An empty text skips the parser and leaves kind at NONE, so it gets the grid step of data
  // without a CRS instead of an error.
  std::string text = textValue(crs, "crs");
  CrsKind kind = CrsKind::NONE;
  std::string problem;
  if (!text.empty() && !crsKindOfText(text, kind, problem))
    throw py::value_error("crs: " + problem);
  GridStep step;
  // The step comes from the program's own default for the kind, not from the caller, so its result
  // is not reported as a bad argument.
  bool ok = step.parse(defaultGridStep(kind));
  (void)ok;
  return step;
}

// The rows' sources: refs an (N, 4) integer array of rows layer, fid,
// part, vertex, layer indexing the names of layers.
py::object takeRefs(py::handle refs, py::handle layers, int64_t numRows,
                    std::vector<std::string>& names, SegmentRows& rows) {
  // A string is iterable too: "roads" would otherwise be taken as five layers of one letter each.
  if (layers.is_none() || PyUnicode_Check(layers.ptr()) ||
      PyBytes_Check(layers.ptr()))
    throw py::type_error(
        "refs need layers=, the list of layer names that refs' first column "
        "indexes, such as [\"roads\"]");
  // Filled into the caller's vector, since rows.layerNames points at it during the run.
  for (py::handle l : layers) names.push_back(textValue(l, "layers: a name"));
  py::array a = py::module_::import("numpy").attr("asarray")(refs);
  char kind = a.dtype().kind();
  // An array without elements passes whatever its type, because numpy.empty((0, 4)) is one of
  // floats.
  if (a.size() != 0 && kind != 'i' && kind != 'u')
    throw py::type_error("refs must be an array of integers, not of " +
                         std::string(py::str(a.dtype())));
  // Rows of refs and of segments belong together by position, so the counts must agree exactly.
  if (a.ndim() != 2 || a.shape(1) != 4 || a.shape(0) != numRows)
    throw py::value_error(
        "refs must have the shape (N, 4) of segments' N rows: layer, fid, "
        "part, vertex");
  // Gives contiguous 64-bit rows, copying where the type or layout differs. rows.refs points into
  // this array, so it is returned for the caller to keep.
  auto c = py::array_t<int64_t, py::array::c_style | py::array::forcecast>(a);
  rows.refs = c.data();
  rows.layerNames = &names;
  return std::move(c);
}

// The rules given: None, or a list of "CHECK:LAYER[,LAYER2][:PARAMETER]"
// texts; a rules file's path beside them.
void takeRules(py::handle rules, py::handle rulesFile, py::handle near,
               CheckOptions& options) {
  if (!rules.is_none()) {
    // Iterating over a single string would yield its characters as rules.
    if (PyUnicode_Check(rules.ptr()) || PyBytes_Check(rules.ptr()))
      throw py::type_error(
          "rules must be a list of rules such as [\"no-crossing:roads\"]");
    for (py::handle r : rules) {
      Rule rule;
      std::string problem;
      // The parameter is examined only for a rule that parsed. On that path problem is
      // overwritten, and an empty text means that nothing is wrong.
      if (!parseRule(textValue(r, "rules: a rule"), rule, problem) ||
          !(problem = ruleParameterProblem(rule)).empty())
        throw py::value_error(problem);
      options.rules.push_back(rule);
    }
  }
  if (!rulesFile.is_none()) {
    std::string problem;
    // fsencode takes str, bytes and path objects alike, and gives back the original bytes of a
    // name that could not be decoded.
    std::string path = textValue(
        py::module_::import("os").attr("fsencode")(rulesFile), "rules_file");
    if (!readRulesFile(path, options.rules, problem))
      throw py::value_error(problem);
  }
  // Tested after both sources have been read, so that a rules file on its own excludes near as
  // well.
  if (!options.rules.empty() && !near.is_none())
    throw py::value_error(
        "under rules, near misses are asked for by no-undershoot and "
        "no-overshoot rules with their distance, not by near");
}

// The rows of segments with their refs, on the grid that grid or crs
// give (into *grid), the arrays they point into kept in keep.
void takeRows(py::handle segments, py::handle gridArg, py::handle refs,
              py::handle layers, py::handle crs, SegmentRows& rows,
              GridStep* grid, std::vector<std::string>& layerNames,
              py::object keep[2]) {
  // An empty crs is still given, as only None counts as absent, so float coordinates are accepted
  // with it. When both are given, grid wins and crs is not read.
  bool hasGrid = !gridArg.is_none() || !crs.is_none();
  if (!gridArg.is_none())
    *grid = toGrid(gridArg);
  else if (!crs.is_none())
    *grid = gridOfCrs(crs);
  py::array a = py::module_::import("numpy").attr("asarray")(segments);
  char kind = a.dtype().kind();
  // Refuses booleans, complex numbers and objects. Integers that Python holds beyond 64 bits make
  // an object array and end here too.
  if (kind != 'i' && kind != 'u' && kind != 'f')
    throw py::type_error("segments must be an array of numbers, not of " +
                         std::string(py::str(a.dtype())));
  if (a.ndim() != 2 || a.shape(1) != 4)
    throw py::value_error(
        "segments must have the shape (N, 4): rows x1, y1, x2, y2");
  if (kind == 'f' && !hasGrid)
    throw py::type_error(
        "float coordinates need grid=, the step they are snapped to (for "
        "example grid=\"0.001\"); without it segments must be integers");
  // Set before refs are taken, which are measured against it.
  rows.numRows = a.shape(0);
  if (!refs.is_none())
    keep[0] = takeRefs(refs, layers, rows.numRows, layerNames, rows);
  else if (!layers.is_none())
    throw py::type_error("layers name the layers of refs, which are None");
  // Exactly one of the three coordinate pointers is set. Under a grid, integer arrays are
  // converted to doubles too, and rows.grid points at the caller's step, which must outlive the
  // run.
  if (hasGrid) {
    auto c = py::array_t<double, py::array::c_style | py::array::forcecast>(a);
    rows.coordsReal = c.data();
    rows.grid = grid;
    keep[1] = c;
  } else if (kind == 'u') {
    // Unsigned values keep a path of their own: cast to int64, 2^64 - 1 would turn into -1 and
    // pass for a small coordinate.
    auto c =
        py::array_t<uint64_t, py::array::c_style | py::array::forcecast>(a);
    rows.coordsU64 = c.data();
    keep[1] = c;
  } else {
    auto c = py::array_t<int64_t, py::array::c_style | py::array::forcecast>(a);
    rows.coords64 = c.data();
    keep[1] = c;
  }
}

// Every argument is converted while the lock is held, then the run goes without it, then errors
// and the table become Python objects under the lock again. options and rows hold bare pointers
// into told, grid, layerNames and keep, so those locals have to live until the run has returned.
py::dict check(py::handle segments, py::handle near, py::handle jobs,
               py::handle gridArg, py::handle progress, py::handle rules,
               py::handle rulesFile, py::handle refs, py::handle layers,
               py::handle crs) {
  int numJobs = checkJobs(jobs);
  CheckOptions options;
  options.quiet = true;
  options.jobs = numJobs;
  options.nearDistance = toNear(near);
  takeRules(rules, rulesFile, near, options);
  std::unique_ptr<PyProgress> told;
  takeProgress(progress, options, told);
  SegmentRows rows;
  GridStep grid;
  std::vector<std::string> layerNames;
  // The converted refs go into the first and the coordinates into the second; without these
  // references the arrays would be freed when takeRows returns.
  py::object keep[2];
  takeRows(segments, gridArg, refs, layers, crs, rows, &grid, layerNames, keep);
  CheckRun run;
  std::string problem;
  {
    // Nothing in this block may touch a Python object; the progress function takes the lock back
    // for itself. The block ends before anything is raised.
    py::gil_scoped_release unlocked;
    run = checkRows(rows, options, problem);
  }
  // Rows that were refused are reported here as a ValueError, before the status of the run is
  // looked at.
  if (!problem.empty()) throw py::value_error(problem);
  raiseFor(run, "segments");
  // The source columns make sense only for rows that came with refs.
  return toDict(run.table, rows.refs != nullptr);
}

// A tile box: four integers (XMIN, YMIN, XMAX, YMAX) or their text.
TileBox toTileBox(py::handle obj) {
  // Integers are joined to the text form, (0, 0, 100, 50) to "0,0,100,50", so that one parser
  // judges the count and the order of the corners for both.
  std::string text;
  if (PyUnicode_Check(obj.ptr())) {
    text = textValue(obj, "bbox");
  } else {
    for (py::handle v : obj) {
      // Without this test a float or bool would reach the parser as text, and the error would not
      // name the type.
      if (PyBool_Check(v.ptr()) || !PyIndex_Check(v.ptr()))
        throw py::type_error("bbox must hold integers, not " + typeName(v));
      text += (text.empty() ? "" : ",") + std::string(py::str(v));
    }
  }
  TileBox box;
  if (!parseTileBox(text, &box))
    throw py::value_error("bbox: \"" + text +
                          "\" is not four grid integers XMIN, YMIN, XMAX, "
                          "YMAX with XMIN < XMAX and YMIN < YMAX");
  return box;
}

// Like check, but options owns copies of all strings, so only the progress object has to be kept
// for the run. Returns a dict, or bytes when asTile is set.
py::object checkFilePath(py::handle path, py::handle near, py::handle jobs,
                         py::handle grid, py::handle layers, py::handle where,
                         const std::string& input, py::handle progress,
                         py::handle rules, py::handle rulesFile,
                         py::handle bbox, bool asTile) {
  int numJobs = checkJobs(jobs);
  CheckOptions options;
  options.quiet = true;
  options.jobs = numJobs;
  // As the file system takes it: a str that os.listdir made of undecodable
  // bytes becomes those bytes again.
  options.inputName =
      textValue(py::module_::import("os").attr("fsencode")(path), "path");
  if (input == "auto")
    options.input = InputRequest::AUTO;
  else if (input == "text")
    options.input = InputRequest::TEXT;
  else if (input == "gis")
    options.input = InputRequest::OGR;
  else
    throw py::value_error(
        "input must be \"auto\", \"text\" or \"gis\", not \"" + input + "\"");
  if (!grid.is_none()) {
    toGrid(grid);  // a bad step is refused before the run
    options.grid = decimalText(grid, "grid");
  }
  // A single string is one layer, not a sequence of letters.
  if (!layers.is_none()) {
    if (PyUnicode_Check(layers.ptr()) || PyBytes_Check(layers.ptr()))
      options.layers.push_back(textValue(layers, "layers"));
    else
      for (py::handle l : layers)
        options.layers.push_back(textValue(l, "layers: a layer name"));
  }
  if (!where.is_none()) options.where = textValue(where, "where");
  // A GIS source's distance is compared on the grid it is read on, the
  // default one included.
  options.nearDistance = toNear(near);
  takeRules(rules, rulesFile, near, options);
  std::unique_ptr<PyProgress> told;
  takeProgress(progress, options, told);
  if (!bbox.is_none()) options.tile = toTileBox(bbox);
  // Asked after bbox has been parsed, as tile.set tells whether there is a box.
  if (!options.tile.set && asTile)
    throw py::value_error("as_tile needs bbox, the tile's box");
  CheckRun run;
  // Filled by checkTile only; in that case run.table stays empty and must not be turned into a
  // dict.
  std::string tileBytes;
  {
    py::gil_scoped_release unlocked;
    // Both ways leave their outcome in run.result, so one raiseFor serves them.
    if (asTile)
      run.result = checkTile(options, tileBytes);
    else
      run = checkFile(options);
  }
  raiseFor(run, options.inputName);
  if (asTile) return py::bytes(tileBytes);
  return toDict(run.table, true);
}

// Users see this as the function's help. The thread limit and the default grid steps are written
// out in it, so it has to change together with MAX_JOBS and defaultGridStep.
const char* const kCheckDoc =
    R"(Checks line segments for crossings, coalescences, duplicities and free ends.

segments: an (N, 4) array of rows x1, y1, x2, y2. Integers (any integer
dtype, values within 32 bits) are taken as they are; with grid=STEP (a
positive decimal such as "0.001" or 0.5) the coordinates are snapped exactly
to that grid, rounding half away from zero, as crosslint does for GIS input,
and locations are given in the segments' units. Floats need grid.

near: free ends are also examined for undershoots and overshoots within this
distance in the segments' units: a positive integer, float or decimal string
("0.0001", 1e-4), taken exactly; it need not be a multiple of grid. The
result then also has measure (the exact squared gap or overshoot length as
text "p/q", None for other kinds) and distance (its square root in float64,
correctly rounded, NaN for other kinds).

jobs: the number of threads, 0 to 1024 (0: one per core the process may
use); the records are the same for every number.

progress: None, or a callable called as progress(phase, done, total) as the
check goes: phase is "reading", "building" or "analysing", done grows from
0 to total, in steps of about one percent. Returning False stops the check,
which then raises tarvo.CheckStopped; an exception it raises stops the
check and is raised by check. Checks on other threads run meanwhile.

Returns a dict of numpy arrays of equal length, one entry per record in
report order: kind (str), first and second (row indices into segments, -1
where absent), code (str), location (the exact place as WKT text), x and y
(float64 of a point record, NaN otherwise) and geometry (WKT in doubles).
Rows whose two ends are equal are skipped; their indices never appear.

refs: None, or where each row came from, as a GIS source's segments
carry it: an (N, 4) integer array of rows layer, fid, part, vertex (layer
an index into layers, the list of layer names; fid -1 where unknown; part
and vertex from 0). The result then has the columns of check_file for a GIS
source: layer1, fid1, part1, vertex1, layer2, ..., same_feature, and seg1
and seg2 (each segment on the grid as crosslint's dataset output
writes it; None where absent); rules name these layers.

crs: the rows' coordinate reference system as text GDAL reads (WKT,
PROJJSON, "EPSG:4326"; "" for none). Without grid, the grid is the one
crosslint takes for a GIS source of that CRS: 1e-7 for a geographic CRS,
0.01 for a projected one, 1 without a CRS.

rules: a list of rules such as ["no-crossing:segments",
"no-undershoot:segments:5"] (the rows are the one layer "segments"), and
rules_file a JSON rules file, as crosslint's --rule and --rules: only the
records they ask for are returned, rule by rule, with a column rule (the
rule's name) and same_feature (bool); under no-dangle also length (float64,
NaN for other kinds).
Raises TypeError or ValueError for bad arguments, MemoryError when memory
runs out.)";

const char* const kCheckFileDoc =
    R"(Checks the segments of a file as crosslint does.

path: a segment text file, or any GIS source crosslint reads (a vector file
or a connection string such as "PG:dbname=roads").
input: "auto" (decide from the name and content), "text" or "gis".
layers, where, grid: the layers read, an attribute filter and the grid step
of a GIS source, as crosslint's --layer, --where and --grid.
near, jobs, progress: as for check; near is in source units, compared on
the source's grid.

Returns the columns of check, first and second being positions in reading
order (0-based), and for segment text line1 and line2 (input lines, -1 where
absent), for GIS sources layer1, fid1, part1, vertex1 and layer2, fid2,
part2, vertex2 (None or -1 where absent) and same_feature (bool: both sides
are one feature). rules, rules_file: as for check, naming the source's
layers. Raises OSError when the source cannot be opened or read, ValueError
for a rule the source cannot take.

bbox: (XMIN, YMIN, XMAX, YMAX), integers of the source's grid: only the
segments whose box meets the tile [XMIN, XMAX) x [YMIN, YMAX) are read, and
only the records the tile owns are returned (a crossing by its crossing
point, a free end by its end, a coalescence by the smaller end of its
stretch, a duplicity by its smaller end, a near miss by its free end), with
first, second and the lines those of the whole file; a free end of a
segment whose other end lies in another tile says only this tile's end.
Not with rules. as_tile: return the tile's records as bytes, which
tarvo.distributed merges.)";

}  // namespace

// This and the functions below give other sources of the module access to the helpers of the
// unnamed namespace, so that arguments and errors are treated alike everywhere.
py::dict tableDict(const CheckTable& t, bool withSources) {
  return toDict(t, withSources);
}

void raiseForRun(const CheckRun& run, const std::string& name) {
  raiseFor(run, name);
}

NearLimit nearLimitOf(py::handle near) { return toNear(near); }

// gridOut, layerNames and keep belong to the caller and must outlive every use of rows, which
// points into them.
void takeSegmentRows(py::handle segments, py::handle grid, py::handle refs,
                     py::handle layers, py::handle crs, SegmentRows& rows,
                     GridStep* gridOut, std::vector<std::string>& layerNames,
                     py::object keep[2]) {
  takeRows(segments, grid, refs, layers, crs, rows, gridOut, layerNames, keep);
}

// The result has to be held until the run ends, as options.progressData points into it. The
// shared_ptr<void> remembers how to delete the hidden type, and is empty when progress is None.
std::shared_ptr<void> takeProgressOf(py::handle progress,
                                     CheckOptions& options) {
  std::unique_ptr<PyProgress> told;
  takeProgress(progress, options, told);
  return std::shared_ptr<void>(std::move(told));
}

int jobsOf(py::handle jobs) { return checkJobs(jobs); }

// Returns a new reference, and a null object before bindCheck has run.
py::object stoppedError() {
  return py::reinterpret_borrow<py::object>(checkStopped);
}

// Creates the exception type before the functions that can raise it are bound.
void bindCheck(py::module_& m) {
  checkStopped = PyErr_NewExceptionWithDoc(
      "tarvo.CheckStopped",
      "Raised by a check whose progress function returned False.", nullptr,
      nullptr);
  if (checkStopped == nullptr) throw py::error_already_set();
  // The module gets a reference of its own; the static pointer keeps the first one, so the type
  // stays valid even if the attribute is deleted.
  m.add_object("CheckStopped", py::handle(checkStopped));
  // Everything after the first argument is by keyword only, so options can be added or reordered
  // here without breaking callers. The names and their order must match the parameters of the C++
  // function.
  m.def("check", &check, "segments"_a, py::kw_only(), "near"_a = py::none(),
        "jobs"_a = 0, "grid"_a = py::none(), "progress"_a = py::none(),
        "rules"_a = py::none(), "rules_file"_a = py::none(),
        "refs"_a = py::none(), "layers"_a = py::none(), "crs"_a = py::none(),
        kCheckDoc);
  m.def("check_file", &checkFilePath, "path"_a, py::kw_only(),
        "near"_a = py::none(), "jobs"_a = 0, "grid"_a = py::none(),
        "layers"_a = py::none(), "where"_a = py::none(), "input"_a = "auto",
        "progress"_a = py::none(), "rules"_a = py::none(),
        "rules_file"_a = py::none(), "bbox"_a = py::none(), "as_tile"_a = false,
        kCheckFileDoc);
}

}  // namespace tarvopy
