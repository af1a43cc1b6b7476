// SPDX-License-Identifier: Apache-2.0
#include "served/methods_handler.hpp"

#include <algorithm>
#include <utility>

namespace served {

namespace {

std::size_t index_of(served::method m) {
  return static_cast<std::size_t>(m);
}

}  // namespace

methods_handler::methods_handler(std::string pattern, std::string description)
    : pattern_(std::move(pattern)), description_(std::move(description)) {}

methods_handler& methods_handler::get(request_handler handler) {
  return method(served::method::GET, std::move(handler));
}

methods_handler& methods_handler::post(request_handler handler) {
  return method(served::method::POST, std::move(handler));
}

methods_handler& methods_handler::put(request_handler handler) {
  return method(served::method::PUT, std::move(handler));
}

methods_handler& methods_handler::del(request_handler handler) {
  return method(served::method::DELETE, std::move(handler));
}

methods_handler& methods_handler::method(served::method m, request_handler handler) {
  if (std::find(order_.begin(), order_.end(), m) == order_.end()) {
    order_.push_back(m);
  }
  handlers_.at(index_of(m)) = std::move(handler);
  return *this;
}

const request_handler* methods_handler::find(served::method m) const {
  const auto& own = handlers_.at(index_of(m));
  if (own) {
    return &own;
  }
  if (m == served::method::HEAD && handlers_[index_of(served::method::GET)]) {
    return &handlers_[index_of(served::method::GET)];
  }
  return nullptr;
}

std::vector<std::string> methods_handler::method_names() const {
  std::vector<std::string> names;
  names.reserve(order_.size());
  for (const auto m : order_) {
    names.emplace_back(method_to_string(m));
  }
  return names;
}

std::string methods_handler::allow_header() const {
  std::string allow;
  const auto add = [&allow](served::method m) {
    if (!allow.empty()) {
      allow += ", ";
    }
    allow += method_to_string(m);
  };
  for (const auto m : order_) {
    add(m);
  }
  const bool head_by_get =
      handlers_[index_of(served::method::GET)] && !handlers_[index_of(served::method::HEAD)];
  if (head_by_get) {
    add(served::method::HEAD);
  }
  return allow;
}

}  // namespace served
