// SPDX-License-Identifier: Apache-2.0
// The project's servers as real processes under abuse from one client machine: malformed
// requests, oversized headers and bodies, many idle connections and slow clients. Through all
// of it the server stays up, its memory stays bounded, and a normal request is answered.
#include "support/child_process.h"
#include "support/raw_exchange.h"

#include <gtest/gtest.h>

#include <csignal>

#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using kd_test::Converse;
using kd_test::HeldConnection;

// A server started for one test, and the request that shows it still works.
struct Server {
  std::unique_ptr<kd_test::ChildProcess> process;
  unsigned short port = 0;
  std::string normal_request;
  std::string expected_body_part;
};

struct Target {
  const char* name;
  std::function<Server()> start;
};

Server StartDemoHello() {
  Server server;
  server.process = std::make_unique<kd_test::ChildProcess>(std::vector<std::string>{DEMO_HELLO});
  server.port = 8123;
  server.normal_request = "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  server.expected_body_part = "\r\n\r\nHello world";
  if (!server.process->WaitUntilListening(server.port))
    throw std::runtime_error("demo_hello ended");
  return server;
}

Server StartEmulator() {
  Server server;
  server.process = std::make_unique<kd_test::ChildProcess>(
      std::vector<std::string>{KD_DM_EMULATOR, "--port", "0"});
  const std::string url = server.process->ReadLine();
  server.port = static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1)));
  server.normal_request =
      "GET /lpn/api/v1/sources HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  server.expected_body_part = "\"sources\"";
  return server;
}

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  }
  return -1;
}

class Abuse : public testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    server_ = GetParam().start();
    ExpectServing("at start");
    baseline_kib_ = ResidentKiB(server_.process->pid());
  }

  void ExpectServing(const std::string& when) const {
    const kd_test::Conversation conversation = Converse(server_.port, server_.normal_request);
    EXPECT_NE(conversation.reply.find(server_.expected_body_part), std::string::npos)
        << when << ": " << conversation.Describe() << ": " << conversation.reply.substr(0, 200);
    EXPECT_EQ(kill(server_.process->pid(), 0), 0) << when << ": the server is gone";
  }

  // Memory may grow with what the server is holding, but not with what it was sent.
  void ExpectBoundedMemory(const std::string& when) const {
    const long now = ResidentKiB(server_.process->pid());
    EXPECT_LT(now - baseline_kib_, 96 * 1024) << when << ": " << baseline_kib_ << " KiB -> " << now;
  }

  Server server_;
  long baseline_kib_ = 0;
};

TEST_P(Abuse, MalformedRequestsAreRefusedOneByOne) {
  const std::vector<std::string> malformed = {
      "\r\n\r\n",
      "GET\r\n\r\n",
      "GET / HTTP/9.9\r\nHost: x\r\n\r\n",
      "GET / HTTP/1.1\r\nHost x\r\n\r\n",
      "GET /\x01\x02 HTTP/1.1\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "GET / HTTP/1.1\r\n" + std::string(200, ' ') + "\r\n\r\n",
      std::string("\0\0\0\0GET / HTTP/1.1\r\n\r\n", 22),
  };
  for (const std::string& request : malformed) {
    const std::string reply = Converse(server_.port, request).reply;
    EXPECT_TRUE(reply.empty() || reply.rfind("HTTP/1.1 4", 0) == 0)
        << request << " -> " << reply.substr(0, 80);
  }
  std::mt19937 random(20261213);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 300; ++i) {
    std::string garbage(1 + i % 97, '\0');
    for (char& c : garbage)
      c = static_cast<char>(byte(random));
    Converse(server_.port, garbage);
  }
  ExpectServing("after malformed requests");
  ExpectBoundedMemory("after malformed requests");
}

TEST_P(Abuse, OversizedHeadersAndBodiesAreRefusedWithoutBeingKept) {
  const std::string huge_header =
      "GET / HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(4 << 20, 'a') + "\r\n\r\n";
  std::string reply = Converse(server_.port, huge_header).reply;
  EXPECT_TRUE(reply.empty() || reply.rfind("HTTP/1.1 431", 0) == 0) << reply.substr(0, 80);

  const std::string huge_body = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\n" +
                                std::string(16 << 20, 'b');
  reply = Converse(server_.port, huge_body).reply;
  EXPECT_TRUE(reply.empty() || reply.rfind("HTTP/1.1 413", 0) == 0) << reply.substr(0, 80);

  ExpectServing("after oversized requests");
  ExpectBoundedMemory("after oversized requests");
}

TEST_P(Abuse, ManyIdleAndSlowClientsDoNotStopTheServer) {
  std::vector<std::unique_ptr<HeldConnection>> held;
  held.reserve(1200);
  for (int i = 0; i < 1000; ++i) {
    held.push_back(std::make_unique<HeldConnection>(server_.port));
  }
  ExpectServing("with 1000 idle connections");

  for (int i = 0; i < 200; ++i) {
    auto slow = std::make_unique<HeldConnection>(server_.port);
    slow->Send("GET /hello HTTP/1.1\r\nHo");
    held.push_back(std::move(slow));
  }
  ExpectServing("with 200 slow clients");
  for (std::size_t i = 1000; i < held.size(); ++i)
    held[i]->Send("st: x\r\nX-Slow: ");
  ExpectServing("while slow clients dribble");
  ExpectBoundedMemory("with 1200 connections held");

  held.clear();
  ExpectServing("after the clients left");
}

INSTANTIATE_TEST_SUITE_P(Servers, Abuse,
                         testing::Values(Target{"demo_hello", StartDemoHello},
                                         Target{"dm_emulator", StartEmulator}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
