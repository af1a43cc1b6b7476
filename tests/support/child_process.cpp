// SPDX-License-Identifier: Apache-2.0
#include "support/child_process.h"

#include "support/raw_exchange.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kd_test {
namespace {

int StatusOf(int raw) {
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

std::vector<std::string> CompleteLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& directory) {
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!directory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int failed = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  if (failed != 0) {
    CloseStreams();
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv.at(0));
  }
}

ChildProcess::~ChildProcess() {
  CloseStreams();
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int raw = 0;
    while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
  }
}

void ChildProcess::CloseStreams() {
  for (int* fd : {&out_fd_, &err_fd_}) {
    if (*fd >= 0)
      close(*fd);
    *fd = -1;
  }
}

void ChildProcess::Pump(int timeout_ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  int* const owners[2] = {&out_fd_, &err_fd_};
  std::string* const sinks[2] = {&out_, &err_};
  if (poll(fds, 2, timeout_ms) <= 0)
    return;  // nothing yet, or interrupted: the caller asks again
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0)
      continue;
    char buffer[65536];
    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      sinks[i]->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close(*owners[i]);
      *owners[i] = -1;
    }
  }
}

std::string ChildProcess::ReadLine() {
  std::size_t end = std::string::npos;
  while ((end = out_.find('\n', next_line_)) == std::string::npos && !OutputEnded())
    Pump(-1);
  if (end == std::string::npos)
    end = out_.size();
  std::string line = out_.substr(next_line_, end - next_line_);
  next_line_ = std::min(end + 1, out_.size());
  return line;
}

std::vector<std::string> ChildProcess::OutputLines(std::size_t count) {
  while (CompleteLines(out_).size() < count && !OutputEnded())
    Pump(-1);
  return CompleteLines(out_);
}

bool ChildProcess::Ended() {
  if (status_)
    return true;
  int raw = 0;
  if (waitpid(pid_, &raw, WNOHANG) != pid_)
    return false;
  status_ = StatusOf(raw);
  return true;
}

bool ChildProcess::WaitUntilListening(unsigned short port) {
  while (!HeldConnection(port).Connected()) {
    if (Ended())
      return false;
    Pump(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void ChildProcess::Signal(int signal) {
  if (!status_)
    kill(pid_, signal);
}

Finished ChildProcess::Wait() {
  while (out_fd_ >= 0 || err_fd_ >= 0)
    Pump(-1);
  if (!status_) {
    int raw = 0;
    while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    status_ = StatusOf(raw);
  }
  return {*status_, out_, err_};
}

Finished RunToEnd(const std::vector<std::string>& argv) {
  return ChildProcess(argv).Wait();
}

}  // namespace kd_test
