// SPDX-License-Identifier: Apache-2.0
#ifndef SERVED_RESPONSE_HPP_
#define SERVED_RESPONSE_HPP_

// The reply a handler builds: status, headers and body. A fresh response is 200 with an
// empty body; the server adds Content-Length, Date and, when none is set, a text Content-Type.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace served {

namespace net {
class connection;
}

class response {
 public:
  using header_list = std::vector<std::pair<std::string, std::string>>;

  response() = default;

  // Throws std::invalid_argument for a code outside 100..999.
  void set_status(int status);
  int status() const { return status_; }

  // Sets a header, replacing any earlier one of the same name (compared without regard to case).
  void set_header(std::string name, std::string value);
  // The value of that header, or the empty text when it is not set.
  const std::string& header(std::string_view name) const;
  const header_list& headers() const { return headers_; }

  void set_body(std::string body) { body_ = std::move(body); }
  const std::string& body() const { return body_; }
  // Appends to the body.
  response& operator<<(std::string_view text);

  // Turns `res` into the server's standard reply for `status`: headers dropped, body
  // "<status> <reason>" as plain text.
  static void stock_reply(int status, response& res);

 private:
  friend class net::connection;

  int status_ = 200;
  header_list headers_;
  std::string body_;
};

}  // namespace served

#endif  // SERVED_RESPONSE_HPP_
