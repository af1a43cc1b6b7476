// SPDX-License-Identifier: Apache-2.0
#include "output_file.h"

#include "command_line.h"
#include "failures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace kd_dm_tool {
namespace {

constexpr std::string_view kTemporaryMark = ".kd-dm-";
constexpr std::string_view kTemporarySuffix = ".part";
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

// ".<name>.kd-dm-<pid>-<n>.part" beside `path`: hidden, and unique among the writers of one
// directory.
std::string TemporaryPath(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return directory + "." + name + std::string(kTemporaryMark) + std::to_string(getpid()) + "-" +
         std::to_string(counter++) + std::string(kTemporarySuffix);
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  int fd = -1;
  if (path_ == kStandardOutput) {
    fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  } else {
    // The rename at the end would fail on a directory: said now, before any transfer.
    struct stat info {};
    if (stat(path_.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      Fail(EISDIR);
    temporary_ = TemporaryPath(path_);
    fd = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  if (fd < 0)
    Fail(errno);
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    const int error = errno;
    close(fd);
    if (!temporary_.empty())
      unlink(temporary_.c_str());
    Fail(error);
  }
  std::setvbuf(file_, nullptr, _IOFBF, kBufferBytes);
}

OutputFile::~OutputFile() {
  if (file_ != nullptr) {
    std::fclose(file_);
    if (!temporary_.empty())
      unlink(temporary_.c_str());
  }
}

void OutputFile::Write(std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
    Fail(errno);
}

void OutputFile::Commit() {
  std::FILE* file = file_;
  file_ = nullptr;
  const bool written = std::fclose(file) == 0;
  const int error = errno;
  if (temporary_.empty()) {
    if (!written)
      Fail(error);
    return;
  }
  if (!written || std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    const int cause = written ? errno : error;
    unlink(temporary_.c_str());
    Fail(cause);
  }
}

std::string OutputFile::name() const {
  return path_ == kStandardOutput ? "standard output" : path_;
}

void OutputFile::Fail(int error) const {
  throw Failure("cannot write " + name() + ": " + std::strerror(error));
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  OutputFile file(path);
  file.Write(bytes);
  file.Commit();
}

bool IsTemporaryName(std::string_view name) {
  return name.size() > kTemporarySuffix.size() && name.front() == '.' &&
         name.find(kTemporaryMark) != std::string_view::npos &&
         name.substr(name.size() - kTemporarySuffix.size()) == kTemporarySuffix;
}

}  // namespace kd_dm_tool
