// SPDX-License-Identifier: Apache-2.0
// A URL to the DM: the base, fixed path parts joined as they are, and caller values
// percent-encoded, so a caller's value can never add a path segment, a query parameter or a
// fragment.
#ifndef KD_DM_CLIENT_INTERNAL_DM_URL_H_
#define KD_DM_CLIENT_INTERNAL_DM_URL_H_

#include <string>
#include <string_view>
#include <utility>

namespace tolmera::kd::dm_client::internal {

// Writes every byte but ASCII letters, digits and "-._~:" as %XX (upper-case hex).
std::string PercentEncode(std::string_view value);

//   DmUrl(base).Path("/volumes/").Value(id).Path("/sweeps")
class DmUrl {
 public:
  explicit DmUrl(std::string base) : url_(std::move(base)) {}

  DmUrl& Path(std::string_view fixed) {
    url_.append(fixed);
    return *this;
  }
  DmUrl& Value(std::string_view caller_value) {
    url_.append(PercentEncode(caller_value));
    return *this;
  }
  const std::string& str() const { return url_; }

 private:
  std::string url_;
};

}  // namespace tolmera::kd::dm_client::internal

#endif  // KD_DM_CLIENT_INTERNAL_DM_URL_H_
