// SPDX-License-Identifier: Apache-2.0
#ifndef SERVED_METHODS_HPP_
#define SERVED_METHODS_HPP_

// The HTTP methods a route can attach handlers to, with stable numeric values so that a
// handler can also be attached by number (PATCH is 9).

#include <cstddef>
#include <string_view>

namespace served {

enum class method : int {
  GET = 0,
  POST = 1,
  HEAD = 2,
  PUT = 3,
  DELETE = 4,
  OPTIONS = 5,
  TRACE = 6,
  CONNECT = 7,
  BREW = 8,
  PATCH = 9,
};

inline constexpr std::size_t method_count = 10;

// The method's name as it appears on the request line, e.g. "DELETE".
const char* method_to_string(method m);

// Looks up a method by its exact (upper-case) name; false when the name is not one of the above.
bool method_from_string(std::string_view name, method& out);

}  // namespace served

#endif  // SERVED_METHODS_HPP_
