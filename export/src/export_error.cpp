// SPDX-License-Identifier: Apache-2.0
#include <kd_dm_export/export_error.h>

#include <utility>

namespace tolmera::kd::dm_export {

ExportError::ExportError(Kind kind, const std::string& message, std::filesystem::path path)
    : std::runtime_error(message), kind_(kind), path_(std::move(path)) {}

}  // namespace tolmera::kd::dm_export
