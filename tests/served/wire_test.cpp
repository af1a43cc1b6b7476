// SPDX-License-Identifier: Apache-2.0
// The server on the wire: connection reuse, what ends a connection, and the limits it enforces
// on requests.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <served/served.hpp>

#include "fixtures/test_server.h"
#include "support/http_client.h"

namespace {

using kd_test::RawConnection;

class Wire : public ::testing::Test {
 protected:
  Wire() {
    mux_.handle("/hello").get(
        [](served::response& res, const served::request&) { res << "hello"; });
    mux_.handle("/echo").post(
        [](served::response& res, const served::request& req) { res << "[" << req.body() << "]"; });
    mux_.handle("/count").post([](served::response& res, const served::request& req) {
      res << std::to_string(req.body().size());
    });
    mux_.handle("/brew").method(
        served::method::BREW, [](served::response& res, const served::request&) {
          served::response::stock_reply(served::status_4XX::IM_A_TEAPOT, res);
        });
  }

  served::multiplexer mux_;
};

TEST_F(Wire, KeepAliveServesSequentialAndPipelinedRequestsInOrder) {
  kd_test::TestServer server(mux_);
  RawConnection conn(server.port());
  for (int i = 0; i < 3; ++i) {
    conn.Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto res = conn.ReadResponse();
    EXPECT_EQ(res.status, 200u);
    EXPECT_EQ(res.body, "hello");
    EXPECT_TRUE(res.keep_alive);
  }
  conn.Send(
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\none"
      "HEAD /hello HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\ntwo\r\n0\r\n\r\n"
      "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(conn.ReadResponse().body, "[one]");
  const auto head = conn.ReadResponse(true);
  EXPECT_EQ(head.headers.at("content-length"), "5");
  EXPECT_EQ(conn.ReadResponse().body, "[two]");
  const auto last = conn.ReadResponse();
  EXPECT_EQ(last.body, "hello");
  EXPECT_FALSE(last.keep_alive);
  EXPECT_EQ(conn.ReadToEnd(), "");
}

TEST_F(Wire, Http10ClosesUnlessAskedToKeepAlive) {
  kd_test::TestServer server(mux_);
  RawConnection kept(server.port());
  kept.Send("GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_TRUE(kept.ReadResponse().keep_alive);
  kept.Send("GET /hello HTTP/1.0\r\n\r\n");
  const auto res = kept.ReadResponse();
  EXPECT_EQ(res.body, "hello");
  EXPECT_FALSE(res.keep_alive);
  EXPECT_EQ(kept.ReadToEnd(), "");
}

TEST_F(Wire, MalformedRequestsGet400AndTheConnectionCloses) {
  kd_test::TestServer server(mux_);
  const char* const cases[] = {
      "GARBAGE\r\n\r\n",
      "GET /hello HTTX/1.1\r\nHost: x\r\n\r\n",
      "GET /hello HTTP/1.1\r\nHost x\r\n\r\n",
      "GET /hello HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
      "GET /hello HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
      "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "\x01\x02\x03 / HTTP/1.1\r\n\r\n",
      "GET /he llo HTTP/1.1\r\n\r\n",
  };
  for (const char* request : cases) {
    SCOPED_TRACE(request);
    RawConnection conn(server.port());
    conn.Send(request);
    const auto res = conn.ReadResponse();
    EXPECT_EQ(res.status, 400u);
    EXPECT_EQ(res.body, "400 Bad Request");
    EXPECT_FALSE(res.keep_alive);
    EXPECT_EQ(conn.ReadToEnd(), "");
  }
}

TEST_F(Wire, MethodsAndVersionsTheServerDoesNotSpeak) {
  kd_test::TestServer server(mux_);
  RawConnection conn(server.port());
  conn.Send("BREW /brew HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(conn.ReadResponse().status, 418u);
  conn.Send("PROPFIND /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(conn.ReadResponse().status, 501u);
  conn.Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(conn.ReadResponse().body, "hello");

  // Only HTTP/1.0 and 1.1 parse: anything else is a bad request line.
  RawConnection future(server.port());
  future.Send("GET /hello HTTP/2.0\r\nHost: x\r\n\r\n");
  EXPECT_EQ(future.ReadResponse().status, 400u);
  EXPECT_EQ(future.ReadToEnd(), "");
}

TEST_F(Wire, BodiesOverTheLimitGet413AndTheConnectionCloses) {
  kd_test::TestServer server(mux_, [](served::net::server& s) { s.set_body_limit(1024); });
  {
    RawConnection conn(server.port());
    conn.Send("POST /count HTTP/1.1\r\nHost: x\r\nContent-Length: 1024\r\n\r\n" +
              std::string(1024, 'a'));
    EXPECT_EQ(conn.ReadResponse().body, "1024");
  }
  {
    RawConnection conn(server.port());
    conn.Send("POST /count HTTP/1.1\r\nHost: x\r\nContent-Length: 1025\r\n\r\n");
    const auto res = conn.ReadResponse();
    EXPECT_EQ(res.status, 413u);
    EXPECT_FALSE(res.keep_alive);
    EXPECT_EQ(conn.ReadToEnd(), "");
  }
  {
    RawConnection conn(server.port());
    const std::string chunk(600, 'b');
    conn.Send("POST /count HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n258\r\n" +
              chunk + "\r\n258\r\n" + chunk + "\r\n0\r\n\r\n");
    EXPECT_EQ(conn.ReadResponse().status, 413u);
    EXPECT_EQ(conn.ReadToEnd(), "");
  }
}

TEST_F(Wire, HeadersOverTheLimitGet431AndTheConnectionCloses) {
  kd_test::TestServer server(mux_, [](served::net::server& s) { s.set_header_limit(1024); });
  {
    RawConnection conn(server.port());
    conn.Send("GET /hello HTTP/1.1\r\nHost: x\r\nX-Fill: " + std::string(900, 'h') + "\r\n\r\n");
    EXPECT_EQ(conn.ReadResponse().body, "hello");
  }
  for (const std::string& request :
       {"GET /hello HTTP/1.1\r\nHost: x\r\nX-Fill: " + std::string(2000, 'h') + "\r\n\r\n",
        "GET /" + std::string(2000, 'p') + " HTTP/1.1\r\nHost: x\r\n\r\n"}) {
    RawConnection conn(server.port());
    conn.Send(request);
    const auto res = conn.ReadResponse();
    EXPECT_EQ(res.status, 431u);
    EXPECT_EQ(conn.ReadToEnd(), "");
  }
}

TEST_F(Wire, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
  kd_test::TestServer server(mux_);
  RawConnection conn(server.port());
  conn.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(conn.ReadResponse().status, 100u);
  conn.Send("data");
  EXPECT_EQ(conn.ReadResponse().body, "[data]");
}

TEST_F(Wire, IdleAndSlowClientsAreDisconnected) {
  kd_test::TestServer server(
      mux_, [](served::net::server& s) { s.set_read_timeout(std::chrono::milliseconds(100)); });
  RawConnection idle(server.port());
  EXPECT_EQ(idle.ReadToEnd(), "");

  RawConnection slow(server.port());
  slow.Send("GET /hello HTTP/1.1\r\nHo");
  EXPECT_EQ(slow.ReadToEnd(), "");

  RawConnection reused(server.port());
  reused.Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(reused.ReadResponse().body, "hello");
  EXPECT_EQ(reused.ReadToEnd(), "");
}

TEST_F(Wire, ConnectionsBeyondTheLimitAreClosedUntilOthersLeave) {
  kd_test::TestServer server(mux_, [](served::net::server& s) { s.set_connection_limit(2); });
  auto served_one = [&](RawConnection& conn) {
    conn.Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    return conn.ReadResponse().body == "hello";
  };
  auto first = std::make_unique<RawConnection>(server.port());
  RawConnection second(server.port());
  ASSERT_TRUE(served_one(*first));
  ASSERT_TRUE(served_one(second));

  RawConnection third(server.port());
  third.Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(third.ReadToEnd(), "");

  // The server notices the first connection leave on its own schedule; a later one is served.
  first.reset();
  bool served = false;
  for (int attempt = 0; attempt < 200 && !served; ++attempt) {
    RawConnection next(server.port());
    next.Send("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    served = next.ReadToEnd().find("\r\n\r\nhello") != std::string::npos;
    if (!served)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(served);
  EXPECT_TRUE(served_one(second));
}

}  // namespace
