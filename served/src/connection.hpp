// SPDX-License-Identifier: Apache-2.0
#ifndef SERVED_SRC_CONNECTION_HPP_
#define SERVED_SRC_CONNECTION_HPP_

// One accepted TCP connection: reads requests, has the multiplexer answer them and writes the
// replies, one at a time, until the client leaves, a limit is hit or the server stops.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "served/multiplexer.hpp"

namespace served::net {

// Limits that bound what one connection may hold or wait for; owned by the server, which
// outlives every connection.
struct connection_limits {
  std::chrono::milliseconds read_timeout{30000};
  std::size_t body_limit = std::size_t{8} * 1024 * 1024;
  std::size_t header_limit = std::size_t{16} * 1024;
  // Connections open at once; the server closes further ones as soon as it accepts them.
  std::size_t connection_limit = 4096;
};

class connection : public std::enable_shared_from_this<connection> {
 public:
  // A connection lives on one io_context run by a single worker thread, so its steps never
  // overlap and need no strand. The executor type is spelled out, not type-erased, because
  // erasure costs measurably per operation.
  using executor_type = boost::asio::io_context::executor_type;
  using socket_type = boost::asio::basic_stream_socket<boost::asio::ip::tcp, executor_type>;

  // Counts itself in `open_connections` for its lifetime; the counter belongs to the server,
  // which outlives every connection.
  connection(socket_type socket, const multiplexer& mux, const connection_limits& limits,
             std::atomic<std::size_t>& open_connections);
  ~connection();
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  void start();

 private:
  using request_parser = boost::beast::http::request_parser<boost::beast::http::string_body>;
  using beast_response = boost::beast::http::response<boost::beast::http::string_body>;

  void read_header();
  void parse_header();
  void on_header(boost::beast::error_code ec);
  void read_body();
  void on_body(boost::beast::error_code ec);
  void on_read_error(boost::beast::error_code ec);

  void answer();
  void build_reply(response& res, bool head, bool keep_alive);
  void write_reply();
  void on_write(boost::beast::error_code ec);

  // Sends the standard reply for `status` and closes: the request cannot be read further.
  void reject(int status);
  void close_gracefully();
  void drain();

  // The deadline of the operation under way. Moving it is only a store; the watchdog timer is
  // armed once per timeout period and closes the socket when it finds the deadline passed.
  void set_deadline(std::chrono::milliseconds from_now);
  void watch();
  void close();

  using clock = std::chrono::steady_clock;
  using timer_type =
      boost::asio::basic_waitable_timer<clock, boost::asio::wait_traits<clock>, executor_type>;

  socket_type socket_;
  boost::beast::flat_buffer buffer_;
  std::optional<request_parser> parser_;
  beast_response reply_;
  timer_type watchdog_;
  clock::time_point deadline_;
  const multiplexer& mux_;
  const connection_limits& limits_;
  std::atomic<std::size_t>& open_connections_;
  std::string peer_;
  bool close_after_write_ = false;
};

}  // namespace served::net

#endif  // SERVED_SRC_CONNECTION_HPP_
