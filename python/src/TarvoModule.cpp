// The Python module `tarvo`: argument checking and conversion on the
// interpreter's side, the work in PyRtree without the interpreter's lock.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "PyArgs.h"
#include "PyRtree.h"

namespace py = pybind11;

namespace tarvopy {
void bindCheck(py::module_& m);  // CheckBinding.cpp
void bindTiles(py::module_& m);  // TileBinding.cpp
void bindFix(py::module_& m);    // FixBinding.cpp
}  // namespace tarvopy
using tarvopy::Box;
using tarvopy::PyRtree;
using tarvopy::typeName;

namespace {

// Writes a shape as Python prints a tuple: (2, 4) for two dimensions, (3,) with its trailing comma
// for one, and () for a scalar array.
std::string shapeText(const py::array& a) {
  std::string s = "(";
  for (py::ssize_t i = 0; i < a.ndim(); i++)
    s += (i ? ", " : "") + std::to_string(a.shape(i));
  return s + (a.ndim() == 1 ? ",)" : ")");
}

// An object that is an array already comes back as it is, without a copy, so callers must treat
// the result as the user's own data and not write to it.
py::array asArray(py::handle obj) {
  return py::module_::import("numpy").attr("asarray")(obj);
}

// Goes by numpy's kind codes for floating, signed and unsigned types. Boolean, complex, string and
// object arrays are thereby refused.
bool isRealKind(char kind) { return kind == 'f' || kind == 'i' || kind == 'u'; }

// Any Python integer within int64; numpy integer scalars count.
int64_t toId(py::handle obj) {
  // Accepts whatever offers __index__, which leaves out floats, even whole ones such as 3.0, and
  // strings. Python's True and False pass as 1 and 0.
  if (!PyIndex_Check(obj.ptr()))
    throw py::type_error("id must be an integer, not " + typeName(obj));
  int overflow;
  py::object index;
  long long v = tarvopy::indexValue(obj, &overflow, &index);
  // An integer too large for the C type is reported through overflow; the Python object in index
  // still has its full value for the message.
  if (overflow != 0)
    throw py::value_error("id " + std::string(py::str(index)) +
                          " does not fit in int64");
  return (int64_t)v;
}

// The fault text is a predicate, so what supplies the subject: "box" gives "box has llx > urx".
void checkBox(const Box& b, bool allowInfinite, const char* what) {
  const char* fault = tarvopy::boxFault(b, allowInfinite);
  if (fault != NULL) throw py::value_error(std::string(what) + " " + fault);
}

// Four numbers llx, lly, urx, ury: a tuple or list of Python numbers, or
// anything numpy reads as four real numbers.
Box toBox(py::handle obj, bool allowInfinite, const char* what) {
  double v[4];
  bool isRead = false;
  // Plain Python numbers are read directly, without building an array. One item of another type
  // abandons this path, and the numpy path then reads all four values afresh.
  if (PyTuple_Check(obj.ptr()) || PyList_Check(obj.ptr())) {
    py::sequence seq = py::reinterpret_borrow<py::sequence>(obj);
    if (seq.size() != 4)
      throw py::value_error(std::string(what) +
                            " must have 4 coordinates (llx, lly, urx, ury), "
                            "got " +
                            std::to_string(seq.size()));
    isRead = true;
    for (size_t i = 0; i < 4 && isRead; i++) {
      py::object item = seq[i];
      // Subclasses count too, so numpy.float64 scalars, which derive from Python's float, are read
      // here, while numpy.float32 goes to numpy.
      if (PyFloat_Check(item.ptr()) || PyLong_Check(item.ptr())) {
        v[i] = PyFloat_AsDouble(item.ptr());
        // -1.0 is both a legal coordinate and the error return of PyFloat_AsDouble, so only a
        // pending Python error tells them apart. An integer such as 10**400 ends here, and its
        // OverflowError is cleared in favour of the ValueError.
        if (v[i] == -1.0 && PyErr_Occurred()) {
          PyErr_Clear();
          throw py::value_error(std::string(what) +
                                " has a coordinate beyond float64");
        }
      } else {
        isRead = false;  // numpy scalars and the like: numpy decides
      }
    }
  }
  if (!isRead) {
    py::array a = asArray(obj);
    // Must come before the conversion below, because forcecast lets numpy turn other kinds into
    // doubles as well, for example by dropping the imaginary part of complex numbers.
    if (!isRealKind(a.dtype().kind()))
      throw py::type_error(std::string(what) +
                           " must be 4 real numbers, got dtype " +
                           std::string(py::str(a.dtype())));
    if (a.ndim() != 1 || a.shape(0) != 4)
      throw py::value_error(std::string(what) +
                            " must have 4 coordinates (llx, lly, urx, ury), "
                            "got shape " +
                            shapeText(a));
    auto d = py::array_t<double, py::array::forcecast>::ensure(a);
    if (!d) throw py::error_already_set();
    for (py::ssize_t i = 0; i < 4; i++) v[i] = d.at(i);
  }
  Box b{v[0], v[1], v[2], v[3]};
  // Both ways of reading meet here, so the rules on NaN, infinity and order hold for either.
  checkBox(b, allowInfinite, what);
  return b;
}

// Copies the ids into a new array that Python owns. Creating it needs the interpreter's lock, so
// search and nearest call this only after their unlocked block has ended.
py::array_t<int64_t> idArray(const std::vector<int64_t>& ids) {
  py::array_t<int64_t> out((py::ssize_t)ids.size());
  if (!ids.empty())
    std::memcpy(out.mutable_data(), ids.data(), ids.size() * sizeof(int64_t));
  return out;
}

// A 1-D integer array of n ids; an empty sequence of any dtype is no ids.
py::array_t<int64_t, py::array::c_style> toIds(py::handle obj) {
  py::array a = asArray(obj);
  if (a.ndim() != 1)
    throw py::value_error("ids must be a 1-D array, got shape " + shapeText(a));
  char kind = a.dtype().kind();
  if (a.size() == 0) {
    // numpy gives an empty list the dtype float64, so without this load([], []) would fail with a
    // TypeError about the dtype.
    kind = 'i';
  } else if (kind != 'i' && kind != 'u') {
    throw py::type_error("ids must be integers, got dtype " +
                         std::string(py::str(a.dtype())));
  }
  // Only 64-bit unsigned values can exceed int64. The conversion below would wrap them without
  // notice, turning 2**63 into -2**63, so they are refused here with their position.
  if (kind == 'u' && a.dtype().itemsize() == 8) {
    auto u = py::array_t<uint64_t, py::array::forcecast>::ensure(a);
    for (py::ssize_t i = 0; i < u.size(); i++)
      if (u.at(i) > (uint64_t)INT64_MAX)
        throw py::value_error("ids[" + std::to_string(i) +
                              "] = " + std::to_string(u.at(i)) +
                              " does not fit in int64");
  }
  // c_style makes the values contiguous, which load relies on when it walks them through a plain
  // pointer; a sliced or strided input is copied for this.
  auto ids =
      py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(
          a);
  if (!ids) throw py::error_already_set();
  return ids;
}

// An (n, 4) array of real numbers; an empty sequence is no boxes.
py::array_t<double, py::array::c_style> toBoxes(py::handle obj) {
  py::array a = asArray(obj);
  // An empty list arrives with shape (0,), which the check for two dimensions would refuse. It
  // becomes (0, 4), so its length of 0 matches that of an empty ids.
  if (a.size() == 0 && a.ndim() == 1) {
    std::vector<py::ssize_t> shape{0, 4};
    return py::array_t<double, py::array::c_style>(shape);
  }
  if (!isRealKind(a.dtype().kind()))
    throw py::type_error("boxes must be real numbers, got dtype " +
                         std::string(py::str(a.dtype())));
  if (a.ndim() != 2 || a.shape(1) != 4)
    throw py::value_error(
        "boxes must be an (N, 4) array of llx, lly, urx, ury, got shape " +
        shapeText(a));
  // Row-major and contiguous, so each four doubles in a row are one box; load copies them as raw
  // memory on that basis.
  auto boxes =
      py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
  if (!boxes) throw py::error_already_set();
  return boxes;
}

int toThreads(int jobs) {
  if (jobs < 0) throw py::value_error("jobs must not be negative");
  if (jobs > 0) return jobs;
  // The standard lets hardware_concurrency return 0 when the number is not known; one thread is
  // used then.
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? (int)n : 1;
}

const char* const kRtreeDoc =
    R"(A 2-D R-tree of axis-parallel rectangles under int64 ids.

Rectangles are closed: (llx, lly, urx, ury) with llx <= urx and lly <= ury,
finite float64 values. The tree keeps its own copy of every rectangle, and
every answer is decided on these exact values. Several threads may search
one tree at a time; the work runs without the interpreter's lock.)";

}  // namespace

PYBIND11_MODULE(_tarvo, m) {
  m.doc() = "Tarvo R-tree on numpy arrays.";
  m.attr("__version__") = TARVO_PY_VERSION;
  // Lets Python code find out what this build offers before it calls nearest or asks for several
  // loading threads.
  py::dict features;
  features["bulk_load"] = PyRtree::hasBulkLoad();
  features["nearest"] = PyRtree::hasNearest();
  m.attr("features") = features;

  // pybind11 turns the C++ exceptions of PyRtree into Python ones: std::invalid_argument, with
  // DuplicateId derived from it, and std::length_error become ValueError, and std::bad_alloc
  // becomes MemoryError.
  py::class_<PyRtree>(m, "RTree", kRtreeDoc)
      .def(py::init<>())
      .def(
          "insert",
          [](PyRtree& t, py::handle id, py::handle box) {
            int64_t i = toId(id);
            Box b = toBox(box, false, "box");
            // From here to the end of the scope no Python object may be touched. The lock is taken
            // back on leaving, also when insert throws, so the exception is translated with the
            // lock held.
            py::gil_scoped_release unlocked;
            t.insert(i, b);
          },
          py::arg("id"), py::arg("box"),
          "Stores the rectangle box = (llx, lly, urx, ury) under id.\n\n"
          "ValueError when id is stored already or box is not a finite,\n"
          "ordered rectangle; TypeError when id is no integer or box no\n"
          "four numbers.")
      .def(
          "delete",
          [](PyRtree& t, py::handle id) {
            int64_t i = toId(id);
            py::gil_scoped_release unlocked;
            return t.remove(i);
          },
          py::arg("id"),
          "Removes the record id; False when no such record is stored.")
      .def(
          "load",
          [](PyRtree& t, py::handle ids, py::handle boxes, int jobs) {
            auto idArr = toIds(ids);
            auto boxArr = toBoxes(boxes);
            // Compared after the conversions, so a wrong dtype or shape is reported before a
            // difference in length.
            if (idArr.shape(0) != boxArr.shape(0))
              throw py::value_error("ids and boxes differ in length: " +
                                    std::to_string(idArr.shape(0)) + " ids, " +
                                    std::to_string(boxArr.shape(0)) + " boxes");
            int numThreads = toThreads(jobs);
            const int64_t* idData = idArr.data();
            const double* boxData = boxArr.data();
            int64_t n = idArr.shape(0);
            // Declared after the arrays and so destroyed before them: the interpreter's lock is
            // held again when their references are dropped.
            py::gil_scoped_release unlocked;
            std::vector<Box> copied((size_t)n);
            // Works because Box is four doubles in the column order llx, lly, urx, ury, so row i
            // of the array lands in copied[i]. With no rows the pointers may be null and the copy
            // is skipped.
            if (n > 0)
              std::memcpy(copied.data(), boxData, (size_t)n * sizeof(Box));
            t.load(idData, copied.data(), n, numThreads);
          },
          py::arg("ids"), py::arg("boxes"), py::kw_only(), py::arg("jobs") = 1,
          "Stores many records at once: ids a 1-D integer array, boxes an\n"
          "(N, 4) array of llx, lly, urx, ury. All or nothing: ValueError\n"
          "for an id stored already or repeated, a bad row or a length\n"
          "mismatch, TypeError for arrays of the wrong kind. jobs is the\n"
          "number of threads of the bulk loading (0: one per core).")
      .def(
          "search",
          [](PyRtree& t, py::handle box) {
            // Unlike a stored box, this one may be infinite: (-inf, -inf, inf, inf) returns all
            // ids.
            Box b = toBox(box, true, "search box");
            std::vector<int64_t> found;
            {
              py::gil_scoped_release unlocked;
              found = t.search(b);
            }
            return idArray(found);
          },
          py::arg("box"),
          "The ids (numpy int64) of the records whose rectangles meet box,\n"
          "bounds included, in no particular order. The box may reach to\n"
          "infinity.")
      .def(
          "nearest",
          [](PyRtree& t, double x, double y, int64_t k) {
            // Asked first, so that a build without the search raises NotImplementedError instead
            // of the std::logic_error from PyRtree::nearest, which would surface as a
            // RuntimeError.
            if (!PyRtree::hasNearest()) {
              PyErr_SetString(PyExc_NotImplementedError,
                              "RTree.nearest needs a Tarvo library with "
                              "nearest search; this build has none");
              throw py::error_already_set();
            }
            std::vector<int64_t> found;
            {
              py::gil_scoped_release unlocked;
              // A negative k or a point that is not finite is refused inside this call and reaches
              // Python as a ValueError.
              found = t.nearest(x, y, k);
            }
            return idArray(found);
          },
          py::arg("x"), py::arg("y"), py::arg("k") = 1,
          "The ids (numpy int64) of the k records nearest to (x, y) by\n"
          "Euclidean distance (0 inside a rectangle), nearest first, equal\n"
          "distances by rising id; fewer when the tree holds fewer.")
      .def("__len__", &PyRtree::size)
      .def("__contains__",
           [](PyRtree& t, py::handle id) {
             // A membership test answers False for a key that cannot be an id, where insert and
             // delete raise TypeError. So 3.0 is not found even when 3 is stored.
             if (!PyIndex_Check(id.ptr())) return false;
             int64_t i;
             try {
               i = toId(id);
             } catch (const py::value_error&) {
               return false;  // beyond int64: never stored
             }
             // Waits for the tree's mutex with the interpreter's lock held. The wait ends because
             // whoever holds that mutex does its work without needing the interpreter.
             return t.contains(i);
           })
      .def_property_readonly(
          "bounds",
          [](PyRtree& t) -> py::object {
            Box b;
            // b is filled only when the result is true; an empty tree has no cover, hence None
            // rather than a rectangle of zeros.
            if (!t.bounds(b)) return py::none();
            return py::make_tuple(b.llx, b.lly, b.urx, b.ury);
          },
          "(llx, lly, urx, ury) covering all records; None when empty.");

  tarvopy::bindCheck(m);
  tarvopy::bindTiles(m);
  tarvopy::bindFix(m);
}
