// SPDX-License-Identifier: Apache-2.0
#include "sweep_reply.h"

#include "colour_maps.h"

#include <kd_dm_client/dm_time.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

namespace kd_dm_tool::view {
namespace {

namespace dm = tolmera::kd::dm_client;
using nlohmann::json;

constexpr std::array<dm::Field, 3> kFields = {dm::Field::kV, dm::Field::kDsme, dm::Field::kSnr};
constexpr std::size_t kAlignment = 8;

std::size_t Padded(std::size_t size) {
  return (size + kAlignment - 1) / kAlignment * kAlignment;
}

// The sample that marks the bins without a value: the DM's own where its samples hold one
// (V: 0), else the lowest sample no bin with a value holds; nothing when every bin has one.
// A field whose values take all 65536 samples, with bins lacking values, cannot be sent.
std::optional<std::uint16_t> NoDataSample(const dm::SweepRecord& sweep, dm::Field field) {
  const std::size_t count = sweep.rays() * sweep.bins();
  const std::uint16_t* samples = sweep.samples(field).data();
  std::vector<bool> used(65536, false);
  bool any_missing = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (sweep.HasValue(field, i))
      used[samples[i]] = true;
    else
      any_missing = true;
  }
  if (!any_missing)
    return std::nullopt;
  const auto free = std::find(used.begin(), used.end(), false);
  if (free == used.end())
    throw std::runtime_error("the " + std::string(dm::FieldName(field)) + " samples of volume " +
                             sweep.volume().id + " leave no value to mark bins without one");
  return static_cast<std::uint16_t>(free - used.begin());
}

void Put(json& object, const char* name, const std::optional<double>& value) {
  if (value)
    object[name] = *value;
}

json CalibrationJson(const dm::ChannelCalibration& channel) {
  json calibration = json::object();
  Put(calibration, "radarConstant", channel.radar_constant);
  Put(calibration, "calibrationNoise", channel.calibration_noise);
  Put(calibration, "currentNoise", channel.current_noise);
  Put(calibration, "calibrationBurstPower", channel.calibration_burst_power);
  return calibration;
}

// The sweep's radar parameters, the site information filling their gaps, SI units as in
// radar_parameters.h; what is absent stays absent. The Nyquist velocity, when known, also
// sets the velocity's colour range.
json Parameters(const dm::SweepRecord& sweep, const dm::SiteInformation* information) {
  const dm::RadarParameters p =
      information ? dm::WithSiteInformation(sweep.parameters(), *information) : sweep.parameters();
  json parameters = json::object();
  Put(parameters, "nyquistVelocity", p.nyquist_velocity);
  if (p.nyquist_velocity)
    parameters["nyquistVelocityDerived"] = p.nyquist_velocity_derived;
  Put(parameters, "unambiguousRange", p.unambiguous_range);
  if (p.pulse_count)
    parameters["pulseCount"] = *p.pulse_count;
  if (p.pulse_sequence)
    parameters["pulseSequence"] = dm::PulseSequenceTypeName(*p.pulse_sequence);
  if (!p.prf.empty())
    parameters["prf"] = p.prf;
  if (!p.prt.empty())
    parameters["prt"] = p.prt;
  Put(parameters, "prtRatio", p.prt_ratio);
  Put(parameters, "pulseWidth", p.pulse_width);
  Put(parameters, "frequency", p.frequency);
  Put(parameters, "wavelength", p.wavelength);
  if (p.transmit_polarisation)
    parameters["transmitPolarisation"] = dm::PolarisationName(*p.transmit_polarisation);
  if (p.receive_polarisation)
    parameters["receivePolarisation"] = dm::PolarisationName(*p.receive_polarisation);
  if (json h = CalibrationJson(p.h); !h.empty())
    parameters["h"] = std::move(h);
  if (json v = CalibrationJson(p.v); !v.empty())
    parameters["v"] = std::move(v);
  return parameters;
}

std::optional<double> Nyquist(const json& parameters) {
  const auto found = parameters.find("nyquistVelocity");
  if (found == parameters.end() || !found->is_number())
    return std::nullopt;
  return found->get<double>();
}

template <class T>
void Append(std::string& out, const T* values, std::size_t count) {
  out.append(reinterpret_cast<const char*>(values), count * sizeof(T));
}

void Pad(std::string& out) {
  out.resize(Padded(out.size()), '\0');
}

}  // namespace

double PageMilliseconds(dm::TimePoint time) {
  return std::chrono::duration<double, std::milli>(time.time_since_epoch()).count();
}

EncodedSweep EncodeSweep(const dm::SweepRecord& sweep, const dm::SiteInformation* information) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the reply is little-endian");
  const std::size_t rays = sweep.rays();
  const std::size_t bins = sweep.bins();
  const dm::Site& site = sweep.site();
  const dm::Scan& scan = sweep.scan();
  const dm::Volume& volume = sweep.volume();

  std::vector<double> times(rays);
  std::vector<float> azimuth_start(rays), azimuth_stop(rays), elevation(rays);
  for (std::size_t r = 0; r < rays; ++r) {
    const dm::Ray& ray = sweep.ray_list()[r];
    times[r] = PageMilliseconds(ray.start);
    azimuth_start[r] = static_cast<float>(ray.azimuth.start);
    azimuth_stop[r] = static_cast<float>(ray.azimuth.stop);
    elevation[r] = static_cast<float>(ray.elevation.centre);
  }
  std::string arrays;
  Append(arrays, times.data(), rays);
  for (const auto* angles : {&azimuth_start, &azimuth_stop, &elevation})
    Append(arrays, angles->data(), rays);
  Pad(arrays);

  const json parameters = Parameters(sweep, information);
  json header = {
      {"site",
       {{"id", site.id},
        {"name", site.name},
        {"latitude", site.latitude},
        {"longitude", site.longitude},
        {"altitude", site.altitude}}},
      {"scan",
       {{"id", scan.id},
        {"name", scan.name},
        {"mode", dm::SweepModeName(scan.mode)},
        {"fixedAngle", scan.fixed_angle}}},
      {"volume",
       {{"id", volume.id},
        {"started", dm::FormatTime(volume.started)},
        {"finished", dm::FormatTime(volume.finished)}}},
      {"rays", rays},
      {"bins", bins},
      {"rangeStart", scan.range_start},
      {"rangeStep", scan.range_step},
      {"parameters", parameters},
  };

  EncodedSweep encoded;
  for (const dm::Field field : kFields) {
    const dm::FieldScaling scaling = dm::ScalingOf(field);
    const std::optional<std::uint16_t> nodata = NoDataSample(sweep, field);
    const ColourRange range = RangeOf(field, Nyquist(parameters));
    json field_header = header;
    field_header["field"] = {{"name", dm::FieldName(field)},
                             {"units", scaling.units},
                             {"gain", scaling.gain},
                             {"offset", scaling.offset},
                             {"nodata", nodata ? json(*nodata) : json(nullptr)},
                             {"colourRange", {range.low, range.high}},
                             {"colourRangeFromNyquist", range.from_nyquist}};
    // The offsets depend on the header's length, which depends on the offsets' digits: leave
    // room for them first, then fill them in.
    const auto offsets_for = [&](std::size_t start) {
      return json{{"times", start},
                  {"azimuthStart", start + rays * 8},
                  {"azimuthStop", start + rays * 12},
                  {"elevation", start + rays * 16},
                  {"samples", start + arrays.size()}};
    };
    field_header["arrays"] = offsets_for(std::size_t{1} << 40);
    const std::size_t start = Padded(12 + field_header.dump().size());
    field_header["arrays"] = offsets_for(start);
    std::string text = field_header.dump();
    text.resize(start - 12, ' ');

    std::string& reply = encoded.replies[static_cast<std::size_t>(field)];
    reply.reserve(start + arrays.size() + rays * bins * 2);
    reply.append("KDVS", 4);
    const std::uint32_t prefix[2] = {kSweepFormatVersion, static_cast<std::uint32_t>(text.size())};
    Append(reply, prefix, 2);
    reply += text;
    reply += arrays;
    const std::size_t samples_at = reply.size();
    Append(reply, sweep.samples(field).data(), rays * bins);
    if (nodata) {
      auto* samples = reinterpret_cast<std::uint16_t*>(reply.data() + samples_at);
      for (std::size_t i = 0; i < rays * bins; ++i) {
        if (!sweep.HasValue(field, i))
          samples[i] = *nodata;
      }
    }
  }
  return encoded;
}

}  // namespace kd_dm_tool::view
