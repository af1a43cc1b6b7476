// SPDX-License-Identifier: Apache-2.0
// One acquired volume: its identity and acquisition times from the DM's volume list, the
// configuration its data are decoded with, and the decoded data of one of its sweeps.
#ifndef KD_DM_CLIENT_KD_DM_VOLUME_DATA_H_
#define KD_DM_CLIENT_KD_DM_VOLUME_DATA_H_

#include <kd_dm_client/kd_dm_client_export.h>
#include <kd_dm_client/kd_dm_sweep_data.h>
#include <kd_dm_client/kd_dm_volume_config.h>

#include <cstdint>
#include <string>

class KD_DM_CLIENT_EXPORT VolumeData {
 public:
  // Empty strings, acquisition times zero, default configuration and sweep data.
  VolumeData();

  const std::string& getVolumeUuid() const;
  void setVolumeUuid(const std::string& uuid);

  // Seconds since 1970-01-01T00:00:00Z.
  std::uint64_t getAcquisitionStarted() const;
  void setAcquisitionStarted(std::uint64_t seconds);
  std::uint64_t getAcquisitionFinished() const;
  void setAcquisitionFinished(std::uint64_t seconds);

  std::string getSweepId() const;
  void setSweepId(std::string sweep_id);

  // The configuration the DM names for this volume; independent of getVolumeConfig().
  const std::string& getVolumeConfigurationId() const;
  void setVolumeConfigurationId(const std::string& id);

  // The configuration whose sweep geometry dimensions the sweep data.
  const VolumeConfig& getVolumeConfig() const;
  void setVolumeConfig(const VolumeConfig& config);

  // Filled in place; there is no setter and no const accessor.
  SweepData& getSweepData();

 private:
  std::string volume_uuid_;
  std::uint64_t acquisition_started_ = 0;
  std::uint64_t acquisition_finished_ = 0;
  std::string sweep_id_;
  std::string volume_configuration_id_;
  VolumeConfig volume_config_;
  SweepData sweep_data_;
};

#endif  // KD_DM_CLIENT_KD_DM_VOLUME_DATA_H_
