// SPDX-License-Identifier: Apache-2.0
#include <kd_dm_client/radar_parameters.h>
#include <kd_dm_client/site_info.h>

#include "internal/radar_parameters.h"

#include <acqmsg/comp_calibration.pb.h>
#include <acqmsg/comp_pulse_definition.pb.h>
#include <acqmsg/comp_pulse_sequence.pb.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace tolmera::kd::dm_client {
namespace {

using tkd::pb::input::Calibration;
using tkd::pb::input::PulseDefinition;
using tkd::pb::input::PulseSequence;
using tkd::pb::input::RayConfig;

constexpr double kSpeedOfLight = 299792458.0;  // m/s

bool IsPositive(double value) {
  return std::isfinite(value) && value > 0;
}

// Where the Nyquist velocity is absent and the wavelength and a pulse repetition are known:
// lambda / (4 T) for one PRT, the extended lambda / (4 |T1 - T2|) for two.
void DeriveNyquistVelocity(RadarParameters& parameters) {
  if (parameters.nyquist_velocity || !parameters.wavelength || parameters.prt.empty())
    return;
  const double interval = parameters.prt.size() == 1
                              ? parameters.prt[0]
                              : std::fabs(parameters.prt[1] - parameters.prt[0]);
  if (!IsPositive(interval))
    return;
  parameters.nyquist_velocity = *parameters.wavelength / (4.0 * interval);
  parameters.nyquist_velocity_derived = true;
}

void SetFrequency(double frequency, RadarParameters& parameters) {
  parameters.frequency = frequency;
  if (IsPositive(frequency))
    parameters.wavelength = kSpeedOfLight / frequency;
}

std::vector<double> Inverses(const google::protobuf::RepeatedField<double>& rates) {
  std::vector<double> inverses;
  for (const double rate : rates)
    if (IsPositive(rate))
      inverses.push_back(1.0 / rate);
  return inverses;
}

std::vector<double> PositiveValues(const google::protobuf::RepeatedField<double>& values) {
  std::vector<double> kept;
  std::copy_if(values.begin(), values.end(), std::back_inserter(kept), IsPositive);
  return kept;
}

void ReadPulseSequence(const PulseSequence& sequence, RadarParameters& parameters) {
  if (sequence.has_type()) {
    switch (sequence.type()) {
      case PulseSequence::PRF:
        parameters.pulse_sequence = PulseSequenceType::kPrf;
        break;
      case PulseSequence::PRT:
        parameters.pulse_sequence = PulseSequenceType::kPrt;
        break;
      case PulseSequence::STAGGERED:
        parameters.pulse_sequence = PulseSequenceType::kStaggered;
        break;
    }
  }
  parameters.prf =
      sequence.prf_size() > 0 ? PositiveValues(sequence.prf()) : Inverses(sequence.prt());
  parameters.prt =
      sequence.prt_size() > 0 ? PositiveValues(sequence.prt()) : Inverses(sequence.prf());
  std::sort(parameters.prf.begin(), parameters.prf.end(), std::greater<>());
  std::sort(parameters.prt.begin(), parameters.prt.end());
  if (parameters.prt.size() >= 2)
    parameters.prt_ratio = parameters.prt[0] / parameters.prt[1];
}

std::optional<Polarisation> PolarisationOf(PulseDefinition::PolarizationType type) {
  switch (type) {
    case PulseDefinition::HORIZONTAL:
      return Polarisation::kHorizontal;
    case PulseDefinition::VERTICAL:
      return Polarisation::kVertical;
    case PulseDefinition::SIMULTANEOUS:
      return Polarisation::kSimultaneous;
    case PulseDefinition::ALTERNATING:
      return Polarisation::kAlternating;
    case PulseDefinition::UNKNOWN:
      return Polarisation::kUnknown;
  }
  return std::nullopt;
}

// The polarisation of several pulse definitions together: theirs where they agree; horizontal
// and vertical (or simultaneous) together are simultaneous; any other mix is unknown.
std::optional<Polarisation> Combined(std::optional<Polarisation> so_far, Polarisation next) {
  if (!so_far || *so_far == next)
    return next;
  const auto is_linear_or_both = [](Polarisation p) {
    return p == Polarisation::kHorizontal || p == Polarisation::kVertical ||
           p == Polarisation::kSimultaneous;
  };
  if (is_linear_or_both(*so_far) && is_linear_or_both(next))
    return Polarisation::kSimultaneous;
  return Polarisation::kUnknown;
}

ChannelCalibration ReadCalibration(const Calibration& calibration) {
  ChannelCalibration read;
  if (calibration.has_radar_constant())
    read.radar_constant = calibration.radar_constant();
  if (calibration.has_calibration_noise())
    read.calibration_noise = calibration.calibration_noise();
  if (calibration.has_current_noise())
    read.current_noise = calibration.current_noise();
  if (calibration.has_calibration_burst_power())
    read.calibration_burst_power = calibration.calibration_burst_power();
  return read;
}

// A definition receiving HORIZONTAL calibrates H with its first calibration, one receiving
// VERTICAL calibrates V; any other (SIMULTANEOUS, ALTERNATING, UNKNOWN, or not stated) has
// H's first and V's second. A channel keeps the first calibration found for it.
void ReadPulseDefinitions(const RayConfig& config, RadarParameters& parameters) {
  bool has_h = false;
  bool has_v = false;
  const auto assign = [](const Calibration& calibration, bool& assigned, ChannelCalibration& to) {
    if (!assigned)
      to = ReadCalibration(calibration);
    assigned = true;
  };
  for (const PulseDefinition& definition : config.pulse_definition()) {
    if (definition.has_pulse_width() && !parameters.pulse_width)
      parameters.pulse_width = definition.pulse_width();
    if (definition.has_rf_frequency() && !parameters.frequency)
      SetFrequency(definition.rf_frequency(), parameters);
    if (definition.has_tx_polarization())
      if (const auto tx = PolarisationOf(definition.tx_polarization()))
        parameters.transmit_polarisation = Combined(parameters.transmit_polarisation, *tx);
    std::optional<Polarisation> rx;
    if (definition.has_rx_polarization())
      rx = PolarisationOf(definition.rx_polarization());
    if (rx)
      parameters.receive_polarisation = Combined(parameters.receive_polarisation, *rx);
    const int calibrations = definition.calibration_size();
    if (calibrations == 0)
      continue;
    if (rx == Polarisation::kHorizontal) {
      assign(definition.calibration(0), has_h, parameters.h);
    } else if (rx == Polarisation::kVertical) {
      assign(definition.calibration(0), has_v, parameters.v);
    } else {
      assign(definition.calibration(0), has_h, parameters.h);
      if (calibrations > 1)
        assign(definition.calibration(1), has_v, parameters.v);
    }
  }
}

}  // namespace

const char* PulseSequenceTypeName(PulseSequenceType type) {
  switch (type) {
    case PulseSequenceType::kPrf:
      return "PRF";
    case PulseSequenceType::kPrt:
      return "PRT";
    case PulseSequenceType::kStaggered:
      return "STAGGERED";
  }
  return "UNKNOWN";
}

const char* PolarisationName(Polarisation polarisation) {
  switch (polarisation) {
    case Polarisation::kHorizontal:
      return "HORIZONTAL";
    case Polarisation::kVertical:
      return "VERTICAL";
    case Polarisation::kSimultaneous:
      return "SIMULTANEOUS";
    case Polarisation::kAlternating:
      return "ALTERNATING";
    case Polarisation::kUnknown:
      return "UNKNOWN";
  }
  return "UNKNOWN";
}

bool operator==(const ChannelCalibration& a, const ChannelCalibration& b) {
  return a.radar_constant == b.radar_constant && a.calibration_noise == b.calibration_noise &&
         a.current_noise == b.current_noise &&
         a.calibration_burst_power == b.calibration_burst_power;
}

bool operator==(const RadarParameters& a, const RadarParameters& b) {
  return a.nyquist_velocity == b.nyquist_velocity &&
         a.nyquist_velocity_derived == b.nyquist_velocity_derived &&
         a.unambiguous_range == b.unambiguous_range && a.pulse_count == b.pulse_count &&
         a.pulse_sequence == b.pulse_sequence && a.prf == b.prf && a.prt == b.prt &&
         a.prt_ratio == b.prt_ratio && a.pulse_width == b.pulse_width &&
         a.frequency == b.frequency && a.wavelength == b.wavelength &&
         a.transmit_polarisation == b.transmit_polarisation &&
         a.receive_polarisation == b.receive_polarisation && a.h == b.h && a.v == b.v;
}

RadarParameters WithSiteInformation(const RadarParameters& parameters,
                                    const SiteInformation& information) {
  RadarParameters merged = parameters;
  if (!merged.frequency && information.frequency)
    SetFrequency(*information.frequency, merged);
  if (!merged.h.radar_constant)
    merged.h.radar_constant = information.radar_constant_h;
  if (!merged.v.radar_constant)
    merged.v.radar_constant = information.radar_constant_v;
  DeriveNyquistVelocity(merged);
  return merged;
}

namespace internal {

RadarParameters ReadRadarParameters(const RayConfig* sweep, const RayConfig* ray) {
  RadarParameters parameters;
  const auto source = [&](bool (RayConfig::*has)() const) -> const RayConfig* {
    if (ray != nullptr && (ray->*has)())
      return ray;
    if (sweep != nullptr && (sweep->*has)())
      return sweep;
    return nullptr;
  };
  if (const RayConfig* config = source(&RayConfig::has_unamb_velocity))
    parameters.nyquist_velocity = config->unamb_velocity();
  if (const RayConfig* config = source(&RayConfig::has_unamb_range))
    parameters.unambiguous_range = config->unamb_range();
  if (const RayConfig* config = source(&RayConfig::has_pulse_count))
    parameters.pulse_count = config->pulse_count();
  if (const RayConfig* config = source(&RayConfig::has_pulse_sequence))
    ReadPulseSequence(config->pulse_sequence(), parameters);
  if (ray != nullptr && ray->pulse_definition_size() > 0)
    ReadPulseDefinitions(*ray, parameters);
  else if (sweep != nullptr)
    ReadPulseDefinitions(*sweep, parameters);
  DeriveNyquistVelocity(parameters);
  return parameters;
}

}  // namespace internal
}  // namespace tolmera::kd::dm_client
