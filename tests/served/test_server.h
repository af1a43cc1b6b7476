#ifndef KD_TEST_SERVED_TEST_SERVER_H_
#define KD_TEST_SERVED_TEST_SERVER_H_

// Serves a route table on 127.0.0.1 at a free port for the length of one test, with limits
// set before it starts.

#include <functional>
#include <string>

#include <served/served.hpp>

namespace kd_test {

class TestServer {
 public:
  explicit TestServer(served::multiplexer& mux,
                      const std::function<void(served::net::server&)>& configure = {})
      : server_("127.0.0.1", "0", mux, false) {
    if (configure) {
      configure(server_);
    }
    server_.run(2, false);
  }

  unsigned short port() const { return server_.port(); }
  std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port()) + target;
  }

 private:
  served::net::server server_;
};

}  // namespace kd_test

#endif  // KD_TEST_SERVED_TEST_SERVER_H_
