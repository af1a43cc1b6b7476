// SPDX-License-Identifier: Apache-2.0
#ifndef SERVED_REQUEST_HPP_
#define SERVED_REQUEST_HPP_

// One HTTP request as handlers see it: method, target, headers, body, and the query and path
// parameters. The server builds it; plug-ins may change it before the handler runs.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "served/methods.hpp"
#include "served/parameters.hpp"
#include "served/uri.hpp"

namespace served {

namespace net {
class connection;
}

class request {
 public:
  using header_list = std::vector<std::pair<std::string, std::string>>;

  request() = default;

  served::method method() const { return method_; }
  const uri& url() const { return url_; }
  // "HTTP/1.1" or "HTTP/1.0".
  const std::string& HTTP_version() const { return version_; }
  // The value of the first header of that name (compared without regard to case), or the
  // empty text when the request has none.
  const std::string& header(std::string_view name) const;
  const header_list& headers() const { return headers_; }
  // The body exactly as received (after removal of any chunked transfer coding).
  const std::string& body() const { return body_; }
  // The client's IP address.
  const std::string& source() const { return source_; }

  // Query parameters, names and values percent-decoded as from an HTML form ('+' is a space).
  parameters query;
  // Values of the route pattern's parameters, each the path segment exactly as received.
  parameters params;

 private:
  friend class net::connection;

  served::method method_ = served::method::GET;
  uri url_;
  std::string version_;
  header_list headers_;
  std::string body_;
  std::string source_;
};

}  // namespace served

#endif  // SERVED_REQUEST_HPP_
