// SPDX-License-Identifier: Apache-2.0
#include "served/multiplexer.hpp"

#include <optional>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "served/status.hpp"

namespace served {

namespace {

// One segment of a compiled route pattern.
struct segment {
  enum class kind { literal, any, constrained };
  kind type = kind::literal;
  std::string text;  // the literal text, or the parameter's name
  std::optional<std::regex> constraint;
};

std::vector<segment> compile(const std::string& pattern) {
  if (pattern.empty() || pattern.front() != '/') {
    throw std::invalid_argument("served: route pattern must start with '/': " + pattern);
  }
  std::vector<segment> segments;
  std::string_view rest(pattern);
  rest.remove_prefix(1);
  for (;;) {
    const auto slash = rest.find('/');
    const auto piece = rest.substr(0, slash);
    segment seg;
    if (piece.size() >= 2 && piece.front() == '{' && piece.back() == '}') {
      const auto inner = piece.substr(1, piece.size() - 2);
      const auto colon = inner.find(':');
      seg.text.assign(inner.substr(0, colon));
      if (colon == std::string_view::npos) {
        seg.type = segment::kind::any;
      } else {
        seg.type = segment::kind::constrained;
        seg.constraint.emplace(std::string(inner.substr(colon + 1)),
                               std::regex::ECMAScript | std::regex::optimize);
      }
    } else {
      seg.text.assign(piece);
    }
    segments.push_back(std::move(seg));
    if (slash == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  return segments;
}

using captures = std::vector<std::pair<const std::string*, std::string_view>>;

// Matches the path segment by segment; no allocation unless a parameter is captured.
bool matches(const std::vector<segment>& segments, std::string_view path, captures& found) {
  if (path.empty() || path.front() != '/') {
    return false;
  }
  std::size_t pos = 1;
  for (const auto& seg : segments) {
    if (pos > path.size()) {
      return false;
    }
    auto end = path.find('/', pos);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    const auto piece = path.substr(pos, end - pos);
    switch (seg.type) {
      case segment::kind::literal:
        if (piece != seg.text) {
          return false;
        }
        break;
      case segment::kind::any:
        if (piece.empty()) {
          return false;
        }
        found.emplace_back(&seg.text, piece);
        break;
      case segment::kind::constrained:
        if (!std::regex_match(piece.begin(), piece.end(), *seg.constraint)) {
          return false;
        }
        found.emplace_back(&seg.text, piece);
        break;
    }
    pos = end + 1;
  }
  return pos == path.size() + 1;
}

void run_handler(const request_handler& handler, response& res, const request& req) {
  try {
    handler(res, req);
  } catch (...) {
    res = response();
    response::stock_reply(status_5XX::INTERNAL_SERVER_ERROR, res);
  }
}

}  // namespace

struct multiplexer::route {
  route(const std::string& pattern, const std::string& description)
      : segments(compile(pattern)), handlers(pattern, description) {}

  std::vector<segment> segments;
  methods_handler handlers;
};

multiplexer::multiplexer() = default;
multiplexer::~multiplexer() = default;

methods_handler& multiplexer::handle(const std::string& pattern, const std::string& description) {
  for (const auto& r : routes_) {
    if (r->handlers.pattern() == pattern) {
      return r->handlers;
    }
  }
  routes_.push_back(std::make_unique<route>(pattern, description));
  return routes_.back()->handlers;
}

void multiplexer::use_before(plugin_handler plugin) {
  before_.push_back(std::move(plugin));
}

void multiplexer::use_after(plugin_handler plugin) {
  after_.push_back(std::move(plugin));
}

void multiplexer::handle_unmatched(request_handler handler) {
  unmatched_ = std::move(handler);
}

multiplexer::endpoint_list multiplexer::get_endpoint_list() const {
  endpoint_list list;
  for (const auto& r : routes_) {
    list.emplace(r->handlers.pattern(),
                 std::make_pair(r->handlers.description(), r->handlers.method_names()));
  }
  return list;
}

void multiplexer::forward_to_handler(response& res, request& req) const {
  for (const auto& plugin : before_) {
    plugin(res, req);
  }

  const route* taken = nullptr;
  captures found;
  for (const auto& r : routes_) {
    found.clear();
    if (matches(r->segments, req.url().path(), found)) {
      taken = r.get();
      break;
    }
  }

  if (taken != nullptr) {
    for (const auto& [name, value] : found) {
      req.params.set(*name, std::string(value));
    }
    if (const auto* handler = taken->handlers.find(req.method())) {
      run_handler(*handler, res, req);
    } else {
      response::stock_reply(status_4XX::METHOD_NOT_ALLOWED, res);
      res.set_header("Allow", taken->handlers.allow_header());
    }
  } else if (unmatched_) {
    run_handler(unmatched_, res, req);
  } else {
    response::stock_reply(status_4XX::NOT_FOUND, res);
  }

  for (const auto& plugin : after_) {
    plugin(res, req);
  }
}

}  // namespace served
