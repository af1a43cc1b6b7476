// SPDX-License-Identifier: Apache-2.0
#include "internal/body_buffer.h"

#include <utility>

namespace tolmera::kd::dm_client::internal {

std::string_view BodyBuffer::Unread() const {
  return std::string_view(bytes_).substr(ReadOffset());
}

void BodyBuffer::ConsumeAll() {
  SetReadOffset(bytes_.size());
}

std::string BodyBuffer::TakeAll() {
  std::string bytes = std::move(bytes_);
  bytes_.clear();
  SetReadOffset(0);
  return bytes;
}

std::streamsize BodyBuffer::xsputn(const char* bytes, std::streamsize count) {
  const std::size_t offset = ReadOffset();
  bytes_.append(bytes, static_cast<std::size_t>(count));
  SetReadOffset(offset);
  return count;
}

BodyBuffer::int_type BodyBuffer::overflow(int_type byte) {
  if (traits_type::eq_int_type(byte, traits_type::eof()))
    return traits_type::not_eof(byte);
  const char c = traits_type::to_char_type(byte);
  xsputn(&c, 1);
  return byte;
}

BodyBuffer::int_type BodyBuffer::underflow() {
  const std::size_t offset = ReadOffset();
  if (offset >= bytes_.size())
    return traits_type::eof();
  SetReadOffset(offset);
  return traits_type::to_int_type(*gptr());
}

void BodyBuffer::SetReadOffset(std::size_t offset) {
  char* const begin = bytes_.data();
  setg(begin, begin + offset, begin + bytes_.size());
}

}  // namespace tolmera::kd::dm_client::internal
