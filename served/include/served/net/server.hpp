// SPDX-License-Identifier: Apache-2.0
#ifndef SERVED_NET_SERVER_HPP_
#define SERVED_NET_SERVER_HPP_

// An HTTP/1.1 server that answers requests through a multiplexer on a pool of worker threads.
// The multiplexer must outlive the server and stay unchanged while it runs.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "served/multiplexer.hpp"

namespace served::net {

class server {
 public:
  // Binds and listens on `address` (numeric or a host name) and `port` ("0" picks a free
  // one). With `handle_signals` SIGINT and SIGTERM stop the server. Throws
  // std::runtime_error naming address and port when they cannot be bound.
  server(const std::string& address, const std::string& port, multiplexer& mux,
         bool handle_signals = true);
  // Stops the server; must not run on one of its worker threads.
  ~server();

  server(const server&) = delete;
  server& operator=(const server&) = delete;

  // Serves on `threads` worker threads (at least one). With `block` the call returns when the
  // server has stopped; otherwise at once. Call it once.
  void run(int threads = 1, bool block = true);
  // Stops serving and, unless called from a worker thread, waits for the workers to finish.
  // Safe to call more than once and from any thread.
  void stop();

  // The port actually bound; useful after asking for port "0".
  unsigned short port() const;

  // Limits, to be set before run. How long the server waits for the next request on an idle
  // connection, and for each part of a request or reply (default 30 s).
  void set_read_timeout(std::chrono::milliseconds timeout);
  // Largest request body accepted (default 8 MiB); larger requests get 413.
  void set_body_limit(std::size_t bytes);
  // Largest request line plus headers accepted (default 16 KiB); larger requests get 431.
  void set_header_limit(std::size_t bytes);
  // Most connections open at once (default 4096); a connection beyond it is closed as soon as
  // it is accepted.
  void set_connection_limit(std::size_t connections);

 private:
  class impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace served::net

#endif  // SERVED_NET_SERVER_HPP_
