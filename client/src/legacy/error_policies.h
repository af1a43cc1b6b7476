// SPDX-License-Identifier: Apache-2.0
// The four ways a query turns a failure inside its guarded region into what its caller
// sees. Each query runs its region through exactly one of them.
#ifndef KD_DM_CLIENT_LEGACY_ERROR_POLICIES_H_
#define KD_DM_CLIENT_LEGACY_ERROR_POLICIES_H_

#include <kd_dm_client/kd_dm_errors.h>

#include <curlpp/Exception.hpp>

#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

namespace tolmera::kd::dm_client::internal {

// Writes the failure's text and a newline to standard error and returns normally.
template <class Region>
void ReportAndReturn(Region&& region) {
  try {
    region();
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
  }
}

// Raises dm_client_runtime_error with the failure's text and code 2.
template <class Region>
void ConvertToRuntimeError(Region&& region) {
  try {
    region();
  } catch (const std::exception& e) {
    throw_traced(dm_client_runtime_error(e.what(), 2));
  }
}

// Raises std::invalid_argument "DM_CURL_RUNTIME_ERROR"; the failure's own text is dropped.
template <class Region>
void ConvertToInvalidArgument(Region&& region) {
  try {
    region();
  } catch (const std::exception&) {
    throw_traced(std::invalid_argument("DM_CURL_RUNTIME_ERROR"));
  }
}

// Raises std::logic_error for the HTTP library's failures; anything else passes unchanged.
template <class Region>
void ConvertCurlErrors(Region&& region) {
  try {
    region();
  } catch (const curlpp::LogicError& e) {
    throw_traced(std::logic_error(std::string("Logic Error in curl: ") + e.what()));
  } catch (const curlpp::RuntimeError& e) {
    throw_traced(std::logic_error(std::string("DM_CURL_RUNTIME_ERROR") + e.what()));
  }
}

}  // namespace tolmera::kd::dm_client::internal

#endif  // KD_DM_CLIENT_LEGACY_ERROR_POLICIES_H_
