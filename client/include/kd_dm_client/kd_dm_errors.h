// SPDX-License-Identifier: Apache-2.0
// The library's exception type and the one way the library raises exceptions: every
// exception leaves with the call stack of its raise attached under `tag_stacktrace`.
#ifndef KD_DM_CLIENT_KD_DM_ERRORS_H_
#define KD_DM_CLIENT_KD_DM_ERRORS_H_

#include <kd_dm_client/kd_dm_client_export.h>

#include <boost/exception/all.hpp>
#include <boost/stacktrace.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

// A failure reported by the DM or met while talking to it. The code is kept in 16 bits
// (a wider value keeps its low 16 bits) and reads back sign-extended.
class KD_DM_CLIENT_EXPORT dm_client_runtime_error : public std::runtime_error {
 public:
  dm_client_runtime_error(std::string message, int code);
  // what() is "error_detail".
  explicit dm_client_runtime_error(int code);
  dm_client_runtime_error(const dm_client_runtime_error& other);
  dm_client_runtime_error& operator=(const dm_client_runtime_error& other);
  ~dm_client_runtime_error() override;

  int getCode() const;
  // The fixed text of the code: 1 "Json parse error", 2 "Runtime Error in curl",
  // 3 "Got empty volume configuration from DM", 4 "No scan with the name can be found in DM!",
  // 5 "Requested site could not found", anything else "Unknown error".
  std::string DMClientErrCodeMessage() const;

 private:
  std::int16_t code_;
};

// The error-info entry that carries the stack trace of a raise:
//   if (auto* trace = boost::get_error_info<traced>(e)) std::cerr << *trace;
using traced = boost::error_info<struct tag_stacktrace, boost::stacktrace::stacktrace>;

// Throws a copy of `e` that also derives from boost::exception and carries the calling
// thread's whole stack trace under `tag_stacktrace`. Handlers for E or std::exception catch
// it and see e.what() unchanged.
template <class E>
[[noreturn]] void throw_traced(const E& e) {
  // NOLINTNEXTLINE(misc-throw-by-value-catch-by-reference): the thrown value is a temporary.
  throw boost::enable_error_info(e) << traced(boost::stacktrace::stacktrace());
}

#endif  // KD_DM_CLIENT_KD_DM_ERRORS_H_
