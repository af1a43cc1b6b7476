// SPDX-License-Identifier: Apache-2.0
#include "view_command.h"

#include "../failures.h"
#include "../interrupt.h"
#include "dm_access.h"
#include "view_routes.h"

#include <kd_dm_client/session.h>
#include <kd_dm_client/site_info.h>
#include <served/multiplexer.hpp>
#include <served/net/server.hpp>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kd_dm_tool {
namespace {

namespace dm = tolmera::kd::dm_client;

constexpr const char* kUsageLine =
    "Usage: kd-dm view URL [--port P] [--bind ADDR] [--allow-host NAME]... [--site-info FILE]\n"
    "                      [--timeout SECONDS]\n";
constexpr const char* kHelp =
    "Serves a read-only web page on this machine that shows the sweeps of the DM at\n"
    "URL: its sites, scan programmes and volumes, each sweep as a PPI or RHI with a\n"
    "hover readout, and the volumes of a time window as an animation. Prints\n"
    "  kd-dm view: open http://127.0.0.1:PORT/\n"
    "and serves until Ctrl-C or SIGTERM, which stop it with exit status 0.\n"
    "\n"
    "Options:\n"
    "  --port P           the port to listen on (default 8470; 0 picks a free one)\n"
    "  --bind ADDR        the address to listen on (default 127.0.0.1); the page has\n"
    "                     no login, so anyone who reaches ADDR sees the DM's data\n"
    "  --allow-host NAME  a further name the browser may reach the server by, as in\n"
    "                     its Host header, without the port (repeatable)\n"
    "  --site-info FILE   site information that fills what the DM does not send\n"
    "  --timeout SECONDS  connect and stall limit of each request to the DM (default 10)\n"
    "  -h, --help         this text\n"
    "\n"
    "The browser never names a DM: the server talks to URL alone. It answers only\n"
    "requests addressed to 127.0.0.1:PORT, localhost:PORT, [::1]:PORT, the bound\n"
    "address and the names of --allow-host. See docs/view.md.\n";

constexpr int kSessions = 3;
constexpr int kServerThreads = 4;
constexpr std::size_t kSweepCacheBytes = std::size_t{256} << 20;

struct ViewOptions {
  std::string url;
  std::string port = kViewPort;
  std::optional<std::string> bind;
  std::vector<std::string> allowed_names;
  std::optional<std::string> site_info;
  double timeout_seconds = 10;
};

std::optional<ViewOptions> ParseViewCommandLine(int argc, char** argv) {
  ViewOptions options;
  std::vector<std::string> positional;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsageLine << '\n' << kHelp;
      return std::nullopt;
    }
    if (arg.size() > 2 && arg.substr(0, 2) == "--") {
      const auto equals = arg.find('=');
      const std::string name(arg.substr(0, equals));
      std::string value;
      if (name != "--port" && name != "--bind" && name != "--allow-host" && name != "--site-info" &&
          name != "--timeout")
        throw UsageError("unknown option '" + name + "'");
      if (equals != std::string_view::npos)
        value = std::string(arg.substr(equals + 1));
      else if (i + 1 < argc)
        value = argv[++i];
      else
        throw UsageError("option '" + name + "' needs a value");
      if (name == "--port") {
        const bool digits = !value.empty() && value.size() <= 5 &&
                            value.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || std::stoi(value) > 65535)
          throw UsageError("--port must be a number from 0 to 65535, not '" + value + "'");
        options.port = value;
      } else if (name == "--bind") {
        options.bind = value;
      } else if (name == "--allow-host") {
        if (value.empty() || value.find_first_of(":/ ") != std::string::npos)
          throw UsageError("--allow-host takes a host name without port, not '" + value + "'");
        options.allowed_names.push_back(value);
      } else if (name == "--site-info") {
        options.site_info = value;
      } else {
        char* end = nullptr;
        const double seconds = std::strtod(value.c_str(), &end);
        if (end == value.c_str() || *end != '\0' || !(seconds > 0) || !std::isfinite(seconds))
          throw UsageError("--timeout must be a number of seconds above 0, not '" + value + "'");
        options.timeout_seconds = seconds;
      }
      continue;
    }
    positional.emplace_back(arg);
  }
  if (positional.size() != 1)
    throw UsageError(positional.empty() ? "view needs the DM's URL"
                                        : "view takes one URL, not " +
                                              std::to_string(positional.size()) + " arguments");
  options.url = positional[0];
  return options;
}

// How the page is reached: a numeric IPv6 address in brackets.
std::string HostText(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

bool IsWildcard(const std::string& address) {
  return address == "0.0.0.0" || address == "::";
}

}  // namespace

int RunView(int argc, char** argv) {
  const std::optional<ViewOptions> options = ParseViewCommandLine(argc, argv);
  if (!options)
    return kSucceeded;

  dm::SessionOptions session_options;
  const auto timeout = std::chrono::milliseconds(
      static_cast<std::int64_t>(std::ceil(options->timeout_seconds * 1000)));
  session_options.SetTimeout(timeout);
  session_options.retries = 1;
  session_options.cancel = &InterruptFlag();
  dm::SiteInformationFile site_information;
  if (options->site_info)
    site_information = dm::SiteInformationFile::Read(*options->site_info);
  view::DmAccess access(options->url, session_options, kSessions, std::move(site_information),
                        kSweepCacheBytes);

  const std::string address = options->bind.value_or("127.0.0.1");
  served::multiplexer mux;
  // The routes are set once the port is known; no request is answered before run().
  std::optional<view::ViewRoutes> routes;
  mux.handle_unmatched(
      [&routes](served::response& res, const served::request& req) { routes->Answer(res, req); });
  // kd-dm's own handlers of SIGINT and SIGTERM stay: they cancel the DM's requests under way,
  // and the watcher below stops the server.
  served::net::server server(address, options->port, mux, false);
  const std::string port = std::to_string(server.port());
  std::vector<std::string> hosts = {"127.0.0.1:" + port, "localhost:" + port, "[::1]:" + port};
  if (options->bind && !IsWildcard(address))
    hosts.push_back(HostText(address) + ":" + port);
  for (const std::string& name : options->allowed_names)
    hosts.push_back(HostText(name) + ":" + port);
  routes.emplace(access, hosts);

  if (options->bind) {
    std::cerr << "kd-dm view: warning: the page has no login; whoever reaches " << HostText(address)
              << ":" << port << " sees the DM's data\n";
  }
  const bool loopback_reaches =
      IsWildcard(address) || address == "127.0.0.1" || address == "localhost";
  std::cout << "kd-dm view: open http://"
            << (loopback_reaches ? std::string("127.0.0.1") : HostText(address)) << ":" << port
            << "/" << std::endl;

  std::mutex mutex;
  std::condition_variable ended;
  bool serving = true;
  std::thread watcher([&] {
    std::unique_lock lock(mutex);
    while (serving && !InterruptFlag().cancelled())
      ended.wait_for(lock, std::chrono::milliseconds(100));
    lock.unlock();
    server.stop();
  });
  server.run(kServerThreads, true);
  {
    std::lock_guard lock(mutex);
    serving = false;
  }
  ended.notify_all();
  watcher.join();
  std::cerr << "kd-dm view: stopped\n";
  return kSucceeded;
}

}  // namespace kd_dm_tool
