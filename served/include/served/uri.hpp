// SPDX-License-Identifier: Apache-2.0
#ifndef SERVED_URI_HPP_
#define SERVED_URI_HPP_

// The target of a request as the client sent it, split into path and query. Nothing is
// decoded: URI() gives back the received text unchanged.

#include <string>
#include <string_view>

namespace served {

// Decodes the %XX escapes of `text`, such as a path segment or a route parameter, which
// arrive as sent. A malformed escape is kept as it stands; '+' stays '+'.
std::string percent_decode(std::string_view text);

class uri {
 public:
  uri() = default;
  // Splits a raw request target at the first '?'. An absolute-form target
  // ("http://host:port/path") has its scheme and authority left out of path().
  explicit uri(std::string target);

  const std::string& URI() const { return target_; }
  const std::string& path() const { return path_; }
  // The text after the first '?', without it; empty when there is none.
  const std::string& query() const { return query_; }

 private:
  std::string target_;
  std::string path_;
  std::string query_;
};

}  // namespace served

#endif  // SERVED_URI_HPP_
