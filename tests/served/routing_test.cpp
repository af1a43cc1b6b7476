// SPDX-License-Identifier: Apache-2.0
// Routing through a real server: which route and handler answer a request, path and query
// parameters as handlers see them, and the layer's own 404 and 405 replies.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <served/served.hpp>

#include "fixtures/test_server.h"
#include "support/http_client.h"

namespace {

using kd_test::Http;

// The query parameters in name order, as "name=value|...".
std::string SortedQuery(const served::parameters& query) {
  const std::map<std::string, std::string> sorted(query.begin(), query.end());
  std::string out;
  for (const auto& [name, value] : sorted) {
    out += (out.empty() ? "" : "|") + name + "=" + value;
  }
  return out;
}

class Routing : public ::testing::Test {
 protected:
  Routing() {
    mux_.handle("/").get([](served::response& res, const served::request&) { res << "root"; });
    mux_.handle("/hello").get(
        [](served::response& res, const served::request&) { res << "hello"; });
    mux_.handle("/items/{id}")
        .get([](served::response& res, const served::request& req) {
          res << "get item " << req.params["id"];
        })
        .put([](served::response& res, const served::request& req) {
          res << "put item " << req.params["id"] << " " << req.body();
        });
    mux_.handle("/num/{n:[0-9]+}").get([](served::response& res, const served::request& req) {
      res << "number " << req.params["n"];
    });
    mux_.handle("/num/{word}").get([](served::response& res, const served::request& req) {
      res << "word " << req.params["word"];
    });
    // Shadowed by the digit route registered before it.
    mux_.handle("/num/7").get(
        [](served::response& res, const served::request&) { res << "literal seven"; });
    mux_.handle("/a/{x}/c").get([](served::response& res, const served::request& req) {
      res << "x=" << req.params["x"] << " missing=[" << req.params["nope"] << "]";
    });
    mux_.handle("/echo").get(
        [](served::response& res, const served::request& req) { res << SortedQuery(req.query); });
    mux_.handle("/target").get([](served::response& res, const served::request& req) {
      res << req.url().URI() << " | " << req.url().path() << " | " << req.url().query();
    });
  }

  served::multiplexer mux_;
};

TEST_F(Routing, AnswersEachRequestByTheFirstMatchingRoute) {
  kd_test::TestServer server(mux_);
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    long status;
    const char* reply;
  };
  const Case cases[] = {
      {"GET", "/", "", 200, "root"},
      {"GET", "/hello", "", 200, "hello"},
      {"GET", "/hello?x=1", "", 200, "hello"},
      {"GET", "/hello/", "", 404, "404 Not Found"},
      {"GET", "//hello", "", 404, "404 Not Found"},
      {"GET", "/Hello", "", 404, "404 Not Found"},
      {"GET", "/items/42", "", 200, "get item 42"},
      {"PUT", "/items/42", "abc", 200, "put item 42 abc"},
      {"GET", "/items/a%20b", "", 200, "get item a%20b"},
      {"GET", "/items", "", 404, "404 Not Found"},
      {"GET", "/items/", "", 404, "404 Not Found"},
      {"GET", "/items/1/2", "", 404, "404 Not Found"},
      {"GET", "/num/10", "", 200, "number 10"},
      {"GET", "/num/10x", "", 200, "word 10x"},
      {"GET", "/num/x10", "", 200, "word x10"},
      {"GET", "/num/7", "", 200, "number 7"},
      {"GET", "/a/b/c", "", 200, "x=b missing=[]"},
      {"GET", "/a/b/d", "", 404, "404 Not Found"},
      {"DELETE", "/hello", "", 405, "405 Method Not Allowed"},
      {"POST", "/items/1", "x", 405, "405 Method Not Allowed"},
      {"GET", "/nowhere", "", 404, "404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const auto result = Http(c.method, server.url(c.target), c.body);
    ASSERT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.reply);
  }
}

TEST_F(Routing, MethodNotAllowedListsTheRoutesMethods) {
  kd_test::TestServer server(mux_);
  EXPECT_EQ(Http("DELETE", server.url("/hello")).header("allow"), "GET, HEAD");
  EXPECT_EQ(Http("POST", server.url("/items/1"), "x").header("allow"), "GET, PUT, HEAD");
}

TEST_F(Routing, HeadIsAnsweredByTheGetHandlerWithoutBody) {
  kd_test::TestServer server(mux_);
  const auto result = Http("HEAD", server.url("/items/12345"));
  ASSERT_EQ(result.code, CURLE_OK);
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.header("content-length"), "14");
  EXPECT_EQ(result.body, "");
}

TEST_F(Routing, QueryValuesAreDecodedAsFormsEncodeThem) {
  kd_test::TestServer server(mux_);
  const std::pair<const char*, const char*> cases[] = {
      {"/echo", ""},
      {"/echo?", ""},
      {"/echo?a=1&b=2", "a=1|b=2"},
      {"/echo?msg=hello+world%21", "msg=hello world!"},
      {"/echo?plus=a%2Bb+c", "plus=a+b c"},
      {"/echo?x=%2Fpath%3F&y=a%26b%3Dc", "x=/path?|y=a&b=c"},
      {"/echo?n%61me=v%c3%a9", "name=v\xc3\xa9"},
      {"/echo?flag&empty=", "empty=|flag="},
      {"/echo?bad=%zz%4", "bad=%zz%4"},
      {"/echo?a=1&a=2", "a=2"},
      {"/echo?&&a=1&", "a=1"},
      {"/echo?eq=a=b", "eq=a=b"},
  };
  for (const auto& [target, expected] : cases) {
    SCOPED_TRACE(target);
    const auto result = Http("GET", server.url(target));
    ASSERT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(result.body, expected);
  }
}

TEST_F(Routing, TheRequestTargetIsKeptAsReceived) {
  kd_test::TestServer server(mux_);
  EXPECT_EQ(Http("GET", server.url("/target?a=%20+b&c")).body,
            "/target?a=%20+b&c | /target | a=%20+b&c");
  EXPECT_EQ(Http("GET", server.url("/target")).body, "/target | /target | ");

  kd_test::RawConnection absolute(server.port());
  absolute.Send("GET http://example.test:80/target?q HTTP/1.1\r\nHost: example.test\r\n\r\n");
  EXPECT_EQ(absolute.ReadResponse().body, "http://example.test:80/target?q | /target | q");
}

TEST(PercentDecode, DecodesEscapesAndKeepsEverythingElseAsItStands) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a%20b", "a b"},
      {"x%2Fy%3f", "x/y?"},
      {"a+b", "a+b"},
      {"%41%42", "AB"},
      {"tail%4", "tail%4"},
      {"%zz%", "%zz%"},
      {"%c3%a9", "\xc3\xa9"},
      {"%%41", "%A"},
  };
  for (const auto& [text, decoded] : cases)
    EXPECT_EQ(served::percent_decode(text), decoded) << text;
}

TEST(RoutePatterns, RejectsPatternsThatCannotMatch) {
  served::multiplexer mux;
  EXPECT_THROW(mux.handle("hello"), std::invalid_argument);
  EXPECT_THROW(mux.handle(""), std::invalid_argument);
  EXPECT_THROW(mux.handle("/x/{n:[0-9}"), std::regex_error);
}

TEST(EndpointList, ListsEveryRouteInPatternOrderWithItsMethods) {
  served::multiplexer mux;
  const auto nothing = [](served::response&, const served::request&) {};
  mux.handle("/b", "bee").post(nothing).get(nothing);
  mux.handle("/a/{id}", "ay").del(nothing);
  mux.handle("/c").method(served::method::PATCH, nothing);
  mux.handle("/b").put(nothing).get(nothing);
  mux.handle("/d");

  const served::multiplexer::endpoint_list expected = {
      {"/a/{id}", {"ay", {"DELETE"}}},
      {"/b", {"bee", {"POST", "GET", "PUT"}}},
      {"/c", {"", {"PATCH"}}},
      {"/d", {"", {}}},
  };
  EXPECT_EQ(mux.get_endpoint_list(), expected);
}

TEST(Methods, NamesAndNumbersAreStable) {
  EXPECT_EQ(static_cast<int>(served::method::PATCH), 9);
  for (std::size_t i = 0; i < served::method_count; ++i) {
    const auto m = static_cast<served::method>(i);
    served::method back = served::method::GET;
    ASSERT_TRUE(served::method_from_string(served::method_to_string(m), back));
    EXPECT_EQ(back, m);
  }
  served::method out = served::method::GET;
  EXPECT_FALSE(served::method_from_string("get", out));
  EXPECT_FALSE(served::method_from_string("PROPFIND", out));
}

TEST(Parameters, MissingNamesReadAsEmptyText) {
  served::parameters params;
  params.set("a", "1");
  params.set("a", "2");
  const auto& view = params;
  EXPECT_EQ(view["a"], "2");
  EXPECT_EQ(view["b"], "");
  EXPECT_FALSE(view.contains("b"));
  EXPECT_EQ(view.size(), 1u);
}

}  // namespace
