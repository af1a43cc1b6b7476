// SPDX-License-Identifier: Apache-2.0
#include "hdf5_calls.h"

#include <kd_dm_export/export_error.h>

#include <atomic>
#include <utility>

namespace tolmera::kd::dm_export::internal {
namespace {

herr_t KeepInnermost(unsigned n, const H5E_error2_t* error, void* reason) {
  if (n == 0 && error->desc != nullptr)
    *static_cast<std::string*>(reason) = error->desc;
  return 0;
}

}  // namespace

std::unique_lock<std::mutex> LockFileLibraries() {
  static std::mutex mutex;
  return std::unique_lock<std::mutex>(mutex);
}

std::string Hdf5Reason() {
  std::string reason;
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, KeepInnermost, &reason);
  H5Eclear2(H5E_DEFAULT);
  const std::string system_message = "error message = '";
  const std::size_t start = reason.find(system_message);
  if (start != std::string::npos) {
    const std::size_t from = start + system_message.size();
    return reason.substr(from, reason.find('\'', from) - from);
  }
  return reason;
}

namespace {

// Files grow in memory by this much at a time.
constexpr std::size_t kMemoryIncrement = std::size_t{1} << 20;

Hdf5Handle FileAccess(const Hdf5Calls& calls) {
  Hdf5Handle access = calls.Take(H5Pcreate(H5P_FILE_ACCESS), H5Pclose, "set up file access");
  calls.Check(H5Pset_fapl_core(access.get(), kMemoryIncrement, false), "set up file access");
  // Closing the file closes everything in it.
  calls.Check(H5Pset_fclose_degree(access.get(), H5F_CLOSE_STRONG), "set up file access");
  return access;
}

std::string UniqueName(const std::filesystem::path& target) {
  static std::atomic<unsigned long> files{0};
  return target.string() + "#" + std::to_string(files++);
}

}  // namespace

Hdf5Handle& Hdf5Handle::operator=(Hdf5Handle&& other) noexcept {
  if (this != &other) {
    Reset();
    id_ = std::exchange(other.id_, H5I_INVALID_HID);
    close_ = other.close_;
  }
  return *this;
}

herr_t Hdf5Handle::Reset() {
  if (id_ < 0)
    return 0;
  return close_(std::exchange(id_, H5I_INVALID_HID));
}

Hdf5Calls::Hdf5Calls(std::filesystem::path target)
    : target_(std::move(target)), name_(UniqueName(target_)) {
  H5Eget_auto2(H5E_DEFAULT, &saved_report_, &saved_report_data_);
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

Hdf5Calls::~Hdf5Calls() {
  H5Eset_auto2(H5E_DEFAULT, saved_report_, saved_report_data_);
}

void Hdf5Calls::Fail(const std::string& doing) const {
  const std::string reason = Hdf5Reason();
  throw ExportError(ExportError::Kind::kWriteFailed,
                    "cannot write '" + target_.string() + "': HDF5 could not " + doing + " (" +
                        (reason.empty() ? "HDF5 gave no reason" : reason) + ")",
                    target_);
}

Hdf5Handle Hdf5Calls::Take(hid_t id, Hdf5Handle::Close close, const std::string& doing) const {
  if (id < 0)
    Fail(doing);
  return {id, close};
}

void Hdf5Calls::Check(herr_t status, const std::string& doing) const {
  if (status < 0)
    Fail(doing);
}

Hdf5Handle Hdf5Calls::CreateFile() const {
  // The earliest file format, which every HDF5 reads. (HDF5 1.10 also gives no valid image of
  // a file in the 1.8 format while it is open.)
  const Hdf5Handle access = FileAccess(*this);
  const Hdf5Handle creation = Untimed(H5P_FILE_CREATE, "create the file");
  return Take(H5Fcreate(name_.c_str(), H5F_ACC_TRUNC, creation.get(), access.get()), H5Fclose,
              "create the file");
}

Hdf5Handle Hdf5Calls::OpenFile(const void* image, std::size_t size) const {
  const Hdf5Handle access = FileAccess(*this);
  Check(H5Pset_file_image(access.get(), const_cast<void*>(image), size), "open the file");
  return Take(H5Fopen(name_.c_str(), H5F_ACC_RDWR, access.get()), H5Fclose, "open the file");
}

std::vector<unsigned char> Hdf5Calls::CloseFile(Hdf5Handle& file) const {
  Check(H5Fflush(file.get(), H5F_SCOPE_GLOBAL), "complete the file");
  const ssize_t size = H5Fget_file_image(file.get(), nullptr, 0);
  if (size < 0)
    Fail("complete the file");
  std::vector<unsigned char> image(static_cast<std::size_t>(size));
  if (H5Fget_file_image(file.get(), image.data(), image.size()) != size)
    Fail("complete the file");
  Check(file.Reset(), "complete the file");
  return image;
}

Hdf5Handle Hdf5Calls::Untimed(hid_t list_class, const std::string& doing) const {
  Hdf5Handle list = Take(H5Pcreate(list_class), H5Pclose, doing);
  Check(H5Pset_obj_track_times(list.get(), false), doing);
  return list;
}

Hdf5Handle Hdf5Calls::CreateGroup(hid_t parent, const char* name) const {
  const std::string doing = std::string("create the group ") + name;
  const Hdf5Handle creation = Untimed(H5P_GROUP_CREATE, doing);
  return Take(H5Gcreate2(parent, name, H5P_DEFAULT, creation.get(), H5P_DEFAULT), H5Gclose, doing);
}

void Hdf5Calls::Attribute(hid_t object, const char* name, hid_t file_type, hid_t memory_type,
                          hid_t space, const void* value) const {
  const std::string doing = std::string("write the attribute ") + name;
  const Hdf5Handle attribute =
      Take(H5Acreate2(object, name, file_type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose, doing);
  Check(H5Awrite(attribute.get(), memory_type, value), doing);
}

void Hdf5Calls::StringAttribute(hid_t object, const char* name, const std::string& value) const {
  const std::string doing = std::string("write the attribute ") + name;
  const Hdf5Handle type = Take(H5Tcopy(H5T_C_S1), H5Tclose, doing);
  Check(H5Tset_size(type.get(), value.size() + 1), doing);
  Check(H5Tset_strpad(type.get(), H5T_STR_NULLTERM), doing);
  const Hdf5Handle space = Take(H5Screate(H5S_SCALAR), H5Sclose, doing);
  Attribute(object, name, type.get(), type.get(), space.get(), value.c_str());
}

void Hdf5Calls::LongAttribute(hid_t object, const char* name, std::int64_t value) const {
  const Hdf5Handle space =
      Take(H5Screate(H5S_SCALAR), H5Sclose, std::string("write the attribute ") + name);
  Attribute(object, name, H5T_STD_I64LE, H5T_NATIVE_INT64, space.get(), &value);
}

void Hdf5Calls::DoubleAttribute(hid_t object, const char* name, double value) const {
  const Hdf5Handle space =
      Take(H5Screate(H5S_SCALAR), H5Sclose, std::string("write the attribute ") + name);
  Attribute(object, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, space.get(), &value);
}

void Hdf5Calls::DoublesAttribute(hid_t object, const char* name,
                                 const std::vector<double>& values) const {
  const hsize_t size = values.size();
  const Hdf5Handle space = Take(H5Screate_simple(1, &size, nullptr), H5Sclose,
                                std::string("write the attribute ") + name);
  Attribute(object, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, space.get(), values.data());
}

void Hdf5Calls::WriteChunks(hid_t dataset, const std::string& name,
                            const std::array<hsize_t, 2>& chunk, const EncodedField& field) const {
  const std::string doing = "write the data of " + name;
  const Hdf5Handle creation = Take(H5Dget_create_plist(dataset), H5Pclose, doing);
  const auto filter = [&creation](unsigned index) {
    unsigned flags = 0;
    std::size_t parameters = 0;  // none asked for
    return H5Pget_filter2(creation.get(), index, &flags, &parameters, nullptr, 0, nullptr, nullptr);
  };
  std::array<hsize_t, 2> dims{};
  const bool laid_out_as_encoded = H5Pget_chunk(creation.get(), 2, dims.data()) == 2 &&
                                   dims == chunk && H5Pget_nfilters(creation.get()) == 2 &&
                                   filter(0) == H5Z_FILTER_SHUFFLE &&
                                   filter(1) == H5Z_FILTER_DEFLATE;
  if (!laid_out_as_encoded) {
    H5Eclear2(H5E_DEFAULT);
    throw ExportError(ExportError::Kind::kWriteFailed,
                      "cannot write '" + target_.string() + "': " + name +
                          " is not laid out in the chunks and filters its data is encoded for",
                      target_);
  }
  for (const EncodedChunk& encoded : field.chunks) {
    const std::array<hsize_t, 2> offset = {encoded.first_row, 0};
    Check(H5Dwrite_chunk(dataset, H5P_DEFAULT, 0, offset.data(), encoded.bytes.size(),
                         encoded.bytes.data()),
          doing);
  }
}

}  // namespace tolmera::kd::dm_export::internal
