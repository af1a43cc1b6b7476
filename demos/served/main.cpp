// SPDX-License-Identifier: Apache-2.0
// Two fixed-text routes and a plug-in that prints every request before its handler runs.

#include <exception>
#include <iostream>

#include <served/served.hpp>

int main(int, char**) {
  served::multiplexer mux;

  mux.handle("/served", "").get([](served::response& res, const served::request&) {
    res << "You got served!";
  });
  mux.handle("/itson", "").get([](served::response& res, const served::request&) {
    res << "Oh, it's on!";
  });
  mux.use_before([](served::response&, served::request& req) {
    std::cout << "request: " << req.url().URI() << std::endl;
  });

  std::cout << "Try this example with:" << std::endl;
  std::cout << " curl http://localhost:1337/served" << std::endl;
  std::cout << " curl http://localhost:1337/itson" << std::endl;

  try {
    served::net::server server("127.0.0.1", "1337", mux, true);
    server.run(10, true);
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return 0;
}
