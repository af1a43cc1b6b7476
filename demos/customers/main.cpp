// SPDX-License-Identifier: Apache-2.0
// The route skeleton of a customers resource; every handler leaves the reply as it is.

#include <exception>
#include <iostream>

#include <served/served.hpp>

int main(int, char**) {
  served::multiplexer mux;

  mux.handle("/customers/{id}", "")
      .get([](served::response&, const served::request&) {})
      .put([](served::response&, const served::request&) {})
      .del([](served::response&, const served::request&) {});
  mux.handle("/customers", "")
      .get([](served::response&, const served::request&) {})
      .post([](served::response&, const served::request&) {});

  try {
    served::net::server server("127.0.0.1", "8123", mux, true);
    server.run(10, true);
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return 0;
}
