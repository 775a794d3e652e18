/*
 * Checks how the delegate's calls and two records, the configuration and the cache filter, look as
 * bytes and come back as values. The delegate test hands its table of methods to shared helpers
 * that send them over pipes. The record tests write a record into a message, compare words at
 * fixed offsets, validate the bytes, then read them and compare with the source. Offsets count
 * from the start of the record, and a pointer holds the distance from its own slot to its target.
 */
#include "services/network/public/bindings/first_party_sets.lumom.h"

#include <string>
#include <vector>

#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/first_party_sets_rows.lumom-test.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace network::lumom {
namespace {

using Rows = test::FirstPartySetsAccessDelegateRows;
using test::Check;
using test::SetU32;
using test::SetWord;
using test::kEnum;
using test::Write;

class FirstPartySetsBindingsTest : public testing::Test {
 protected:
  // GoogleTest calls this before each test body, so the thunks are chosen before the test makes
  // its first message or pipe.
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
};

// Scheme and port are fixed, so two sites made here can differ only in their host.
SiteRecord Site(const char* host) {
  return SiteRecord{OriginRecord{"https", host, 443, std::nullopt}};
}

// The two entries give the map's key array its size of 2, which the null-key case below expects to
// find in the log line.
FirstPartySetsConfigRecord Config() {
  FirstPartySetsConfigRecord config;
  config.entries[Site("member.test")] =
      FirstPartySetEntryRecord{Site("primary.test"), 1};
  config.entries[Site("primary.test")] =
      FirstPartySetEntryRecord{Site("primary.test"), 0};
  config.aliases[Site("alias.test")] = Site("member.test");
  return config;
}

TEST_F(FirstPartySetsBindingsTest, TheDelegateRowsTravelOverPipes) {
  test::CheckProxyWritesTheTableIds<Rows>(executor_);
  test::CheckRowsArriveAndAnswer<Rows>(executor_);
  test::CheckReplyFlagsBothWays<Rows>(executor_);
  test::CheckPatchedRows<Rows>(
      executor_, "network.lumom.FirstPartySetsAccessDelegate",
      {
          {"no sets data", 0, {}, 8, 0, 8,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
           "field 1)"},
          {"no cache filter", 0, {8}, 16, 0, 8,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
           "field 2)"},
          {"access enabled from byte 0x03", 1, {}, 8, 3, 1, ""},
      });
}

TEST_F(FirstPartySetsBindingsTest, TheConfigurationRoundTripsInSiteOrder) {
  auto w = test::Write(Config(), [](const FirstPartySetsConfigRecord& v,
                                    lumo::Message* m) {
    return SerializeFirstPartySetsConfigRecord(v, m);
  });
  // 24 bytes are the 8-byte header and two 8-byte pointers, the entries at 8 and the aliases at
  // 16.
  EXPECT_EQ(w->U32(0), 24u);
  const uint64_t map = w->Target(8);
  EXPECT_EQ(w->U64(map), 24u);  // {24, 0}
  ASSERT_EQ(Check(w->Tail(), &ValidateFirstPartySetsConfigRecord), "");
  FirstPartySetsConfigRecord back;
  ASSERT_TRUE(ReadFirstPartySetsConfigRecord(w->data(), &w->message, &back));
  EXPECT_EQ(back, Config());

  // The map holds its key array's pointer at 8 and its value array's at 16, each relative to its
  // own slot. An array's elements start after its 8-byte header, so values + 8 is the slot that
  // points to the first entry.
  const uint64_t keys = map + 8 + w->U64(map + 8);
  const uint64_t values = map + 16 + w->U64(map + 16);
  const uint64_t first_entry = values + 8 + w->U64(values + 8);
  // The array header (1 << 32) | 16 is consistent in itself: one element in 8 + 8 bytes. It is
  // refused only because the key array still has two. Roles 2 and 3 mark the upper bound from both
  // sides.
  const struct {
    const char* name;
    size_t offset;
    uint64_t value;
    int width;
    std::string want;
  } cases[] = {
      {"role 3", first_entry + 16, 3, 4, kEnum},
      {"role 2", first_entry + 16, 2, 4, ""},
      {"two keys and one value", values, (uint64_t{1} << 32) | 16, 8,
       "Invalid message: VALIDATION_ERROR_DIFFERENT_SIZED_ARRAYS_IN_MAP"},
      {"map header {32, 0}", map, 32, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
      {"a null key", keys + 8, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null in "
       "array expecting valid pointers: array size - 2; index - 0)"},
      {"no aliases", 16, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null field "
       "2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case patches its own copy, so one change cannot hide or cause the verdict of another.
    std::vector<uint64_t> words = w->Tail();
    if (c.width == 8) SetWord(&words, c.offset, c.value);
    if (c.width == 4) SetU32(&words, c.offset, static_cast<uint32_t>(c.value));
    EXPECT_EQ(Check(words, &ValidateFirstPartySetsConfigRecord), c.want);
  }
}

TEST_F(FirstPartySetsBindingsTest, TheCacheFilterNumberNeedsItsPresenceBit) {
  FirstPartySetsCacheFilterRecord filter;
  // A negative number and one beyond 32 bits would show a lost sign or a cut upper half after the
  // round trip.
  filter.filter[Site("a.test")] = -5;
  filter.filter[Site("b.test")] = int64_t{1} << 40;
  filter.browser_run_id = 77;
  auto w = test::Write(filter, [](const FirstPartySetsCacheFilterRecord& v,
                                  lumo::Message* m) {
    return SerializeFirstPartySetsCacheFilterRecord(v, m);
  });
  // 32 bytes are the header, the map pointer at 8, the word with the presence bit at 16 and the
  // number at 24.
  EXPECT_EQ(w->U32(0), 32u);
  EXPECT_EQ(w->U32(16) & 1, 1u);
  EXPECT_EQ(w->U64(24), 77u);
  // The numbers lie in the value array itself, 8 bytes each, while the configuration's value array
  // holds pointers to entries.
  const uint64_t map = w->Target(8);
  const uint64_t numbers = map + 16 + w->U64(map + 16);
  EXPECT_EQ(w->U64(numbers), (uint64_t{2} << 32) | 24);  // {8 + 8 x 2, 2}
  ASSERT_EQ(Check(w->Tail(), &ValidateFirstPartySetsCacheFilterRecord), "");
  FirstPartySetsCacheFilterRecord back;
  ASSERT_TRUE(
      ReadFirstPartySetsCacheFilterRecord(w->data(), &w->message, &back));
  EXPECT_EQ(back, filter);

  // Bit 0 clear: the number at 24 is not read, whatever it holds.
  std::memset(w->message.mutable_data() + w->at + 16, 0, 4);
  // The record still holds 77 from the read above, so the absent value below also shows that the
  // reader clears an old number.
  ASSERT_TRUE(
      ReadFirstPartySetsCacheFilterRecord(w->data(), &w->message, &back));
  EXPECT_FALSE(back.browser_run_id.has_value());
  EXPECT_EQ(back.filter, filter.filter);

  // Empty maps are valid.
  auto empty = test::Write(FirstPartySetsCacheFilterRecord{},
                           [](const FirstPartySetsCacheFilterRecord& v,
                              lumo::Message* m) {
                             return SerializeFirstPartySetsCacheFilterRecord(
                                 v, m);
                           });
  EXPECT_EQ(Check(empty->Tail(), &ValidateFirstPartySetsCacheFilterRecord),
            "");
}

}  // namespace
}  // namespace network::lumom
