// SPDX-License-Identifier: Apache-2.0
// One scan programme of a radar source as the DM describes it: name, identifier, the
// source that runs it, and its single sweep.
#ifndef KD_DM_CLIENT_KD_DM_VOLUME_CONFIG_H_
#define KD_DM_CLIENT_KD_DM_VOLUME_CONFIG_H_

#include <kd_dm_client/kd_dm_client_export.h>
#include <kd_dm_client/kd_dm_sweep_config.h>

#include <string>

class KD_DM_CLIENT_EXPORT VolumeConfig {
 public:
  const std::string& getName() const;
  void setName(const std::string& name);
  const std::string& getUuid() const;
  void setUuid(const std::string& uuid);
  const std::string& getSourceId() const;
  void setSourceId(const std::string& source_id);

  const SweepConfigurations& getSweepConfigurations() const;
  void setSweepConfigurations(const SweepConfigurations& sweep);

 private:
  std::string name_;
  std::string uuid_;
  std::string source_id_;
  SweepConfigurations sweep_configurations_;
};

#endif  // KD_DM_CLIENT_KD_DM_VOLUME_CONFIG_H_
