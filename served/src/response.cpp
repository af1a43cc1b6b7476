// SPDX-License-Identifier: Apache-2.0
#include "served/response.hpp"

#include <stdexcept>

#include "served/status.hpp"
#include "text.hpp"

namespace served {

void response::set_status(int status) {
  if (status < 100 || status > 999) {
    throw std::invalid_argument("served: status code out of range: " + std::to_string(status));
  }
  status_ = status;
}

void response::set_header(std::string name, std::string value) {
  for (auto& [field, current] : headers_) {
    if (internal::iequals(field, name)) {
      current = std::move(value);
      return;
    }
  }
  headers_.emplace_back(std::move(name), std::move(value));
}

const std::string& response::header(std::string_view name) const {
  for (const auto& [field, value] : headers_) {
    if (internal::iequals(field, name)) {
      return value;
    }
  }
  return internal::empty_text();
}

response& response::operator<<(std::string_view text) {
  body_.append(text);
  return *this;
}

void response::stock_reply(int status, response& res) {
  res.set_status(status);
  res.headers_.clear();
  res.body_ = std::to_string(status) + " " + status_reason(status);
  res.set_header("Content-Type", "text/plain");
}

}  // namespace served
