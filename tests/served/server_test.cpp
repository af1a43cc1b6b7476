// SPDX-License-Identifier: Apache-2.0
// The server's life: binding, running on a pool, and stopping from any thread.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <served/served.hpp>

#include "support/http_client.h"

namespace {

using kd_test::Http;

std::string Url(const served::net::server& server, const std::string& target) {
  return "http://127.0.0.1:" + std::to_string(server.port()) + target;
}

// A route table with the one route GET /hello.
struct HelloRoutes {
  HelloRoutes() {
    mux.handle("/hello").get([](served::response& res, const served::request&) { res << "hello"; });
  }
  served::multiplexer mux;
};

TEST(Server, PortZeroBindsAFreePortAndReportsIt) {
  HelloRoutes routes;
  served::net::server a("127.0.0.1", "0", routes.mux, false);
  served::net::server b("127.0.0.1", "0", routes.mux, false);
  EXPECT_NE(a.port(), 0);
  EXPECT_NE(a.port(), b.port());
  a.run(1, false);
  EXPECT_EQ(Http("GET", Url(a, "/hello")).body, "hello");
}

TEST(Server, AnAddressThatCannotBeBoundIsReportedWithAddressAndPort) {
  HelloRoutes routes;
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor taken(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  // A port another socket holds, and a port name that names none.
  for (const std::string& port :
       {std::to_string(taken.local_endpoint().port()), std::string("no-such-port")}) {
    try {
      served::net::server server("127.0.0.1", port, routes.mux, false);
      ADD_FAILURE() << "bound 127.0.0.1:" << port;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + port), std::string::npos) << e.what();
    }
  }
}

TEST(Server, BlockingRunReturnsWhenStoppedFromAnotherThread) {
  HelloRoutes routes;
  served::net::server server("127.0.0.1", "0", routes.mux, false);
  auto running = std::async(std::launch::async, [&server] { server.run(3, true); });
  EXPECT_EQ(Http("GET", Url(server, "/hello")).body, "hello");
  kd_test::RawConnection kept(server.port());
  kept.Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(kept.ReadResponse().keep_alive);
  server.stop();
  running.get();
  EXPECT_EQ(kept.ReadToEnd(), "");
  server.stop();
  EXPECT_NE(Http("GET", Url(server, "/hello")).code, CURLE_OK);
}

TEST(Server, AHandlerMayStopItsOwnServer) {
  served::multiplexer mux;
  served::net::server* self = nullptr;
  mux.handle("/stop").get([&self](served::response& res, const served::request&) {
    res << "stopping";
    self->stop();
  });
  served::net::server server("127.0.0.1", "0", mux, false);
  self = &server;
  auto running = std::async(std::launch::async, [&server] { server.run(2, true); });
  Http("GET", Url(server, "/stop"));
  running.get();
}

TEST(Server, StopBeforeRunMakesRunReturnAtOnce) {
  HelloRoutes routes;
  served::net::server server("127.0.0.1", "0", routes.mux, false);
  server.stop();
  server.run(4, true);
}

TEST(Server, ConcurrentClientsAllGetTheirOwnAnswers) {
  served::multiplexer mux;
  mux.handle("/id/{n}").get([](served::response& res, const served::request& req) {
    res << "id " << req.params["n"] << " q " << req.query["q"];
  });
  served::net::server server("127.0.0.1", "0", mux, false);
  server.run(4, false);

  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 6; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(t * 100 + i);
        const auto result = Http("GET", Url(server, "/id/" + n + "?q=" + n));
        if (result.body != "id " + n + " q " + n) {
          ++wrong;
        }
      }
    });
  }
  for (auto& c : clients) {
    c.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
