// The library calls kd-dm makes, each turning the library's way of failing (a line on standard
// error, an error-level log line, an exception with a stack trace) into one Failure text.
#ifndef KD_DM_TOOLS_DM_ACCESS_H_
#define KD_DM_TOOLS_DM_ACCESS_H_

#include <kd_dm_client/kd_dm_client.h>

#include <set>
#include <string>
#include <vector>

namespace kd_dm_tool {

// Sends the library's log to standard error, except error lines, which the calls below turn
// into their Failure text. Call once, before any other function here.
void InstallLogSink();

class Dm {
 public:
  explicit Dm(std::string url) : url_(std::move(url)) {}

  const std::string& url() const { return url_; }

  std::vector<Source> Sources() const;
  // The id of the source named `site`; Failure when the DM has none.
  std::string SourceId(const std::string& site) const;
  // The source's configurations named `scan`; Failure when there are none.
  std::vector<VolumeConfig> Configs(const std::string& site, const std::string& source_id,
                                    const std::string& scan) const;
  std::set<std::string> VolumeIds(const std::string& source_id, const VolumeConfig& config,
                                  const std::string& start, const std::string& end) const;
  // The volumes named by `ids`, in the DM's list order, with their moments fetched but not yet
  // decoded (see Decode): one read of the DM's volume list for all of them, and no decoded
  // tables held together. Failure when the DM does not list one of them.
  std::vector<VolumeData> Volumes(const VolumeConfig& config,
                                  const std::set<std::string>& ids) const;
  // Decodes the moments a volume from Volumes() holds under `config`; Failure when they do not
  // decode to the configuration's rays x bins.
  void Decode(const VolumeConfig& config, VolumeData& volume) const;

 private:
  std::string url_;
};

}  // namespace kd_dm_tool

#endif  // KD_DM_TOOLS_DM_ACCESS_H_
