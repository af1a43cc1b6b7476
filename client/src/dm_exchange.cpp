// SPDX-License-Identifier: Apache-2.0
#include "internal/dm_exchange.h"

#include "internal/body_buffer.h"

#include <kd_dm_client/kd_dm_errors.h>

#include <curlpp/Options.hpp>

#include <stdexcept>

namespace tolmera::kd::dm_client::internal {

std::string PercentEncode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                      byte == '~' || byte == ':';
    if (kept) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

void DmExchange::Get(const DmUrl& url, std::ostream& body) {
  handle_.setOpt(curlpp::options::Url(url.str()));
  // The handle owns the option object from here on.
  handle_.setOpt(new curlpp::options::WriteStream(&body));
  handle_.perform();
}

std::string DmExchange::Get(const DmUrl& url) {
  BodyStream body;
  Get(url, body);
  return body.buffer().TakeAll();
}

void RequireDmUrl(const std::string& dm_url) {
  if (dm_url.empty())
    throw_traced(std::invalid_argument("Got empty DM URL!"));
}

}  // namespace tolmera::kd::dm_client::internal
