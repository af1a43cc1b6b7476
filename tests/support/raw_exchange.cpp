// SPDX-License-Identifier: Apache-2.0
#include "support/raw_exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kd_test {
namespace {

constexpr int kTimeLimitSeconds = 10;

// Connects `fd` to 127.0.0.1:`port`; returns 0 or the errno of the failure.
int Connect(int fd, unsigned short port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
    return 0;
  if (errno != EINTR && errno != EINPROGRESS)
    return errno;
  pollfd writable{fd, POLLOUT, 0};
  int ready = 0;
  while ((ready = poll(&writable, 1, kTimeLimitSeconds * 1000)) < 0 && errno == EINTR) {
  }
  if (ready <= 0)
    return ready == 0 ? ETIMEDOUT : errno;
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
    return errno;
  return error;
}

std::string ErrnoText(int error) {
  return std::string(std::strerror(error)) + " (errno " + std::to_string(error) + ")";
}

}  // namespace

int ConnectToLoopback(unsigned short port, int& error) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  const timeval limit{kTimeLimitSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  error = Connect(fd, port);
  if (error != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string Conversation::Describe() const {
  if (connect_errno != 0)
    return "no connection: " + ErrnoText(connect_errno);
  std::string text = "sent " + std::to_string(bytes_sent) + " bytes";
  if (send_errno != 0)
    text += " before sending failed: " + ErrnoText(send_errno);
  text += "; after " + std::to_string(reply.size()) + " bytes of reply ";
  if (receive_errno == 0)
    return text + "the server closed";
  if (receive_errno == EAGAIN)
    return text + "the server went quiet for " + std::to_string(kTimeLimitSeconds) + " s";
  return text + "reading failed: " + ErrnoText(receive_errno);
}

HeldConnection::HeldConnection(unsigned short port)
    : fd_(ConnectToLoopback(port, conversation_.connect_errno)) {}

HeldConnection::~HeldConnection() {
  if (fd_ < 0)
    return;
  // Whatever was to be read has been, so a reset ends it without a TIME_WAIT.
  const linger reset{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(fd_);
}

void HeldConnection::Send(std::string_view bytes) {
  for (std::size_t sent = 0; Connected() && conversation_.send_errno == 0 && sent < bytes.size();) {
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      conversation_.send_errno = errno;
      return;
    }
    sent += static_cast<std::size_t>(n);
    conversation_.bytes_sent += static_cast<std::size_t>(n);
  }
}

Conversation HeldConnection::Finish() {
  if (!Connected())
    return conversation_;
  shutdown(fd_, SHUT_WR);
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      conversation_.receive_errno = errno;
    if (n <= 0)
      break;
    conversation_.reply.append(buffer, static_cast<std::size_t>(n));
  }
  return conversation_;
}

Conversation Converse(unsigned short port, std::string_view bytes) {
  HeldConnection connection(port);
  connection.Send(bytes);
  return connection.Finish();
}

}  // namespace kd_test
