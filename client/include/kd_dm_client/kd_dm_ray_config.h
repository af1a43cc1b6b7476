// SPDX-License-Identifier: Apache-2.0
// The range scale shared by all rays of a sweep: where the first range bin lies, the
// distance between bins, and how many bins each ray has.
#ifndef KD_DM_CLIENT_KD_DM_RAY_CONFIG_H_
#define KD_DM_CLIENT_KD_DM_RAY_CONFIG_H_

#include <kd_dm_client/kd_dm_client_export.h>

#include <cstdint>

class KD_DM_CLIENT_EXPORT RayConfigurations {
 public:
  double getStepScaleStart() const;
  double getStepScaleStep() const;
  std::uint64_t getStepScaleCount() const;

  void setStepScaleStart(double start);
  void setStepScaleStep(double step);
  void setStepScaleCount(std::uint64_t count);

 private:
  double step_scale_start_ = 0.0;
  double step_scale_step_ = 0.0;
  std::uint64_t step_scale_count_ = 0;
};

#endif  // KD_DM_CLIENT_KD_DM_RAY_CONFIG_H_
