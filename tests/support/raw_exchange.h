// Plain-socket clients for abusing servers on 127.0.0.1: they tolerate a server that replies
// early, closes or resets, and they never hang on one that does not answer.
#ifndef KD_DM_TESTS_SUPPORT_RAW_EXCHANGE_H_
#define KD_DM_TESTS_SUPPORT_RAW_EXCHANGE_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kd_test {

// A connection to 127.0.0.1:`port` from `source` (any address of 127/8), closed with the
// object. Blocking calls give up after a few seconds rather than wait for ever.
class HeldConnection {
 public:
  explicit HeldConnection(unsigned short port, std::uint32_t source = INADDR_LOOPBACK)
      : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    timeval timeout{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  }
  ~HeldConnection() {
    // Whatever was to be read has been, so a reset ends it without a TIME_WAIT.
    const linger reset{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd_);
  }
  HeldConnection(const HeldConnection&) = delete;
  HeldConnection& operator=(const HeldConnection&) = delete;

  bool connected() const { return connected_; }

  // Sends what the server takes; stops quietly when it has closed.
  void Send(std::string_view bytes) {
    for (std::size_t sent = 0; connected_ && sent < bytes.size();) {
      const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return;
      sent += static_cast<std::size_t>(n);
    }
  }

  // Closes the sending side, then reads until the server closes, resets or goes quiet.
  std::string FinishAndRead() {
    shutdown(fd_, SHUT_WR);
    std::string reply;
    char buffer[4096];
    while (connected_) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
    return reply;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// One client's whole conversation: `bytes` out, then everything that comes back.
inline std::string Converse(unsigned short port, std::string_view bytes,
                            std::uint32_t source = INADDR_LOOPBACK) {
  HeldConnection connection(port, source);
  connection.Send(bytes);
  return connection.FinishAndRead();
}

}  // namespace kd_test

#endif  // KD_DM_TESTS_SUPPORT_RAW_EXCHANGE_H_
