// SPDX-License-Identifier: Apache-2.0
#include "bindings.h"
#include "errors.h"
#include "sweep.h"

#include <kd_dm_export/export_error.h>
#include <kd_dm_export/writers.h>

#include <filesystem>
#include <string>

namespace kd_dm_python {
namespace {

namespace dm_export = tolmera::kd::dm_export;

dm_export::Format FormatNamed(const std::string& name) {
  for (const dm_export::Format format : {dm_export::Format::kOdim, dm_export::Format::kCfRadial}) {
    if (name == dm_export::FormatName(format))
      return format;
  }
  throw py::value_error("no export format named '" + name + "' (ODIM_H5 or CfRadial)");
}

const char* KindName(dm_export::ExportError::Kind kind) {
  switch (kind) {
    case dm_export::ExportError::Kind::kInvalidArgument:
      return "invalid argument";
    case dm_export::ExportError::Kind::kUnwritableDirectory:
      return "unwritable directory";
    case dm_export::ExportError::Kind::kUnsupportedSweep:
      return "unsupported sweep";
    case dm_export::ExportError::Kind::kWriteFailed:
      break;
  }
  return "write failed";
}

// Writes the sweep as the export library does for kd-dm: into `path` itself, or, when
// `into_directory`, into that directory under the library's file name. Returns the file's path.
std::string WriteSweep(const Sweep& sweep, const std::string& format_name, const std::string& path,
                       bool into_directory, const dm::SiteInformationFile* site_info) {
  const dm_export::Format format = FormatNamed(format_name);
  const dm::SiteInformation* information = EntryOf(sweep.record, site_info);
  try {
    const py::gil_scoped_release unlocked;
    if (into_directory)
      return dm_export::WriteToDirectory(sweep.record, format, path, information).string();
    dm_export::WriteFile(sweep.record, format, path, information);
    return path;
  } catch (const dm_export::ExportError& e) {
    // The GIL is held again here: the guard above ended with the try block's scope.
    Raise(py::module_::import("kd_dm._errors")
              .attr("_from_export")(KindName(e.kind()), e.what(), e.path().string()));
  }
}

}  // namespace

void BindExport(py::module_& module) {
  module.def("write_sweep", &WriteSweep, py::arg("sweep"), py::arg("format"), py::arg("path"),
             py::arg("into_directory"), py::arg("site_info") = nullptr,
             "Writes the sweep as an ODIM_H5 or CfRadial file through the export library, into\n"
             "`path`, or into the directory `path` under the library's file name\n"
             "(into_directory), with the site's entry of site_info (a SiteInformationFile);\n"
             "returns the file's path.");
}

}  // namespace kd_dm_python
