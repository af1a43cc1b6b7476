// SPDX-License-Identifier: Apache-2.0
#include "legacy/dm_exchange.h"

#include "internal/body_buffer.h"

#include <kd_dm_client/kd_dm_errors.h>

#include <curlpp/Options.hpp>

#include <stdexcept>

namespace tolmera::kd::dm_client::internal {

void DmExchange::Get(const std::string& url, std::ostream& body) {
  handle_.setOpt(curlpp::options::Url(url));
  // The handle owns the option object from here on.
  handle_.setOpt(new curlpp::options::WriteStream(&body));
  handle_.perform();
}

std::string DmExchange::Get(const std::string& url) {
  BodyStream body;
  Get(url, body);
  return body.buffer().TakeAll();
}

void RequireDmUrl(const std::string& dm_url) {
  if (dm_url.empty())
    throw_traced(std::invalid_argument("Got empty DM URL!"));
}

}  // namespace tolmera::kd::dm_client::internal
