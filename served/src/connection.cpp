// SPDX-License-Identifier: Apache-2.0
#include "connection.hpp"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <limits>
#include <string_view>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/http/write.hpp>

#include "query.hpp"
#include "served/status.hpp"
#include "text.hpp"

namespace served::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr char continue_reply[] = "HTTP/1.1 100 Continue\r\n\r\n";

// How long a closing connection keeps reading what the client still sends, so that the client
// sees the final reply instead of a reset.
constexpr std::chrono::milliseconds drain_time{2000};

// The Date header changes once a second; each worker formats it at most that often.
const std::string& http_date() {
  thread_local std::time_t cached = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != cached) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buf[64];
    const auto n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    text.assign(buf, n);
    cached = now;
  }
  return text;
}

std::string_view to_std(beast::string_view text) {
  return {text.data(), text.size()};
}

bool to_method(const http::request<http::string_body>& msg, served::method& out) {
  switch (msg.method()) {
    case http::verb::get:
      out = served::method::GET;
      return true;
    case http::verb::post:
      out = served::method::POST;
      return true;
    case http::verb::head:
      out = served::method::HEAD;
      return true;
    case http::verb::put:
      out = served::method::PUT;
      return true;
    case http::verb::delete_:
      out = served::method::DELETE;
      return true;
    case http::verb::options:
      out = served::method::OPTIONS;
      return true;
    case http::verb::trace:
      out = served::method::TRACE;
      return true;
    case http::verb::connect:
      out = served::method::CONNECT;
      return true;
    case http::verb::patch:
      out = served::method::PATCH;
      return true;
    case http::verb::unknown:
      return method_from_string(to_std(msg.method_string()), out);
    default:
      return false;
  }
}

bool has_no_body(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

}  // namespace

connection::connection(socket_type socket, const multiplexer& mux, const connection_limits& limits,
                       std::atomic<std::size_t>& open_connections)
    : socket_(std::move(socket)),
      watchdog_(socket_.get_executor()),
      mux_(mux),
      limits_(limits),
      open_connections_(open_connections) {
  ++open_connections_;
  beast::error_code ec;
  const auto peer = socket_.remote_endpoint(ec);
  if (!ec) {
    peer_ = peer.address().to_string();
  }
}

connection::~connection() {
  --open_connections_;
}

void connection::start() {
  asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
    self->set_deadline(self->limits_.read_timeout);
    self->watch();
    self->read_header();
  });
}

void connection::set_deadline(std::chrono::milliseconds from_now) {
  deadline_ = clock::now() + from_now;
}

void connection::watch() {
  watchdog_.expires_at(deadline_);
  // A weak reference: the watchdog alone must not keep a finished connection alive.
  watchdog_.async_wait([weak = weak_from_this()](beast::error_code ec) {
    const auto self = weak.lock();
    if (ec || !self) {
      return;
    }
    if (clock::now() >= self->deadline_) {
      self->close();
      return;
    }
    self->watch();
  });
}

void connection::close() {
  beast::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  watchdog_.cancel();
}

void connection::read_header() {
  parser_.emplace();
  parser_->body_limit(limits_.body_limit);
  parser_->header_limit(static_cast<std::uint32_t>(
      std::min<std::size_t>(limits_.header_limit, std::numeric_limits<std::uint32_t>::max())));
  set_deadline(limits_.read_timeout);
  if (buffer_.size() != 0) {
    parse_header();
    return;
  }
  // Between requests a keep-alive connection usually has nothing to read yet. Waiting for the
  // next request before reading saves the read that would find nothing: a system call per
  // request, which is much of a small request's cost.
  socket_.async_wait(asio::socket_base::wait_read,
                     [self = shared_from_this()](beast::error_code ec) {
                       if (ec) {
                         self->on_read_error(ec);
                         return;
                       }
                       self->parse_header();
                     });
}

void connection::parse_header() {
  http::async_read_header(
      socket_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
}

void connection::on_header(beast::error_code ec) {
  if (ec) {
    on_read_error(ec);
    return;
  }
  const auto& msg = parser_->get();
  if (parser_->is_done()) {
    answer();
    return;
  }
  if (msg.version() == 11 && internal::iequals(to_std(msg[http::field::expect]), "100-continue")) {
    set_deadline(limits_.read_timeout);
    asio::async_write(socket_, asio::buffer(continue_reply, sizeof continue_reply - 1),
                      [self = shared_from_this()](beast::error_code write_ec, std::size_t) {
                        if (!write_ec) {
                          self->read_body();
                        }
                      });
    return;
  }
  read_body();
}

void connection::read_body() {
  set_deadline(limits_.read_timeout);
  http::async_read(
      socket_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
}

void connection::on_body(beast::error_code ec) {
  if (ec) {
    on_read_error(ec);
    return;
  }
  answer();
}

void connection::on_read_error(beast::error_code ec) {
  if (ec == http::error::end_of_stream) {
    close();
    return;
  }
  if (ec == http::error::body_limit) {
    reject(status_4XX::PAYLOAD_TOO_LARGE);
    return;
  }
  if (ec == http::error::header_limit) {
    reject(status_4XX::REQUEST_HEADER_FIELDS_TOO_LARGE);
    return;
  }
  // A client that went away mid-request, a timeout or the server stopping: nobody to answer.
  if (ec == http::error::partial_message ||
      ec.category() != http::make_error_code(http::error::end_of_stream).category()) {
    close();
    return;
  }
  reject(status_4XX::BAD_REQUEST);
}

void connection::answer() {
  auto& msg = parser_->get();
  const bool keep_alive = msg.keep_alive();

  served::method m = served::method::GET;
  if (!to_method(msg, m)) {
    response res;
    response::stock_reply(status_5XX::NOT_IMPLEMENTED, res);
    build_reply(res, false, keep_alive);
    write_reply();
    return;
  }

  request req;
  req.method_ = m;
  req.url_ = uri(std::string(msg.target()));
  internal::parse_query(req.url_.query(), req.query);
  req.version_ = msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  req.headers_.reserve(std::distance(msg.begin(), msg.end()));
  for (const auto& field : msg) {
    req.headers_.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  req.body_ = std::move(msg.body());
  req.source_ = peer_;

  response res;
  try {
    mux_.forward_to_handler(res, req);
  } catch (...) {
    res = response();
    response::stock_reply(status_5XX::INTERNAL_SERVER_ERROR, res);
  }

  build_reply(res, m == served::method::HEAD, keep_alive);
  write_reply();
}

void connection::build_reply(response& res, bool head, bool keep_alive) {
  reply_ = beast_response();
  reply_.version(parser_ && parser_->get().version() == 10 ? 10 : 11);
  reply_.result(static_cast<unsigned>(res.status_));
  bool typed = false;
  for (auto& [name, value] : res.headers_) {
    if (internal::iequals(name, "Content-Length")) {
      continue;
    }
    typed = typed || internal::iequals(name, "Content-Type");
    reply_.insert(name, value);
  }
  if (!typed) {
    reply_.set(http::field::content_type, "text/plain");
  }
  reply_.set(http::field::date, http_date());
  if (has_no_body(res.status_)) {
    reply_.content_length(boost::none);
  } else {
    reply_.content_length(res.body_.size());
    if (!head) {
      reply_.body() = std::move(res.body_);
    }
  }
  reply_.keep_alive(keep_alive);
  close_after_write_ = !keep_alive;
}

void connection::write_reply() {
  set_deadline(limits_.read_timeout);
  http::async_write(
      socket_, reply_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
}

void connection::on_write(beast::error_code ec) {
  if (ec) {
    close();
    return;
  }
  if (close_after_write_) {
    close_gracefully();
    return;
  }
  read_header();
}

void connection::reject(int status) {
  response res;
  response::stock_reply(status, res);
  build_reply(res, false, false);
  write_reply();
}

void connection::close_gracefully() {
  beast::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  set_deadline(std::min(limits_.read_timeout, drain_time));
  watch();
  drain();
}

void connection::drain() {
  socket_.async_read_some(buffer_.prepare(4096),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) {
                              self->close();
                              return;
                            }
                            self->drain();
                          });
}

}  // namespace served::net
