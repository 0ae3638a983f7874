// Argument helpers shared by the bindings of the module `tarvo`.
#ifndef TARVO_PYTHON_PYARGS_H
#define TARVO_PYTHON_PYARGS_H

#include <pybind11/pybind11.h>

#include <string>

namespace tarvopy {

namespace py = pybind11;

// The name of obj's type, as Python shows it.
inline std::string typeName(py::handle obj) {
  return py::str(py::type::handle_of(obj).attr("__name__"));
}

// An argument that has __index__ (checked by the caller) as a long long:
// *overflow becomes 1 or -1 when it lies above or below that range. The
// integer itself goes to *index when asked for. Throws the pending Python
// error when the conversion fails.
inline long long indexValue(py::handle obj, int* overflow,
                            py::object* index = nullptr) {
  py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(obj.ptr()));
  if (!i) throw py::error_already_set();
  *overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(i.ptr(), overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (index != nullptr) *index = i;
  return v;
}

}  // namespace tarvopy

#endif  // TARVO_PYTHON_PYARGS_H
