// SPDX-License-Identifier: Apache-2.0
// A fresh empty directory under the system's temporary directory, removed with what it holds
// when the object goes.
#ifndef KD_DM_TESTS_SUPPORT_TEMP_DIR_H_
#define KD_DM_TESTS_SUPPORT_TEMP_DIR_H_

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kd_test {

class TempDir {
 public:
  // `name` starts the directory's name.
  explicit TempDir(const std::string& name = "kd_dm") {
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kd_test

#endif  // KD_DM_TESTS_SUPPORT_TEMP_DIR_H_
