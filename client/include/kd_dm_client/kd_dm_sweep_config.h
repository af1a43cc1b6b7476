// SPDX-License-Identifier: Apache-2.0
// One sweep of a volume configuration: its type, fixed angle, ray count, the moments it
// carries and the range scale of its rays. Values are stored as given, never validated.
#ifndef KD_DM_CLIENT_KD_DM_SWEEP_CONFIG_H_
#define KD_DM_CLIENT_KD_DM_SWEEP_CONFIG_H_

#include <kd_dm_client/kd_dm_client_export.h>
#include <kd_dm_client/kd_dm_ray_config.h>

#include <acqmsg/comp_sweep_config.pb.h>

#include <cstdint>
#include <string>
#include <vector>

class KD_DM_CLIENT_EXPORT SweepConfigurations {
 public:
  using SweepType = tkd::pb::input::SweepConfig_SweepType;

  // PPI, all numbers zero, no moments.
  SweepConfigurations();

  SweepType getSweepType() const;
  // Takes the DM's name: "PPI", "RHI", "MANUAL" or "POINTING", compared exactly. Any other
  // name ("COPLANE" and "" included) leaves the stored type unchanged.
  void setSweepType(const std::string& name);

  double getAngle() const;
  void setAngle(double angle);

  double getStepScaleStart() const;
  void setStepScaleStart(double start);
  double getStepScaleStep() const;
  void setStepScaleStep(double step);
  // The number of rays in the sweep.
  std::uint64_t getStepScaleCount() const;
  void setStepScaleCount(std::uint64_t count);

  const std::vector<std::string>& getMoments() const;
  void setMoments(const std::vector<std::string>& moments);

  const RayConfigurations& getRayConfigurations() const;
  void setRayConfigurations(const RayConfigurations& rays);

 private:
  SweepType sweep_type_ = tkd::pb::input::SweepConfig_SweepType_PPI;
  double angle_ = 0.0;
  double step_scale_start_ = 0.0;
  double step_scale_step_ = 0.0;
  std::uint64_t step_scale_count_ = 0;
  std::vector<std::string> moments_;
  RayConfigurations ray_configurations_;
};

#endif  // KD_DM_CLIENT_KD_DM_SWEEP_CONFIG_H_
