// SPDX-License-Identifier: Apache-2.0
#ifndef SERVED_SRC_TEXT_HPP_
#define SERVED_SRC_TEXT_HPP_

// Small text helpers shared by the layer's sources.

#include <string>
#include <string_view>

namespace served::internal {

// ASCII comparison without regard to case, as HTTP field names are compared.
bool iequals(std::string_view a, std::string_view b);

// The empty text, for lookups that return a reference when nothing was found.
const std::string& empty_text();

}  // namespace served::internal

#endif  // SERVED_SRC_TEXT_HPP_
