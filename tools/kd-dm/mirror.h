// SPDX-License-Identifier: Apache-2.0
// A directory of a DM's replies in the layout `dm-emulator --data DIR` serves:
//   DIR/sources.json                the source list, as /lpn/api/v1/sources answers it
//   DIR/volume-configurations.json  the array of the volume configurations
//   DIR/volumes.json                the array of the mirrored volumes' entries of the volume list
//   DIR/volumes.journal             entries listed since volumes.json was written, one JSON
//                                   object a line; a last line without its newline is ignored
//   DIR/moments/<volume id>/<sweep id>/V.pb, DSME.pb, SNR.pb   one serialized Sweep each
// Every file appears complete or not at all (OutputFile). A volume is listed (appended to the
// journal) once its three moments are on disk: the moments written since the last listing are
// flushed to the disk together, at most once a second, and then their volumes are listed and
// the journal flushed. So the directory can be served at any time, also after the program was
// killed, and after a power cut no listed volume lacks a file. The journal is folded into
// volumes.json when a mirror is opened and when a download ends (Finish).
#ifndef KD_DM_TOOLS_MIRROR_H_
#define KD_DM_TOOLS_MIRROR_H_

#include <kd_dm_client/records.h>
#include <kd_dm_client/sweep_record.h>

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kd_dm_tool {

// The moments a mirror keeps of each volume, named as the DM names them (dm_client::FieldName).
using Moment = tolmera::kd::dm_client::Field;
inline constexpr std::array<Moment, 3> kMoments = {Moment::kV, Moment::kDsme, Moment::kSnr};

class Mirror {
 public:
  // Opens `dir` to add to, and creates it when it does not exist. Raises UsageError when it is
  // not a directory, or not empty and neither a mirror nor one begun; Failure when it cannot be
  // created or written, its documents are damaged, or another kd-dm is downloading into it.
  // Removes the temporary files a killed run left.
  explicit Mirror(std::string dir);
  ~Mirror();
  Mirror(const Mirror&) = delete;
  Mirror& operator=(const Mirror&) = delete;

  const std::string& dir() const { return dir_; }

  bool HasSite(const std::string& id) const;
  bool HasScan(const std::string& id) const;
  bool Lists(const std::string& volume_id) const;

  // Keeps the DM's document: byte for byte when the mirror has none, else the entries it lacks
  // (by id) are added to the mirror's. Raises Failure when the body is no such document.
  void AddSources(const std::string& body);
  void AddConfigurations(const std::string& body);

  // Whether the moment's file is there and holds a complete Sweep.
  bool HasMoment(const tolmera::kd::dm_client::Volume& volume, Moment moment) const;
  // Whether the moment's file is there, unread.
  bool HasFile(const tolmera::kd::dm_client::Volume& volume, Moment moment) const;
  // Writes a moment's reply; Failure when it cannot. The ids must be plain file names
  // (IsPlainName).
  void WriteMoment(const tolmera::kd::dm_client::Volume& volume, Moment moment,
                   std::string_view bytes);
  // Lists the volume, whose moments are all written, with its entry of the DM's volume list:
  // at once when the last flush is a second old, else with the next flush.
  void List(const std::string& volume_id, nlohmann::ordered_json entry);
  // Flushes what is written and lists the volumes waiting for it; Failure when it cannot.
  void Flush();
  // Flushes what is written, and writes volumes.json with every entry in acquisition order
  // (the journal's and the waiting volumes' folded in), on disk; makes a new directory a
  // mirror. Failure when it cannot.
  void Finish();
  // How many volumes are listed, flushed.
  std::size_t listed() const { return volumes_.size(); }

 private:
  void AppendToJournal(const std::string& lines);
  // Writes volumes.json in acquisition order, flushed, and removes the journal.
  void WriteIndex();

  std::string dir_;
  int lock_fd_ = -1;
  int journal_fd_ = -1;                          // opened by the first append
  std::vector<nlohmann::ordered_json> waiting_;  // listed, not yet flushed
  std::chrono::steady_clock::time_point flushed_ = std::chrono::steady_clock::now();
  std::optional<nlohmann::ordered_json> sources_;
  std::optional<nlohmann::ordered_json> configurations_;
  nlohmann::ordered_json volumes_ = nlohmann::ordered_json::array();
  std::unordered_set<std::string> site_ids_;
  std::unordered_set<std::string> scan_ids_;
  std::unordered_set<std::string> volume_ids_;
  bool volumes_changed_ = false;
};

// Whether an id can name a file of the mirror: not empty, no "/", not "." or "..".
bool IsPlainName(std::string_view name);

}  // namespace kd_dm_tool

#endif  // KD_DM_TOOLS_MIRROR_H_
