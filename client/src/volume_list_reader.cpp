// SPDX-License-Identifier: Apache-2.0
#include "internal/volume_list_reader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>

namespace tolmera::kd::dm_client::internal {
namespace {

using nlohmann::json;

// The containers the reader tells apart. Everything else is kSkipped: nothing inside it is
// read.
enum class Place {
  kTop,         // no container yet: the next value is the root
  kList,        // the root array or object: each value is an element
  kElement,     // an element object: each value is a member
  kSweeps,      // the element's "sweeps" object
  kFirstSweep,  // "sweeps" / "0"
  kSkipped,
};

// The members read of an element; "sweeps" / "0" / "0" fills kSweepId.
enum Member { kUuid, kStarted, kFinished, kConfigurationId, kSweepId, kSweeps, kOther };
constexpr int kFieldCount = kSweepId + 1;

Member MemberNamed(const std::string& name) {
  if (name == "uuid")
    return kUuid;
  if (name == "acquisitionStarted")
    return kStarted;
  if (name == "acquisitionFinished")
    return kFinished;
  if (name == "volumeConfigurationId")
    return kConfigurationId;
  if (name == "sweeps")
    return kSweeps;
  return kOther;
}

// Receives the parser's events. Each container opened pushes the Place it is, with the key of
// the member being read in it; a value's meaning follows from the innermost Place and its key.
class ListReader {
 public:
  ListReader(const std::function<bool(const std::string&)>& wanted,
             const std::function<void(ListedVolume&)>& each)
      : wanted_(wanted), each_(each) {}

  // Hands over the elements of an object root, which are known only once it is read whole.
  void Finish() {
    for (auto& [key, element] : keyed_)
      each_(element);
  }

  bool null() { return Scalar(nullptr, true); }
  bool boolean(bool) { return Scalar(nullptr); }
  bool number_integer(json::number_integer_t) { return Scalar(nullptr); }
  bool number_unsigned(json::number_unsigned_t) { return Scalar(nullptr); }
  bool number_float(json::number_float_t, const std::string&) { return Scalar(nullptr); }
  bool string(std::string& text) { return Scalar(&text); }
  bool binary(json::binary_t&) { return Scalar(nullptr); }
  bool start_object(std::size_t) { return Open(true); }
  bool start_array(std::size_t) { return Open(false); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(std::string& name) {
    Frame& frame = frames_.back();
    switch (frame.place) {
      case Place::kList:
        frame.root_key.assign(name);
        break;
      case Place::kElement:
        frame.member = MemberNamed(name);
        break;
      case Place::kSweeps:
      case Place::kFirstSweep:
        frame.key_is_zero = name == "0";
        break;
      default:
        break;
    }
    return true;
  }
  // Raises what the parser reports, as parsing the whole document would.
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }

 private:
  // A container and, in an object, what the key of the member being read means there.
  struct Frame {
    Place place;
    std::string root_key;      // kList under an object root
    Member member = kOther;    // kElement
    bool key_is_zero = false;  // kSweeps, kFirstSweep
  };

  Place Here() const { return frames_.empty() ? Place::kTop : frames_.back().place; }

  // A value that is not a container; `text` is null unless it is a string.
  bool Scalar(std::string* text, bool is_null = false) {
    switch (Here()) {
      case Place::kTop:
        if (!is_null)
          AddUnreadable();
        break;
      case Place::kList:
        AddUnreadable();
        break;
      case Place::kElement:
        SetMember(frames_.back().member, text);
        break;
      case Place::kSweeps:
        if (frames_.back().key_is_zero)
          fields_[kSweepId].set = false;
        break;
      case Place::kFirstSweep:
        if (frames_.back().key_is_zero)
          Set(kSweepId, text);
        break;
      case Place::kSkipped:
        break;
    }
    return true;
  }

  bool Open(bool is_object) {
    frames_.push_back(Frame{Entered(is_object), {}, kOther, false});
    return true;
  }

  // The Place a container opened here is, with what opening it means for the element.
  Place Entered(bool is_object) {
    switch (Here()) {
      case Place::kTop:
        root_is_object_ = is_object;
        return Place::kList;
      case Place::kList:
        if (!is_object) {
          AddUnreadable();
          return Place::kSkipped;
        }
        for (Field& field : fields_)
          field.set = false;
        return Place::kElement;
      case Place::kElement: {
        const Member member = frames_.back().member;
        SetMember(member, nullptr);
        return is_object && member == kSweeps ? Place::kSweeps : Place::kSkipped;
      }
      case Place::kSweeps:
        if (!frames_.back().key_is_zero)
          return Place::kSkipped;
        fields_[kSweepId].set = false;
        return is_object ? Place::kFirstSweep : Place::kSkipped;
      case Place::kFirstSweep:
        if (frames_.back().key_is_zero)
          fields_[kSweepId].set = false;
        return Place::kSkipped;
      case Place::kSkipped:
        return Place::kSkipped;
    }
    return Place::kSkipped;
  }

  bool Close() {
    const Place closed = frames_.back().place;
    frames_.pop_back();
    if (closed == Place::kElement)
      AddElement();
    return true;
  }

  // A member of the element with `text` as its value (null when it is not a string). A second
  // "sweeps" replaces the first, so it clears the sweep id until its own "0" / "0" is read.
  void SetMember(Member member, const std::string* text) {
    if (member == kSweeps)
      fields_[kSweepId].set = false;
    else if (member != kOther)
      Set(member, text);
  }

  // Copied, not moved: the parser's buffer and the field keep their room for the next text.
  void Set(Member field, const std::string* text) {
    fields_[field].set = text != nullptr;
    if (text != nullptr)
      fields_[field].text.assign(*text);
  }

  void AddElement() {
    if (!fields_[kUuid].set) {
      AddUnreadable();
      return;
    }
    if (!wanted_(fields_[kUuid].text)) {
      // Nothing is kept for it, but under an object root it replaces an earlier member of
      // the same name.
      if (root_is_object_)
        keyed_.erase(RootKey());
      return;
    }
    if (!std::all_of(std::begin(fields_), std::end(fields_),
                     [](const Field& field) { return field.set; })) {
      AddUnreadable();
      return;
    }
    ListedVolume& element = Slot();
    element.readable = true;
    element.uuid.assign(fields_[kUuid].text);
    element.started.assign(fields_[kStarted].text);
    element.finished.assign(fields_[kFinished].text);
    element.configuration_id.assign(fields_[kConfigurationId].text);
    element.sweep_id.assign(fields_[kSweepId].text);
    Hand(element);
  }

  void AddUnreadable() {
    ListedVolume& element = Slot();
    element = ListedVolume();
    Hand(element);
  }

  // Where the next element is written: under an object root its member's entry (a member of
  // the same name replaces it), else the one element reused from element to element.
  ListedVolume& Slot() { return root_is_object_ ? keyed_[RootKey()] : element_; }

  // An element of an array root goes to the caller at once; those of an object root wait in
  // keyed_ for Finish.
  void Hand(ListedVolume& element) {
    if (!root_is_object_)
      each_(element);
  }

  const std::string& RootKey() const { return frames_.front().root_key; }

  const std::function<bool(const std::string&)>& wanted_;
  const std::function<void(ListedVolume&)>& each_;
  std::vector<Frame> frames_;
  bool root_is_object_ = false;
  ListedVolume element_;  // of an array root, reused from element to element
  std::map<std::string, ListedVolume> keyed_;
  // The members of the element being read. Each keeps its room from element to element.
  struct Field {
    std::string text;
    bool set = false;
  };
  Field fields_[kFieldCount];
};

}  // namespace

void ReadListedVolumes(std::string_view body,
                       const std::function<bool(const std::string& uuid)>& wanted,
                       const std::function<void(ListedVolume& element)>& each) {
  ListReader reader(wanted, each);
  json::sax_parse(body, &reader);
  reader.Finish();
}

std::vector<ListedVolume> ReadListedVolumes(
    std::string_view body, const std::function<bool(const std::string& uuid)>& wanted) {
  std::vector<ListedVolume> listed;
  ReadListedVolumes(body, wanted,
                    [&](ListedVolume& element) { listed.push_back(std::move(element)); });
  return listed;
}

}  // namespace tolmera::kd::dm_client::internal
