// SPDX-License-Identifier: Apache-2.0
// Plain-socket clients for abusing servers on 127.0.0.1: they tolerate a server that replies
// early, closes or resets, they never hang on one that does not answer, and they say how a
// conversation ended, so that a missing reply can be told from a connection never made.
#ifndef KD_DM_TESTS_SUPPORT_RAW_EXCHANGE_H_
#define KD_DM_TESTS_SUPPORT_RAW_EXCHANGE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kd_test {

// How one conversation went. An errno of 0 means the step did not fail.
struct Conversation {
  std::string reply;
  int connect_errno = 0;
  std::size_t bytes_sent = 0;
  int send_errno = 0;  // EPIPE or ECONNRESET when the server stopped taking bytes
  // What ended the reading: 0 when the server closed, ECONNRESET when it reset, EAGAIN when
  // it went quiet for the time limit.
  int receive_errno = 0;

  // For failure messages, e.g. "sent 57 bytes; the server closed after 0 bytes of reply".
  std::string Describe() const;
};

// Opens a TCP connection to 127.0.0.1:`port`: its descriptor, or -1 with the reason in `error`.
// A signal may interrupt a blocking connect (libFuzzer's timer does, every few seconds); the
// connection is then still being made, so its outcome is awaited rather than taken for a
// failure.
int ConnectToLoopback(unsigned short port, int& error);

// A connection to 127.0.0.1:`port`, reset when the object goes. Blocking calls give up after
// ten seconds rather than wait for ever.
class HeldConnection {
 public:
  explicit HeldConnection(unsigned short port);
  ~HeldConnection();
  HeldConnection(const HeldConnection&) = delete;
  HeldConnection& operator=(const HeldConnection&) = delete;

  bool Connected() const { return fd_ >= 0; }

  // Sends what the server takes; stops quietly when it has closed.
  void Send(std::string_view bytes);
  // Closes the sending side, then reads until the server closes, resets or goes quiet.
  Conversation Finish();

 private:
  Conversation conversation_;
  int fd_;
};

// One client's whole conversation: `bytes` out, then everything that comes back.
Conversation Converse(unsigned short port, std::string_view bytes);

}  // namespace kd_test

#endif  // KD_DM_TESTS_SUPPORT_RAW_EXCHANGE_H_
