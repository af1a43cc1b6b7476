// The server on the wire: connection reuse, what ends a connection, the limits it enforces on
// requests, and the deliberate faults a handler can ask for.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <served/served.hpp>

#include "http_client.h"
#include "test_server.h"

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
    mux_.handle("/abort").get([](served::response& res, const served::request& req) {
      res << "never sent";
      res.abort_connection(std::chrono::milliseconds(std::stoi("0" + req.query["after_ms"])));
    });
    mux_.handle("/truncate").get([](served::response& res, const served::request&) {
      res << "0123456789";
      res.truncate_body_at(4);
    });
  }

  served::multiplexer mux_;
};

TEST_F(Wire, KeepAliveServesSequentialAndPipelinedRequestsInOrder) {
  kd_test::TestServer server(mux_);
  RawConnection conn(server.port());
  for (int i = 0; i < 3; ++i) {
    conn.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto res = conn.read_response();
    EXPECT_EQ(res.status, 200u);
    EXPECT_EQ(res.body, "hello");
    EXPECT_TRUE(res.keep_alive);
  }
  conn.send(
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\none"
      "HEAD /hello HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\ntwo\r\n0\r\n\r\n"
      "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(conn.read_response().body, "[one]");
  const auto head = conn.read_response(true);
  EXPECT_EQ(head.headers.at("content-length"), "5");
  EXPECT_EQ(conn.read_response().body, "[two]");
  const auto last = conn.read_response();
  EXPECT_EQ(last.body, "hello");
  EXPECT_FALSE(last.keep_alive);
  EXPECT_EQ(conn.read_to_end(), "");
}

TEST_F(Wire, Http10ClosesUnlessAskedToKeepAlive) {
  kd_test::TestServer server(mux_);
  RawConnection kept(server.port());
  kept.send("GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_TRUE(kept.read_response().keep_alive);
  kept.send("GET /hello HTTP/1.0\r\n\r\n");
  const auto res = kept.read_response();
  EXPECT_EQ(res.body, "hello");
  EXPECT_FALSE(res.keep_alive);
  EXPECT_EQ(kept.read_to_end(), "");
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
    conn.send(request);
    const auto res = conn.read_response();
    EXPECT_EQ(res.status, 400u);
    EXPECT_EQ(res.body, "400 Bad Request");
    EXPECT_FALSE(res.keep_alive);
    EXPECT_EQ(conn.read_to_end(), "");
  }
}

TEST_F(Wire, MethodsAndVersionsTheServerDoesNotSpeak) {
  kd_test::TestServer server(mux_);
  RawConnection conn(server.port());
  conn.send("BREW /brew HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(conn.read_response().status, 418u);
  conn.send("PROPFIND /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(conn.read_response().status, 501u);
  conn.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(conn.read_response().body, "hello");

  // Only HTTP/1.0 and 1.1 parse: anything else is a bad request line.
  RawConnection future(server.port());
  future.send("GET /hello HTTP/2.0\r\nHost: x\r\n\r\n");
  EXPECT_EQ(future.read_response().status, 400u);
  EXPECT_EQ(future.read_to_end(), "");
}

TEST_F(Wire, BodiesOverTheLimitGet413AndTheConnectionCloses) {
  kd_test::TestServer server(mux_, [](served::net::server& s) { s.set_body_limit(1024); });
  {
    RawConnection conn(server.port());
    conn.send("POST /count HTTP/1.1\r\nHost: x\r\nContent-Length: 1024\r\n\r\n" +
              std::string(1024, 'a'));
    EXPECT_EQ(conn.read_response().body, "1024");
  }
  {
    RawConnection conn(server.port());
    conn.send("POST /count HTTP/1.1\r\nHost: x\r\nContent-Length: 1025\r\n\r\n");
    const auto res = conn.read_response();
    EXPECT_EQ(res.status, 413u);
    EXPECT_FALSE(res.keep_alive);
    EXPECT_EQ(conn.read_to_end(), "");
  }
  {
    RawConnection conn(server.port());
    const std::string chunk(600, 'b');
    conn.send("POST /count HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n258\r\n" +
              chunk + "\r\n258\r\n" + chunk + "\r\n0\r\n\r\n");
    EXPECT_EQ(conn.read_response().status, 413u);
    EXPECT_EQ(conn.read_to_end(), "");
  }
}

TEST_F(Wire, HeadersOverTheLimitGet431AndTheConnectionCloses) {
  kd_test::TestServer server(mux_, [](served::net::server& s) { s.set_header_limit(1024); });
  {
    RawConnection conn(server.port());
    conn.send("GET /hello HTTP/1.1\r\nHost: x\r\nX-Fill: " + std::string(900, 'h') + "\r\n\r\n");
    EXPECT_EQ(conn.read_response().body, "hello");
  }
  for (const std::string& request :
       {"GET /hello HTTP/1.1\r\nHost: x\r\nX-Fill: " + std::string(2000, 'h') + "\r\n\r\n",
        "GET /" + std::string(2000, 'p') + " HTTP/1.1\r\nHost: x\r\n\r\n"}) {
    RawConnection conn(server.port());
    conn.send(request);
    const auto res = conn.read_response();
    EXPECT_EQ(res.status, 431u);
    EXPECT_EQ(conn.read_to_end(), "");
  }
}

TEST_F(Wire, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
  kd_test::TestServer server(mux_);
  RawConnection conn(server.port());
  conn.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(conn.read_response().status, 100u);
  conn.send("data");
  EXPECT_EQ(conn.read_response().body, "[data]");
}

TEST_F(Wire, IdleAndSlowClientsAreDisconnected) {
  kd_test::TestServer server(
      mux_, [](served::net::server& s) { s.set_read_timeout(std::chrono::milliseconds(100)); });
  RawConnection idle(server.port());
  EXPECT_EQ(idle.read_to_end(), "");

  RawConnection slow(server.port());
  slow.send("GET /hello HTTP/1.1\r\nHo");
  EXPECT_EQ(slow.read_to_end(), "");

  RawConnection reused(server.port());
  reused.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(reused.read_response().body, "hello");
  EXPECT_EQ(reused.read_to_end(), "");
}

TEST_F(Wire, ConnectionsBeyondTheLimitAreClosedUntilOthersLeave) {
  kd_test::TestServer server(mux_, [](served::net::server& s) { s.set_connection_limit(2); });
  auto served_one = [&](RawConnection& conn) {
    conn.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    return conn.read_response().body == "hello";
  };
  auto first = std::make_unique<RawConnection>(server.port());
  RawConnection second(server.port());
  ASSERT_TRUE(served_one(*first));
  ASSERT_TRUE(served_one(second));

  RawConnection third(server.port());
  third.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(third.read_to_end(), "");

  // The server notices the first connection leave on its own schedule; a later one is served.
  first.reset();
  bool served = false;
  for (int attempt = 0; attempt < 200 && !served; ++attempt) {
    RawConnection next(server.port());
    next.send("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    served = next.read_to_end().find("\r\n\r\nhello") != std::string::npos;
    if (!served)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(served);
  EXPECT_TRUE(served_one(second));
}

TEST_F(Wire, AbortCutsTheConnectionWithoutAReply) {
  kd_test::TestServer server(mux_);
  for (const char* target : {"/abort", "/abort?after_ms=50"}) {
    SCOPED_TRACE(target);
    RawConnection conn(server.port());
    conn.send(std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(conn.read_to_end(), "");
  }
  const auto result = kd_test::http("GET", server.url("/abort"));
  EXPECT_EQ(result.code, CURLE_GOT_NOTHING);
}

TEST_F(Wire, TruncateAnnouncesTheWholeBodyAndSendsOnlyItsStart) {
  kd_test::TestServer server(mux_);
  RawConnection conn(server.port());
  conn.send("GET /truncate HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string raw = conn.read_to_end();
  const auto split = raw.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos) << raw;
  EXPECT_NE(raw.substr(0, split + 2).find("\r\nContent-Length: 10\r\n"), std::string::npos) << raw;
  EXPECT_EQ(raw.substr(split + 4), "0123");

  const auto result = kd_test::http("GET", server.url("/truncate"));
  EXPECT_EQ(result.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(result.body, "0123");
}

}  // namespace
