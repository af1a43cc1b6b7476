// SPDX-License-Identifier: Apache-2.0
#include "served/request.hpp"

#include "text.hpp"

namespace served {

const std::string& request::header(std::string_view name) const {
  for (const auto& [field, value] : headers_) {
    if (internal::iequals(field, name)) {
      return value;
    }
  }
  return internal::empty_text();
}

}  // namespace served
