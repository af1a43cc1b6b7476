// SPDX-License-Identifier: Apache-2.0
#include "errors.h"

#include "bindings.h"

#include <exception>

namespace kd_dm_python {
namespace {

void SetPythonError(const py::object& error) {
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
}

void TranslateDmError(std::exception_ptr raised) {
  try {
    if (raised)
      std::rethrow_exception(raised);
  } catch (const dm::DmError& e) {
    SetPythonError(PythonError(e));
  }
}

}  // namespace

py::object PythonError(const dm::DmError& error) {
  return py::module_::import("kd_dm._errors")
      .attr("_from_core")(dm::KindName(error.kind()), error.what(), error.url(),
                          error.http_status(), error.dm_message());
}

void Raise(const py::object& error) {
  SetPythonError(error);
  throw py::error_already_set();
}

void BindErrors(py::module_& /*module*/) {
  py::register_exception_translator(&TranslateDmError);
}

}  // namespace kd_dm_python
