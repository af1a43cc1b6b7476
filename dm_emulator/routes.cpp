#include "routes.h"

#include "time_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>

namespace tolmera::kd::dm_emulator {
namespace {

constexpr const char* kJson = "application/json";

void Reply(served::response& res, int status, const std::string& content_type, std::string body) {
  res.set_status(status);
  res.set_header("Content-Type", content_type);
  res.set_body(std::move(body));
}

void Error(served::response& res, int status, const std::string& message) {
  const nlohmann::json body = {
      {"status", status}, {"error", served::status_reason(status)}, {"message", message}};
  Reply(res, status, kJson, body.dump());
}

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Path segments arrive as sent; clients percent-encode ids that hold reserved characters.
std::string PercentDecode(const std::string& segment) {
  std::string decoded;
  decoded.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size() && HexValue(segment[i + 1]) >= 0 &&
        HexValue(segment[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(segment[i + 1]) * 16 + HexValue(segment[i + 2]));
      i += 2;
    } else {
      decoded += segment[i];
    }
  }
  return decoded;
}

std::optional<std::string> Filter(const served::request& req, const char* name) {
  if (!req.query.contains(name))
    return std::nullopt;
  return req.query[name];
}

// Also answers the pattern without its final "/": clients differ in which they send.
void Get(served::multiplexer& mux, const std::string& pattern, served::request_handler handler) {
  if (pattern.back() == '/')
    mux.handle(pattern.substr(0, pattern.size() - 1)).get(handler);
  mux.handle(pattern).get(std::move(handler));
}

}  // namespace

void AddRoutes(served::multiplexer& mux, const Catalogue& catalogue, MomentStore& moments) {
  Get(mux, "/lpn/api/v1/sources", [&catalogue](served::response& res, const served::request&) {
    Reply(res, 200, kJson, catalogue.SourcesBody());
  });

  Get(mux, "/zenda-dm/api/v2/volume-configurations/",
      [&catalogue](served::response& res, const served::request& req) {
        Reply(res, 200, kJson,
              catalogue.ConfigurationsBody(Filter(req, "sourceId"), Filter(req, "name")));
      });

  Get(mux, "/zenda-dm/api/v2/volume-configurations/{uuid}",
      [&catalogue](served::response& res, const served::request& req) {
        const std::string uuid = PercentDecode(req.params["uuid"]);
        if (auto body = catalogue.ConfigurationBody(uuid)) {
          Reply(res, 200, kJson, std::move(*body));
        } else {
          Error(res, 404, "no volume configuration '" + uuid + "'");
        }
      });

  Get(mux, "/zenda-dm/api/v2/volume-configurations/{uuid}/times/",
      [&catalogue](served::response& res, const served::request& req) {
        const std::string uuid = PercentDecode(req.params["uuid"]);
        if (!catalogue.HasConfiguration(uuid)) {
          Error(res, 404, "no volume configuration '" + uuid + "'");
          return;
        }
        std::optional<std::int64_t> bounds[2];
        const char* names[2] = {"start", "end"};
        for (int i = 0; i < 2; ++i) {
          if (!req.query.contains(names[i])) {
            Error(res, 400, std::string("missing query parameter '") + names[i] + "'");
            return;
          }
          bounds[i] = ParseZulu(req.query[names[i]]);
          if (!bounds[i]) {
            Error(res, 400,
                  std::string(names[i]) + " '" + req.query[names[i]] +
                      "' is not a UTC time such as 2024-06-01T10:00:00Z");
            return;
          }
        }
        if (*bounds[1] < *bounds[0]) {
          Error(res, 400,
                "end '" + req.query["end"] + "' is before start '" + req.query["start"] + "'");
          return;
        }
        Reply(res, 200, kJson,
              catalogue.TimesBody(uuid, Filter(req, "sourceId"), *bounds[0], *bounds[1]));
      });

  Get(mux, "/zenda-dm/api/v2/volumes/",
      [&catalogue](served::response& res, const served::request&) {
        Reply(res, 200, kJson, catalogue.VolumesBody());
      });

  Get(mux, "/zenda-dm/api/v2/volumes/{volume}/sweeps/{sweep}/moments/{moment}",
      [&catalogue, &moments](served::response& res, const served::request& req) {
        const std::string uuid = PercentDecode(req.params["volume"]);
        const std::string sweep = PercentDecode(req.params["sweep"]);
        const Catalogue::Volume* volume = catalogue.FindVolume(uuid);
        if (volume == nullptr) {
          Error(res, 404, "no volume '" + uuid + "'");
          return;
        }
        if (std::find(volume->sweeps.begin(), volume->sweeps.end(), sweep) ==
            volume->sweeps.end()) {
          Error(res, 404, "volume '" + uuid + "' has no sweep '" + sweep + "'");
          return;
        }
        const auto moment = MomentFromName(req.params["moment"]);
        if (!moment) {
          Error(res, 404, "no moment '" + req.params["moment"] + "'; there are V, DSME and SNR");
          return;
        }
        const auto body = moments.Find(*volume, sweep, *moment);
        if (!body) {
          Error(res, 404,
                "no " + req.params["moment"] + " data for sweep '" + sweep + "' of volume '" +
                    uuid + "'");
          return;
        }
        Reply(res, 200, "application/octet-stream", *body);
      });

  mux.handle_unmatched([](served::response& res, const served::request& req) {
    Error(res, 404, "no such resource: " + req.url().path());
  });
  // The layer's own replies (405, 500) are plain text; every error this DM gives is JSON.
  mux.use_after([](served::response& res, served::request& req) {
    if (res.status() >= 400 && res.header("Content-Type") != kJson) {
      const std::string allow = res.header("Allow");
      Error(res, res.status(),
            std::string(served::status_reason(res.status())) + ": " + req.url().path());
      if (!allow.empty())
        res.set_header("Allow", allow);
    }
  });
}

}  // namespace tolmera::kd::dm_emulator
