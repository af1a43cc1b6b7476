// SPDX-License-Identifier: Apache-2.0
// The volume list reader reads, without building the document, exactly what reading the
// whole document would give: the same records in the same order, raising at the same element.
#include "support/case_name.h"
#include "support/volume_list_oracle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kd_test::ListOutcome;
using kd_test::ReadThroughDocument;
using kd_test::ReadThroughLibrary;

// A complete element of the list; `sweep` is the text of its "sweeps" member.
std::string Element(const std::string& uuid, const std::string& sweep = R"({"0": {"0": "s"}})") {
  return R"({"uuid": ")" + uuid +
         R"(", "acquisitionStarted": "2021-03-04T05:06:07.123Z", )"
         R"("acquisitionFinished": "2021-03-04T05:11:07Z", "volumeConfigurationId": "c", )"
         R"("sweeps": )" +
         sweep + "}";
}

struct ListCase {
  const char* name;
  std::string body;
  std::vector<std::string> fetched;  // uuids of the records, in order
  bool raises;
};

class VolumeListReader : public testing::TestWithParam<ListCase> {};

TEST_P(VolumeListReader, GivesWhatTheWholeDocumentGives) {
  const ListCase& c = GetParam();
  const std::set<std::string> wanted{"v1", "v2", "v3"};
  const ListOutcome outcome = ReadThroughLibrary(c.body, wanted);

  std::vector<std::string> fetched;
  for (const auto& record : outcome.records)
    fetched.push_back(std::get<0>(record));
  EXPECT_EQ(fetched, c.fetched);
  EXPECT_EQ(outcome.raised, c.raises);
  EXPECT_TRUE(outcome == ReadThroughDocument(c.body, wanted));
}

// As the Session reads the list: every volume wanted, unreadable elements marked.
TEST_P(VolumeListReader, ListsEveryElementAsTheWholeDocumentDoes) {
  const std::string& body = GetParam().body;
  const auto every = [](const std::string&) { return true; };
  std::vector<tolmera::kd::dm_client::internal::ListedVolume> expected;
  try {
    expected = kd_test::ListedThroughDocument(body);
  } catch (const std::exception&) {
    EXPECT_ANY_THROW(tolmera::kd::dm_client::internal::ReadListedVolumes(body, every));
    return;
  }
  EXPECT_TRUE(kd_test::SameListing(tolmera::kd::dm_client::internal::ReadListedVolumes(body, every),
                                   expected));
}

const std::string kV1 = Element("v1");
const std::string kV2 = Element("v2");

INSTANTIATE_TEST_SUITE_P(
    Bodies, VolumeListReader,
    testing::Values(
        ListCase{"ListOrderNotSetOrder",
                 "[" + kV2 + ", " + Element("x") + ", " + kV1 + "]",
                 {"v2", "v1"},
                 false},
        ListCase{"NamedTwiceFetchedTwice", "[" + kV1 + ", " + kV1 + "]", {"v1", "v1"}, false},
        ListCase{"EmptyArray", "[]", {}, false}, ListCase{"NullRoot", "null", {}, false},
        ListCase{"ScalarRootIsAnElementThatIsNoObject", "\"v1\"", {}, true},
        ListCase{"NumberRoot", "7", {}, true}, ListCase{"EmptyBody", "", {}, true},
        ListCase{"BrokenAfterTheElementsFetchesNothing", "[" + kV1 + ", " + kV2, {}, true},
        ListCase{"TrailingTextFetchesNothing", "[" + kV1 + "] x", {}, true},
        ListCase{"NumberOverflowFetchesNothing", "[" + kV1 + ", 1e400]", {}, true},
        ListCase{"ObjectRootInKeyOrder",
                 "{\"b\": " + kV1 + ", \"a\": " + kV2 + "}",
                 {"v2", "v1"},
                 false},
        ListCase{"ObjectRootLastOfDuplicateKeys",
                 "{\"a\": " + kV1 + ", \"b\": " + Element("v3") + ", \"a\": " + kV2 + "}",
                 {"v2", "v3"},
                 false},
        ListCase{"ObjectRootUnselectedReplacesSelected",
                 "{\"a\": " + kV1 + ", \"a\": " + Element("x") + "}",
                 {},
                 false},
        ListCase{"ObjectRootScalarReplacesSelected", "{\"a\": " + kV1 + ", \"a\": 1}", {}, true},
        ListCase{
            "UnreadableElementAfterASelectedOne", "[" + kV1 + ", 5, " + kV2 + "]", {"v1"}, true},
        ListCase{"ArrayElement", "[[" + kV1 + "]]", {}, true},
        ListCase{"UuidNotAString", R"([{"uuid": 1}])", {}, true},
        ListCase{"UuidMissing", R"([{"id": "v1"}])", {}, true},
        ListCase{"UnselectedElementNeedsOnlyItsUuid",
                 R"([{"uuid": "x", "sweeps": 3, "acquisitionStarted": []}, )" + kV1 + "]",
                 {"v1"},
                 false},
        ListCase{
            "LastDuplicateUuidCounts", R"([{"uuid": "v1", "uuid": "x", "sweeps": 3}])", {}, false},
        ListCase{"LastDuplicateUuidNotAString", R"([{"uuid": "v1", "uuid": null}])", {}, true},
        ListCase{"SelectedWithoutSweeps",
                 R"([{"uuid": "v1", "acquisitionStarted": "", "acquisitionFinished": "", )"
                 R"("volumeConfigurationId": "c"}])",
                 {},
                 true},
        ListCase{"SelectedWithNumericConfiguration",
                 R"([{"uuid": "v1", "acquisitionStarted": "", "acquisitionFinished": "", )"
                 R"("volumeConfigurationId": 4, "sweeps": {"0": {"0": "s"}}}])",
                 {},
                 true},
        ListCase{"SweepsAsArray", "[" + Element("v1", R"([["s"]])") + "]", {}, true},
        ListCase{"SweepIdNotAString", "[" + Element("v1", R"({"0": {"0": 0}})") + "]", {}, true},
        ListCase{"SweepZeroNotAnObject", "[" + Element("v1", R"({"0": "s"})") + "]", {}, true},
        ListCase{"SweepIdAmongOtherSweeps",
                 "[" + Element("v1", R"({"1": {"0": "x"}, "0": {"1": "y", "0": "s"}})") + "]",
                 {"v1"},
                 false},
        ListCase{"LaterSweepZeroReplacesTheFirst",
                 "[" + Element("v1", R"({"0": {"0": "s"}, "0": {"1": "s"}})") + "]",
                 {},
                 true},
        ListCase{"LaterScalarSweepZeroReplacesTheFirst",
                 "[" + Element("v1", R"({"0": {"0": "s"}, "0": "s"})") + "]",
                 {},
                 true},
        ListCase{"LaterSweepsReplaceTheFirst",
                 R"([{"sweeps": {"0": {"0": "s"}}, "uuid": "v1", "acquisitionStarted": "", )"
                 R"("acquisitionFinished": "", "volumeConfigurationId": "c", "sweeps": {}}])",
                 {},
                 true},
        ListCase{"NestedLookAlikesAreNotTheSweepId",
                 R"([{"uuid": "v1", "acquisitionStarted": "", "acquisitionFinished": "", )"
                 R"("volumeConfigurationId": "c", "other": {"0": {"0": "s"}}, )"
                 R"("sweeps": {"0": {"x": {"0": "s"}}}}])",
                 {},
                 true},
        ListCase{"DeepNestingInOtherMembers",
                 "[" + Element("v1") + ", {\"uuid\": \"x\", \"deep\": " + std::string(10000, '[') +
                     std::string(10000, ']') + "}]",
                 {"v1"},
                 false}),
    kd_test::CaseName());

}  // namespace
