// SPDX-License-Identifier: Apache-2.0
#ifndef SERVED_PARAMETERS_HPP_
#define SERVED_PARAMETERS_HPP_

// A set of named text values taken from a request: its query parameters or the parameters of
// its route pattern. Iteration order is unspecified.

#include <cstddef>
#include <string>
#include <unordered_map>

namespace served {

class parameters {
 public:
  using container = std::unordered_map<std::string, std::string>;
  using const_iterator = container::const_iterator;

  // The value stored under `name`, or the empty text when there is none.
  const std::string& operator[](const std::string& name) const;

  // Stores `value` under `name`, replacing an earlier value.
  void set(std::string name, std::string value);

  bool contains(const std::string& name) const { return values_.count(name) != 0; }
  bool empty() const { return values_.empty(); }
  std::size_t size() const { return values_.size(); }

  const_iterator begin() const { return values_.begin(); }
  const_iterator end() const { return values_.end(); }

 private:
  container values_;
};

}  // namespace served

#endif  // SERVED_PARAMETERS_HPP_
