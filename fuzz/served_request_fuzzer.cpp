// SPDX-License-Identifier: Apache-2.0
// Arbitrary bytes sent to a running served server as one client's whole conversation: the
// server must never crash, and must keep answering afterwards. The routes cover path
// parameters, a regex segment, query and header access, bodies, plug-ins and the catch-all.
#include <served/served.hpp>

#include "support/raw_exchange.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

class Target {
 public:
  Target() : server_("127.0.0.1", "0", mux_, false) {
    mux_.use_before([](served::response& res, served::request& req) {
      res.set_header("X-Target", req.url().URI());
    });
    mux_.handle("/items/{id}/{number:[0-9]+}")
        .get([](served::response& res, const served::request& req) {
          res << req.params["id"] << ":" << req.params["number"];
        })
        .method(served::method::PATCH,
                [](served::response& res, const served::request& req) { res << req.body(); });
    mux_.handle("/items/{id}").put([](served::response& res, const served::request& req) {
      res << req.params["id"] << req.header("content-type") << std::to_string(req.body().size());
    });
    mux_.handle("/query").get([](served::response& res, const served::request& req) {
      for (const auto& [name, value] : req.query)
        res << name << "=" << value << "\n";
    });
    mux_.handle("/status").get([](served::response& res, const served::request& req) {
      served::response::stock_reply(std::atoi(req.query["code"].c_str()) % 600 + 100, res);
    });
    mux_.handle_unmatched([](served::response& res, const served::request& req) {
      res.set_status(404);
      res << req.url().path();
    });
    // The harness always closes its sending side, so the server never waits for a read to
    // time out; the limit only bounds a fault.
    server_.set_read_timeout(std::chrono::seconds(10));
    server_.set_body_limit(std::size_t{64} * 1024);
    server_.run(2, false);
  }

  kd_test::Conversation Converse(std::string_view bytes) const {
    return kd_test::Converse(server_.port(), bytes);
  }

 private:
  served::multiplexer mux_;
  served::net::server server_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* const kTarget = new Target();
  kTarget->Converse(std::string_view(reinterpret_cast<const char*>(data), size));
  // Whatever came before, a well-formed request is still answered.
  const kd_test::Conversation probe =
      kTarget->Converse("GET /items/a/1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  if (probe.reply.find("\r\n\r\na:1") == std::string::npos) {
    std::fprintf(stderr, "a well-formed request was not answered (%s); the reply was:\n%s\n",
                 probe.Describe().c_str(), probe.reply.c_str());
    std::abort();
  }
  return 0;
}
