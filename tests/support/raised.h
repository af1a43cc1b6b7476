// SPDX-License-Identifier: Apache-2.0
// What a call raised, classified the way the library's error policies distinguish failures,
// so that a test can compare it with the exception its query must raise.
#ifndef KD_DM_TESTS_SUPPORT_RAISED_H_
#define KD_DM_TESTS_SUPPORT_RAISED_H_

#include <kd_dm_client/kd_dm_errors.h>

#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

namespace kd_test {

struct Raised {
  // "nothing", "dm_client_runtime_error 2", "std::invalid_argument", "std::logic_error",
  // "std::runtime_error", "std::bad_alloc" or "std::exception"
  std::string type;
  std::string text;

  bool operator==(const Raised& other) const { return type == other.type && text == other.text; }
};

inline std::ostream& operator<<(std::ostream& out, const Raised& raised) {
  return out << raised.type << " \"" << raised.text << "\"";
}

template <class Call>
Raised RaisedBy(Call call) {
  try {
    call();
  } catch (const dm_client_runtime_error& e) {
    return {"dm_client_runtime_error " + std::to_string(e.getCode()), e.what()};
  } catch (const std::invalid_argument& e) {
    return {"std::invalid_argument", e.what()};
  } catch (const std::logic_error& e) {
    return {"std::logic_error", e.what()};
  } catch (const std::runtime_error& e) {
    return {"std::runtime_error", e.what()};
  } catch (const std::bad_alloc& e) {
    return {"std::bad_alloc", e.what()};
  } catch (const std::exception& e) {
    return {"std::exception", e.what()};
  }
  return {"nothing", ""};
}

}  // namespace kd_test

#endif  // KD_DM_TESTS_SUPPORT_RAISED_H_
