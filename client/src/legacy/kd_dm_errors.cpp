// SPDX-License-Identifier: Apache-2.0
#include <kd_dm_client/kd_dm_errors.h>

dm_client_runtime_error::dm_client_runtime_error(std::string message, int code)
    : std::runtime_error(message),
      code_(static_cast<std::int16_t>(static_cast<std::uint16_t>(code))) {}

dm_client_runtime_error::dm_client_runtime_error(int code)
    : dm_client_runtime_error("error_detail", code) {}

dm_client_runtime_error::dm_client_runtime_error(const dm_client_runtime_error& other) = default;
dm_client_runtime_error& dm_client_runtime_error::operator=(const dm_client_runtime_error& other) =
    default;
dm_client_runtime_error::~dm_client_runtime_error() = default;

int dm_client_runtime_error::getCode() const {
  return code_;
}

std::string dm_client_runtime_error::DMClientErrCodeMessage() const {
  switch (code_) {
    case 1:
      return "Json parse error";
    case 2:
      return "Runtime Error in curl";
    case 3:
      return "Got empty volume configuration from DM";
    case 4:
      return "No scan with the name can be found in DM!";
    case 5:
      return "Requested site could not found";
    default:
      return "Unknown error";
  }
}
