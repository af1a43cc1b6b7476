// SPDX-License-Identifier: Apache-2.0
// The exception type's code table and 16-bit code, and the stack trace every raise carries.
#include <kd_dm_client/kd_dm_client.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

struct CodeCase {
  int given;
  int stored;
  const char* text;
};

class RuntimeErrorCode : public testing::TestWithParam<CodeCase> {};

TEST_P(RuntimeErrorCode, IsKeptIn16BitsAndNamedByTheTable) {
  const CodeCase& c = GetParam();
  const dm_client_runtime_error error("message", c.given);
  EXPECT_EQ(error.getCode(), c.stored);
  EXPECT_EQ(error.DMClientErrCodeMessage(), c.text);
  EXPECT_STREQ(error.what(), "message");
}

INSTANTIATE_TEST_SUITE_P(
    Table, RuntimeErrorCode,
    testing::Values(CodeCase{0, 0, "Unknown error"}, CodeCase{1, 1, "Json parse error"},
                    CodeCase{2, 2, "Runtime Error in curl"},
                    CodeCase{3, 3, "Got empty volume configuration from DM"},
                    CodeCase{4, 4, "No scan with the name can be found in DM!"},
                    CodeCase{5, 5, "Requested site could not found"},
                    CodeCase{6, 6, "Unknown error"}, CodeCase{-1, -1, "Unknown error"},
                    CodeCase{65535, -1, "Unknown error"}, CodeCase{65537, 1, "Json parse error"},
                    CodeCase{32768, -32768, "Unknown error"}));

TEST(RuntimeError, CodeOnlyConstructorSaysErrorDetail) {
  const dm_client_runtime_error error(3);
  EXPECT_STREQ(error.what(), "error_detail");
  EXPECT_EQ(error.DMClientErrCodeMessage(), "Got empty volume configuration from DM");
}

TEST(RuntimeError, CopiesMessageAndCodeAndIsARuntimeError) {
  const dm_client_runtime_error original("lost", 2);
  const dm_client_runtime_error copy(original);
  EXPECT_STREQ(copy.what(), "lost");
  EXPECT_EQ(copy.getCode(), 2);
  const std::runtime_error& base = copy;
  EXPECT_STREQ(base.what(), "lost");
}

template <class E, class Raise>
void ExpectTracedRaise(Raise raise, const char* text) {
  try {
    raise();
    FAIL() << "nothing raised";
  } catch (const E& e) {
    EXPECT_STREQ(e.what(), text);
    const auto* boost_error = dynamic_cast<const boost::exception*>(&e);
    ASSERT_NE(boost_error, nullptr);
    const auto* trace = boost::get_error_info<traced>(*boost_error);
    ASSERT_NE(trace, nullptr);
    EXPECT_FALSE(trace->empty());
  }
}

TEST(ThrowTraced, RaisesACopyOfTheGivenTypeWithTheStackAttached) {
  ExpectTracedRaise<std::invalid_argument>(
      [] { throw_traced(std::invalid_argument("bad argument")); }, "bad argument");
  ExpectTracedRaise<std::logic_error>([] { throw_traced(std::logic_error("broken")); }, "broken");
  ExpectTracedRaise<dm_client_runtime_error>(
      [] { throw_traced(dm_client_runtime_error("from the DM", 2)); }, "from the DM");
}

TEST(ThrowTraced, ExceptionsRaisedInsideTheLibraryCarryTheirTrace) {
  // An empty base URL is refused before any request, from inside the shared library.
  VolumeConfig config;
  ExpectTracedRaise<std::invalid_argument>(
      [&] { tolmera::kd::dm_client::DMRestClientGetVolumeConfig("", "id", config); },
      "Got empty DM URL!");
  ExpectTracedRaise<dm_client_runtime_error>(
      [] {
        std::vector<VolumeConfig> configs;
        tolmera::kd::dm_client::DMRestClientGetVolumeConfigs("", "source", "scan", configs);
      },
      "Got empty DM URL!");
}

}  // namespace
