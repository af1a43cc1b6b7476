// SPDX-License-Identifier: Apache-2.0
#include <kd_dm_client/kd_dm_sweep_config.h>

#include <array>
#include <utility>

namespace {

using tkd::pb::input::SweepConfig;

// The DM's names of the sweep types it can configure; COPLANE has no name.
constexpr std::array<std::pair<const char*, SweepConfig::SweepType>, 4> kSweepTypeNames = {{
    {"PPI", SweepConfig::PPI},
    {"RHI", SweepConfig::RHI},
    {"MANUAL", SweepConfig::MANUAL},
    {"POINTING", SweepConfig::POINTING},
}};

}  // namespace

SweepConfigurations::SweepConfigurations() = default;

SweepConfigurations::SweepType SweepConfigurations::getSweepType() const {
  return sweep_type_;
}

void SweepConfigurations::setSweepType(const std::string& name) {
  for (const auto& [dm_name, type] : kSweepTypeNames) {
    if (name == dm_name) {
      sweep_type_ = type;
      return;
    }
  }
}

double SweepConfigurations::getAngle() const {
  return angle_;
}
void SweepConfigurations::setAngle(double angle) {
  angle_ = angle;
}

double SweepConfigurations::getStepScaleStart() const {
  return step_scale_start_;
}
void SweepConfigurations::setStepScaleStart(double start) {
  step_scale_start_ = start;
}
double SweepConfigurations::getStepScaleStep() const {
  return step_scale_step_;
}
void SweepConfigurations::setStepScaleStep(double step) {
  step_scale_step_ = step;
}
std::uint64_t SweepConfigurations::getStepScaleCount() const {
  return step_scale_count_;
}
void SweepConfigurations::setStepScaleCount(std::uint64_t count) {
  step_scale_count_ = count;
}

const std::vector<std::string>& SweepConfigurations::getMoments() const {
  return moments_;
}
void SweepConfigurations::setMoments(const std::vector<std::string>& moments) {
  moments_ = moments;
}

const RayConfigurations& SweepConfigurations::getRayConfigurations() const {
  return ray_configurations_;
}
void SweepConfigurations::setRayConfigurations(const RayConfigurations& rays) {
  ray_configurations_ = rays;
}
