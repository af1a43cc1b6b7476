// The library's internal pieces that HTTP cannot reach on demand: the encoding of caller
// values and the four error-conversion policies.
#include "internal/dm_exchange.h"
#include "internal/error_policies.h"

#include <gtest/gtest.h>
#include <curlpp/Exception.hpp>

#include <new>
#include <stdexcept>
#include <string>

namespace {

namespace internal = tolmera::kd::dm_client::internal;

TEST(PercentEncode, KeepsUnreservedBytesAndColonEncodesTheRest) {
  struct Case {
    std::string value, encoded;
  };
  for (const Case& c :
       {Case{"", ""}, Case{"AZaz09-._~:", "AZaz09-._~:"},
        Case{"2021-03-04T05:06:07.123Z", "2021-03-04T05:06:07.123Z"}, Case{"a&b", "a%26b"},
        Case{"x/y", "x%2Fy"}, Case{"PPI 0.5", "PPI%200.5"}, Case{"?#=+%", "%3F%23%3D%2B%25"},
        Case{std::string("\0\x7f", 2), "%00%7F"}, Case{"\xc3\xa4", "%C3%A4"}}) {
    EXPECT_EQ(internal::PercentEncode(c.value), c.encoded);
  }
}

TEST(DmUrl, JoinsFixedPartsAsTheyAreAndEncodesValues) {
  const internal::DmUrl url = internal::DmUrl("http://dm:8080")
                                  .Path("/v?sourceId=")
                                  .Value("a&b")
                                  .Path("&name=")
                                  .Value("c d");
  EXPECT_EQ(url.str(), "http://dm:8080/v?sourceId=a%26b&name=c%20d");
}

template <class Policy, class Thrown>
std::string Outcome(Policy policy, Thrown thrown, std::string& kind) {
  try {
    policy([&] { throw thrown; });
    kind = "returned";
  } catch (const dm_client_runtime_error& e) {
    kind = "dm_client_runtime_error " + std::to_string(e.getCode());
    return e.what();
  } catch (const std::invalid_argument& e) {
    kind = "invalid_argument";
    return e.what();
  } catch (const std::logic_error& e) {
    kind = "logic_error";
    return e.what();
  } catch (const std::bad_alloc&) {
    kind = "bad_alloc";
  } catch (const std::runtime_error& e) {
    kind = "runtime_error";
    return e.what();
  }
  return "";
}

TEST(ErrorPolicies, ConvertWhatTheirQueriesPromise) {
  const auto curl_runtime = curlpp::RuntimeError("X");
  const auto curl_logic = curlpp::LogicError("X");
  std::string kind;

  EXPECT_EQ(Outcome([](auto r) { internal::ConvertToRuntimeError(r); }, curl_runtime, kind), "X");
  EXPECT_EQ(kind, "dm_client_runtime_error 2");
  EXPECT_EQ(Outcome([](auto r) { internal::ConvertToRuntimeError(r); }, std::bad_alloc(), kind),
            "std::bad_alloc");
  EXPECT_EQ(kind, "dm_client_runtime_error 2");

  EXPECT_EQ(Outcome([](auto r) { internal::ConvertToInvalidArgument(r); }, curl_logic, kind),
            "DM_CURL_RUNTIME_ERROR");
  EXPECT_EQ(kind, "invalid_argument");

  EXPECT_EQ(Outcome([](auto r) { internal::ConvertCurlErrors(r); }, curl_runtime, kind),
            "DM_CURL_RUNTIME_ERRORX");
  EXPECT_EQ(kind, "logic_error");
  EXPECT_EQ(Outcome([](auto r) { internal::ConvertCurlErrors(r); }, curl_logic, kind),
            "Logic Error in curl: X");
  EXPECT_EQ(kind, "logic_error");
  // Anything else passes unchanged.
  Outcome([](auto r) { internal::ConvertCurlErrors(r); }, std::bad_alloc(), kind);
  EXPECT_EQ(kind, "bad_alloc");
  EXPECT_EQ(Outcome([](auto r) { internal::ConvertCurlErrors(r); }, std::runtime_error("Y"), kind),
            "Y");
  EXPECT_EQ(kind, "runtime_error");
}

TEST(ErrorPolicies, ReportAndReturnWritesOneLineAndReturns) {
  testing::internal::CaptureStderr();
  internal::ReportAndReturn([] { throw std::out_of_range("key 'id' not found"); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "key 'id' not found\n");
}

}  // namespace
