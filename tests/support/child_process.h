// Runs the project's programs from tests as real processes: standard output and error on
// pipes, the exit status, and termination of a server left running when a test ends.
#ifndef KD_DM_TESTS_SUPPORT_CHILD_PROCESS_H_
#define KD_DM_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kd_test {

struct Finished {
  int status;  // the exit status, or 128 + the signal that ended the process
  std::string out;
  std::string err;
};

class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& arg : argv)
      args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int failed = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    if (failed != 0)
      throw std::runtime_error("cannot start " + argv[0]);
  }

  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    close(out_fd_);
    close(err_fd_);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of standard output without its newline; empty once the output has ended.
  std::string ReadLine() {
    std::string line;
    char c;
    while (read(out_fd_, &c, 1) == 1 && c != '\n')
      line += c;
    return line;
  }

  // Reads both streams to their end and waits for the process.
  Finished Wait() {
    Finished result{};
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_streams = 2;
    while (open_streams > 0) {
      if (poll(fds, 2, -1) < 0)
        break;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0)
          continue;
        char buffer[65536];
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          sinks[i]->append(buffer, static_cast<std::size_t>(n));
        } else {
          fds[i].fd = -1;
          --open_streams;
        }
      }
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

inline Finished RunToEnd(const std::vector<std::string>& argv) {
  return ChildProcess(argv).Wait();
}

// A dm-emulator on an ephemeral port of 127.0.0.1, stopped when the object goes.
class Emulator {
 public:
  explicit Emulator(std::vector<std::string> options = {}) : process_(Command(std::move(options))) {
    url_ = process_.ReadLine();
    if (url_.rfind("http://127.0.0.1:", 0) != 0)
      throw std::runtime_error("dm-emulator did not print its URL but '" + url_ + "'");
  }

  const std::string& url() const { return url_; }
  pid_t pid() const { return process_.pid(); }

 private:
  static std::vector<std::string> Command(std::vector<std::string> options) {
    std::vector<std::string> argv = {KD_DM_EMULATOR, "--port", "0"};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
  }

  ChildProcess process_;
  std::string url_;
};

}  // namespace kd_test

#endif  // KD_DM_TESTS_SUPPORT_CHILD_PROCESS_H_
