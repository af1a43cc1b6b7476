// SPDX-License-Identifier: Apache-2.0
#include <kd_dm_client/kd_dm_volume_config.h>

const std::string& VolumeConfig::getName() const {
  return name_;
}
void VolumeConfig::setName(const std::string& name) {
  name_ = name;
}
const std::string& VolumeConfig::getUuid() const {
  return uuid_;
}
void VolumeConfig::setUuid(const std::string& uuid) {
  uuid_ = uuid;
}
const std::string& VolumeConfig::getSourceId() const {
  return source_id_;
}
void VolumeConfig::setSourceId(const std::string& source_id) {
  source_id_ = source_id;
}

const SweepConfigurations& VolumeConfig::getSweepConfigurations() const {
  return sweep_configurations_;
}
void VolumeConfig::setSweepConfigurations(const SweepConfigurations& sweep) {
  sweep_configurations_ = sweep;
}
