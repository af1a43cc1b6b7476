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

#include "demo_process.h"
#include "http_client.h"

namespace {

using kd_test::DemoProcess;
using kd_test::http;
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

std::string url(const Demo& demo, const std::string& target) {
  return "http://127.0.0.1:" + std::to_string(demo.port) + target;
}

// Starts a demo and waits until it serves; the test fails at once if it never does.
std::unique_ptr<DemoProcess> start(const Demo& demo, const std::string& cwd = "") {
  auto process = std::make_unique<DemoProcess>(demo.path, cwd);
  EXPECT_TRUE(process->wait_until_listening(demo.port))
      << demo.name << " exited early: " << process->stderr_text();
  return process;
}

// Ends a blocking demo the way an operator does and checks it leaves cleanly.
void terminate_cleanly(DemoProcess& process, int sig = SIGTERM) {
  process.signal(sig);
  EXPECT_EQ(process.wait(), 0);
  EXPECT_EQ(process.stderr_text(), "");
}

// The lines printed after the hint lines, once `count` of them have arrived.
Lines lines_after_hints(DemoProcess& process, const Demo& demo, std::size_t count) {
  const auto all = process.stdout_lines(demo.hints.size() + count);
  return Lines(all.begin() + static_cast<std::ptrdiff_t>(std::min(demo.hints.size(), all.size())),
               all.end());
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class BlockingDemo : public ::testing::TestWithParam<Demo> {};

TEST_P(BlockingDemo, PrintsItsHintsServesAndExitsCleanlyOnSigterm) {
  const Demo& demo = GetParam();
  auto process = start(demo);
  EXPECT_EQ(process->stdout_lines(demo.hints.size()), demo.hints);
  terminate_cleanly(*process);
  EXPECT_EQ(process->stdout_lines(demo.hints.size() + 1), demo.hints);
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

  DemoProcess process(demo.path);
  EXPECT_NE(process.wait(), 0);
  EXPECT_EQ(process.stdout_lines(demo.hints.size() + 1), demo.hints);
  const std::string where = std::string(demo.address) + ":" + std::to_string(demo.port);
  EXPECT_NE(process.stderr_text().find(where), std::string::npos) << process.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(Demos, AnyDemo,
                         ::testing::Values(kServed, kHello, kHelloAsync, kQuery, kForm, kPicture,
                                           kEndpoints, kHandlers, kCustomers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DemoServed, AnswersBothRoutesAndPrintsEachRequestFirst) {
  auto process = start(kServed);
  EXPECT_EQ(http("GET", url(kServed, "/served")).body, "You got served!");
  EXPECT_EQ(http("GET", url(kServed, "/itson?x=%20y")).body, "Oh, it's on!");
  EXPECT_EQ(lines_after_hints(*process, kServed, 2),
            (Lines{"request: /served", "request: /itson?x=%20y"}));
  terminate_cleanly(*process);
}

TEST(DemoHello, AnswersHelloAndLeavesTheRestToTheLayer) {
  auto process = start(kHello);
  const auto hello = http("GET", url(kHello, "/hello"));
  EXPECT_EQ(hello.status, 200);
  EXPECT_EQ(hello.body, "Hello world");
  EXPECT_EQ(http("POST", url(kHello, "/hello"), "x").status, 405);
  EXPECT_EQ(http("GET", url(kHello, "/hello/there")).status, 404);
  terminate_cleanly(*process, SIGINT);
}

TEST(DemoHelloAsync, ServesWhileMainSleepsThenStopsByItself) {
  const auto started = std::chrono::steady_clock::now();
  auto process = start(kHelloAsync);
  EXPECT_EQ(http("GET", url(kHelloAsync, "/hello")).body, "Hello world");
  EXPECT_EQ(process->wait(), 0);
  const auto elapsed = std::chrono::steady_clock::now() - started;

  Lines expected = kHelloAsync.hints;
  expected.push_back("We receive the control and we can do other stuff! Sleeping...");
  for (int i = 0; i <= 5; ++i) {
    expected.push_back("Sleeping: " + std::to_string(i));
  }
  expected.push_back("Time to stop the server");
  EXPECT_EQ(process->stdout_lines(expected.size() + 1), expected);
  EXPECT_EQ(process->stderr_text(), "");
  // Six one-second sleeps lie between start and exit.
  EXPECT_GE(elapsed, std::chrono::seconds(6));
}

TEST(DemoQuery, EchoesEveryParameterThenTheTestParameter) {
  auto process = start(kQuery);
  EXPECT_EQ(http("GET", url(kQuery, "/query")).body, "test: \n");

  const auto both = http("GET", url(kQuery, "/query?test=example&other=param")).body;
  const std::string last = "test: example\n";
  ASSERT_GE(both.size(), last.size());
  EXPECT_EQ(both.substr(both.size() - last.size()), last);
  const std::string keys = both.substr(0, both.size() - last.size());
  EXPECT_TRUE(keys == "Key: test, Value: example\nKey: other, Value: param\n" ||
              keys == "Key: other, Value: param\nKey: test, Value: example\n")
      << keys;

  EXPECT_EQ(http("GET", url(kQuery, "/query?test=a+b%21")).body,
            "Key: test, Value: a b!\ntest: a b!\n");
  EXPECT_EQ(http("GET", url(kQuery, "/query?other=1")).body, "Key: other, Value: 1\ntest: \n");
  terminate_cleanly(*process);
}

TEST(DemoForm, EchoesUrlEncodedPostsAndRejectsEveryOtherContentType) {
  auto process = start(kForm);
  const std::string target = url(kForm, "/form_post");
  const auto ok =
      http("POST", target, "hello world!", {"Content-Type: application/x-www-form-urlencoded"});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "Body data: hello world!");
  EXPECT_EQ(http("POST", target, "a=1+2&b=%20").body, "Body data: a=1+2&b=%20");

  const std::vector<std::string> rejected = {
      "Content-Type: application/x-www-form-urlencoded; charset=utf-8", "Content-Type: text/plain",
      "Content-Type: APPLICATION/X-WWW-FORM-URLENCODED", "Content-Type:"};
  for (const auto& header : rejected) {
    SCOPED_TRACE(header);
    const auto result = http("POST", target, "hello world!", {header});
    EXPECT_EQ(result.status, 400);
    EXPECT_EQ(result.body, "400 Bad Request");
  }
  EXPECT_EQ(http("GET", target).status, 405);
  terminate_cleanly(*process);
  EXPECT_EQ(process->stdout_text(), "Try this example with:\n" + kForm.hints[1] + "\n");
}

TEST(DemoPicture, ServesTheFileOfItsWorkingDirectoryAsReadForEachRequest) {
  kd_test::TempDir dir;
  const std::string picture = dir.path() + "/served-logo.png";
  std::filesystem::copy_file(DEMO_LOGO, picture);
  const std::string logo = read_file(DEMO_LOGO);
  ASSERT_EQ(logo.substr(0, 8), "\x89PNG\r\n\x1a\n");

  auto process = start(kPicture, dir.path());
  const auto first = http("GET", url(kPicture, "/picture"));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.header("content-type"), "image/png");
  EXPECT_EQ(first.body, logo);

  const std::string replaced("other\0bytes", 11);
  std::ofstream(picture, std::ios::binary | std::ios::trunc) << replaced;
  EXPECT_EQ(http("GET", url(kPicture, "/picture")).body, replaced);

  std::filesystem::remove(picture);
  const auto missing = http("GET", url(kPicture, "/picture"));
  EXPECT_EQ(missing.status, 200);
  EXPECT_EQ(missing.body, "");
  EXPECT_EQ(missing.header("content-type"), "image/png");

  const auto log = lines_after_hints(*process, kPicture, 3);
  ASSERT_EQ(log.size(), 3u);
  const std::regex line(R"(127\.0\.0\.1 - - \[[^\]]+\] "GET /picture HTTP/1\.1" 200 (\S+))");
  const std::string sizes[] = {std::to_string(logo.size()), "11", "-"};
  for (std::size_t i = 0; i < log.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(log[i], m, line)) << log[i];
    EXPECT_EQ(m[1], sizes[i]);
  }
  terminate_cleanly(*process);
}

TEST(DemoEndpoints, ServesTheResourceAndListsEveryRouteAndMethod) {
  auto process = start(kEndpoints);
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
    const auto result = http(c.method, url(kEndpoints, c.target));
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, c.reply);
  }
  EXPECT_EQ(http("PUT", url(kEndpoints, "/big_whoop"), "x").status, 405);
  EXPECT_EQ(http("GET", url(kEndpoints, "/big_whoop/42/x")).status, 404);
  terminate_cleanly(*process);
  EXPECT_EQ(process->stdout_lines(kEndpoints.hints.size() + 1), kEndpoints.hints);
}

TEST(DemoHandlers, ReadsPathParametersAndPrintsPostAndPatchBodies) {
  auto process = start(kHandlers);
  const std::string both = url(kHandlers, "/handlers/test/10");
  EXPECT_EQ(http("GET", both).body, "id: test, number: 10");
  EXPECT_EQ(http("POST", both, "posted").body, "id: test, number: 10");
  EXPECT_EQ(http("PATCH", both, "patched").body, "id: test, number: 10");
  EXPECT_EQ(http("POST", both).body, "id: test, number: 10");
  EXPECT_EQ(lines_after_hints(*process, kHandlers, 3),
            (Lines{"POST: posted", "PATCH: patched", "POST: "}));

  EXPECT_EQ(http("GET", url(kHandlers, "/handlers/test")).body, "id: test");
  EXPECT_EQ(http("GET", url(kHandlers, "/handlers/a%2Fb")).body, "id: a%2Fb");
  EXPECT_EQ(http("GET", url(kHandlers, "/handlers")).body, "You got served");
  EXPECT_EQ(http("GET", url(kHandlers, "/handlers/test/NaN")).status, 404);
  EXPECT_EQ(http("DELETE", url(kHandlers, "/handlers")).status, 405);
  EXPECT_EQ(http("PUT", both, "x").status, 405);
  terminate_cleanly(*process);
  EXPECT_EQ(lines_after_hints(*process, kHandlers, 4).size(), 3u);
}

TEST(DemoCustomers, AnswersEveryRouteWithTheDefaultsAndPrintsNothing) {
  auto process = start(kCustomers);
  const std::pair<const char*, const char*> cases[] = {
      {"GET", "/customers/7"}, {"PUT", "/customers/7"}, {"DELETE", "/customers/7"},
      {"GET", "/customers"},   {"POST", "/customers"},
  };
  for (const auto& [method, target] : cases) {
    SCOPED_TRACE(std::string(method) + " " + target);
    const auto result = http(method, url(kCustomers, target), "x");
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, "");
  }
  EXPECT_EQ(http("DELETE", url(kCustomers, "/customers")).status, 405);
  terminate_cleanly(*process);
  EXPECT_EQ(process->stdout_text(), "");
}

}  // namespace
