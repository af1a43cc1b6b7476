// SPDX-License-Identifier: Apache-2.0
// The smallest service: one fixed-text route, served until a termination signal.

#include <exception>
#include <iostream>

#include <served/served.hpp>

int main(int, char**) {
  served::multiplexer mux;

  mux.handle("/hello", "").get([](served::response& res, const served::request&) {
    res << "Hello world";
  });

  std::cout << "Try this example with:" << std::endl;
  std::cout << " curl http://localhost:8123/hello" << std::endl;

  try {
    served::net::server server("127.0.0.1", "8123", mux, true);
    server.run(10, true);
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return 0;
}
