// SPDX-License-Identifier: Apache-2.0
// Calls into the HDF5 library for one file, which HDF5 keeps in memory: the library's own
// writes, and failures, never reach the disk. Each call is checked: a failing call raises
// ExportError kWriteFailed naming the file, what was being done and HDF5's own reason.
#ifndef KD_DM_EXPORT_SRC_HDF5_CALLS_H_
#define KD_DM_EXPORT_SRC_HDF5_CALLS_H_

#include "field_encoding.h"

#include <hdf5.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace tolmera::kd::dm_export::internal {

// Owns an HDF5 identifier and closes it with the function that fits its kind.
// HDF5 and NetCDF may be built without thread safety (NetCDF always is): the library makes its
// files one at a time, under this lock, while it compresses on any number of threads.
std::unique_lock<std::mutex> LockFileLibraries();

// The reason HDF5 gives for the error it has just reported on this thread (and forgets it):
// its most specific description, or within it the system's message of a failed system call;
// empty when it gives none.
std::string Hdf5Reason();

class Hdf5Handle {
 public:
  using Close = herr_t (*)(hid_t);

  Hdf5Handle() = default;
  Hdf5Handle(hid_t id, Close close) : id_(id), close_(close) {}
  ~Hdf5Handle() { Reset(); }
  Hdf5Handle(Hdf5Handle&& other) noexcept : id_(other.id_), close_(other.close_) {
    other.id_ = H5I_INVALID_HID;
  }
  Hdf5Handle& operator=(Hdf5Handle&& other) noexcept;
  Hdf5Handle(const Hdf5Handle&) = delete;
  Hdf5Handle& operator=(const Hdf5Handle&) = delete;

  hid_t get() const { return id_; }
  // Closes now; the status of the close, 0 when there was nothing to close.
  herr_t Reset();

 private:
  hid_t id_ = H5I_INVALID_HID;
  Close close_ = nullptr;
};

// While it lives, HDF5 prints no error stacks on this thread; it keeps their reasons for the
// errors it raises instead.
class Hdf5Calls {
 public:
  // Errors name `target`, the file the image becomes.
  explicit Hdf5Calls(std::filesystem::path target);
  ~Hdf5Calls();
  Hdf5Calls(const Hdf5Calls&) = delete;
  Hdf5Calls& operator=(const Hdf5Calls&) = delete;

  // `id` when it is valid; else raises, saying that `doing` failed.
  Hdf5Handle Take(hid_t id, Hdf5Handle::Close close, const std::string& doing) const;
  void Check(herr_t status, const std::string& doing) const;
  [[noreturn]] void Fail(const std::string& doing) const;

  // Creates an empty file, or opens the file whose bytes are `image` (copied) for writing;
  // closing the file closes whatever of it is still open.
  Hdf5Handle CreateFile() const;
  Hdf5Handle OpenFile(const void* image, std::size_t size) const;
  // Closes the file and returns its bytes.
  std::vector<unsigned char> CloseFile(Hdf5Handle& file) const;

  Hdf5Handle CreateGroup(hid_t parent, const char* name) const;
  // A creation property list of `list_class` (H5P_DATASET_CREATE, ...) for objects that record
  // no times, so that the same sweep always gives the same file.
  Hdf5Handle Untimed(hid_t list_class, const std::string& doing) const;

  // Attributes as ODIM_H5 types them: fixed-length null-terminated strings, 64-bit integers,
  // doubles and one-dimensional arrays of doubles.
  void StringAttribute(hid_t object, const char* name, const std::string& value) const;
  void LongAttribute(hid_t object, const char* name, std::int64_t value) const;
  void DoubleAttribute(hid_t object, const char* name, double value) const;
  void DoublesAttribute(hid_t object, const char* name, const std::vector<double>& values) const;

  // Stores the encoded chunks in `dataset` (named `name` in messages), whose chunks must be
  // `chunk` and whose filters shuffle, then deflate: what the chunks are encoded for.
  void WriteChunks(hid_t dataset, const std::string& name, const std::array<hsize_t, 2>& chunk,
                   const EncodedField& field) const;

 private:
  void Attribute(hid_t object, const char* name, hid_t file_type, hid_t memory_type, hid_t space,
                 const void* value) const;

  std::filesystem::path target_;
  // The name HDF5 knows the file by, unique in the process.
  std::string name_;
  H5E_auto2_t saved_report_ = nullptr;
  void* saved_report_data_ = nullptr;
};

}  // namespace tolmera::kd::dm_export::internal

#endif  // KD_DM_EXPORT_SRC_HDF5_CALLS_H_
