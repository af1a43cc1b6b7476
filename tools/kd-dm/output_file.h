// SPDX-License-Identifier: Apache-2.0
// A file that appears under its name only once it is complete: written under a temporary name
// in the same directory and renamed over `path` by Commit(). An OutputFile destroyed without
// Commit() (a failure, Ctrl-C) removes its temporary file, so no half file is ever left under
// the name. A path of "-" is standard output, written as it comes.
#ifndef KD_DM_TOOLS_OUTPUT_FILE_H_
#define KD_DM_TOOLS_OUTPUT_FILE_H_

#include <cstdio>
#include <string>
#include <string_view>

namespace kd_dm_tool {

class OutputFile {
 public:
  // Creates the temporary file. Raises Failure, naming `path`, when it cannot, or when `path`
  // is a directory.
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return path_; }
  // How messages name the file: its path, or "standard output".
  std::string name() const;

  // Buffered. Raises Failure when the bytes cannot be written.
  void Write(std::string_view bytes);
  // Completes the file under its name. Raises Failure when it cannot.
  void Commit();

 private:
  [[noreturn]] void Fail(int error) const;

  std::string path_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
};

// Writes `bytes` to `path` through an OutputFile.
void WriteWholeFile(const std::string& path, std::string_view bytes);

// Whether a file name is one of an OutputFile's temporary names, left by a run that was killed.
bool IsTemporaryName(std::string_view name);

}  // namespace kd_dm_tool

#endif  // KD_DM_TOOLS_OUTPUT_FILE_H_
