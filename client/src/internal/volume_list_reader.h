// SPDX-License-Identifier: Apache-2.0
// The DM's volume list, read as the JSON parser goes rather than through a document tree: a
// DM's list names every volume it holds, and its tree would cost many times the body in memory
// and time.
#ifndef KD_DM_CLIENT_INTERNAL_VOLUME_LIST_READER_H_
#define KD_DM_CLIENT_INTERNAL_VOLUME_LIST_READER_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolmera::kd::dm_client::internal {

// An element of the list: a wanted volume's members, or the mark of an element that cannot be
// read (not an object, or without a "uuid" text).
struct ListedVolume {
  // All five members are texts: "uuid", "acquisitionStarted", "acquisitionFinished",
  // "volumeConfigurationId" and "sweeps" / "0" / "0".
  bool readable = false;
  std::string uuid;
  std::string started;
  std::string finished;
  std::string configuration_id;
  std::string sweep_id;
};

// The wanted elements and the unreadable ones, in the order reading the whole document gives:
// an object root's member values in key order, null no element, another scalar root one
// element, and of duplicate member names the last. Of an element that is not wanted only its
// "uuid" is read. Raises the JSON library's parse error for a body that is not one JSON
// document, before anything is returned.
std::vector<ListedVolume> ReadListedVolumes(
    std::string_view body, const std::function<bool(const std::string& uuid)>& wanted);

// The same elements in the same order, each handed to `each` as it is read, without a list
// of them all: `each` may take the element's texts, and gets the same object again for the
// next element. A body that is not one JSON document raises the parse error where it is found,
// after the elements before it have been handed over: a caller keeps nothing of a read that
// raises.
void ReadListedVolumes(std::string_view body,
                       const std::function<bool(const std::string& uuid)>& wanted,
                       const std::function<void(ListedVolume& element)>& each);

}  // namespace tolmera::kd::dm_client::internal

#endif  // KD_DM_CLIENT_INTERNAL_VOLUME_LIST_READER_H_
