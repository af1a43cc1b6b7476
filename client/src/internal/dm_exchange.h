// SPDX-License-Identifier: Apache-2.0
// The one way the library talks to the DM: a URL built from the base, fixed path parts and
// percent-encoded caller values, and a plain GET whose body is collected in memory.
#ifndef KD_DM_CLIENT_INTERNAL_DM_EXCHANGE_H_
#define KD_DM_CLIENT_INTERNAL_DM_EXCHANGE_H_

#include <curlpp/Easy.hpp>
#include <curlpp/cURLpp.hpp>

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace tolmera::kd::dm_client::internal {

// Writes every byte but ASCII letters, digits and "-._~:" as %XX (upper-case hex), so a
// caller's value can never add a path segment, a query parameter or a fragment.
std::string PercentEncode(std::string_view value);

// Base URL, then fixed parts joined as they are and caller values percent-encoded:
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

// One query's connection to the DM: the HTTP library's initialisation guard and one easy
// handle, both alive for the exchange's lifetime. Only the URL and the write stream are set,
// so libcurl's defaults apply and the HTTP status is never looked at.
class DmExchange {
 public:
  DmExchange() = default;
  DmExchange(const DmExchange&) = delete;
  DmExchange& operator=(const DmExchange&) = delete;

  // GETs the URL and writes the reply body to `body`.
  void Get(const DmUrl& url, std::ostream& body);
  // GETs the URL and returns the reply body.
  std::string Get(const DmUrl& url);

 private:
  curlpp::Cleanup guard_;
  curlpp::Easy handle_;
};

// Throws std::invalid_argument "Got empty DM URL!" (traced) when the base URL is empty.
void RequireDmUrl(const std::string& dm_url);

}  // namespace tolmera::kd::dm_client::internal

#endif  // KD_DM_CLIENT_INTERNAL_DM_EXCHANGE_H_
