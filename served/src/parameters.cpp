// SPDX-License-Identifier: Apache-2.0
#include "served/parameters.hpp"

#include <utility>

#include "text.hpp"

namespace served {

const std::string& parameters::operator[](const std::string& name) const {
  const auto it = values_.find(name);
  return it == values_.end() ? internal::empty_text() : it->second;
}

void parameters::set(std::string name, std::string value) {
  values_.insert_or_assign(std::move(name), std::move(value));
}

}  // namespace served
