// SPDX-License-Identifier: Apache-2.0
// The library's internal pieces that HTTP cannot reach on demand: the four error-conversion
// policies of the free functions.
#include "legacy/error_policies.h"
#include "support/case_name.h"
#include "support/raised.h"

#include <gtest/gtest.h>
#include <curlpp/Exception.hpp>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace {

namespace internal = tolmera::kd::dm_client::internal;

using Region = std::function<void()>;

template <class Thrown>
Region Throwing(Thrown thrown) {
  return [thrown] { throw thrown; };
}

struct PolicyCase {
  const char* name;
  void (*policy)(const Region&);
  Region region;
  kd_test::Raised raised;  // what reaches the query's caller
};

class ErrorPolicies : public testing::TestWithParam<PolicyCase> {};

TEST_P(ErrorPolicies, ConvertWhatTheirQueriesPromise) {
  const PolicyCase& c = GetParam();
  EXPECT_EQ(kd_test::RaisedBy([&] { c.policy(c.region); }), c.raised);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ErrorPolicies,
    testing::Values(PolicyCase{"runtime_error_from_curl",
                               internal::ConvertToRuntimeError<const Region&>,
                               Throwing(curlpp::RuntimeError("X")),
                               {"dm_client_runtime_error 2", "X"}},
                    PolicyCase{"runtime_error_from_bad_alloc",
                               internal::ConvertToRuntimeError<const Region&>,
                               Throwing(std::bad_alloc()),
                               {"dm_client_runtime_error 2", "std::bad_alloc"}},
                    PolicyCase{"invalid_argument_from_curl",
                               internal::ConvertToInvalidArgument<const Region&>,
                               Throwing(curlpp::LogicError("X")),
                               {"std::invalid_argument", "DM_CURL_RUNTIME_ERROR"}},
                    PolicyCase{"curl_runtime_error",
                               internal::ConvertCurlErrors<const Region&>,
                               Throwing(curlpp::RuntimeError("X")),
                               {"std::logic_error", "DM_CURL_RUNTIME_ERRORX"}},
                    PolicyCase{"curl_logic_error",
                               internal::ConvertCurlErrors<const Region&>,
                               Throwing(curlpp::LogicError("X")),
                               {"std::logic_error", "Logic Error in curl: X"}},
                    // Anything else passes unchanged.
                    PolicyCase{"other_bad_alloc",
                               internal::ConvertCurlErrors<const Region&>,
                               Throwing(std::bad_alloc()),
                               {"std::bad_alloc", "std::bad_alloc"}},
                    PolicyCase{"other_runtime_error",
                               internal::ConvertCurlErrors<const Region&>,
                               Throwing(std::runtime_error("Y")),
                               {"std::runtime_error", "Y"}}),
    kd_test::CaseName());

TEST(ErrorPolicies, ReportAndReturnWritesOneLineAndReturns) {
  testing::internal::CaptureStderr();
  internal::ReportAndReturn([] { throw std::out_of_range("key 'id' not found"); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "key 'id' not found\n");
}

}  // namespace
