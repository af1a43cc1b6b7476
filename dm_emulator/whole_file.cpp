// SPDX-License-Identifier: Apache-2.0
#include "whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tolmera::kd::dm_emulator {
namespace {

// Tells apart the temporary files of one process's writes, which may run on several threads.
std::atomic<unsigned> next_temporary{0};

[[noreturn]] void Fail(const std::filesystem::path& file, int error) {
  throw std::runtime_error(file.string() + ": cannot write: " + std::strerror(error));
}

// Opens a new temporary file beside `file`, hidden, that no one else has opened.
int OpenTemporary(const std::filesystem::path& file, std::filesystem::path& temporary) {
  for (;;) {
    temporary =
        file.parent_path() / ("." + file.filename().string() + ".part-" + std::to_string(getpid()) +
                              "-" + std::to_string(next_temporary++));
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST)
      return fd;
  }
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR)
      continue;
    if (written < 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

void WriteWholeFile(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::path temporary;
  const int fd = OpenTemporary(file, temporary);
  if (fd < 0)
    Fail(file, errno);
  int error = WriteAll(fd, bytes) ? 0 : errno;
  if (close(fd) != 0 && error == 0)
    error = errno;
  if (error == 0 && rename(temporary.c_str(), file.c_str()) != 0)
    error = errno;
  if (error != 0) {
    unlink(temporary.c_str());
    Fail(file, error);
  }
}

}  // namespace tolmera::kd::dm_emulator
