#ifndef KD_TEST_DEMOS_DEMO_PROCESS_H_
#define KD_TEST_DEMOS_DEMO_PROCESS_H_

// A demonstration program running as a child process, with its standard output and error
// captured, so tests can drive it over HTTP and signals and read what it printed.

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kd_test {

class DemoProcess {
 public:
  // Starts `path` without arguments in `cwd` (the current directory when empty).
  explicit DemoProcess(const std::string& path, const std::string& cwd = "");
  // Kills the program if it still runs.
  ~DemoProcess();

  DemoProcess(const DemoProcess&) = delete;
  DemoProcess& operator=(const DemoProcess&) = delete;

  // Polls until 127.0.0.1:`port` accepts connections; false when the program exits first.
  bool wait_until_listening(unsigned short port);
  // The complete lines of standard output once at least `count` have arrived, or all of them
  // when the output ends first.
  std::vector<std::string> stdout_lines(std::size_t count);
  void signal(int sig);
  // Waits for the program to end: its exit status, or 128 + the signal that ended it.
  int wait();
  // Everything printed, complete once wait() has returned.
  std::string stdout_text();
  std::string stderr_text();

 private:
  struct stream {
    std::string text;
    bool ended = false;
    std::thread reader;
  };

  void read_into(int fd, stream& out);
  bool exited();

  pid_t pid_ = -1;
  int status_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  stream out_;
  stream err_;
};

// A fresh empty directory under the system's temporary directory, removed with its content
// when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kd_test

#endif  // KD_TEST_DEMOS_DEMO_PROCESS_H_
