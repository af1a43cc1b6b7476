// SPDX-License-Identifier: Apache-2.0
// The nine demonstration programs as real processes on their fixed ports: what they print,
// how they answer, and how they end.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "support/child_process.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace {

using kd_test::ChildProcess;
using kd_test::Http;
using Lines = std::vector<std::string>;

struct Demo {
  const char* name;
  const char* path;
  const char* address;
  unsigned short port;
  Lines hints;
};

const Demo kServed{"served",
                   DEMO_SERVED,
                   "127.0.0.1",
                   1337,
                   {"Try this example with:", " curl http://localhost:1337/served",
                    " curl http://localhost:1337/itson"}};
const Demo kHello{"hello",
                  DEMO_HELLO,
                  "127.0.0.1",
                  8123,
                  {"Try this example with:", " curl http://localhost:8123/hello"}};
const Demo kHelloAsync{"hello_async",
                       DEMO_HELLO_ASYNC,
                       "127.0.0.1",
                       8123,
                       {"Try this example with:", " curl http://localhost:8123/hello"}};
const Demo kQuery{
    "query",
    DEMO_QUERY,
    "0.0.0.0",
    8123,
    {"Try this example with:", " curl \"http://localhost:8123/query?test=example&other=param\""}};
const Demo kForm{
    "form",
    DEMO_FORM,
    "0.0.0.0",
    8123,
    {"Try this example with:", " curl http://localhost:8123/form_post -d \"hello world!\""}};
const Demo kPicture{"picture",
                    DEMO_PICTURE,
                    "0.0.0.0",
                    8123,
                    {"Try this example by opening http://localhost:8123/picture in a browser"}};
const Demo kEndpoints{"endpoints",
                      DEMO_ENDPOINTS,
                      "127.0.0.1",
                      8123,
                      {"Try this example with:", " curl http://localhost:8123/endpoints"}};
const Demo kHandlers{
    "handlers",
    DEMO_HANDLERS,
    "127.0.0.1",
    8123,
    {"Try this example with:", " curl http://localhost:8123/handlers",
     " curl http://localhost:8123/handlers/test", " curl http://localhost:8123/handlers/test/10",
     " curl http://localhost:8123/handlers/test/NaN"}};
const Demo kCustomers{"customers", DEMO_CUSTOMERS, "127.0.0.1", 8123, {}};

void PrintTo(const Demo& demo, std::ostream* os) {
  *os << demo.name;
}

std::string Url(const Demo& demo, const std::string& target) {
  return "http://127.0.0.1:" + std::to_string(demo.port) + target;
}

// Starts a demo and waits until it serves; the test fails at once if it never does.
std::unique_ptr<ChildProcess> Start(const Demo& demo, const std::string& directory = "") {
  auto process = std::make_unique<ChildProcess>(std::vector<std::string>{demo.path}, directory);
  EXPECT_TRUE(process->WaitUntilListening(demo.port))
      << demo.name << " exited early: " << process->Wait().err;
  return process;
}

// Ends a blocking demo the way an operator does and checks it leaves cleanly.
void TerminateCleanly(ChildProcess& process, int signal = SIGTERM) {
  process.Signal(signal);
  const kd_test::Finished finished = process.Wait();
  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.err, "");
}

// The lines printed after the hint lines, once `count` of them have arrived.
Lines LinesAfterHints(ChildProcess& process, const Demo& demo, std::size_t count) {
  const auto all = process.OutputLines(demo.hints.size() + count);
  return Lines(all.begin() + static_cast<std::ptrdiff_t>(std::min(demo.hints.size(), all.size())),
               all.end());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class BlockingDemo : public ::testing::TestWithParam<Demo> {};

TEST_P(BlockingDemo, PrintsItsHintsServesAndExitsCleanlyOnSigterm) {
  const Demo& demo = GetParam();
  auto process = Start(demo);
  EXPECT_EQ(process->OutputLines(demo.hints.size()), demo.hints);
  TerminateCleanly(*process);
  EXPECT_EQ(process->OutputLines(demo.hints.size() + 1), demo.hints);
}

INSTANTIATE_TEST_SUITE_P(Demos, BlockingDemo,
                         ::testing::Values(kServed, kHello, kQuery, kForm, kPicture, kEndpoints,
                                           kHandlers, kCustomers),
                         [](const auto& info) { return std::string(info.param.name); });

class AnyDemo : public ::testing::TestWithParam<Demo> {};

TEST_P(AnyDemo, PrintsItsHintsAndFailsClearlyWhenThePortIsTaken) {
  const Demo& demo = GetParam();
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor taken(ioc,
                                       {boost::asio::ip::make_address(demo.address), demo.port});

  ChildProcess process({demo.path});
  const kd_test::Finished finished = process.Wait();
  EXPECT_NE(finished.status, 0);
  EXPECT_EQ(process.OutputLines(demo.hints.size() + 1), demo.hints);
  const std::string where = std::string(demo.address) + ":" + std::to_string(demo.port);
  EXPECT_NE(finished.err.find(where), std::string::npos) << finished.err;
}

INSTANTIATE_TEST_SUITE_P(Demos, AnyDemo,
                         ::testing::Values(kServed, kHello, kHelloAsync, kQuery, kForm, kPicture,
                                           kEndpoints, kHandlers, kCustomers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DemoServed, AnswersBothRoutesAndPrintsEachRequestFirst) {
  auto process = Start(kServed);
  EXPECT_EQ(Http("GET", Url(kServed, "/served")).body, "You got served!");
  EXPECT_EQ(Http("GET", Url(kServed, "/itson?x=%20y")).body, "Oh, it's on!");
  EXPECT_EQ(LinesAfterHints(*process, kServed, 2),
            (Lines{"request: /served", "request: /itson?x=%20y"}));
  TerminateCleanly(*process);
}

TEST(DemoHello, AnswersHelloAndLeavesTheRestToTheLayer) {
  auto process = Start(kHello);
  const auto hello = Http("GET", Url(kHello, "/hello"));
  EXPECT_EQ(hello.status, 200);
  EXPECT_EQ(hello.body, "Hello world");
  EXPECT_EQ(Http("POST", Url(kHello, "/hello"), "x").status, 405);
  EXPECT_EQ(Http("GET", Url(kHello, "/hello/there")).status, 404);
  TerminateCleanly(*process, SIGINT);
}

TEST(DemoHelloAsync, ServesWhileMainSleepsThenStopsByItself) {
  const auto started = std::chrono::steady_clock::now();
  auto process = Start(kHelloAsync);
  EXPECT_EQ(Http("GET", Url(kHelloAsync, "/hello")).body, "Hello world");
  const kd_test::Finished finished = process->Wait();
  EXPECT_EQ(finished.status, 0);
  const auto elapsed = std::chrono::steady_clock::now() - started;

  Lines expected = kHelloAsync.hints;
  expected.push_back("We receive the control and we can do other stuff! Sleeping...");
  for (int i = 0; i <= 5; ++i) {
    expected.push_back("Sleeping: " + std::to_string(i));
  }
  expected.push_back("Time to stop the server");
  EXPECT_EQ(process->OutputLines(expected.size() + 1), expected);
  EXPECT_EQ(finished.err, "");
  // Six one-second sleeps lie between start and exit.
  EXPECT_GE(elapsed, std::chrono::seconds(6));
}

TEST(DemoQuery, EchoesEveryParameterThenTheTestParameter) {
  auto process = Start(kQuery);
  EXPECT_EQ(Http("GET", Url(kQuery, "/query")).body, "test: \n");

  const auto both = Http("GET", Url(kQuery, "/query?test=example&other=param")).body;
  const std::string last = "test: example\n";
  ASSERT_GE(both.size(), last.size());
  EXPECT_EQ(both.substr(both.size() - last.size()), last);
  const std::string keys = both.substr(0, both.size() - last.size());
  EXPECT_TRUE(keys == "Key: test, Value: example\nKey: other, Value: param\n" ||
              keys == "Key: other, Value: param\nKey: test, Value: example\n")
      << keys;

  EXPECT_EQ(Http("GET", Url(kQuery, "/query?test=a+b%21")).body,
            "Key: test, Value: a b!\ntest: a b!\n");
  EXPECT_EQ(Http("GET", Url(kQuery, "/query?other=1")).body, "Key: other, Value: 1\ntest: \n");
  TerminateCleanly(*process);
}

TEST(DemoForm, EchoesUrlEncodedPostsAndRejectsEveryOtherContentType) {
  auto process = Start(kForm);
  const std::string target = Url(kForm, "/form_post");
  const auto ok =
      Http("POST", target, "hello world!", {"Content-Type: application/x-www-form-urlencoded"});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "Body data: hello world!");
  EXPECT_EQ(Http("POST", target, "a=1+2&b=%20").body, "Body data: a=1+2&b=%20");

  const std::vector<std::string> rejected = {
      "Content-Type: application/x-www-form-urlencoded; charset=utf-8", "Content-Type: text/plain",
      "Content-Type: APPLICATION/X-WWW-FORM-URLENCODED", "Content-Type:"};
  for (const auto& header : rejected) {
    SCOPED_TRACE(header);
    const auto result = Http("POST", target, "hello world!", {header});
    EXPECT_EQ(result.status, 400);
    EXPECT_EQ(result.body, "400 Bad Request");
  }
  EXPECT_EQ(Http("GET", target).status, 405);
  TerminateCleanly(*process);
  EXPECT_EQ(process->Wait().out, "Try this example with:\n" + kForm.hints[1] + "\n");
}

TEST(DemoPicture, ServesTheFileOfItsWorkingDirectoryAsReadForEachRequest) {
  const kd_test::TempDir dir("kd_demo");
  const std::string picture = (dir.path() / "served-logo.png").string();
  std::filesystem::copy_file(DEMO_LOGO, picture);
  const std::string logo = ReadFile(DEMO_LOGO);
  ASSERT_EQ(logo.substr(0, 8), "\x89PNG\r\n\x1a\n");

  auto process = Start(kPicture, dir.path().string());
  const auto first = Http("GET", Url(kPicture, "/picture"));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.header("content-type"), "image/png");
  EXPECT_EQ(first.body, logo);

  const std::string replaced("other\0bytes", 11);
  std::ofstream(picture, std::ios::binary | std::ios::trunc) << replaced;
  EXPECT_EQ(Http("GET", Url(kPicture, "/picture")).body, replaced);

  std::filesystem::remove(picture);
  const auto missing = Http("GET", Url(kPicture, "/picture"));
  EXPECT_EQ(missing.status, 200);
  EXPECT_EQ(missing.body, "");
  EXPECT_EQ(missing.header("content-type"), "image/png");

  const auto log = LinesAfterHints(*process, kPicture, 3);
  ASSERT_EQ(log.size(), 3u);
  const std::regex line(R"(127\.0\.0\.1 - - \[[^\]]+\] "GET /picture HTTP/1\.1" 200 (\S+))");
  const std::string sizes[] = {std::to_string(logo.size()), "11", "-"};
  for (std::size_t i = 0; i < log.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(log[i], m, line)) << log[i];
    EXPECT_EQ(m[1], sizes[i]);
  }
  TerminateCleanly(*process);
}

TEST(DemoEndpoints, ServesTheResourceAndListsEveryRouteAndMethod) {
  auto process = Start(kEndpoints);
  struct Case {
    const char* method;
    const char* target;
    const char* reply;
  };
  const Case cases[] = {
      {"GET", "/big_whoop", "list big_whoop"},
      {"POST", "/big_whoop", "create big_whoop"},
      {"GET", "/big_whoop/42", "read big_whoop: 42"},
      {"PUT", "/big_whoop/42", "update big_whoop: 42"},
      {"DELETE", "/big_whoop/42", "delete big_whoop: 42"},
      {"GET", "/endpoints",
       "GET /big_whoop\nPOST /big_whoop\nGET /big_whoop/{id}\nPUT /big_whoop/{id}\n"
       "DELETE /big_whoop/{id}\nGET /endpoints\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const auto result = Http(c.method, Url(kEndpoints, c.target));
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, c.reply);
  }
  EXPECT_EQ(Http("PUT", Url(kEndpoints, "/big_whoop"), "x").status, 405);
  EXPECT_EQ(Http("GET", Url(kEndpoints, "/big_whoop/42/x")).status, 404);
  TerminateCleanly(*process);
  EXPECT_EQ(process->OutputLines(kEndpoints.hints.size() + 1), kEndpoints.hints);
}

TEST(DemoHandlers, ReadsPathParametersAndPrintsPostAndPatchBodies) {
  auto process = Start(kHandlers);
  const std::string both = Url(kHandlers, "/handlers/test/10");
  EXPECT_EQ(Http("GET", both).body, "id: test, number: 10");
  EXPECT_EQ(Http("POST", both, "posted").body, "id: test, number: 10");
  EXPECT_EQ(Http("PATCH", both, "patched").body, "id: test, number: 10");
  EXPECT_EQ(Http("POST", both).body, "id: test, number: 10");
  EXPECT_EQ(LinesAfterHints(*process, kHandlers, 3),
            (Lines{"POST: posted", "PATCH: patched", "POST: "}));

  EXPECT_EQ(Http("GET", Url(kHandlers, "/handlers/test")).body, "id: test");
  EXPECT_EQ(Http("GET", Url(kHandlers, "/handlers/a%2Fb")).body, "id: a%2Fb");
  EXPECT_EQ(Http("GET", Url(kHandlers, "/handlers")).body, "You got served");
  EXPECT_EQ(Http("GET", Url(kHandlers, "/handlers/test/NaN")).status, 404);
  EXPECT_EQ(Http("DELETE", Url(kHandlers, "/handlers")).status, 405);
  EXPECT_EQ(Http("PUT", both, "x").status, 405);
  TerminateCleanly(*process);
  EXPECT_EQ(LinesAfterHints(*process, kHandlers, 4).size(), 3u);
}

TEST(DemoCustomers, AnswersEveryRouteWithTheDefaultsAndPrintsNothing) {
  auto process = Start(kCustomers);
  const std::pair<const char*, const char*> cases[] = {
      {"GET", "/customers/7"}, {"PUT", "/customers/7"}, {"DELETE", "/customers/7"},
      {"GET", "/customers"},   {"POST", "/customers"},
  };
  for (const auto& [method, target] : cases) {
    SCOPED_TRACE(std::string(method) + " " + target);
    const auto result = Http(method, Url(kCustomers, target), "x");
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, "");
  }
  EXPECT_EQ(Http("DELETE", Url(kCustomers, "/customers")).status, 405);
  TerminateCleanly(*process);
  EXPECT_EQ(process->Wait().out, "");
}

}  // namespace
