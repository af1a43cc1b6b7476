// SPDX-License-Identifier: Apache-2.0
// A big_whoop resource with list, create, read, update and delete handlers, and a route that
// lists every registered route and method.

#include <exception>
#include <iostream>

#include <served/served.hpp>

int main(int, char**) {
  served::multiplexer mux;

  mux.handle("/big_whoop", "")
      .get([](served::response& res, const served::request&) { res << "list big_whoop"; })
      .post([](served::response& res, const served::request&) { res << "create big_whoop"; });
  mux.handle("/big_whoop/{id}", "")
      .get([](served::response& res, const served::request& req) {
        res << "read big_whoop: " << req.params["id"];
      })
      .put([](served::response& res, const served::request& req) {
        res << "update big_whoop: " << req.params["id"];
      })
      .del([](served::response& res, const served::request& req) {
        res << "delete big_whoop: " << req.params["id"];
      });
  // The route table outlives the server, so the listing may refer to it.
  mux.handle("/endpoints", "").get([&mux](served::response& res, const served::request&) {
    for (const auto& [pattern, info] : mux.get_endpoint_list()) {
      for (const auto& method : info.second) {
        res << method << " " << pattern << "\n";
      }
    }
  });

  std::cout << "Try this example with:" << std::endl;
  std::cout << " curl http://localhost:8123/endpoints" << std::endl;

  try {
    served::net::server server("127.0.0.1", "8123", mux, true);
    server.run(10, true);
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return 0;
}
