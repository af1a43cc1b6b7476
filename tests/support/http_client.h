// SPDX-License-Identifier: Apache-2.0
#ifndef KD_DM_TESTS_SUPPORT_HTTP_CLIENT_H_
#define KD_DM_TESTS_SUPPORT_HTTP_CLIENT_H_

// Test clients for real HTTP servers on this machine: an ordinary one on libcurl, and a raw
// TCP connection for the cases where the bytes on the wire are the point.

#include <curl/curl.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kd_test {

struct HttpResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case

  std::string header(const std::string& lower_name) const;
};

// Performs one request with libcurl. "HEAD" asks for no body; a non-empty `body` is sent as
// the request body; `headers` are extra "Name: value" lines ("Name:" removes one curl adds).
HttpResult Http(const std::string& method, const std::string& url, const std::string& body = "",
                const std::vector<std::string>& headers = {});

struct RawResponse {
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool keep_alive = false;
};

// A plain TCP connection to 127.0.0.1. Reads block; a server that never answers makes the
// test run into the test driver's time limit rather than pass.
class RawConnection {
 public:
  explicit RawConnection(unsigned short port);
  ~RawConnection();

  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  void Send(std::string_view bytes);
  // Reads exactly one HTTP response; `head` for the reply to a HEAD request.
  RawResponse ReadResponse(bool head = false);
  // Reads until the server closes the connection and returns what came.
  std::string ReadToEnd();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kd_test

#endif  // KD_DM_TESTS_SUPPORT_HTTP_CLIENT_H_
