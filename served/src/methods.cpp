// SPDX-License-Identifier: Apache-2.0
#include "served/methods.hpp"

#include <array>

namespace served {

namespace {

constexpr std::array<const char*, method_count> names_by_method = {
    "GET", "POST", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE", "CONNECT", "BREW", "PATCH"};

static_assert(static_cast<int>(method::PATCH) == 9, "PATCH is attached by number");

}  // namespace

const char* method_to_string(method m) {
  return names_by_method.at(static_cast<std::size_t>(m));
}

bool method_from_string(std::string_view name, method& out) {
  for (std::size_t i = 0; i < names_by_method.size(); ++i) {
    if (name == names_by_method[i]) {
      out = static_cast<method>(i);
      return true;
    }
  }
  return false;
}

}  // namespace served
