// SPDX-License-Identifier: Apache-2.0
#include "radar_values.h"

#include <kd_dm_client/radar_parameters.h>

#include <pybind11/numpy.h>

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

namespace kd_dm_python {
namespace {

// The numeric members, CfRadial's name first. prt is the shortest PRT, as CfRadial keeps it
// beside prt_ratio.
constexpr std::size_t kNumbers = 15;
using Numbers = std::array<std::pair<const char*, std::optional<double>>, kNumbers>;

Numbers NumbersOf(const dm::RadarParameters& p) {
  const auto count = p.pulse_count ? std::optional<double>(*p.pulse_count) : std::nullopt;
  const auto shortest = p.prt.empty() ? std::nullopt : std::optional<double>(p.prt.front());
  return {{{"nyquist_velocity", p.nyquist_velocity},
           {"unambiguous_range", p.unambiguous_range},
           {"n_samples", count},
           {"prt", shortest},
           {"prt_ratio", p.prt_ratio},
           {"pulse_width", p.pulse_width},
           {"frequency", p.frequency},
           {"radar_constant_h", p.h.radar_constant},
           {"radar_constant_v", p.v.radar_constant},
           {"noise_hc", p.h.calibration_noise},
           {"noise_vc", p.v.calibration_noise},
           {"current_noise_h", p.h.current_noise},
           {"current_noise_v", p.v.current_noise},
           {"xmit_power_h", p.h.calibration_burst_power},
           {"xmit_power_v", p.v.calibration_burst_power}}};
}

// CfRadial's prt_mode: a staggered sequence, two or more rates in turn (dual), or one.
std::optional<const char*> PrtMode(const dm::RadarParameters& p) {
  if (p.pulse_sequence == dm::PulseSequenceType::kStaggered)
    return "staggered";
  if (p.prt.empty())
    return std::nullopt;
  return p.prt.size() == 1 ? "fixed" : "dual";
}

// CfRadial's polarization_mode from the transmit polarisation; unknown is left out.
std::optional<const char*> PolarizationMode(const dm::RadarParameters& p) {
  if (!p.transmit_polarisation)
    return std::nullopt;
  switch (*p.transmit_polarisation) {
    case dm::Polarisation::kHorizontal:
      return "horizontal";
    case dm::Polarisation::kVertical:
      return "vertical";
    case dm::Polarisation::kSimultaneous:
      return "hv_sim";
    case dm::Polarisation::kAlternating:
      return "hv_alt";
    case dm::Polarisation::kUnknown:
      break;
  }
  return std::nullopt;
}

using Texts = std::array<std::pair<const char*, std::optional<const char*>>, 2>;

Texts TextsOf(const dm::RadarParameters& p) {
  return {{{"prt_mode", PrtMode(p)}, {"polarization_mode", PolarizationMode(p)}}};
}

dm::RadarParameters Merged(const dm::RadarParameters& p, const dm::SiteInformation* information) {
  return information == nullptr ? p : dm::WithSiteInformation(p, *information);
}

}  // namespace

py::dict SweepParameters(const dm::SweepRecord& record, const dm::SiteInformation* information) {
  const dm::RadarParameters p = Merged(record.parameters(), information);
  py::dict values;
  for (const auto& [name, value] : NumbersOf(p)) {
    if (value)
      values[name] = *value;
  }
  if (p.pulse_count)
    values["n_samples"] = *p.pulse_count;
  for (const auto& [name, text] : TextsOf(p)) {
    if (text)
      values[name] = *text;
  }
  if (p.nyquist_velocity)
    values["nyquist_velocity_derived"] = p.nyquist_velocity_derived;
  return values;
}

py::object RayParameters(const dm::SweepRecord& record, const dm::SiteInformation* information) {
  if (!record.ParametersVaryByRay())
    return py::none();
  const std::size_t rays = record.rays();
  constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  std::array<py::array_t<double>, kNumbers> numbers;
  std::array<bool, kNumbers> number_present{};
  for (std::size_t i = 0; i < kNumbers; ++i)
    numbers[i] = py::array_t<double>(static_cast<py::ssize_t>(rays));
  for (std::size_t ray = 0; ray < rays; ++ray) {
    const dm::RadarParameters p = Merged(record.ParametersOfRay(ray), information);
    const Numbers ray_numbers = NumbersOf(p);
    for (std::size_t i = 0; i < kNumbers; ++i) {
      const std::optional<double>& value = ray_numbers[i].second;
      numbers[i].mutable_at(static_cast<py::ssize_t>(ray)) = value.value_or(kNone);
      number_present[i] = number_present[i] || value.has_value();
    }
  }
  const Numbers names = NumbersOf(dm::RadarParameters{});
  py::dict values;
  for (std::size_t i = 0; i < kNumbers; ++i) {
    if (number_present[i])
      values[names[i].first] = numbers[i];
  }
  return values;
}

}  // namespace kd_dm_python
