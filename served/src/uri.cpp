// SPDX-License-Identifier: Apache-2.0
#include "served/uri.hpp"

#include <string_view>
#include <utility>

namespace served {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

uri::uri(std::string target) : target_(std::move(target)) {
  std::string_view rest = target_;
  const auto question = rest.find('?');
  if (question != std::string_view::npos) {
    query_.assign(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (!rest.empty() && rest.front() != '/') {
    const auto scheme_end = rest.find("://");
    if (scheme_end != std::string_view::npos) {
      rest.remove_prefix(scheme_end + 3);
      const auto slash = rest.find('/');
      rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
  }
  path_.assign(rest);
}

}  // namespace served
