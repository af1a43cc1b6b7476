#include "demo_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace kd_test {

namespace {

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool accepts(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "socket");
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

DemoProcess::DemoProcess(const std::string& path, const std::string& cwd) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  pid_ = ::fork();
  if (pid_ < 0) {
    throw std::system_error(errno, std::generic_category(), "fork");
  }
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    if ((!cwd.empty() && ::chdir(cwd.c_str()) != 0) || ::dup2(out[1], STDOUT_FILENO) < 0 ||
        ::dup2(err[1], STDERR_FILENO) < 0) {
      ::_exit(127);
    }
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  out_.reader = std::thread([this, fd = out[0]] { read_into(fd, out_); });
  err_.reader = std::thread([this, fd = err[0]] { read_into(fd, err_); });
}

DemoProcess::~DemoProcess() {
  if (!exited()) {
    ::kill(pid_, SIGKILL);
  }
  wait();
}

void DemoProcess::read_into(int fd, stream& out) {
  char buf[4096];
  for (;;) {
    const auto n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (n <= 0) {
      out.ended = true;
      changed_.notify_all();
      break;
    }
    out.text.append(buf, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
  ::close(fd);
}

bool DemoProcess::exited() {
  if (status_ >= 0) {
    return true;
  }
  int raw = 0;
  if (::waitpid(pid_, &raw, WNOHANG) != pid_) {
    return false;
  }
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return true;
}

bool DemoProcess::wait_until_listening(unsigned short port) {
  while (!accepts(port)) {
    if (exited()) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<std::string> DemoProcess::stdout_lines(std::size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return out_.ended || split_lines(out_.text).size() >= count; });
  return split_lines(out_.text);
}

void DemoProcess::signal(int sig) {
  ::kill(pid_, sig);
}

int DemoProcess::wait() {
  if (status_ < 0) {
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  for (auto* s : {&out_, &err_}) {
    if (s->reader.joinable()) {
      s->reader.join();
    }
  }
  return status_;
}

std::string DemoProcess::stdout_text() {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_.text;
}

std::string DemoProcess::stderr_text() {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_.text;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kd_demo_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace kd_test
