// SPDX-License-Identifier: Apache-2.0
#ifndef SERVED_MULTIPLEXER_HPP_
#define SERVED_MULTIPLEXER_HPP_

// The route table: maps request paths to the handlers of the first matching route, and runs
// plug-ins around every request. Knows nothing of sockets; the server calls it per request.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "served/methods_handler.hpp"
#include "served/request.hpp"
#include "served/response.hpp"

namespace served {

using plugin_handler = std::function<void(response&, request&)>;

class multiplexer {
 public:
  // Route pattern -> (description, method names).
  using endpoint_list = std::map<std::string, std::pair<std::string, std::vector<std::string>>>;

  multiplexer();
  ~multiplexer();

  multiplexer(const multiplexer&) = delete;
  multiplexer& operator=(const multiplexer&) = delete;

  // Registers a route and returns its handlers. A pattern is a '/'-separated path whose
  // segments are literal text, "{name}" (any non-empty segment) or "{name:regex}" (a segment
  // the whole of which matches the ECMAScript regular expression). Registering a pattern again
  // returns the existing route. Throws std::invalid_argument for a pattern that does not start
  // with '/' and std::regex_error for a bad expression.
  methods_handler& handle(const std::string& pattern, const std::string& description = "");

  // Plug-ins run, in the order registered, before respectively after the handler of every
  // request the table answers, including the standard 404 and 405 replies.
  void use_before(plugin_handler plugin);
  void use_after(plugin_handler plugin);

  // Gives requests that no route matches to `handler` (any method) instead of answering 404.
  // For servers that must see every path, such as test doubles.
  void handle_unmatched(request_handler handler);

  endpoint_list get_endpoint_list() const;

  // Answers one request: plug-ins before, the first matching route's handler (or the standard
  // reply 404 / 405), plug-ins after. Exceptions of the route's handler become the standard
  // reply 500; those of plug-ins propagate to the caller.
  void forward_to_handler(response& res, request& req) const;

 private:
  struct route;

  std::vector<std::unique_ptr<route>> routes_;
  std::vector<plugin_handler> before_;
  std::vector<plugin_handler> after_;
  request_handler unmatched_;
};

}  // namespace served

#endif  // SERVED_MULTIPLEXER_HPP_
