// SPDX-License-Identifier: Apache-2.0
#include "internal/sweep_wire.h"

#include <climits>
#include <cstdint>

namespace tolmera::kd::dm_client::internal {
namespace {

// Field numbers of the schema on the way to the samples: Sweep.sweep_moment,
// SweepMoment.data and DataBuffer.data.
constexpr std::uint32_t kSweepMoment = 5;
constexpr std::uint32_t kMomentBuffer = 2;
constexpr std::uint32_t kBufferBytes = 5;

enum WireType : std::uint32_t {
  kVarint = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kFixed32 = 5,
};

// One field as it lies in the bytes: from its tag to its end, with the payload of a
// length-delimited one.
struct WireField {
  std::uint32_t number = 0;
  std::uint32_t wire_type = 0;
  const char* begin = nullptr;
  const char* end = nullptr;
  std::string_view payload;
};

// The fields of one message's bytes in order. Stops, failed, at anything it does not read
// without doubt (see SplitSweepReply).
class WireFields {
 public:
  explicit WireFields(std::string_view bytes)
      : next_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  bool Next(WireField& field) {
    if (next_ == end_)
      return false;
    field.begin = next_;
    std::uint64_t tag = 0;
    if (!Varint(5, tag) || tag > UINT32_MAX || (tag >> 3) == 0)
      return Fail();
    field.number = static_cast<std::uint32_t>(tag >> 3);
    field.wire_type = static_cast<std::uint32_t>(tag & 7);
    switch (field.wire_type) {
      case kVarint: {
        std::uint64_t ignored = 0;
        if (!Varint(10, ignored))
          return Fail();
        break;
      }
      case kFixed64:
        if (!Skip(8))
          return Fail();
        break;
      case kFixed32:
        if (!Skip(4))
          return Fail();
        break;
      case kLengthDelimited: {
        std::uint64_t length = 0;
        if (!Varint(5, length) || length > INT_MAX || length > Remaining())
          return Fail();
        field.payload = std::string_view(next_, static_cast<std::size_t>(length));
        next_ += length;
        break;
      }
      default:  // groups and wire types that do not exist
        return Fail();
    }
    field.end = next_;
    return true;
  }

  bool failed() const { return failed_; }

 private:
  std::size_t Remaining() const { return static_cast<std::size_t>(end_ - next_); }

  bool Skip(std::size_t bytes) {
    if (bytes > Remaining())
      return false;
    next_ += bytes;
    return true;
  }

  // At most `max_bytes`; a tenth byte may only carry the 64th bit.
  bool Varint(int max_bytes, std::uint64_t& value) {
    value = 0;
    for (int i = 0; i < max_bytes && next_ != end_; ++i) {
      const auto byte = static_cast<std::uint8_t>(*next_++);
      if (i == 9 && byte > 1)
        return false;
      value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
      if ((byte & 0x80) == 0)
        return true;
    }
    return false;
  }

  bool Fail() {
    failed_ = true;
    return false;
  }

  const char* next_;
  const char* end_;
  bool failed_ = false;
};

void AppendVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void AppendLengthDelimited(std::string& out, std::uint32_t number, std::string_view payload) {
  AppendVarint(out, (static_cast<std::uint64_t>(number) << 3) | kLengthDelimited);
  AppendVarint(out, payload.size());
  out.append(payload);
}

// Copies `message` field by field, except that each length-delimited field numbered `number`
// is replaced by what `replace` appends for its payload (false ends the copy, failed).
template <class Replace>
bool CopyReplacing(std::string_view message, std::uint32_t number, std::string& out,
                   Replace replace) {
  WireFields fields(message);
  WireField field;
  const char* copied_to = message.data();
  while (fields.Next(field)) {
    if (field.number != number || field.wire_type != kLengthDelimited)
      continue;
    out.append(copied_to, static_cast<std::size_t>(field.begin - copied_to));
    if (!replace(field.payload, out))
      return false;
    copied_to = field.end;
  }
  if (fields.failed())
    return false;
  out.append(copied_to, static_cast<std::size_t>(message.data() + message.size() - copied_to));
  return true;
}

// A buffer without its bytes; `bytes` receives the last of them, as a parse keeps.
bool AppendBufferWithoutBytes(std::string_view buffer, std::string& out, std::string_view* bytes) {
  return CopyReplacing(buffer, kBufferBytes, out, [&](std::string_view payload, std::string& to) {
    if (bytes != nullptr)
      *bytes = payload;
    AppendLengthDelimited(to, kBufferBytes, {});
    return true;
  });
}

// A moment without its buffers' bytes. Its buffer fields merge, as embedded messages do, so
// the bytes of the last one holding any are the moment's.
bool AppendMomentWithoutBytes(std::string_view moment, std::string& out, std::string_view* bytes) {
  std::string stripped;
  const bool copied =
      CopyReplacing(moment, kMomentBuffer, stripped, [&](std::string_view buffer, std::string& to) {
        std::string stripped_buffer;
        if (!AppendBufferWithoutBytes(buffer, stripped_buffer, bytes))
          return false;
        AppendLengthDelimited(to, kMomentBuffer, stripped_buffer);
        return true;
      });
  if (!copied)
    return false;
  AppendLengthDelimited(out, kSweepMoment, stripped);
  return true;
}

}  // namespace

bool SplitSweepReply(std::string_view reply, std::string& rest, std::string_view& first_block) {
  if (reply.size() > static_cast<std::size_t>(INT_MAX))
    return false;
  rest.clear();
  first_block = {};
  bool first = true;
  return CopyReplacing(reply, kSweepMoment, rest, [&](std::string_view moment, std::string& to) {
    // Each moment field is one more element: the first one's bytes are the samples read.
    std::string_view* bytes = first ? &first_block : nullptr;
    first = false;
    return AppendMomentWithoutBytes(moment, to, bytes);
  });
}

}  // namespace tolmera::kd::dm_client::internal
