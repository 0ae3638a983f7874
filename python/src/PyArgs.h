// Argument helpers shared by the bindings of the module `tarvo`.
#ifndef TARVO_PYTHON_PYARGS_H
#define TARVO_PYTHON_PYARGS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <string>
#include <vector>

namespace tarvopy {

namespace py = pybind11;

// A vector's values as a new one-dimensional array.
template <typename T>
py::array_t<T> numbers(const std::vector<T>& v) {
  py::array_t<T> a((py::ssize_t)v.size());
  if (!v.empty()) std::memcpy(a.mutable_data(), v.data(), v.size() * sizeof(T));
  return a;
}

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

// The bytes of a str (as UTF-8) or bytes argument. An embedded NUL is a
// ValueError, as Python's own calls make it: the name would end there for
// the C functions it goes to. Anything else is a TypeError.
inline std::string textValue(py::handle obj, const std::string& what) {
  const char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyUnicode_Check(obj.ptr())) {
    data = PyUnicode_AsUTF8AndSize(obj.ptr(), &size);
    if (data == nullptr) throw py::error_already_set();
  } else if (PyBytes_Check(obj.ptr())) {
    if (PyBytes_AsStringAndSize(obj.ptr(), const_cast<char**>(&data), &size) !=
        0)
      throw py::error_already_set();
  } else {
    throw py::type_error(what + " must be a str, not " + typeName(obj));
  }
  if (std::memchr(data, 0, (size_t)size) != nullptr)
    throw py::value_error(what + " must not contain a NUL character");
  return std::string(data, (size_t)size);
}

}  // namespace tarvopy

#endif  // TARVO_PYTHON_PYARGS_H
