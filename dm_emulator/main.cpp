// SPDX-License-Identifier: Apache-2.0
// dm-emulator: a local DM for developing against the client library. Serves a synthetic radar
// world (or a recorded data directory) on HTTP, or writes the synthetic world to a directory.
#include "catalogue.h"
#include "data_directory.h"
#include "moment_store.h"
#include "routes.h"
#include "site_information.h"
#include "time_text.h"
#include "whole_file.h"
#include "world.h"

#include <kd_dm_client/version.h>
#include <served/served.hpp>

#include <charconv>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace tolmera::kd::dm_emulator;

constexpr const char* kSynopsis =
    R"(Usage: dm-emulator [--host ADDR] [--port PORT] [--threads N] [--seed N | --data DIR]
       dm-emulator --export DIR [--seed N] [--from TIME] [--to TIME]
       dm-emulator --write-site-info FILE [--seed N]
)";

constexpr const char* kOptions =
    R"(The first line on standard output is the base URL, e.g. http://127.0.0.1:43210.
SIGINT or SIGTERM stops the server.

  --host ADDR    address to listen on (default 127.0.0.1)
  --port PORT    port to listen on; 0 picks a free one (default 0)
  --threads N    worker threads (default 4)
  --seed N       seed of the synthetic world (default 20240601)
  --data DIR     serve the data directory DIR instead of the synthetic world
  --export DIR   write the synthetic world into DIR and exit: every source and scan
                 programme, and the volumes whose acquisition started in [--from, --to)
  --from TIME    default 2024-06-01T00:00:00Z
  --to TIME      default one hour after --from
  --write-site-info FILE
                 write the site information file of the synthetic world's sites
                 (docs/site-information.md) to FILE and exit
  -h, --help     show this text
  --version      show the version
)";

// The world's figures are counted rather than written out, so that the text follows the world.
std::string Usage() {
  const World world;
  return std::string(kSynopsis) +
         "\nServes the DM's HTTP interface: a synthetic radar world by default (" +
         std::to_string(world.sites().size()) + " sites,\n" + std::to_string(world.scans().size()) +
         " scan programmes, a volume every 5 minutes on 2024-06-01), or a recorded data\n"
         "directory.\n" +
         kOptions;
}

constexpr int kUsageError = 2;
constexpr std::int64_t kHour = 3600LL * 1'000'000'000;
// Enough for the twenty volumes a benchmark fetches twice; about 1.5 MB each.
constexpr std::size_t kCachedVolumes = 32;

// Asked for instead of serving or exporting.
enum class Notice { kNone, kHelp, kVersion };

struct Options {
  Notice notice = Notice::kNone;
  std::string host = "127.0.0.1";
  std::string port = "0";
  int threads = 4;
  std::uint64_t seed = World::kDefaultSeed;
  std::optional<std::string> data;
  std::optional<std::string> export_dir;
  std::optional<std::string> site_info_file;
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
};

struct UsageError {
  std::string message;
};

template <class Number>
Number ParseNumber(std::string_view option, std::string_view text, Number low, Number high) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    throw UsageError{std::string(option) + ": '" + std::string(text) + "' is not a number from " +
                     std::to_string(low) + " to " + std::to_string(high)};
  return value;
}

std::int64_t ParseTime(std::string_view option, std::string_view text) {
  const auto time = ParseZulu(text);
  if (!time)
    throw UsageError{std::string(option) + ": '" + std::string(text) +
                     "' is not a UTC time such as 2024-06-01T10:00:00Z"};
  return *time;
}

// A notice asked for ends the parse: what follows it is not checked.
Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help" || arg == "--version") {
      options.notice = arg == "--version" ? Notice::kVersion : Notice::kHelp;
      return options;
    }
    if (arg.substr(0, 2) != "--")
      throw UsageError{"unexpected argument '" + std::string(arg) + "'"};
    if (i + 1 >= argc)
      throw UsageError{std::string(arg) + " needs a value"};
    const std::string_view value = argv[++i];
    if (arg == "--host") {
      options.host = value;
    } else if (arg == "--port") {
      options.port = std::to_string(ParseNumber<unsigned>(arg, value, 0, 65535));
    } else if (arg == "--threads") {
      options.threads = ParseNumber<int>(arg, value, 1, 256);
    } else if (arg == "--seed") {
      options.seed = ParseNumber<std::uint64_t>(arg, value, 0, UINT64_MAX);
    } else if (arg == "--data") {
      options.data = value;
    } else if (arg == "--export") {
      options.export_dir = value;
    } else if (arg == "--write-site-info") {
      options.site_info_file = value;
    } else if (arg == "--from") {
      options.from = ParseTime(arg, value);
    } else if (arg == "--to") {
      options.to = ParseTime(arg, value);
    } else {
      throw UsageError{"unknown option '" + std::string(arg) + "'"};
    }
  }
  if (options.data && options.export_dir)
    throw UsageError{"--data and --export exclude each other"};
  if (options.site_info_file && (options.data || options.export_dir))
    throw UsageError{"--write-site-info goes with neither --data nor --export"};
  if ((options.from || options.to) && !options.export_dir)
    throw UsageError{"--from and --to go with --export"};
  return options;
}

int Export(const Options& options) {
  const World world(options.seed);
  const std::int64_t from = options.from.value_or(world.volumes().front().started / kHour * kHour);
  const std::int64_t to = options.to.value_or(from + kHour);
  if (to < from)
    throw UsageError{"--to is before --from"};
  const std::size_t written = ExportWorld(world, *options.export_dir, from, to);
  std::cout << *options.export_dir << ": " << world.sites().size() << " sources, "
            << world.scans().size() << " volume configurations, " << written
            << " volumes acquired from " << FormatZulu(from) << " before " << FormatZulu(to)
            << std::endl;
  return 0;
}

int WriteSiteInformation(const Options& options) {
  const World world(options.seed);
  WriteWholeFile(*options.site_info_file, WorldSiteInformation(world).Write());
  std::cout << *options.site_info_file << ": site information of " << world.sites().size()
            << " sites of the synthetic world of seed " << options.seed << std::endl;
  return 0;
}

int Serve(const Options& options) {
  std::unique_ptr<World> world;
  std::unique_ptr<Catalogue> catalogue;
  std::unique_ptr<MomentStore> moments;
  if (options.data) {
    catalogue = std::make_unique<Catalogue>(LoadCatalogue(*options.data));
    moments = std::make_unique<DirectoryMoments>(*options.data);
  } else {
    world = std::make_unique<World>(options.seed);
    catalogue = std::make_unique<Catalogue>(
        world->SourcesDocument(), world->ConfigurationsDocument(), world->VolumesDocument());
    moments = std::make_unique<WorldMoments>(*world, kCachedVolumes);
  }

  served::multiplexer mux;
  AddRoutes(mux, *catalogue, *moments);
  served::net::server server(options.host, options.port, mux);
  const bool ipv6 = options.host.find(':') != std::string::npos;
  std::cout << "http://" << (ipv6 ? "[" + options.host + "]" : options.host) << ':' << server.port()
            << std::endl;
  std::cerr << "dm-emulator: serving "
            << (options.data ? "the data directory " + *options.data
                             : "the synthetic world of seed " + std::to_string(options.seed))
            << " (" << catalogue->sources()["sources"].size() << " sources, "
            << catalogue->configurations().size() << " volume configurations, "
            << catalogue->volumes().size() << " volumes)" << std::endl;
  server.run(options.threads, true);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = ParseOptions(argc, argv);
    switch (options.notice) {
      case Notice::kHelp:
        std::cout << Usage();
        return 0;
      case Notice::kVersion:
        std::cout << "dm-emulator " << KD_DM_CLIENT_VERSION_STRING << '\n';
        return 0;
      case Notice::kNone:
        break;
    }
    if (options.site_info_file)
      return WriteSiteInformation(options);
    return options.export_dir ? Export(options) : Serve(options);
  } catch (const UsageError& e) {
    std::cerr << "dm-emulator: " << e.message << "\nTry 'dm-emulator --help'.\n";
    return kUsageError;
  } catch (const std::exception& e) {
    std::cerr << "dm-emulator: " << e.what() << '\n';
    return 1;
  }
}
