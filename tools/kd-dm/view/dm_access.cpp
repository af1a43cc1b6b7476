// SPDX-License-Identifier: Apache-2.0
#include "dm_access.h"

#include <kd_dm_client/version.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace kd_dm_tool::view {
namespace {

// FNV-1a, 64 bits: a fingerprint for cache validators, not a guard against forgery.
std::uint64_t Fingerprint(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string Hex(std::uint64_t value) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4)
    text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  return text;
}

}  // namespace

// A Session borrowed from the pool for the lifetime of the lease.
class DmAccess::Lease {
 public:
  explicit Lease(DmAccess& access) : access_(access), session_(access.Borrow()) {}
  ~Lease() { access_.Return(std::move(session_)); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  dm::Session* operator->() { return session_.get(); }

 private:
  DmAccess& access_;
  std::unique_ptr<dm::Session> session_;
};

DmAccess::DmAccess(const std::string& url, const dm::SessionOptions& options, int sessions,
                   dm::SiteInformationFile site_information, std::size_t sweep_cache_bytes)
    : site_information_(std::move(site_information)),
      content_version_(
          Hex(Fingerprint(std::string(KD_DM_CLIENT_VERSION_STRING) + '\n' +
                          std::to_string(kSweepFormatVersion) + '\n' + site_information_.Write()))),
      sweep_cache_bytes_(sweep_cache_bytes) {
  for (int i = 0; i < std::max(sessions, 1); ++i)
    idle_.push_back(std::make_unique<dm::Session>(url, options));
}

std::string DmAccess::SweepTag(const std::string& volume_id, const std::string& field) const {
  return '"' + content_version_ + '-' + Hex(Fingerprint(volume_id + '\n' + field)) + '"';
}

std::unique_ptr<dm::Session> DmAccess::Borrow() {
  std::unique_lock lock(pool_mutex_);
  pool_returned_.wait(lock, [this] { return !idle_.empty(); });
  std::unique_ptr<dm::Session> session = std::move(idle_.back());
  idle_.pop_back();
  return session;
}

void DmAccess::Return(std::unique_ptr<dm::Session> session) {
  {
    std::lock_guard lock(pool_mutex_);
    idle_.push_back(std::move(session));
  }
  pool_returned_.notify_one();
}

std::vector<dm::Site> DmAccess::Sites() {
  {
    std::lock_guard lock(mutex_);
    if (!sites_.empty())
      return sites_;
  }
  std::vector<dm::Site> sites = Lease(*this)->Sites();
  std::lock_guard lock(mutex_);
  sites_ = sites;
  return sites;
}

const dm::Site& DmAccess::SiteOf(const std::string& site_id) {
  Sites();
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(sites_.begin(), sites_.end(),
                                  [&](const dm::Site& site) { return site.id == site_id; });
  if (found == sites_.end())
    throw dm::DmError(dm::DmError::Kind::kNotFound, "the DM has no site with id '" + site_id + "'");
  return *found;
}

std::vector<dm::Scan> DmAccess::Scans(const std::string& site_id) {
  const dm::Site site = SiteOf(site_id);
  {
    std::lock_guard lock(mutex_);
    const auto found = scans_of_site_.find(site_id);
    if (found != scans_of_site_.end())
      return found->second;
  }
  std::vector<dm::Scan> scans = Lease(*this)->Scans(site);
  std::lock_guard lock(mutex_);
  scans_of_site_[site_id] = scans;
  for (const dm::Scan& scan : scans)
    scans_[scan.id] = scan;
  return scans;
}

std::vector<dm::Volume> DmAccess::Volumes(const std::string& scan_id, dm::TimePoint start,
                                          dm::TimePoint end) {
  std::optional<dm::Scan> scan;
  {
    std::lock_guard lock(mutex_);
    const auto found = scans_.find(scan_id);
    if (found != scans_.end())
      scan = found->second;
  }
  if (!scan)
    throw dm::DmError(dm::DmError::Kind::kNotFound,
                      "no scan programme with id '" + scan_id + "' has been listed");
  std::vector<dm::Volume> volumes = Lease(*this)->Volumes(*scan, start, end);
  std::lock_guard lock(mutex_);
  for (const dm::Volume& volume : volumes)
    volumes_.insert_or_assign(volume.id, std::make_pair(volume, scan_id));
  return volumes;
}

std::shared_ptr<const EncodedSweep> DmAccess::Sweep(const std::string& volume_id) {
  dm::Volume volume;
  dm::Scan scan;
  {
    std::lock_guard lock(mutex_);
    const auto cached = std::find_if(sweeps_.begin(), sweeps_.end(), [&](const CachedSweep& c) {
      return c.volume_id == volume_id;
    });
    if (cached != sweeps_.end()) {
      sweeps_.splice(sweeps_.begin(), sweeps_, cached);
      return cached->sweep;
    }
    const auto listed = volumes_.find(volume_id);
    if (listed == volumes_.end())
      throw dm::DmError(dm::DmError::Kind::kNotFound,
                        "no volume with id '" + volume_id + "' has been listed");
    volume = listed->second.first;
    scan = scans_.at(listed->second.second);
  }
  const dm::Site site = SiteOf(scan.site_id);
  std::optional<dm::SweepRecord> record;
  std::optional<dm::DmError> error;
  Lease(*this)->Fetch(site, scan, {volume}, [&](dm::Fetched<dm::SweepRecord>& fetched) {
    record = std::move(fetched.value);
    error = std::move(fetched.error);
    return true;
  });
  if (error)
    throw *error;
  if (!record)
    throw dm::DmError(dm::DmError::Kind::kMalformedReply,
                      "the DM sent no sweep for volume " + volume_id);
  auto sweep =
      std::make_shared<const EncodedSweep>(EncodeSweep(*record, site_information_.Find(site)));

  std::lock_guard lock(mutex_);
  for (const CachedSweep& cached : sweeps_) {
    if (cached.volume_id == volume_id)
      return cached.sweep;  // fetched meanwhile by another request
  }
  sweeps_.push_front({volume_id, sweep});
  cached_bytes_ += sweep->bytes();
  while (cached_bytes_ > sweep_cache_bytes_ && sweeps_.size() > 1) {
    cached_bytes_ -= sweeps_.back().sweep->bytes();
    sweeps_.pop_back();
  }
  return sweep;
}

}  // namespace kd_dm_tool::view
