// SPDX-License-Identifier: Apache-2.0
// Serves the picture file of the working directory, read anew for every request, and logs
// each request.

#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <served/served.hpp>

int main(int, char**) {
  const std::string file_name = "served-logo.png";
  served::multiplexer mux;

  mux.use_after(served::plugin::access_log);
  mux.handle("/picture", "").get([&file_name](served::response& res, const served::request&) {
    std::ifstream file(file_name, std::ios::in | std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    res.set_body(data);
    res.set_header("content-type", "image/png");
  });

  std::cout << "Try this example by opening http://localhost:8123/picture in a browser"
            << std::endl;

  try {
    served::net::server server("0.0.0.0", "8123", mux, true);
    server.run(10, true);
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return 0;
}
