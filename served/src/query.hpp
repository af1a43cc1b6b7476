// SPDX-License-Identifier: Apache-2.0
#ifndef SERVED_SRC_QUERY_HPP_
#define SERVED_SRC_QUERY_HPP_

// Decoding of query strings into request parameters.

#include <string_view>

#include "served/parameters.hpp"

namespace served::internal {

// Decodes the query text of an HTML form submission into `out`: pairs separated by '&', names
// and values split at the first '=', '+' read as a space and %XX as that byte. A malformed
// escape is kept as it stands; when a name repeats, the last value wins.
void parse_query(std::string_view query, parameters& out);

}  // namespace served::internal

#endif  // SERVED_SRC_QUERY_HPP_
