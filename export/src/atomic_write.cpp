// SPDX-License-Identifier: Apache-2.0
#include <kd_dm_export/atomic_write.h>
#include <kd_dm_export/export_error.h>

#include "file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <system_error>

namespace tolmera::kd::dm_export {
namespace internal {
namespace {

constexpr int kNameAttempts = 100;
constexpr char kNameCharacters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomCharacters = 8;

std::string RandomPart() {
  thread_local std::mt19937_64 engine(std::random_device{}() ^
                                      static_cast<std::uint64_t>(::getpid()) << 32);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kNameCharacters - 2);
  std::string part(kRandomCharacters, '\0');
  for (char& c : part)
    c = kNameCharacters[pick(engine)];
  return part;
}

}  // namespace

int FlushToDisk(const std::filesystem::path& path, int open_flags) {
  const int fd = ::open(path.c_str(), open_flags | O_CLOEXEC);
  if (fd < 0)
    return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

int WriteBytes(const std::filesystem::path& file, const void* data, std::size_t size) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0)
    return errno;
  const auto* bytes = static_cast<const unsigned char*>(data);
  int error = 0;
  while (size > 0 && error == 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      error = errno == EINTR ? 0 : errno;
    } else {
      bytes += written;
      size -= static_cast<std::size_t>(written);
    }
  }
  // A file system may report a failed write only when the file is closed.
  if (::close(fd) != 0 && error == 0)
    error = errno;
  return error;
}

std::string ErrorText(int error) {
  return std::generic_category().message(error);
}

int CreateUniqueFile(const std::filesystem::path& directory, const std::string& prefix,
                     const std::string& suffix, std::filesystem::path& created) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::filesystem::path candidate = directory / (prefix + RandomPart()).append(suffix);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      created = candidate;
      return 0;
    }
    if (errno != EEXIST)
      return errno;
  }
  return EEXIST;
}

}  // namespace internal

void WriteAtomically(const std::filesystem::path& path,
                     const std::function<void(const std::filesystem::path& temporary)>& write) {
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") {
    throw ExportError(ExportError::Kind::kInvalidArgument,
                      "cannot write '" + path.string() + "': the path names no file", path);
  }
  const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
  std::filesystem::path temporary;
  if (const int error =
          internal::CreateUniqueFile(directory, "." + name.string() + ".", ".part", temporary)) {
    throw ExportError(ExportError::Kind::kWriteFailed,
                      "cannot write '" + path.string() + "': cannot create a file in '" +
                          directory.string() + "' (" + internal::ErrorText(error) + ")",
                      path);
  }
  try {
    write(temporary);
    if (const int error = internal::FlushToDisk(temporary, O_RDONLY)) {
      throw ExportError(ExportError::Kind::kWriteFailed,
                        "cannot write '" + path.string() + "': flushing it to disk failed (" +
                            internal::ErrorText(error) + ")",
                        path);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
      throw ExportError(ExportError::Kind::kWriteFailed,
                        "cannot write '" + path.string() + "': renaming the finished file '" +
                            temporary.filename().string() + "' to it failed (" +
                            internal::ErrorText(errno) + ")",
                        path);
    }
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

}  // namespace tolmera::kd::dm_export
