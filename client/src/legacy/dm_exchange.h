// SPDX-License-Identifier: Apache-2.0
// The free functions' way to the DM: a plain GET through curlpp whose body is collected in
// memory.
#ifndef KD_DM_CLIENT_LEGACY_DM_EXCHANGE_H_
#define KD_DM_CLIENT_LEGACY_DM_EXCHANGE_H_

#include <curlpp/Easy.hpp>
#include <curlpp/cURLpp.hpp>

#include <ostream>
#include <string>

namespace tolmera::kd::dm_client::internal {

// One query's connection to the DM: the HTTP library's initialisation guard and one easy
// handle, both alive for the exchange's lifetime. Only the URL and the write stream are set,
// so libcurl's defaults apply and the HTTP status is never looked at.
class DmExchange {
 public:
  DmExchange() = default;
  DmExchange(const DmExchange&) = delete;
  DmExchange& operator=(const DmExchange&) = delete;

  // GETs the URL and writes the reply body to `body`.
  void Get(const std::string& url, std::ostream& body);
  // GETs the URL and returns the reply body.
  std::string Get(const std::string& url);

 private:
  curlpp::Cleanup guard_;
  curlpp::Easy handle_;
};

// Throws std::invalid_argument "Got empty DM URL!" (traced) when the base URL is empty.
void RequireDmUrl(const std::string& dm_url);

}  // namespace tolmera::kd::dm_client::internal

#endif  // KD_DM_CLIENT_LEGACY_DM_EXCHANGE_H_
