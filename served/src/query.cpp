// SPDX-License-Identifier: Apache-2.0
#include "query.hpp"

#include <algorithm>
#include <string>

#include "served/uri.hpp"

namespace served::internal {

namespace {

// A form encodes a space as '+'; a '+' of its own travels as %2B.
std::string form_decode(std::string_view text) {
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return percent_decode(spaced);
}

}  // namespace

void parse_query(std::string_view query, parameters& out) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) {
      continue;
    }
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) {
      out.set(form_decode(pair), std::string());
    } else {
      out.set(form_decode(pair.substr(0, eq)), form_decode(pair.substr(eq + 1)));
    }
  }
}

}  // namespace served::internal
