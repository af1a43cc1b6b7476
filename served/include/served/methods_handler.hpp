// SPDX-License-Identifier: Apache-2.0
#ifndef SERVED_METHODS_HANDLER_HPP_
#define SERVED_METHODS_HANDLER_HPP_

// The handlers of one route, one per HTTP method. Returned by multiplexer::handle; the attach
// operations return the same object so that the methods of a route can be chained.

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "served/methods.hpp"
#include "served/request.hpp"
#include "served/response.hpp"

namespace served {

using request_handler = std::function<void(response&, const request&)>;

class methods_handler {
 public:
  methods_handler(std::string pattern, std::string description);

  methods_handler(const methods_handler&) = delete;
  methods_handler& operator=(const methods_handler&) = delete;

  methods_handler& get(request_handler handler);
  methods_handler& post(request_handler handler);
  methods_handler& put(request_handler handler);
  methods_handler& del(request_handler handler);
  // Attaches `handler` for `m`, replacing an earlier handler of that method.
  methods_handler& method(served::method m, request_handler handler);

  const std::string& pattern() const { return pattern_; }
  const std::string& description() const { return description_; }

  // The handler that answers `m`, or nullptr. HEAD is answered by the GET handler when the
  // route has no HEAD handler of its own.
  const request_handler* find(served::method m) const;

  // Names of the attached methods in the order they were first attached.
  std::vector<std::string> method_names() const;

  // The value of an Allow header for this route: its methods, plus HEAD where GET answers it.
  std::string allow_header() const;

 private:
  std::string pattern_;
  std::string description_;
  std::array<request_handler, method_count> handlers_;
  std::vector<served::method> order_;
};

}  // namespace served

#endif  // SERVED_METHODS_HANDLER_HPP_
