// SPDX-License-Identifier: Apache-2.0
// A reply body held in memory in one piece: the transfer writes it, the reader takes it back
// through a stream or, without copying, where it lies (as the sweep decoder's ContiguousInput).
#ifndef KD_DM_CLIENT_INTERNAL_BODY_BUFFER_H_
#define KD_DM_CLIENT_INTERNAL_BODY_BUFFER_H_

#include "internal/contiguous_input.h"

#include <cstddef>
#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace tolmera::kd::dm_client::internal {

class BodyBuffer : public std::streambuf, public ContiguousInput {
 public:
  BodyBuffer() { SetReadOffset(0); }

  // The bytes not read yet; valid until the next write.
  std::string_view Unread() const override;
  void ConsumeAll() override;
  // Hands over every byte written, leaving the buffer empty.
  std::string TakeAll();

 protected:
  std::streamsize xsputn(const char* bytes, std::streamsize count) override;
  int_type overflow(int_type byte) override;
  int_type underflow() override;

 private:
  // Writes may move the bytes, so the read position is kept as an offset across them.
  std::size_t ReadOffset() const { return static_cast<std::size_t>(gptr() - eback()); }
  void SetReadOffset(std::size_t offset);

  std::string bytes_;
};

// An in-memory stream open for writing and reading, over its own BodyBuffer.
class BodyStream : public std::iostream {
 public:
  BodyStream() : std::iostream(nullptr) { rdbuf(&buffer_); }
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;

  BodyBuffer& buffer() { return buffer_; }

 private:
  BodyBuffer buffer_;
};

}  // namespace tolmera::kd::dm_client::internal

#endif  // KD_DM_CLIENT_INTERNAL_BODY_BUFFER_H_
