// SPDX-License-Identifier: Apache-2.0
// What a reply carries: the layer's defaults, standard replies, handler failures, and the
// plug-ins that run around every request.

#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include <served/served.hpp>

#include "fixtures/test_server.h"
#include "support/http_client.h"

namespace {

using kd_test::Http;

TEST(Response, AHandlerThatDoesNothingGetsTheDefaults) {
  served::multiplexer mux;
  mux.handle("/nothing").get([](served::response&, const served::request&) {});
  kd_test::TestServer server(mux);

  const auto result = Http("GET", server.url("/nothing"));
  ASSERT_EQ(result.code, CURLE_OK);
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, "");
  EXPECT_EQ(result.header("content-length"), "0");
  EXPECT_EQ(result.header("content-type"), "text/plain");
  EXPECT_FALSE(result.header("date").empty());
}

TEST(Response, HandlersSetStatusHeadersAndBody) {
  served::multiplexer mux;
  mux.handle("/made").get([](served::response& res, const served::request&) {
    res.set_status(served::status_2XX::CREATED);
    res.set_header("Content-Type", "application/json");
    res.set_header("content-type", "application/problem+json");
    res.set_header("X-Extra", "1");
    res.set_header("Content-Length", "999");
    res << "ignored";
    res.set_body("{\"a\":");
    res << "1}";
  });
  mux.handle("/empty").get([](served::response& res, const served::request&) {
    res.set_status(served::status_2XX::NO_CONTENT);
    res << "never sent";
  });
  mux.handle("/bad-status").get([](served::response& res, const served::request&) {
    res.set_status(1000);
  });
  kd_test::TestServer server(mux);

  const auto made = Http("GET", server.url("/made"));
  EXPECT_EQ(made.status, 201);
  EXPECT_EQ(made.body, "{\"a\":1}");
  EXPECT_EQ(made.header("content-type"), "application/problem+json");
  EXPECT_EQ(made.header("x-extra"), "1");
  EXPECT_EQ(made.header("content-length"), "7");

  kd_test::RawConnection conn(server.port());
  conn.Send("GET /empty HTTP/1.1\r\nHost: x\r\n\r\nGET /made HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto empty = conn.ReadResponse();
  EXPECT_EQ(empty.status, 204u);
  EXPECT_EQ(empty.body, "");
  EXPECT_EQ(empty.headers.count("content-length"), 0u);
  EXPECT_EQ(conn.ReadResponse().body, "{\"a\":1}");

  EXPECT_EQ(Http("GET", server.url("/bad-status")).status, 500);
}

TEST(Response, StockRepliesReplaceWhateverWasThere) {
  served::multiplexer mux;
  mux.handle("/stock/{code}").get([](served::response& res, const served::request& req) {
    res.set_header("X-Before", "1");
    res << "before";
    served::response::stock_reply(std::stoi(req.params["code"]), res);
  });
  kd_test::TestServer server(mux);

  const std::pair<int, const char*> cases[] = {
      {served::status_4XX::BAD_REQUEST, "400 Bad Request"},
      {served::status_4XX::NOT_FOUND, "404 Not Found"},
      {served::status_4XX::PAYLOAD_TOO_LARGE, "413 Payload Too Large"},
      {served::status_5XX::INTERNAL_SERVER_ERROR, "500 Internal Server Error"},
      {served::status_5XX::SERVICE_UNAVAILABLE, "503 Service Unavailable"},
      {served::status_2XX::OK, "200 OK"},
  };
  for (const auto& [code, body] : cases) {
    SCOPED_TRACE(code);
    const auto result = Http("GET", server.url("/stock/" + std::to_string(code)));
    EXPECT_EQ(result.status, code);
    EXPECT_EQ(result.body, body);
    EXPECT_EQ(result.header("content-type"), "text/plain");
    EXPECT_EQ(result.header("x-before"), "");
  }
}

TEST(Response, AThrowingHandlerGets500AndTheConnectionServesOn) {
  served::multiplexer mux;
  mux.handle("/throw").get([](served::response& res, const served::request&) {
    res << "partial";
    throw std::runtime_error("boom");
  });
  mux.handle("/throw-anything").get([](served::response&, const served::request&) { throw 42; });
  mux.handle("/fine").get([](served::response& res, const served::request&) { res << "fine"; });
  kd_test::TestServer server(mux);

  kd_test::RawConnection conn(server.port());
  for (const char* target : {"/throw", "/throw-anything"}) {
    conn.Send(std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto failed = conn.ReadResponse();
    EXPECT_EQ(failed.status, 500u);
    EXPECT_EQ(failed.body, "500 Internal Server Error");
    EXPECT_TRUE(failed.keep_alive);
  }
  conn.Send("GET /fine HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(conn.ReadResponse().body, "fine");
}

TEST(Plugins, RunInOrderAroundEveryAnsweredRequest) {
  served::multiplexer mux;
  mux.use_before([](served::response& res, served::request&) { res << "b1 "; });
  mux.use_before([](served::response& res, served::request& req) {
    res << "b2(" << req.url().path() << ") ";
  });
  mux.use_after([](served::response& res, served::request&) {
    res << " a1[" << std::to_string(res.status()) << "]";
  });
  mux.handle("/route/{id}").get([](served::response& res, const served::request& req) {
    res << "handler " << req.params["id"];
  });
  kd_test::TestServer server(mux);

  EXPECT_EQ(Http("GET", server.url("/route/5")).body, "b1 b2(/route/5) handler 5 a1[200]");
  // The standard replies replace what the before plug-ins wrote; the after plug-ins see them.
  EXPECT_EQ(Http("GET", server.url("/elsewhere")).body, "404 Not Found a1[404]");
  EXPECT_EQ(Http("PUT", server.url("/route/5"), "x").body, "405 Method Not Allowed a1[405]");
}

TEST(Plugins, UnmatchedRequestsGoToTheCatchAllWhenOneIsSet) {
  served::multiplexer mux;
  mux.handle("/known").get([](served::response& res, const served::request&) { res << "known"; });
  mux.handle_unmatched([](served::response& res, const served::request& req) {
    res << "caught " << served::method_to_string(req.method()) << " " << req.url().URI();
  });
  kd_test::TestServer server(mux);

  EXPECT_EQ(Http("GET", server.url("/known")).body, "known");
  EXPECT_EQ(Http("GET", server.url("/a//b/?x=%20")).body, "caught GET /a//b/?x=%20");
  EXPECT_EQ(Http("DELETE", server.url("/other")).body, "caught DELETE /other");
  // A route that matches keeps its own 405: the catch-all only takes what no route matches.
  EXPECT_EQ(Http("POST", server.url("/known"), "x").status, 405);
}

TEST(Plugins, AccessLogWritesOneCommonLogFormatLinePerRequest) {
  served::multiplexer mux;
  mux.use_after(served::plugin::access_log);
  mux.handle("/logged").get([](served::response& res, const served::request&) { res << "12345"; });

  std::ostringstream captured;
  auto* const original = std::cout.rdbuf(captured.rdbuf());
  {
    kd_test::TestServer server(mux);
    Http("GET", server.url("/logged?q=1"));
    Http("GET", server.url("/missing"));
  }
  std::cout.rdbuf(original);

  const std::regex line(
      R"(127\.0\.0\.1 - - \[\d{2}/[A-Z][a-z]{2}/\d{4}:\d{2}:\d{2}:\d{2} [+-]\d{4}\] )"
      R"("GET (\S+) HTTP/1\.1" (\d{3}) (\S+)\n)");
  const std::string text = captured.str();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, line)) << text;
  EXPECT_EQ(m[1], "/logged?q=1");
  EXPECT_EQ(m[2], "200");
  EXPECT_EQ(m[3], "5");
  const std::string rest = m.suffix();
  ASSERT_TRUE(std::regex_match(rest, m, line)) << rest;
  EXPECT_EQ(m[1], "/missing");
  EXPECT_EQ(m[2], "404");
  EXPECT_EQ(m[3], "13");
}

}  // namespace
