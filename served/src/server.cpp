// SPDX-License-Identifier: Apache-2.0
#include "served/net/server.hpp"

#include <algorithm>
#include <csignal>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "connection.hpp"

namespace served::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Accept failures such as running out of descriptors repeat at once; pausing keeps the
// acceptor from spinning until connections close.
constexpr std::chrono::milliseconds accept_retry_delay{50};

// Which server, if any, the current thread works for: stop() must not wait for itself.
thread_local const void* worker_of = nullptr;

}  // namespace

// Each worker thread runs an io_context of its own, and every connection lives on exactly
// one of them. Connections thus need no strand, and a busy pool does not contend on a shared
// scheduler. The first context also holds the acceptor and the signal set.
class server::impl {
 public:
  impl(const std::string& address, const std::string& port, multiplexer& mux, bool handle_signals);
  ~impl();

  void run(int threads, bool block);
  void stop();
  unsigned short port() const { return port_; }

  connection_limits limits;
  std::atomic<std::size_t> open_connections{0};

 private:
  using work_guard = asio::executor_work_guard<asio::io_context::executor_type>;

  void accept();
  void work(asio::io_context& ioc);
  // Stops every io_context without waiting for the workers; safe on a worker thread.
  void halt();
  void join();
  // Closes the listening socket and every connection; only once the workers have finished.
  void tear_down();
  asio::io_context& next_context();

  const multiplexer& mux_;
  unsigned short port_ = 0;

  // Destroyed in reverse order: the acceptor's context goes before the workers' contexts
  // because an accept under way holds a socket of a worker's context.
  std::vector<std::unique_ptr<asio::io_context>> workers_;
  std::vector<work_guard> guards_;
  std::unique_ptr<asio::io_context> main_;
  std::optional<tcp::acceptor> acceptor_;
  std::optional<asio::steady_timer> accept_retry_;
  std::optional<asio::signal_set> signals_;
  std::size_t next_ = 0;

  std::mutex workers_mutex_;  // main_, workers_, guards_ and halted_ against halt()
  bool halted_ = false;
  std::mutex pool_mutex_;  // pool_ and the tear-down
  std::vector<std::thread> pool_;
};

server::impl::impl(const std::string& address, const std::string& port, multiplexer& mux,
                   bool handle_signals)
    : mux_(mux), main_(std::make_unique<asio::io_context>(1)) {
  const std::string where = address + ":" + port;
  boost::system::error_code ec;
  tcp::resolver resolver(*main_);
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
  // The signals are taken over before the port accepts connections: a client that sees the
  // port open may stop the server at once, and must not find the default action still in place.
  if (handle_signals) {
    signals_.emplace(*main_, SIGINT, SIGTERM);
    signals_->async_wait([this](const boost::system::error_code& error, int) {
      if (!error) {
        // This runs on the acceptor's own thread, so it may close the acceptor directly.
        boost::system::error_code ignored;
        acceptor_->close(ignored);
        halt();
      }
    });
  }
  acceptor_.emplace(*main_);
  acceptor_->open(endpoint.protocol(), ec);
  if (ec) {
    throw fail("open a socket for", ec);
  }
  acceptor_->set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) {
    throw fail("configure", ec);
  }
  acceptor_->bind(endpoint, ec);
  if (ec) {
    throw fail("bind", ec);
  }
  acceptor_->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    throw fail("listen on", ec);
  }
  port_ = acceptor_->local_endpoint().port();
  accept_retry_.emplace(*main_);

  accept();
}

server::impl::~impl() {
  stop();
}

asio::io_context& server::impl::next_context() {
  if (workers_.empty()) {
    return *main_;
  }
  const std::size_t i = next_++ % (workers_.size() + 1);
  return i == 0 ? *main_ : *workers_[i - 1];
}

void server::impl::accept() {
  acceptor_->async_accept(
      next_context(), [this](const boost::system::error_code& ec, connection::socket_type socket) {
        if (ec == asio::error::operation_aborted || !acceptor_->is_open()) {
          return;
        }
        if (ec) {
          accept_retry_->expires_after(accept_retry_delay);
          accept_retry_->async_wait([this](const boost::system::error_code& error) {
            if (!error) {
              accept();
            }
          });
          return;
        }
        boost::system::error_code ignored;
        if (open_connections >= limits.connection_limit) {
          // Shed the connection at once rather than let idle ones pile up memory.
          socket.close(ignored);
          accept();
          return;
        }
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<connection>(std::move(socket), mux_, limits, open_connections)->start();
        accept();
      });
}

void server::impl::work(asio::io_context& ioc) {
  worker_of = this;
  for (;;) {
    try {
      ioc.run();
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
    std::lock_guard<std::mutex> workers_lock(workers_mutex_);
    if (halted_) {
      return;
    }
    const int count = std::max(1, threads);
    for (int i = 1; i < count; ++i) {
      workers_.push_back(std::make_unique<asio::io_context>(1));
      guards_.emplace_back(workers_.back()->get_executor());
    }
    pool_.emplace_back([this] { work(*main_); });
    for (auto& ioc : workers_) {
      pool_.emplace_back([this, &ioc = *ioc] { work(ioc); });
    }
  }
  if (block) {
    join();
  }
}

void server::impl::halt() {
  std::lock_guard<std::mutex> lock(workers_mutex_);
  halted_ = true;
  main_->stop();
  for (auto& ioc : workers_) {
    ioc->stop();
  }
}

void server::impl::stop() {
  halt();
  if (worker_of == this) {
    return;
  }
  join();
  tear_down();
}

void server::impl::join() {
  std::lock_guard<std::mutex> lock(pool_mutex_);
  for (auto& t : pool_) {
    if (t.joinable()) {
      t.join();
    }
  }
}

void server::impl::tear_down() {
  std::lock_guard<std::mutex> lock(pool_mutex_);
  if (!acceptor_) {
    return;
  }
  signals_.reset();
  accept_retry_.reset();
  acceptor_.reset();
  // Destroying a context destroys the handlers queued in it, and with them the connections.
  // A fresh, never-run context takes the place of the first so that halt() stays valid.
  std::lock_guard<std::mutex> workers_lock(workers_mutex_);
  main_ = std::make_unique<asio::io_context>(1);
  guards_.clear();
  workers_.clear();
}

server::server(const std::string& address, const std::string& port, multiplexer& mux,
               bool handle_signals)
    : impl_(std::make_unique<impl>(address, port, mux, handle_signals)) {}

server::~server() = default;

void server::run(int threads, bool block) {
  impl_->run(threads, block);
}

void server::stop() {
  impl_->stop();
}

unsigned short server::port() const {
  return impl_->port();
}

void server::set_read_timeout(std::chrono::milliseconds timeout) {
  impl_->limits.read_timeout = timeout;
}

void server::set_body_limit(std::size_t bytes) {
  impl_->limits.body_limit = bytes;
}

void server::set_header_limit(std::size_t bytes) {
  impl_->limits.header_limit = bytes;
}

void server::set_connection_limit(std::size_t connections) {
  impl_->limits.connection_limit = connections;
}

}  // namespace served::net
