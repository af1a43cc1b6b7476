// SPDX-License-Identifier: Apache-2.0
#include "internal/catalogue_readers.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <utility>

namespace tolmera::kd::dm_client::internal {
namespace {

using nlohmann::json;

json Parse(std::string_view body) {
  try {
    return json::parse(body);
  } catch (const json::exception& e) {
    throw UnreadableReply(std::string("it is not JSON: ") + e.what());
  }
}

// A JSON value found in a reply, with the words that say where it is ("site 2", "its
// \"location\""), for the failures of reading it.
class Place {
 public:
  Place(const json& value, std::string where) : value_(value), where_(std::move(where)) {}

  const json& value() const { return value_; }

  [[noreturn]] void Fail(const std::string& what) const {
    throw UnreadableReply(where_ + " " + what);
  }

  Place Member(const char* key) const {
    if (!value_.is_object())
      Fail("is not a JSON object");
    const auto found = value_.find(key);
    if (found == value_.end())
      Fail(std::string("has no \"") + key + "\" member");
    return Place(*found, where_ + "'s \"" + key + "\"");
  }

  Place Element(std::size_t index) const {
    if (!value_.is_array() || index >= value_.size())
      Fail("is not an array of at least " + std::to_string(index + 1) + " elements");
    return Place(value_[index], where_ + "[" + std::to_string(index) + "]");
  }

  const json& Array() const {
    if (!value_.is_array())
      Fail("is not a JSON array");
    return value_;
  }

  std::string Text() const {
    if (!value_.is_string())
      Fail("is not a text");
    return value_.get<std::string>();
  }

  double Number() const {
    if (!value_.is_number())
      Fail("is not a number");
    return value_.get<double>();
  }

  // A count: a whole number from 0 up, written with or without a fraction of zero.
  std::uint64_t Count() const {
    if (value_.is_number_unsigned())
      return value_.get<std::uint64_t>();
    if (value_.is_number_float()) {
      const double number = value_.get<double>();
      if (number >= 0 && number < 18446744073709551616.0 && std::trunc(number) == number)
        return static_cast<std::uint64_t>(number);
    }
    Fail("is not a whole number from 0 up");
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    std::size_t index = 0;
    for (const json& element : Array())
      texts.push_back(Place(element, where_ + "[" + std::to_string(index++) + "]").Text());
    return texts;
  }

 private:
  const json& value_;
  std::string where_;
};

SweepMode ModeNamed(const Place& type) {
  const std::string name = type.Text();
  for (const SweepMode mode : {SweepMode::kPpi, SweepMode::kRhi, SweepMode::kManual,
                               SweepMode::kPointing, SweepMode::kCoplane}) {
    if (name == SweepModeName(mode))
      return mode;
  }
  type.Fail("names no sweep mode this library knows: '" + name + "'");
}

Site ReadSite(const Place& entry) {
  const Place coordinates = entry.Member("location").Member("coordinates");
  Site site;
  site.id = entry.Member("id").Text();
  site.name = entry.Member("name").Text();
  site.model = entry.Member("model").Text();
  site.type = entry.Member("type").Text();
  site.longitude = coordinates.Element(0).Number();
  site.latitude = coordinates.Element(1).Number();
  site.altitude = coordinates.Element(2).Number();
  return site;
}

Scan ReadScan(const Place& entry) {
  const Place sweep = entry.Member("sweepConfigurations").Member("0").Member("0");
  const Place range_scale = sweep.Member("rayConfigurations").Element(0);
  Scan scan;
  scan.id = entry.Member("uuid").Text();
  scan.name = entry.Member("name").Text();
  scan.site_id = entry.Member("sourceId").Text();
  scan.mode = ModeNamed(sweep.Member("type"));
  scan.fixed_angle = sweep.Member("angle").Number();
  scan.rays = sweep.Member("stepScaleCount").Count();
  scan.bins = range_scale.Member("stepScaleCount").Count();
  scan.range_start = range_scale.Member("stepScaleStart").Number();
  scan.range_step = range_scale.Member("stepScaleStep").Number();
  scan.moments = sweep.Member("moments").Texts();
  return scan;
}

}  // namespace

std::vector<Site> ReadSites(std::string_view body) {
  const json document = Parse(body);
  const json& entries = Place(document, "the document").Member("sources").Array();
  std::vector<Site> sites;
  sites.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    sites.push_back(ReadSite(Place(entries[i], "source " + std::to_string(i + 1))));
  return sites;
}

std::vector<Scan> ReadScans(std::string_view body) {
  const json document = Parse(body);
  const json& entries = Place(document, "the document").Array();
  std::vector<Scan> scans;
  scans.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    scans.push_back(ReadScan(Place(entries[i], "configuration " + std::to_string(i + 1))));
  return scans;
}

std::vector<std::string> ReadVolumeTimes(std::string_view body) {
  const json document = Parse(body);
  const json& entries = Place(document, "the document").Array();
  std::vector<std::string> ids;
  ids.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    ids.push_back(Place(entries[i], "element " + std::to_string(i + 1)).Member("uuid").Text());
  return ids;
}

}  // namespace tolmera::kd::dm_client::internal
