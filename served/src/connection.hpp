#ifndef SERVED_SRC_CONNECTION_HPP_
#define SERVED_SRC_CONNECTION_HPP_

// One accepted TCP connection: reads requests, has the multiplexer answer them and writes the
// replies, one at a time, until the client leaves, a limit is hit or the server stops.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "served/multiplexer.hpp"

namespace served::net {

// Limits that bound what one connection may hold or wait for; owned by the server, which
// outlives every connection.
struct connection_limits {
  std::chrono::milliseconds read_timeout{30000};
  std::size_t body_limit = 8 * 1024 * 1024;
  std::size_t header_limit = 16 * 1024;
};

class connection : public std::enable_shared_from_this<connection> {
 public:
  // `socket` must run on its own strand: every step of the connection runs there.
  connection(boost::asio::ip::tcp::socket socket, const multiplexer& mux,
             const connection_limits& limits);

  void start();

 private:
  using request_parser = boost::beast::http::request_parser<boost::beast::http::string_body>;
  using beast_response = boost::beast::http::response<boost::beast::http::string_body>;

  void read_header();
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
  void abort_after(std::chrono::milliseconds delay);
  void close_gracefully();
  void drain();

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<request_parser> parser_;
  beast_response reply_;
  boost::asio::steady_timer abort_timer_;
  const multiplexer& mux_;
  const connection_limits& limits_;
  std::string peer_;
  bool close_after_write_ = false;
};

}  // namespace served::net

#endif  // SERVED_SRC_CONNECTION_HPP_
