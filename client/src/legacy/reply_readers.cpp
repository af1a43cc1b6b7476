// SPDX-License-Identifier: Apache-2.0
#include "legacy/reply_readers.h"

#include "internal/volume_list_reader.h"

#include <kd_dm_client/kd_dm_client.h>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace tolmera::kd::dm_client::internal {
namespace {

using nlohmann::json;

// Reduces an integral double modulo 2^64, as the same integer stored into 64 bits would be.
std::uint64_t WrapIntegralDouble(double integral) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  constexpr double kTwoTo64 = 18446744073709551616.0;
  if (!std::isfinite(integral))
    return 0;
  if (std::fabs(integral) >= kTwoTo64)
    integral = std::fmod(integral, kTwoTo64);
  if (integral < -kTwoTo63)
    integral += kTwoTo64;
  if (integral < kTwoTo63)
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(integral));
  return static_cast<std::uint64_t>(integral);
}

// A JSON number stored into the integer type T: integers wrap modulo 2^bits, a fraction is
// truncated toward zero first. Anything but a number raises the JSON library's type error.
template <class T>
T WrappedInteger(const json& value) {
  switch (value.type()) {
    case json::value_t::number_integer:
      return static_cast<T>(static_cast<std::uint64_t>(value.get<std::int64_t>()));
    case json::value_t::number_float:
      return static_cast<T>(WrapIntegralDouble(std::trunc(value.get<double>())));
    default:
      // Accepts unsigned numbers and raises the type error for every non-number.
      return static_cast<T>(value.get<std::uint64_t>());
  }
}

// True when the object lacks the member or the member is null, {} or []. A value that is
// not an object raises the JSON library's type error.
bool MissingOrEmpty(const json& object, const char* key) {
  if (object.is_object() && !object.contains(key))
    return true;
  return object.at(key).empty();
}

SweepConfigurations ReadSweepConfiguration(const json& object) {
  SweepConfigurations sweep;
  sweep.setSweepType(object.at("type").get<std::string>());
  sweep.setAngle(object.at("angle").get<double>());
  sweep.setStepScaleStart(object.at("stepScaleStart").get<double>());
  sweep.setStepScaleStep(object.at("stepScaleStep").get<double>());
  sweep.setStepScaleCount(WrappedInteger<std::uint64_t>(object.at("stepScaleCount")));
  sweep.setMoments(object.at("moments").get<std::vector<std::string>>());

  const json& range_scale = object.at("rayConfigurations").at(0);
  RayConfigurations rays;
  // The DM's bin count passes through 16 signed bits: 40000 arrives as 2^64 - 25536.
  rays.setStepScaleCount(
      static_cast<std::uint64_t>(WrappedInteger<std::int16_t>(range_scale.at("stepScaleCount"))));
  rays.setStepScaleStart(range_scale.at("stepScaleStart").get<double>());
  rays.setStepScaleStep(range_scale.at("stepScaleStep").get<double>());
  sweep.setRayConfigurations(rays);
  return sweep;
}

void ReadVolumeConfigObject(const json& object, VolumeConfig& config) {
  config.setName(object.at("name").get<std::string>());
  config.setSourceId(object.at("sourceId").get<std::string>());
  config.setUuid(object.at("uuid").get<std::string>());
  config.setSweepConfigurations(
      ReadSweepConfiguration(object.at("sweepConfigurations").at("0").at("0")));
  spdlog::debug("Volume Config name: {}", config.getName());
  spdlog::debug("Volume Config Uuid: {}", config.getUuid());
  spdlog::debug("Volume Config SourceID: {}", config.getSourceId());
}

}  // namespace

void ReadSources(const std::string& body, std::vector<Source>& sources) {
  json document = json::parse(body);
  // Inserting access: a null root or a root without the member yields null, read as no
  // sources; a root that is not an object or null raises the type error.
  const json& entries = document["sources"];
  for (const json& entry : entries) {
    Source source;
    source.setSourceID(entry.at("id").get<std::string>());
    source.setSourceName(entry.at("name").get<std::string>());
    source.setSourceModel(entry.at("model").get<std::string>());
    source.setSourceType(entry.at("type").get<std::string>());
    const json& location = entry.at("location");
    const json& coordinates = location.at("coordinates");
    const auto altitude = coordinates.at(2).get<double>();
    const auto latitude = coordinates.at(1).get<double>();
    const auto longitude = coordinates.at(0).get<double>();
    source.setSourceLocation(
        Location(location.at("type").get<std::string>(), longitude, latitude, altitude));
    sources.push_back(std::move(source));
  }
}

void ReadVolumeConfig(const std::string& body, VolumeConfig& config) {
  if (body.empty())
    throw std::logic_error("DM_EMPTY_VOL_CONF");
  const json document = json::parse(body);
  if (document.empty())
    throw std::logic_error("DM_VOLUME_CONFIG_ID_NOT_FOUND");
  if (MissingOrEmpty(document, "sweepConfigurations")) {
    throw std::logic_error("DM_SWEEP_CONF_NOT_FOUND");
  }
  ReadVolumeConfigObject(document, config);
}

void ReadVolumeConfigs(const std::string& body, std::vector<VolumeConfig>& configs) {
  json document = json::parse(body);
  // Inserting access: null and [] gain a null first element; an object, string, number or
  // boolean raises the type error.
  if (document[0].empty())
    throw std::logic_error("DM_NO_VOLUME_CONFIG");
  for (const json& element : document) {
    if (MissingOrEmpty(element, "sweepConfigurations")) {
      throw std::logic_error("DM_SWEEP_CONF_NOT_FOUND");
    }
    VolumeConfig config;
    ReadVolumeConfigObject(element, config);
    configs.push_back(std::move(config));
  }
}

void ReadVolumeTimes(const std::string& body, std::set<std::string>& volume_ids) {
  const json document = json::parse(body);
  for (const json& element : document) {
    volume_ids.insert(element.at("uuid").get<std::string>());
  }
}

void ReadVolumeList(const std::string& body, const std::set<std::string>& volume_ids,
                    const VolumeConfig& config, const MomentFetcher& fetch_moments,
                    std::vector<VolumeData>& volumes) {
  const auto selected = [&](const std::string& uuid) { return volume_ids.count(uuid) > 0; };
  for (const ListedVolume& listed : ReadListedVolumes(body, selected)) {
    if (!listed.readable) {
      throw std::runtime_error(
          "a volume list element is not an object, or lacks a member the query reads, or "
          "holds one with another JSON type");
    }
    VolumeData volume;
    volume.setVolumeUuid(listed.uuid);
    volume.setAcquisitionStarted(zulu2epoch(listed.started));
    volume.setAcquisitionFinished(zulu2epoch(listed.finished));
    volume.setVolumeConfigurationId(listed.configuration_id);
    volume.setSweepId(listed.sweep_id);
    volume.setVolumeConfig(config);
    fetch_moments(volume);
    volumes.push_back(std::move(volume));
  }
}

}  // namespace tolmera::kd::dm_client::internal
