// SPDX-License-Identifier: Apache-2.0
#include "mirror.h"

#include "failures.h"
#include "output_file.h"

#include <kd_dm_client/dm_time.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace kd_dm_tool {
namespace {

namespace dm = tolmera::kd::dm_client;
namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr const char* kSourcesFile = "sources.json";
constexpr const char* kConfigurationsFile = "volume-configurations.json";
constexpr const char* kVolumesFile = "volumes.json";
constexpr const char* kJournalFile = "volumes.journal";
// Volumes written are listed together, at most this often.
constexpr std::chrono::seconds kFlushInterval{1};
constexpr const char* kMomentsDir = "moments";

std::optional<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad())
    return std::nullopt;
  return std::move(bytes).str();
}

// The document's entries ("sources" of an object, or the array itself), each an object with a
// text member `key`. Raises std::runtime_error saying what is wrong.
ordered_json& Entries(ordered_json& document, bool in_sources_member, const char* key) {
  ordered_json* entries = &document;
  if (in_sources_member) {
    if (!document.is_object() || !document.contains("sources"))
      throw std::runtime_error("it is not an object with a \"sources\" array");
    entries = &document["sources"];
  }
  if (!entries->is_array())
    throw std::runtime_error("it holds no array of entries");
  for (const ordered_json& entry : *entries) {
    if (!entry.is_object() || !entry.contains(key) || !(*entry.find(key)).is_string())
      throw std::runtime_error(std::string("an entry has no text \"") + key + "\"");
  }
  return *entries;
}

// A kept document of the mirror: its parsed form and the ids of its entries.
struct Document {
  const char* file;
  bool in_sources_member;
  const char* key;
};
constexpr Document kSourcesDocument = {kSourcesFile, true, "id"};
constexpr Document kConfigurationsDocument = {kConfigurationsFile, false, "uuid"};
constexpr Document kVolumesDocument = {kVolumesFile, false, "uuid"};

ordered_json Parse(const Document& document, const std::string& text) {
  ordered_json parsed = ordered_json::parse(text);
  Entries(parsed, document.in_sources_member, document.key);
  return parsed;
}

void CollectIds(ordered_json& parsed, const Document& document,
                std::unordered_set<std::string>& ids) {
  for (const ordered_json& entry : Entries(parsed, document.in_sources_member, document.key))
    ids.insert(entry[document.key].get<std::string>());
}

std::optional<ordered_json> LoadDocument(const fs::path& dir, const Document& document) {
  const fs::path path = dir / document.file;
  if (!fs::exists(path))
    return std::nullopt;
  const std::optional<std::string> text = ReadFile(path);
  if (!text)
    throw Failure("cannot read " + path.string() + ": " + std::strerror(errno));
  try {
    return Parse(document, *text);
  } catch (const std::exception& e) {
    throw Failure(path.string() + " is damaged (" + e.what() +
                  "); move it away and download again");
  }
}

void WriteDocument(const fs::path& dir, const Document& document, const ordered_json& parsed) {
  WriteWholeFile((dir / document.file).string(), parsed.dump(2) + "\n");
}

bool IsMirrorEntry(const std::string& name) {
  return name == kSourcesFile || name == kConfigurationsFile || name == kVolumesFile ||
         name == kJournalFile || name == kMomentsDir || IsTemporaryName(name);
}

// The journal's complete lines, each an entry with a text "uuid"; a torn or damaged line (a
// write cut short) ends what is read.
std::vector<ordered_json> ReadJournal(const fs::path& path) {
  std::vector<ordered_json> entries;
  const std::optional<std::string> text = ReadFile(path);
  if (!text)
    return entries;
  std::size_t start = 0;
  for (std::size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1) {
    ordered_json entry =
        ordered_json::parse(text->begin() + static_cast<std::ptrdiff_t>(start),
                            text->begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    const auto id = entry.is_object() ? entry.find("uuid") : entry.end();
    if (entry.is_discarded() || !entry.is_object() || id == entry.end() || !id->is_string())
      break;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Everything written on the mirror's file system reaches the disk.
void SyncFileSystem(int dir_fd, const std::string& dir) {
  if (syncfs(dir_fd) != 0)
    throw Failure("cannot flush " + dir + " to disk: " + std::strerror(errno));
}

void RemoveTemporaryFiles(const fs::path& dir) {
  std::vector<fs::path> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (IsTemporaryName(entry.path().filename().string()))
      left.push_back(entry.path());
  }
  if (fs::is_directory(dir / kMomentsDir)) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir / kMomentsDir)) {
      if (entry.is_regular_file() && IsTemporaryName(entry.path().filename().string()))
        left.push_back(entry.path());
    }
  }
  for (const fs::path& path : left)
    fs::remove(path);
}

}  // namespace

bool IsPlainName(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != ".." &&
         name.find('\0') == std::string_view::npos;
}

Mirror::Mirror(std::string dir) : dir_(std::move(dir)) {
  std::error_code error;
  const fs::file_status status = fs::status(dir_, error);
  if (fs::exists(status) && !fs::is_directory(status))
    throw UsageError(dir_ + " is not a directory");
  if (!fs::exists(status)) {
    fs::create_directories(dir_, error);
    if (error)
      throw Failure("cannot create " + dir_ + ": " + error.message());
  }
  lock_fd_ = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock_fd_ < 0)
    throw Failure("cannot open " + dir_ + ": " + std::strerror(errno));
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    const int cause = errno;
    close(lock_fd_);
    if (cause == EWOULDBLOCK)
      throw Failure("another kd-dm is downloading into " + dir_ + "; let it end first");
    throw Failure("cannot lock " + dir_ + ": " + std::strerror(cause));
  }
  try {
    if (access(dir_.c_str(), W_OK) != 0)
      throw Failure("cannot write into " + dir_ + ": " + std::strerror(errno));
    if (!fs::exists(fs::path(dir_) / kVolumesFile)) {
      for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
        const std::string name = entry.path().filename().string();
        if (!IsMirrorEntry(name)) {
          throw UsageError(dir_ + " is not a mirror of a DM: it holds '" + name +
                           "' and no volumes.json; give a new or empty directory, or a mirror");
        }
      }
    }
    RemoveTemporaryFiles(dir_);
    sources_ = LoadDocument(dir_, kSourcesDocument);
    if (sources_)
      CollectIds(*sources_, kSourcesDocument, site_ids_);
    configurations_ = LoadDocument(dir_, kConfigurationsDocument);
    if (configurations_)
      CollectIds(*configurations_, kConfigurationsDocument, scan_ids_);
    if (std::optional<ordered_json> volumes = LoadDocument(dir_, kVolumesDocument)) {
      volumes_ = std::move(*volumes);
      CollectIds(volumes_, kVolumesDocument, volume_ids_);
    } else {
      volumes_changed_ = true;  // written by Finish, so that DIR is a mirror
    }
    // What a run that did not finish listed: folded into volumes.json by Finish.
    for (ordered_json& entry : ReadJournal(fs::path(dir_) / kJournalFile)) {
      if (volume_ids_.insert(entry["uuid"].get<std::string>()).second) {
        volumes_.push_back(std::move(entry));
        volumes_changed_ = true;
      }
    }
    // A journal left by a run that did not finish is folded in now, so that this run's lines
    // never follow a torn one.
    if (fs::exists(fs::path(dir_) / kJournalFile))
      WriteIndex();
  } catch (...) {
    if (journal_fd_ >= 0)
      close(journal_fd_);
    close(lock_fd_);
    throw;
  }
}

Mirror::~Mirror() {
  if (journal_fd_ >= 0)
    close(journal_fd_);
  close(lock_fd_);
}

bool Mirror::HasSite(const std::string& id) const {
  return site_ids_.count(id) != 0;
}

bool Mirror::HasScan(const std::string& id) const {
  return scan_ids_.count(id) != 0;
}

bool Mirror::Lists(const std::string& volume_id) const {
  return volume_ids_.count(volume_id) != 0;
}

namespace {

// Adds the body's entries that `kept` lacks; writes the body itself when nothing is kept.
void AddDocument(const fs::path& dir, const Document& document, const std::string& body,
                 std::optional<ordered_json>& kept, std::unordered_set<std::string>& ids) {
  ordered_json received;
  try {
    received = Parse(document, body);
  } catch (const std::exception& e) {
    throw Failure(std::string("the DM's reply for ") + document.file + " is not one (" + e.what() +
                  ")");
  }
  if (!kept) {
    WriteWholeFile((dir / document.file).string(), body);
    CollectIds(received, document, ids);
    kept = std::move(received);
    return;
  }
  ordered_json& entries = Entries(*kept, document.in_sources_member, document.key);
  bool added = false;
  for (ordered_json& entry : Entries(received, document.in_sources_member, document.key)) {
    if (ids.insert(entry[document.key].get<std::string>()).second) {
      entries.push_back(std::move(entry));
      added = true;
    }
  }
  if (added)
    WriteDocument(dir, document, *kept);
}

}  // namespace

void Mirror::AddSources(const std::string& body) {
  AddDocument(dir_, kSourcesDocument, body, sources_, site_ids_);
}

void Mirror::AddConfigurations(const std::string& body) {
  AddDocument(dir_, kConfigurationsDocument, body, configurations_, scan_ids_);
}

namespace {

fs::path MomentFile(const std::string& dir, const dm::Volume& volume, Moment moment) {
  return fs::path(dir) / kMomentsDir / volume.id / volume.sweep_id /
         (std::string(dm::FieldName(moment)) + ".pb");
}

}  // namespace

bool Mirror::HasFile(const dm::Volume& volume, Moment moment) const {
  std::error_code error;
  return fs::is_regular_file(MomentFile(dir_, volume, moment), error);
}

bool Mirror::HasMoment(const dm::Volume& volume, Moment moment) const {
  const std::optional<std::string> bytes = ReadFile(MomentFile(dir_, volume, moment));
  return bytes && dm::IsCompleteSweep(*bytes);
}

void Mirror::WriteMoment(const dm::Volume& volume, Moment moment, std::string_view bytes) {
  const fs::path file = MomentFile(dir_, volume, moment);
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error)
    throw Failure("cannot create " + file.parent_path().string() + ": " + error.message());
  WriteWholeFile(file.string(), bytes);
}

void Mirror::List(const std::string& volume_id, ordered_json entry) {
  if (!volume_ids_.insert(volume_id).second)
    return;
  waiting_.push_back(std::move(entry));
  if (std::chrono::steady_clock::now() - flushed_ >= kFlushInterval)
    Flush();
}

void Mirror::AppendToJournal(const std::string& lines) {
  if (journal_fd_ < 0) {
    const std::string journal = dir_ + "/" + kJournalFile;
    journal_fd_ = open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (journal_fd_ < 0)
      throw Failure("cannot write " + journal + ": " + std::strerror(errno));
  }
  // One write: a kill leaves at most its last line torn, which reading ignores, and the next
  // opening of the mirror folds the journal into volumes.json and empties it.
  const ssize_t written = write(journal_fd_, lines.data(), lines.size());
  if (written != static_cast<ssize_t>(lines.size()) || fdatasync(journal_fd_) != 0) {
    const std::string why = written < 0 ? std::strerror(errno) : "the disk took part of it";
    throw Failure("cannot write " + dir_ + "/" + kJournalFile + ": " + why);
  }
}

void Mirror::Flush() {
  flushed_ = std::chrono::steady_clock::now();
  if (waiting_.empty())
    return;
  // The moments of the waiting volumes reach the disk before the lines that list them.
  SyncFileSystem(lock_fd_, dir_);
  std::string lines;
  for (const ordered_json& entry : waiting_)
    lines += entry.dump() + "\n";
  AppendToJournal(lines);
  for (ordered_json& entry : waiting_)
    volumes_.push_back(std::move(entry));
  waiting_.clear();
  volumes_changed_ = true;
}

void Mirror::Finish() {
  // The waiting volumes go straight into volumes.json, past the journal.
  if (!waiting_.empty()) {
    SyncFileSystem(lock_fd_, dir_);
    for (ordered_json& entry : waiting_)
      volumes_.push_back(std::move(entry));
    waiting_.clear();
    volumes_changed_ = true;
  }
  if (volumes_changed_)
    WriteIndex();
}

void Mirror::WriteIndex() {
  const auto started = [](const ordered_json& entry) {
    const auto found = entry.find("acquisitionStarted");
    std::optional<dm::TimePoint> time;
    if (found != entry.end() && found->is_string())
      time = dm::ParseTime(found->get<std::string>());
    // Entries without a readable time go last.
    return time ? *time : dm::TimePoint::max();
  };
  std::stable_sort(
      volumes_.begin(), volumes_.end(),
      [&](const ordered_json& a, const ordered_json& b) { return started(a) < started(b); });
  // volumes.json holds the journal's entries on disk before the journal goes; gone or not, a
  // journal's entries that volumes.json holds count once.
  WriteWholeFile((fs::path(dir_) / kVolumesFile).string(), volumes_.dump(2) + "\n",
                 Durability::kOnDisk);
  if (journal_fd_ >= 0) {
    close(journal_fd_);
    journal_fd_ = -1;
  }
  const std::string journal = dir_ + "/" + kJournalFile;
  if (unlink(journal.c_str()) != 0 && errno != ENOENT)
    throw Failure("cannot remove " + journal + ": " + std::strerror(errno));
  volumes_changed_ = false;
}

}  // namespace kd_dm_tool
