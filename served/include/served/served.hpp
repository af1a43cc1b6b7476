// SPDX-License-Identifier: Apache-2.0
#ifndef SERVED_SERVED_HPP_
#define SERVED_SERVED_HPP_

// The whole public interface of the served HTTP server layer.

#include "served/methods.hpp"
#include "served/methods_handler.hpp"
#include "served/multiplexer.hpp"
#include "served/net/server.hpp"
#include "served/parameters.hpp"
#include "served/plugins.hpp"
#include "served/request.hpp"
#include "served/response.hpp"
#include "served/status.hpp"
#include "served/uri.hpp"

#endif  // SERVED_SERVED_HPP_
