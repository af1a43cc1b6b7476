// SPDX-License-Identifier: Apache-2.0
#include "view_routes.h"

#include "assets.h"
#include "colour_maps.h"
#include "sweep_reply.h"

#include <kd_dm_client/dm_time.h>
#include <served/status.hpp>
#include <served/uri.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iomanip>
#include <sstream>
#include <string_view>

namespace kd_dm_tool::view {
namespace {

using nlohmann::json;

// Scripts, styles and data only from the server itself; no inline script, no frames, no
// forms, no plug-ins. Saved pictures are blob: URLs.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> segments;
  std::size_t from = 1;
  while (from <= path.size()) {
    const std::size_t slash = std::min(path.find('/', from), path.size());
    segments.push_back(served::percent_decode(std::string_view(path).substr(from, slash - from)));
    from = slash + 1;
  }
  return segments;
}

void Send(served::response& res, int status, const std::string& content_type, std::string body) {
  res.set_status(status);
  res.set_header("Content-Type", content_type);
  res.set_body(std::move(body));
}

void SendJson(served::response& res, int status, const json& document) {
  res.set_header("Cache-Control", "no-store");
  Send(res, status, "application/json", document.dump());
}

void SendError(served::response& res, int status, const std::string& message) {
  SendJson(res, status, {{"error", message}});
}

int StatusOf(const dm::DmError& error) {
  switch (error.kind()) {
    case dm::DmError::Kind::kNotFound:
      return served::status_4XX::NOT_FOUND;
    case dm::DmError::Kind::kInvalidArgument:
      return served::status_4XX::BAD_REQUEST;
    default:
      return served::status_5XX::BAD_GATEWAY;
  }
}

std::optional<dm::Field> FieldNamed(std::string_view name) {
  for (const dm::Field field : {dm::Field::kV, dm::Field::kDsme, dm::Field::kSnr}) {
    if (name == dm::FieldName(field))
      return field;
  }
  return std::nullopt;
}

std::string HexColour(const Rgb8& colour) {
  std::ostringstream text;
  text << '#' << std::hex << std::setfill('0') << std::setw(2) << int{colour.r} << std::setw(2)
       << int{colour.g} << std::setw(2) << int{colour.b};
  return text.str();
}

json ColourMaps() {
  json maps = json::object();
  for (const dm::Field field : {dm::Field::kV, dm::Field::kDsme, dm::Field::kSnr}) {
    json colours = json::array();
    for (const Rgb8& colour : ColourTable(field))
      colours.push_back(HexColour(colour));
    const ColourRange range = RangeOf(field, std::nullopt);
    maps[dm::FieldName(field)] = {{"units", dm::ScalingOf(field).units},
                                  {"cyclic", IsCyclic(field)},
                                  {"range", {range.low, range.high}},
                                  {"colours", std::move(colours)}};
  }
  return maps;
}

}  // namespace

ViewRoutes::ViewRoutes(DmAccess& access, std::vector<std::string> hosts)
    : access_(access), hosts_(std::move(hosts)) {}

void ViewRoutes::Answer(served::response& res, const served::request& req) const {
  res.set_header("Content-Security-Policy", kContentSecurityPolicy);
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cross-Origin-Resource-Policy", "same-origin");

  const std::string& host = req.header("Host");
  if (std::none_of(hosts_.begin(), hosts_.end(),
                   [&](const std::string& own) { return SameText(host, own); })) {
    Send(res, served::status_4XX::FORBIDDEN, "text/plain; charset=utf-8",
         "kd-dm view answers only requests addressed to its own names\n");
    return;
  }
  if (req.method() != served::method::GET && req.method() != served::method::HEAD) {
    res.set_header("Allow", "GET, HEAD");
    Send(res, served::status_4XX::METHOD_NOT_ALLOWED, "text/plain; charset=utf-8",
         "kd-dm view is read-only\n");
    return;
  }
  const std::string& path = req.url().path();
  for (const Asset& asset : PageAssets()) {
    if (path == asset.path) {
      res.set_header("Cache-Control", "no-cache");
      Send(res, served::status_2XX::OK, std::string(asset.content_type), std::string(asset.body));
      return;
    }
  }
  const std::vector<std::string> segments = Segments(path);
  if (segments.empty() || segments[0] != "api") {
    Send(res, served::status_4XX::NOT_FOUND, "text/plain; charset=utf-8", "not found\n");
    return;
  }
  try {
    AnswerApi(res, req, segments);
  } catch (const dm::DmError& error) {
    SendError(res, StatusOf(error), error.what());
  } catch (const std::exception& error) {
    SendError(res, served::status_5XX::INTERNAL_SERVER_ERROR, error.what());
  }
}

void ViewRoutes::AnswerApi(served::response& res, const served::request& req,
                           const std::vector<std::string>& segments) const {
  const auto is = [&](std::initializer_list<const char*> pattern) {
    if (segments.size() != pattern.size())
      return false;
    std::size_t i = 0;
    for (const char* part : pattern) {
      if (part != nullptr && segments[i] != part)
        return false;
      if (part == nullptr && segments[i].empty())
        return false;
      ++i;
    }
    return true;
  };
  if (is({"api", "sites"})) {
    json list = json::array();
    for (const dm::Site& site : access_.Sites()) {
      list.push_back({{"id", site.id},
                      {"name", site.name},
                      {"model", site.model},
                      {"type", site.type},
                      {"latitude", site.latitude},
                      {"longitude", site.longitude},
                      {"altitude", site.altitude}});
    }
    SendJson(res, served::status_2XX::OK, list);
  } else if (is({"api", "sites", nullptr, "scans"})) {
    json list = json::array();
    for (const dm::Scan& scan : access_.Scans(segments[2])) {
      list.push_back({{"id", scan.id},
                      {"name", scan.name},
                      {"mode", dm::SweepModeName(scan.mode)},
                      {"fixedAngle", scan.fixed_angle},
                      {"rays", scan.rays},
                      {"bins", scan.bins},
                      {"rangeStart", scan.range_start},
                      {"rangeStep", scan.range_step},
                      {"moments", scan.moments}});
    }
    SendJson(res, served::status_2XX::OK, list);
  } else if (is({"api", "scans", nullptr, "volumes"})) {
    const std::optional<dm::TimePoint> start = dm::ParseTime(req.query["start"]);
    const std::optional<dm::TimePoint> end = dm::ParseTime(req.query["end"]);
    if (!start || !end) {
      SendError(res, served::status_4XX::BAD_REQUEST,
                std::string("start and end must be times: ") + dm::kTimeForms);
      return;
    }
    json list = json::array();
    for (const dm::Volume& volume : access_.Volumes(segments[2], *start, *end)) {
      list.push_back({{"id", volume.id},
                      {"started", dm::FormatTime(volume.started)},
                      {"finished", dm::FormatTime(volume.finished)},
                      {"startedMs", PageMilliseconds(volume.started)}});
    }
    SendJson(res, served::status_2XX::OK, list);
  } else if (is({"api", "sweeps", nullptr, nullptr}) && FieldNamed(segments[3])) {
    const dm::Field field = *FieldNamed(segments[3]);
    // A volume's sweep never changes; what the reply is made of changes only with the
    // program and the site information.
    const std::string tag = access_.SweepTag(segments[2], dm::FieldName(field));
    if (req.header("If-None-Match") == tag) {
      res.set_header("ETag", tag);
      res.set_status(served::status_3XX::NOT_MODIFIED);
      return;
    }
    const auto sweep = access_.Sweep(segments[2]);
    res.set_header("ETag", tag);
    res.set_header("Cache-Control", "public, max-age=31536000, immutable");
    Send(res, served::status_2XX::OK, "application/octet-stream",
         sweep->replies[static_cast<std::size_t>(field)]);
  } else if (is({"api", "colour-maps"})) {
    SendJson(res, served::status_2XX::OK, ColourMaps());
  } else {
    SendError(res, served::status_4XX::NOT_FOUND, "no such route");
  }
}

}  // namespace kd_dm_tool::view
