// SPDX-License-Identifier: Apache-2.0
#include <kd_dm_client/kd_dm_ray_config.h>

double RayConfigurations::getStepScaleStart() const {
  return step_scale_start_;
}
double RayConfigurations::getStepScaleStep() const {
  return step_scale_step_;
}
std::uint64_t RayConfigurations::getStepScaleCount() const {
  return step_scale_count_;
}

void RayConfigurations::setStepScaleStart(double start) {
  step_scale_start_ = start;
}
void RayConfigurations::setStepScaleStep(double step) {
  step_scale_step_ = step;
}
void RayConfigurations::setStepScaleCount(std::uint64_t count) {
  step_scale_count_ = count;
}
