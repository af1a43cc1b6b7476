// SPDX-License-Identifier: Apache-2.0
#include "served/status.hpp"

#include <ostream>

#include <boost/beast/http/status.hpp>

namespace served {

const char* status_reason(int status) {
  if (status < 0 || status > 999) {
    return "Unknown";
  }
  const auto reason = boost::beast::http::obsolete_reason(
      static_cast<boost::beast::http::status>(static_cast<unsigned>(status)));
  // Beast's table returns a view of a static string literal, so data() is NUL-terminated.
  return reason.data();
}

}  // namespace served
