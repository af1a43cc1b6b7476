// SPDX-License-Identifier: Apache-2.0
// Accepts only URL-encoded form posts and echoes their body undecoded.

#include <exception>
#include <iostream>

#include <served/served.hpp>

int main(int, char**) {
  served::multiplexer mux;

  mux.handle("/form_post", "").post([](served::response& res, const served::request& req) {
    if (req.header("content-type") != "application/x-www-form-urlencoded") {
      served::response::stock_reply(served::status_4XX::BAD_REQUEST, res);
      return;
    }
    res << "Body data: " << req.body();
  });

  std::cout << "Try this example with:" << std::endl;
  std::cout << " curl http://localhost:8123/form_post -d \"hello world!\"" << std::endl;

  try {
    served::net::server server("0.0.0.0", "8123", mux, true);
    server.run(10, true);
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return 0;
}
