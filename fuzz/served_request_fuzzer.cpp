// Arbitrary bytes sent to a running served server as one client's whole conversation: the
// server must never crash, and must keep answering afterwards. The routes cover path
// parameters, a regex segment, query and header access, bodies, plug-ins and the catch-all.
#include <served/served.hpp>

#include "raw_exchange.h"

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
    server_.set_read_timeout(std::chrono::milliseconds(500));
    server_.set_body_limit(64 * 1024);
    server_.run(2, false);
  }

  // One conversation. Where the server closes first it keeps the address pair in TIME_WAIT
  // for a minute, so at thousands of conversations a second they come from a rotating
  // address of 127/8, each with ports of its own.
  std::string Converse(const std::uint8_t* bytes, std::size_t size) {
    const std::uint32_t source = INADDR_LOOPBACK + 1 + next_source_++ % 250;
    return kd_test::Converse(server_.port(),
                             std::string_view(reinterpret_cast<const char*>(bytes), size), source);
  }

 private:
  served::multiplexer mux_;
  served::net::server server_;
  std::uint32_t next_source_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* target = new Target();
  target->Converse(data, size);
  // Whatever came before, a well-formed request is still answered.
  static const std::string probe =
      "GET /items/a/1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string reply =
      target->Converse(reinterpret_cast<const std::uint8_t*>(probe.data()), probe.size());
  if (reply.find("\r\n\r\na:1") == std::string::npos) {
    std::fprintf(stderr, "a well-formed request was not answered; the reply was:\n%s\n",
                 reply.c_str());
    std::abort();
  }
  return 0;
}
