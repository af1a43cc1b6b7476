// SPDX-License-Identifier: Apache-2.0
// The viewer's one DM, shared by the server's worker threads. A Session serves one thread at a
// time, so a few of them are kept in a pool and each request borrows one. Sites and scan
// programmes are kept once read; the volumes a listing has named are kept so that a sweep can
// be asked for by the volume's id alone; sweeps once encoded are kept, up to a bound in bytes.
// Every call raises DmError as the Session does.
#ifndef KD_DM_TOOLS_VIEW_DM_ACCESS_H_
#define KD_DM_TOOLS_VIEW_DM_ACCESS_H_

#include "sweep_reply.h"

#include <kd_dm_client/session.h>
#include <kd_dm_client/site_info.h>

#include <condition_variable>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kd_dm_tool::view {

namespace dm = tolmera::kd::dm_client;

class DmAccess {
 public:
  // Opens `sessions` Sessions to `url` (at least one).
  DmAccess(const std::string& url, const dm::SessionOptions& options, int sessions,
           dm::SiteInformationFile site_information, std::size_t sweep_cache_bytes);

  std::vector<dm::Site> Sites();
  // kNotFound when the DM has no site of that id.
  std::vector<dm::Scan> Scans(const std::string& site_id);
  // kNotFound when no scan of that id has been listed.
  std::vector<dm::Volume> Volumes(const std::string& scan_id, dm::TimePoint start,
                                  dm::TimePoint end);
  // The volume's sweep, encoded; kNotFound unless a listing has named the volume.
  std::shared_ptr<const EncodedSweep> Sweep(const std::string& volume_id);

  // The entity tag of a field's sweep reply: it covers the volume, the field, the program's
  // version and the site information, the only things the reply is made of (a volume's sweep
  // never changes).
  std::string SweepTag(const std::string& volume_id, const std::string& field) const;

 private:
  class Lease;
  struct CachedSweep {
    std::string volume_id;
    std::shared_ptr<const EncodedSweep> sweep;
  };

  std::unique_ptr<dm::Session> Borrow();
  void Return(std::unique_ptr<dm::Session> session);
  const dm::Site& SiteOf(const std::string& site_id);

  dm::SiteInformationFile site_information_;
  std::string content_version_;
  std::size_t sweep_cache_bytes_;

  std::mutex pool_mutex_;
  std::condition_variable pool_returned_;
  std::vector<std::unique_ptr<dm::Session>> idle_;

  std::mutex mutex_;  // guards what follows
  std::vector<dm::Site> sites_;
  std::map<std::string, std::vector<dm::Scan>> scans_of_site_;
  std::map<std::string, dm::Scan> scans_;
  std::map<std::string, std::pair<dm::Volume, std::string>> volumes_;  // id -> (volume, scan id)
  std::list<CachedSweep> sweeps_;                                      // most recent first
  std::size_t cached_bytes_ = 0;
};

}  // namespace kd_dm_tool::view

#endif  // KD_DM_TOOLS_VIEW_DM_ACCESS_H_
