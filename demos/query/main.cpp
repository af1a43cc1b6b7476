// SPDX-License-Identifier: Apache-2.0
// Echoes the query parameters of a request, then the one named "test".

#include <exception>
#include <iostream>

#include <served/served.hpp>

int main(int, char**) {
  served::multiplexer mux;

  mux.handle("/query", "").get([](served::response& res, const served::request& req) {
    for (const auto& [key, value] : req.query) {
      res << "Key: " << key << ", Value: " << value << "\n";
    }
    res << "test: " << req.query["test"] << "\n";
  });

  std::cout << "Try this example with:" << std::endl;
  std::cout << " curl \"http://localhost:8123/query?test=example&other=param\"" << std::endl;

  try {
    served::net::server server("0.0.0.0", "8123", mux, true);
    server.run(10, true);
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return 0;
}
