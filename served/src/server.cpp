#include "served/net/server.hpp"

#include <algorithm>
#include <csignal>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "connection.hpp"

namespace served::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Accept failures such as running out of descriptors repeat at once; pausing keeps the
// acceptor from spinning until connections close.
constexpr std::chrono::milliseconds kAcceptRetry{50};

}  // namespace

class server::impl {
 public:
  impl(const std::string& address, const std::string& port, multiplexer& mux,
       bool handle_signals);

  void run(int threads, bool block);
  void stop();
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

  connection_limits limits;

 private:
  void accept();
  void work();
  void join();

  // Outlives the acceptor, timers and signal set declared after it; connections still queued
  // in it when it is destroyed refer to `limits` and the multiplexer, both of which outlive it.
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  asio::steady_timer accept_retry_;
  std::optional<asio::signal_set> signals_;
  const multiplexer& mux_;
  std::mutex pool_mutex_;
  std::vector<std::thread> pool_;
};

namespace {

thread_local const void* worker_of = nullptr;

}  // namespace

server::impl::impl(const std::string& address, const std::string& port, multiplexer& mux,
                   bool handle_signals)
    : acceptor_(ioc_), accept_retry_(ioc_), mux_(mux) {
  const std::string where = address + ":" + port;
  boost::system::error_code ec;
  tcp::resolver resolver(ioc_);
  const auto results = resolver.resolve(address, port, tcp::resolver::passive, ec);
  if (ec || results.empty()) {
    throw std::runtime_error("served: cannot resolve " + where + ": " +
                             (ec ? ec.message() : std::string("no address")));
  }
  const tcp::endpoint endpoint = results.begin()->endpoint();

  const auto fail = [&where](const char* step, const boost::system::error_code& error) {
    return std::runtime_error("served: cannot " + std::string(step) + " " + where + ": " +
                              error.message());
  };
  acceptor_.open(endpoint.protocol(), ec);
  if (ec) {
    throw fail("open a socket for", ec);
  }
  acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) {
    throw fail("configure", ec);
  }
  acceptor_.bind(endpoint, ec);
  if (ec) {
    throw fail("bind", ec);
  }
  acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    throw fail("listen on", ec);
  }

  if (handle_signals) {
    signals_.emplace(ioc_, SIGINT, SIGTERM);
    signals_->async_wait([this](const boost::system::error_code& error, int) {
      if (!error) {
        ioc_.stop();
      }
    });
  }
  accept();
}

void server::impl::accept() {
  acceptor_.async_accept(asio::make_strand(ioc_), [this](const boost::system::error_code& ec,
                                                         tcp::socket socket) {
    if (ec == asio::error::operation_aborted) {
      return;
    }
    if (ec) {
      accept_retry_.expires_after(kAcceptRetry);
      accept_retry_.async_wait([this](const boost::system::error_code& error) {
        if (!error) {
          accept();
        }
      });
      return;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<connection>(std::move(socket), mux_, limits)->start();
    accept();
  });
}

void server::impl::work() {
  worker_of = this;
  for (;;) {
    try {
      ioc_.run();
      return;
    } catch (const std::exception& e) {
      std::cerr << "served: worker: " << e.what() << std::endl;
    } catch (...) {
      std::cerr << "served: worker: unknown exception" << std::endl;
    }
  }
}

void server::impl::run(int threads, bool block) {
  {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    const int count = std::max(1, threads);
    for (int i = 0; i < count; ++i) {
      pool_.emplace_back([this] { work(); });
    }
  }
  if (block) {
    join();
  }
}

void server::impl::stop() {
  ioc_.stop();
  if (worker_of != this) {
    join();
  }
}

void server::impl::join() {
  std::lock_guard<std::mutex> lock(pool_mutex_);
  for (auto& t : pool_) {
    if (t.joinable()) {
      t.join();
    }
  }
}

server::server(const std::string& address, const std::string& port, multiplexer& mux,
               bool handle_signals)
    : impl_(std::make_unique<impl>(address, port, mux, handle_signals)) {}

server::~server() { impl_->stop(); }

void server::run(int threads, bool block) { impl_->run(threads, block); }

void server::stop() { impl_->stop(); }

unsigned short server::port() const { return impl_->port(); }

void server::set_read_timeout(std::chrono::milliseconds timeout) {
  impl_->limits.read_timeout = timeout;
}

void server::set_body_limit(std::size_t bytes) { impl_->limits.body_limit = bytes; }

void server::set_header_limit(std::size_t bytes) { impl_->limits.header_limit = bytes; }

}  // namespace served::net
