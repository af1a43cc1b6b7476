// SPDX-License-Identifier: Apache-2.0
// Runs the project's programs from tests as real processes: standard output and error on
// pipes, read as the test asks for them, signals, the exit status, and the end of a program
// left running when a test ends.
#ifndef KD_DM_TESTS_SUPPORT_CHILD_PROCESS_H_
#define KD_DM_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kd_test {

struct Finished {
  int status;  // the exit status, or 128 + the signal that ended the process
  std::string out;
  std::string err;
};

class ChildProcess {
 public:
  // Starts argv[0] with `argv` in `directory` (the current one when empty), standard input
  // from /dev/null. Throws std::runtime_error when the program cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& directory = "");
  // Kills the program if it still runs.
  ~ChildProcess();

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of standard output without its newline; empty once the output has ended.
  std::string ReadLine();
  // Every complete line of standard output once at least `count` have arrived, or all of them
  // when the output ends first.
  std::vector<std::string> OutputLines(std::size_t count);
  // Polls until 127.0.0.1:`port` accepts connections; false when the program ends first.
  bool WaitUntilListening(unsigned short port);
  void Signal(int signal);
  // Reads both streams to their end and waits for the program. Later calls give the same.
  Finished Wait();

 private:
  // Reads what either stream holds, waiting at most `timeout_ms` (-1: until something comes).
  void Pump(int timeout_ms);
  bool OutputEnded() const { return out_fd_ < 0; }
  // Whether the program has ended; collects its status when it has.
  bool Ended();
  void CloseStreams();

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::size_t next_line_ = 0;  // where ReadLine continues in out_
  std::optional<int> status_;
};

// Runs a program to its end.
Finished RunToEnd(const std::vector<std::string>& argv);

}  // namespace kd_test

#endif  // KD_DM_TESTS_SUPPORT_CHILD_PROCESS_H_
