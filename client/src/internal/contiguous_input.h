// SPDX-License-Identifier: Apache-2.0
// How the sweep decoder takes a body without copying it: a stream buffer that holds its bytes
// in one piece also implements this, and the decoder parses them where they lie.
#ifndef KD_DM_CLIENT_INTERNAL_CONTIGUOUS_INPUT_H_
#define KD_DM_CLIENT_INTERNAL_CONTIGUOUS_INPUT_H_

#include <string_view>

namespace tolmera::kd::dm_client::internal {

class ContiguousInput {
 public:
  // The bytes not read yet, valid until the holder changes.
  virtual std::string_view Unread() const = 0;
  // Marks every byte read, as a reader that took Unread() in one go.
  virtual void ConsumeAll() = 0;

 protected:
  ~ContiguousInput() = default;
};

}  // namespace tolmera::kd::dm_client::internal

#endif  // KD_DM_CLIENT_INTERNAL_CONTIGUOUS_INPUT_H_
