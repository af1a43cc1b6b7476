// SPDX-License-Identifier: Apache-2.0
// The library's DmError as the kd_dm exception of its kind (kd_dm._errors).
#ifndef KD_DM_PYTHON_ERRORS_H_
#define KD_DM_PYTHON_ERRORS_H_

#include <kd_dm_client/dm_error.h>

#include <pybind11/pybind11.h>

namespace kd_dm_python {

namespace dm = tolmera::kd::dm_client;
namespace py = pybind11;

// The kd_dm exception for `error`, not raised yet.
py::object PythonError(const dm::DmError& error);

// Raises `error`, an exception instance, in Python.
[[noreturn]] void Raise(const py::object& error);

}  // namespace kd_dm_python

#endif  // KD_DM_PYTHON_ERRORS_H_
