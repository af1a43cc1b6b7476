// SPDX-License-Identifier: Apache-2.0
#include "encoding.h"

#include "radar.h"

#include <acqmsg/comp_pulse_definition.pb.h>
#include <acqmsg/comp_pulse_sequence.pb.h>
#include <acqmsg/comp_ray_config.pb.h>
#include <acqmsg/comp_sweep.pb.h>

#include <lz4.h>

#include <cmath>
#include <cstddef>

namespace tolmera::kd::dm_emulator {
namespace {

void SetTime(std::int64_t nanoseconds, tkd::pb::input::Time* time) {
  std::int64_t seconds = nanoseconds / kSecond;
  std::int64_t rest = nanoseconds % kSecond;
  if (rest < 0) {
    rest += kSecond;
    --seconds;
  }
  time->set_esec(seconds);
  time->set_usec(static_cast<std::uint64_t>(rest / 1000));
}

std::string Lz4Block(const std::vector<std::uint16_t>& samples) {
  std::string raw(samples.size() * 2, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    raw[2 * i] = static_cast<char>(samples[i] & 0xFF);
    raw[2 * i + 1] = static_cast<char>(samples[i] >> 8);
  }
  std::string block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(raw.size()))),
                    '\0');
  const int written = LZ4_compress_default(raw.data(), block.data(), static_cast<int>(raw.size()),
                                           static_cast<int>(block.size()));
  block.resize(static_cast<std::size_t>(written));
  return block;
}

using tkd::pb::input::PulseDefinition;
using tkd::pb::input::PulseSequence;
using tkd::pb::input::RayConfig;

void SetPulseSequence(const Transmission& transmission, PulseSequence* sequence) {
  const auto& [first, second] = transmission.repetition;
  switch (transmission.scheme) {
    case PulseScheme::kSinglePrt:
      sequence->set_type(PulseSequence::PRT);
      sequence->add_prt(first);
      break;
    case PulseScheme::kDualPrf:
      sequence->set_type(PulseSequence::PRF);
      sequence->add_prf(first);
      sequence->add_prf(second);
      break;
    case PulseScheme::kStaggeredPrt:
      sequence->set_type(PulseSequence::STAGGERED);
      sequence->add_prt(first);
      sequence->add_prt(second);
      sequence->mutable_sprt()->set_type(transmission.stagger);
      sequence->mutable_sprt()->set_prt(first);
      break;
  }
}

PulseDefinition* AddPulseDefinition(const Radar& radar, const Transmission& transmission,
                                    PulseDefinition::PolarizationType transmitted,
                                    PulseDefinition::PolarizationType received, RayConfig* config) {
  auto* definition = config->add_pulse_definition();
  definition->set_pulse_width(transmission.pulse_width);
  definition->set_rf_frequency(radar.frequency);
  definition->set_tx_polarization(transmitted);
  definition->set_rx_polarization(received);
  return definition;
}

void AddCalibration(const Radar& radar, Channel channel, const Volume& volume,
                    PulseDefinition* definition) {
  const Calibration& calibration = channel == Channel::kH ? radar.h : radar.v;
  auto* added = definition->add_calibration();
  added->set_radar_constant(calibration.radar_constant);
  added->set_calibration_noise(calibration.calibration_noise);
  added->set_current_noise(CurrentNoise(radar, channel, volume.uuid));
  added->set_calibration_burst_power(calibration.burst_power);
}

// What every ray of the sweep shares. Where rays alternate between two PRFs, each ray's own
// configuration says its PRF, pulses and unambiguous range, and the sweep's gives both PRFs,
// the shorter unambiguous range and no pulses.
RayConfig SweepRayConfig(const Scan& scan, const Volume& volume, double dwell) {
  const Radar& radar = *scan.radar;
  const Transmission& transmission = *scan.transmission;
  RayConfig config;
  if (transmission.nyquist_sent)
    config.set_unamb_velocity(NyquistVelocity(radar, transmission));
  config.set_unamb_range(UnambiguousRange(RepetitionTimes(transmission)[0]));
  SetPulseSequence(transmission, config.mutable_pulse_sequence());
  if (!transmission.alternate_by_ray)
    config.set_pulse_count(PulsesPerRay(transmission, dwell, 0));
  switch (radar.mode) {
    case PolarisationMode::kSimultaneous: {
      auto* both = AddPulseDefinition(radar, transmission, PulseDefinition::SIMULTANEOUS,
                                      PulseDefinition::SIMULTANEOUS, &config);
      AddCalibration(radar, Channel::kH, volume, both);
      AddCalibration(radar, Channel::kV, volume, both);
      break;
    }
    case PolarisationMode::kHorizontalTransmit:
      AddCalibration(radar, Channel::kH, volume,
                     AddPulseDefinition(radar, transmission, PulseDefinition::HORIZONTAL,
                                        PulseDefinition::HORIZONTAL, &config));
      AddCalibration(radar, Channel::kV, volume,
                     AddPulseDefinition(radar, transmission, PulseDefinition::HORIZONTAL,
                                        PulseDefinition::VERTICAL, &config));
      break;
  }
  return config;
}

// A ray of a sweep that alternates between two PRFs: the first ray at the higher.
RayConfig AlternatingRayConfig(const Transmission& transmission, double dwell, std::size_t ray) {
  RayConfig config;
  config.set_unamb_range(UnambiguousRange(RepetitionTimes(transmission)[ray % 2]));
  config.mutable_pulse_sequence()->set_type(PulseSequence::PRF);
  config.mutable_pulse_sequence()->add_prf(transmission.repetition[ray % 2]);
  config.set_pulse_count(PulsesPerRay(transmission, dwell, ray));
  return config;
}

}  // namespace

std::string EncodeMoment(const Scan& scan, const Volume& volume, const SweepSamples& samples,
                         Moment moment) {
  using tkd::pb::input::DataBuffer;
  using tkd::pb::input::DataDescriptor;
  tkd::pb::input::Sweep sweep;
  sweep.set_index(0);
  SetTime(volume.started, sweep.mutable_start_time());
  SetTime(volume.finished, sweep.mutable_end_time());
  const bool ppi = scan.kind == SweepKind::kPpi;
  auto* config = sweep.mutable_sweep_config();
  // The sector runs over the angle that changes from ray to ray, in the order of the rays.
  config->set_type(ppi ? tkd::pb::input::SweepConfig::PPI : tkd::pb::input::SweepConfig::RHI);
  config->set_fixed_angle(ppi ? scan.elevation : scan.azimuth);
  if (ppi) {
    config->mutable_sector()->set_start(volume.first_azimuth);
    config->mutable_sector()->set_step(scan.ray_width);
  } else {
    config->mutable_sector()->set_start(samples.rays.front().elevation_start);
    config->mutable_sector()->set_step(samples.rays.front().elevation_stop -
                                       samples.rays.front().elevation_start);
  }
  config->mutable_sector()->set_count(scan.rays);
  const bool has_parameters = scan.radar != nullptr && scan.transmission != nullptr;
  const double dwell = static_cast<double>(volume.finished - volume.started) / kSecond / scan.rays;
  if (has_parameters)
    *config->mutable_ray_config() = SweepRayConfig(scan, volume, dwell);

  auto* descriptor =
      sweep.add_sweep_moment()->mutable_moment_descriptor()->mutable_data_descriptor();
  descriptor->set_label(MomentName(moment));
  const std::vector<std::uint16_t>* values = nullptr;
  switch (moment) {
    case Moment::kV:
      descriptor->set_data_type(DataDescriptor::RADIAL_VELOCITY);
      descriptor->set_data_unit(DataDescriptor::METERS_PER_SECOND);
      values = &samples.v;
      break;
    case Moment::kDsme:
      descriptor->set_data_type(DataDescriptor::CUSTOM_TYPE);
      descriptor->set_custom_data_type("DSME");
      descriptor->set_data_unit(DataDescriptor::DEGREES);
      values = &samples.dsme;
      break;
    case Moment::kSnr:
      descriptor->set_data_type(DataDescriptor::SIGNAL_TO_NOISE_RATIO);
      descriptor->set_data_unit(DataDescriptor::DB);
      values = &samples.snr;
      break;
  }
  auto* buffer = sweep.mutable_sweep_moment(0)->mutable_data();
  buffer->set_endian(DataBuffer::LITTLE);
  buffer->set_type(DataBuffer::UINT16);
  buffer->set_compression(DataBuffer::LZ4);
  buffer->set_uncompressed_size(static_cast<int>(values->size() * 2));
  buffer->set_data(Lz4Block(*values));

  sweep.set_sweep_ray_count(static_cast<int>(samples.rays.size()));
  const double half_width = 180.0 / scan.rays;
  for (std::size_t k = 0; k < samples.rays.size(); ++k) {
    const Ray& r = samples.rays[k];
    auto* ray = sweep.add_ray();
    SetTime(r.started, ray->mutable_start_time());
    SetTime(r.finished, ray->mutable_end_time());
    ray->set_index(static_cast<int>(k));
    ray->mutable_az_range()->set_start(r.azimuth_start);
    ray->mutable_az_range()->set_between(ppi ? std::fmod(r.azimuth_start + half_width, 360.0)
                                             : scan.azimuth);
    ray->mutable_az_range()->set_stop(r.azimuth_stop);
    ray->mutable_el_range()->set_start(r.elevation_start);
    ray->mutable_el_range()->set_between((r.elevation_start + r.elevation_stop) / 2);
    ray->mutable_el_range()->set_stop(r.elevation_stop);
    if (has_parameters && scan.transmission->alternate_by_ray)
      *ray->mutable_ray_config() = AlternatingRayConfig(*scan.transmission, dwell, k);
    else if (has_parameters && scan.transmission->rays_repeat_sweep)
      *ray->mutable_ray_config() = config->ray_config();
  }
  return sweep.SerializeAsString();
}

}  // namespace tolmera::kd::dm_emulator
