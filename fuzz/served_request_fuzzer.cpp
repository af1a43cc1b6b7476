// Arbitrary bytes sent to a running served server as one client's whole conversation: the
// server must never crash, and must keep answering afterwards. The routes cover path
// parameters, a regex segment, query and header access, bodies, plug-ins and the catch-all.
#include <served/served.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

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

  // Sends `bytes`, ends the sending side, and reads until the server closes.
  std::string Converse(const std::uint8_t* bytes, std::size_t size) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server_.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Where the server closes first, it keeps each connection's address pair in TIME_WAIT for
    // a minute; at thousands of conversations a second one source address runs out of ports,
    // so they come from a rotating address of 127/8, each with ports of its own.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + next_source_++ % 250);
    bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source);
    timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    std::string reply;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      // libFuzzer's timer signal interrupts blocking calls; they are simply repeated.
      for (std::size_t sent = 0; sent < size;) {
        const ssize_t n = send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
          continue;
        if (n <= 0)
          break;
        sent += static_cast<std::size_t>(n);
      }
      shutdown(fd, SHUT_WR);
      char buffer[4096];
      for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
          continue;
        if (n <= 0)
          break;
        reply.append(buffer, static_cast<std::size_t>(n));
      }
    }
    // Everything has been read, so the connection may end with a reset rather than leave its
    // address pair in TIME_WAIT.
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
    return reply;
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
