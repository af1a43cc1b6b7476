// SPDX-License-Identifier: Apache-2.0
#include <kd_dm_client/kd_dm_volume_data.h>

#include <utility>

VolumeData::VolumeData() = default;

const std::string& VolumeData::getVolumeUuid() const {
  return volume_uuid_;
}
void VolumeData::setVolumeUuid(const std::string& uuid) {
  volume_uuid_ = uuid;
}

std::uint64_t VolumeData::getAcquisitionStarted() const {
  return acquisition_started_;
}
void VolumeData::setAcquisitionStarted(std::uint64_t seconds) {
  acquisition_started_ = seconds;
}
std::uint64_t VolumeData::getAcquisitionFinished() const {
  return acquisition_finished_;
}
void VolumeData::setAcquisitionFinished(std::uint64_t seconds) {
  acquisition_finished_ = seconds;
}

std::string VolumeData::getSweepId() const {
  return sweep_id_;
}
void VolumeData::setSweepId(std::string sweep_id) {
  sweep_id_ = std::move(sweep_id);
}

const std::string& VolumeData::getVolumeConfigurationId() const {
  return volume_configuration_id_;
}
void VolumeData::setVolumeConfigurationId(const std::string& id) {
  volume_configuration_id_ = id;
}

const VolumeConfig& VolumeData::getVolumeConfig() const {
  return volume_config_;
}
void VolumeData::setVolumeConfig(const VolumeConfig& config) {
  volume_config_ = config;
}

SweepData& VolumeData::getSweepData() {
  return sweep_data_;
}
