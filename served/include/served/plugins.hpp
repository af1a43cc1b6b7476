// SPDX-License-Identifier: Apache-2.0
#ifndef SERVED_PLUGINS_HPP_
#define SERVED_PLUGINS_HPP_

// Ready-made plug-ins for multiplexer::use_before and multiplexer::use_after.

#include "served/request.hpp"
#include "served/response.hpp"

namespace served::plugin {

// Writes one line per request to standard output in the Common Log Format
// (host - - [time] "request line" status bytes) and flushes it. Register it with use_after.
void access_log(response& res, request& req);

}  // namespace served::plugin

#endif  // SERVED_PLUGINS_HPP_
