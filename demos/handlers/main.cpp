// SPDX-License-Identifier: Apache-2.0
// Path parameters, one constrained by a regular expression, and a handler attached by method
// value.

#include <exception>
#include <iostream>

#include <served/served.hpp>

int main(int, char**) {
  served::multiplexer mux;

  // The most specific pattern first: the first matching route takes the request.
  mux.handle("/handlers/{id}/{number:[0-9]+}", "")
      .get([](served::response& res, const served::request& req) {
        res << "id: " << req.params["id"] << ", number: " << req.params["number"];
      })
      .post([](served::response& res, const served::request& req) {
        res << "id: " << req.params["id"] << ", number: " << req.params["number"];
        std::cout << "POST: " << req.body() << std::endl;
      })
      .method(served::method::PATCH, [](served::response& res, const served::request& req) {
        res << "id: " << req.params["id"] << ", number: " << req.params["number"];
        std::cout << "PATCH: " << req.body() << std::endl;
      });
  mux.handle("/handlers/{id}", "").get([](served::response& res, const served::request& req) {
    res << "id: " << req.params["id"];
  });
  mux.handle("/handlers", "").get([](served::response& res, const served::request&) {
    res << "You got served";
  });

  std::cout << "Try this example with:" << std::endl;
  std::cout << " curl http://localhost:8123/handlers" << std::endl;
  std::cout << " curl http://localhost:8123/handlers/test" << std::endl;
  std::cout << " curl http://localhost:8123/handlers/test/10" << std::endl;
  std::cout << " curl http://localhost:8123/handlers/test/NaN" << std::endl;

  try {
    served::net::server server("127.0.0.1", "8123", mux, true);
    server.run(10, true);
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return 0;
}
