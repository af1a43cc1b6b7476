// SPDX-License-Identifier: Apache-2.0
#include "data_directory.h"

#include "encoding.h"
#include "whole_file.h"

#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

namespace tolmera::kd::dm_emulator {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kSources = "sources.json";
constexpr const char* kConfigurations = "volume-configurations.json";
constexpr const char* kVolumes = "volumes.json";
constexpr const char* kJournal = "volumes.journal";

json ReadDocument(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw std::runtime_error(file.string() + ": cannot open");
  try {
    return json::parse(in);
  } catch (const json::exception& e) {
    throw std::runtime_error(file.string() + ": " + e.what());
  }
}

// Adds the journal's entries that `volumes` lacks (by uuid). The journal holds one JSON object
// a line; a line without its newline, or one that is no entry, is a write cut short and ends
// what is read.
void AddJournal(const fs::path& file, json& volumes) {
  std::ifstream in(file, std::ios::binary);
  if (!in || !volumes.is_array())
    return;
  std::set<std::string> ids;
  for (const json& entry : volumes) {
    if (entry.is_object() && entry.contains("uuid") && entry["uuid"].is_string())
      ids.insert(entry["uuid"].get<std::string>());
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    json entry = json::parse(text.begin() + static_cast<std::ptrdiff_t>(start),
                             text.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    if (entry.is_discarded() || !entry.is_object() || !entry.contains("uuid") ||
        !entry["uuid"].is_string())
      break;
    if (ids.insert(entry["uuid"].get<std::string>()).second)
      volumes.push_back(std::move(entry));
  }
}

bool PlainName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

}  // namespace

Catalogue LoadCatalogue(const fs::path& dir) {
  if (!fs::is_directory(dir))
    throw std::runtime_error(dir.string() + ": not a directory");
  json sources = ReadDocument(dir / kSources);
  json configurations = ReadDocument(dir / kConfigurations);
  json volumes = ReadDocument(dir / kVolumes);
  AddJournal(dir / kJournal, volumes);
  try {
    return {std::move(sources), std::move(configurations), std::move(volumes)};
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(dir.string() + ": " + e.what());
  }
}

std::optional<fs::path> MomentPath(const fs::path& dir, const std::string& volume,
                                   const std::string& sweep, Moment moment) {
  if (!PlainName(volume) || !PlainName(sweep))
    return std::nullopt;
  return dir / "moments" / volume / sweep / (std::string(MomentName(moment)) + ".pb");
}

std::size_t ExportWorld(const World& world, const fs::path& dir, std::int64_t from,
                        std::int64_t to) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error)
    throw std::runtime_error(dir.string() + ": " + error.message());

  const json all_volumes = world.VolumesDocument();
  json volumes = json::array();
  std::size_t written = 0;
  for (std::size_t i = 0; i < world.volumes().size(); ++i) {
    const Volume& volume = world.volumes()[i];
    if (volume.started < from || volume.started >= to)
      continue;
    const SweepSamples samples = world.Samples(volume);
    const Scan& scan = world.scans()[volume.scan];
    const fs::path sweep_dir = dir / "moments" / volume.uuid / volume.sweep_id;
    fs::create_directories(sweep_dir, error);
    if (error)
      throw std::runtime_error(sweep_dir.string() + ": " + error.message());
    for (const Moment moment : {Moment::kV, Moment::kDsme, Moment::kSnr}) {
      WriteWholeFile(*MomentPath(dir, volume.uuid, volume.sweep_id, moment),
                     EncodeMoment(scan, volume, samples, moment));
    }
    volumes.push_back(all_volumes[i]);
    ++written;
  }
  WriteWholeFile(dir / kSources, world.SourcesDocument().dump(2) + "\n");
  WriteWholeFile(dir / kConfigurations, world.ConfigurationsDocument().dump(2) + "\n");
  WriteWholeFile(dir / kVolumes, volumes.dump(2) + "\n");
  return written;
}

}  // namespace tolmera::kd::dm_emulator
