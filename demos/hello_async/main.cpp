// SPDX-License-Identifier: Apache-2.0
// The hello service run without blocking: the main thread keeps control while the pool serves,
// then stops the server itself after six seconds.

#include <unistd.h>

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
    server.run(10, false);

    std::cout << "We receive the control and we can do other stuff! Sleeping..." << std::endl;
    for (int i = 0; i <= 5; ++i) {
      std::cout << "Sleeping: " << i << std::endl;
      sleep(1);
    }
    std::cout << "Time to stop the server" << std::endl;
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return 0;
}
