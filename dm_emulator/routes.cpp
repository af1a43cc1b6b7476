// SPDX-License-Identifier: Apache-2.0
#include "routes.h"

#include "time_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>

namespace tolmera::kd::dm_emulator {
namespace {

constexpr const char* kJson = "application/json";

// What the endpoints answer from; both outlive the multiplexer's use.
struct Dm {
  const Catalogue& catalogue;
  MomentStore& moments;
};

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

std::optional<std::string> Filter(const served::request& req, const char* name) {
  if (!req.query.contains(name))
    return std::nullopt;
  return req.query[name];
}

void AnswerSources(const Dm& dm, served::response& res, const served::request&) {
  Reply(res, 200, kJson, dm.catalogue.SourcesBody());
}

void AnswerConfigurations(const Dm& dm, served::response& res, const served::request& req) {
  Reply(res, 200, kJson,
        dm.catalogue.ConfigurationsBody(Filter(req, "sourceId"), Filter(req, "name")));
}

void AnswerConfiguration(const Dm& dm, served::response& res, const served::request& req) {
  const std::string uuid = served::percent_decode(req.params["uuid"]);
  if (auto body = dm.catalogue.ConfigurationBody(uuid)) {
    Reply(res, 200, kJson, std::move(*body));
  } else {
    Error(res, 404, "no volume configuration '" + uuid + "'");
  }
}

void AnswerTimes(const Dm& dm, served::response& res, const served::request& req) {
  const std::string uuid = served::percent_decode(req.params["uuid"]);
  if (!dm.catalogue.HasConfiguration(uuid)) {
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
    Error(res, 400, "end '" + req.query["end"] + "' is before start '" + req.query["start"] + "'");
    return;
  }
  Reply(res, 200, kJson,
        dm.catalogue.TimesBody(uuid, Filter(req, "sourceId"), *bounds[0], *bounds[1]));
}

void AnswerVolumes(const Dm& dm, served::response& res, const served::request&) {
  Reply(res, 200, kJson, dm.catalogue.VolumesBody());
}

void AnswerMoment(const Dm& dm, served::response& res, const served::request& req) {
  const std::string uuid = served::percent_decode(req.params["volume"]);
  const std::string sweep = served::percent_decode(req.params["sweep"]);
  const Catalogue::Volume* volume = dm.catalogue.FindVolume(uuid);
  if (volume == nullptr) {
    Error(res, 404, "no volume '" + uuid + "'");
    return;
  }
  if (std::find(volume->sweeps.begin(), volume->sweeps.end(), sweep) == volume->sweeps.end()) {
    Error(res, 404, "volume '" + uuid + "' has no sweep '" + sweep + "'");
    return;
  }
  const auto moment = MomentFromName(req.params["moment"]);
  if (!moment) {
    Error(res, 404, "no moment '" + req.params["moment"] + "'; there are V, DSME and SNR");
    return;
  }
  const auto body = dm.moments.Find(*volume, sweep, *moment);
  if (!body) {
    Error(
        res, 404,
        "no " + req.params["moment"] + " data for sweep '" + sweep + "' of volume '" + uuid + "'");
    return;
  }
  Reply(res, 200, "application/octet-stream", *body);
}

void AnswerUnknownPath(served::response& res, const served::request& req) {
  Error(res, 404, "no such resource: " + req.url().path());
}

// The layer's own replies (405, 500) are plain text; every error this DM gives is JSON.
void RewriteErrorAsJson(served::response& res, served::request& req) {
  if (res.status() >= 400 && res.header("Content-Type") != kJson) {
    const std::string allow = res.header("Allow");
    Error(res, res.status(),
          std::string(served::status_reason(res.status())) + ": " + req.url().path());
    if (!allow.empty())
      res.set_header("Allow", allow);
  }
}

// The GET endpoints, in the order the multiplexer tries them. A pattern with a final "/" is
// also answered without it: clients differ in which they send.
struct Endpoint {
  const char* pattern;
  void (*answer)(const Dm& dm, served::response& res, const served::request& req);
};
constexpr Endpoint kEndpoints[] = {
    {"/lpn/api/v1/sources", AnswerSources},
    {"/zenda-dm/api/v2/volume-configurations/", AnswerConfigurations},
    {"/zenda-dm/api/v2/volume-configurations/{uuid}", AnswerConfiguration},
    {"/zenda-dm/api/v2/volume-configurations/{uuid}/times/", AnswerTimes},
    {"/zenda-dm/api/v2/volumes/", AnswerVolumes},
    {"/zenda-dm/api/v2/volumes/{volume}/sweeps/{sweep}/moments/{moment}", AnswerMoment},
};

}  // namespace

void AddRoutes(served::multiplexer& mux, const Catalogue& catalogue, MomentStore& moments) {
  const Dm dm{catalogue, moments};
  for (const Endpoint& endpoint : kEndpoints) {
    const std::string pattern = endpoint.pattern;
    const auto handler = [dm, answer = endpoint.answer](served::response& res,
                                                        const served::request& req) {
      answer(dm, res, req);
    };
    if (pattern.back() == '/')
      mux.handle(pattern.substr(0, pattern.size() - 1)).get(handler);
    mux.handle(pattern).get(handler);
  }
  mux.handle_unmatched(AnswerUnknownPath);
  mux.use_after(RewriteErrorAsJson);
}

}  // namespace tolmera::kd::dm_emulator
