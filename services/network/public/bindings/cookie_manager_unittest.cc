/*
 * Checks the cookie manager's messages: the shared row checks cover ids, arrival, replies and
 * flags, and patched messages show which values are refused and where. Some bad values are stopped
 * by the validator with a specific error; others pass it and fail when the reader builds the
 * record. The remaining tests look at single records and one reply, serializing them directly and
 * reading them back without a cookie manager behind them.
 */
#include "services/network/public/bindings/cookie_manager.lumom.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "services/network/public/bindings/cookie_manager_rows.lumom-test.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace network::lumom {
namespace {

using test::kEnum;

using Rows = test::CookieManagerRows;

class CookieManagerBindingsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
};

TEST_F(CookieManagerBindingsTest, TheProxyWritesTheTableIds) {
  test::CheckProxyWritesTheTableIds<Rows>(executor_);
}

// The table holds the arguments and expected replies, so a new method is covered here once it has
// a row.
TEST_F(CookieManagerBindingsTest, EveryMethodArrivesEqualAndAnswers) {
  test::CheckRowsArriveAndAnswer<Rows>(executor_);
}

TEST_F(CookieManagerBindingsTest, ReplyFlagsAreCheckedBothWays) {
  test::CheckReplyFlagsBothWays<Rows>(executor_);
}

TEST_F(CookieManagerBindingsTest, BrokenParams) {
  // Positions of the rows in the shared table, not method ids. They have to follow the table if
  // its order changes.
  enum { kSetCookie = 3, kDeleteCookie = 4, kListener = 8, kContentSettings = 13 };
  // A row gives the table row, the pointers to follow, the offset, value and width of the patch,
  // and the expected log line, empty when the message is accepted. For {8, 32} and offset 8, the
  // pointer at 8 leads to the cookie and its pointer at 32 to the path; 8 more skips the string's
  // header and lands on the first character. {16, 8, 40} goes through the list at 16 and its first
  // entry to that entry's metadata.
  test::CheckPatchedRows<Rows>(
      executor_, "network.lumom.CookieManager",
      {
          // The cookie's path "/" becomes "x": the store would not rebuild
          // such a cookie, so the message cannot be read.
          {"a cookie path without its slash", kSetCookie, {8, 32}, 8, 'x', 1,
           test::kReadFailureLine},
          {"a cookie to delete without its slash", kDeleteCookie, {8, 32}, 8,
           'x', 1, test::kReadFailureLine},
          {"a cookie name with a control character", kSetCookie, {8, 8}, 8,
           0x01, 1, test::kReadFailureLine},
          {"no cookie name", kListener, {}, 16, 0, 8, ""},
          {"no listener", kListener, {}, 24, 0xFFFFFFFF, 4,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE "
           "(invalid field 3)"},
          {"no URL", kListener, {}, 8, 0, 8,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
           "field 1)"},
          {"content-settings type -1", kContentSettings, {}, 8, 0xFFFFFFFF, 4,
           ""},
          {"content-settings type 119", kContentSettings, {}, 8, 119, 4, ""},
          {"content-settings type 120", kContentSettings, {}, 8, 120, 4,
           kEnum},
          {"content-settings type -2", kContentSettings, {}, 8, 0xFFFFFFFE, 4,
           kEnum},
          {"a null entry", kContentSettings, {16}, 8, 0, 8,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
           "in array expecting valid pointers: array size - 1; index - 0)"},
          {"metadata model 1", kContentSettings, {16, 8, 40}, 40, 1, 4, ""},
          {"metadata model 2", kContentSettings, {16, 8, 40}, 40, 2, 4, kEnum},
          {"metadata model 3", kContentSettings, {16, 8, 40}, 40, 3, 4, ""},
          {"metadata model 4", kContentSettings, {16, 8, 40}, 40, 4, 4, kEnum},
          {"metadata second value 8", kContentSettings, {16, 8, 40}, 44, 8, 4,
           kEnum},
          {"metadata third value 3", kContentSettings, {16, 8, 40}, 56, 3, 4,
           kEnum},
          {"entry source 15", kContentSettings, {16, 8}, 48, 15, 4, kEnum},
          {"entry without value", kContentSettings, {16, 8}, 24, 0, 4,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
           "field 3)"},
          {"no delay", 16, {}, 8, 0, 8,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
           "field 1)"},
      });
}

// The access modes of a cookie listing are signed: the unknown mode -1
// passes like 0 and 1 and reads back as -1; the values either side of the
// set are refused.
TEST_F(CookieManagerBindingsTest, AccessModeListsHoldTheUnknownMode) {
  // The accepted values are exactly -1, 0 and 1; 2 and -2 are their nearest neighbours outside.
  const struct {
    int32_t mode;
    bool accepted;
  } cases[] = {{-1, true}, {0, true}, {1, true}, {2, false}, {-2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    lumo::Message reply(CookieManager::kGetAllCookiesWithAccessModesName,
                        lumo::kMessageIsResponse, 0);
    // Serialized with the valid mode 0 first; the mode under test is then patched over it.
    SerializeCookieManagerListAllCookiesWithAccessResponseParams(
        &reply, {test::TestStoredCookie()}, {0});
    // The one mode: the list at field 2, its element after the header.
    const uint64_t list = test::ParamsTarget(reply, 16);
    // An offset of 0 would mean a null list, and the patch below would then land on other bytes of
    // the reply.
    ASSERT_NE(list, 0u);
    std::memcpy(reply.mutable_payload() + list + 8, &c.mode, 4);
    // Passing through a pipe gives the validator a message as a receiver gets it, not the one
    // still held by its writer.
    lumo::Message received = lumo::test::SendThroughPipe(std::move(reply));
    lumo::test::ErrorLogCapture log;
    CookieManagerResponseValidator validator;
    ASSERT_EQ(validator.Accept(&received), c.accepted);
    if (!c.accepted) {
      ASSERT_FALSE(log.lines().empty());
      EXPECT_EQ(log.lines()[0], kEnum);
      // A refused message must not be handed to the reader, which expects validated data.
      continue;
    }
    EXPECT_TRUE(log.lines().empty());
    CookieManagerListAllCookiesWithAccessResponseParams back;
    ASSERT_TRUE(ReadCookieManagerListAllCookiesWithAccessResponseParams(
        received.payload(), &received, &back));
    // Compared as signed values, so -1 has to come back as -1 and not as a large unsigned number.
    EXPECT_EQ(back.access_modes, std::vector<int32_t>{c.mode});
  }
}

TEST_F(CookieManagerBindingsTest, ContentSettingEntriesRoundTripTheirValue) {
  ContentSettingEntryRecord entry;
  entry.primary_pattern.parts.host = "a.test";
  entry.primary_pattern.parts.has_domain_wildcard = true;
  entry.secondary_pattern.is_valid = true;
  entry.setting_value = HeldValue(base::ValueFromInt(2));
  entry.metadata.session_model = 1;
  entry.metadata.second_flag = true;
  // The highest value next to the refused one: the broken params above show that 15 is not
  // accepted.
  entry.source = 14;
  entry.flags = 1;
  lumo::Message message(1, 0, 0);
  // Returns where the record starts within the message. The pointer is formed from it only after
  // writing is done, when the buffer no longer grows.
  const size_t at = SerializeContentSettingEntryRecord(entry, &message);
  ContentSettingEntryRecord back;
  ASSERT_TRUE(ReadContentSettingEntryRecord(message.data() + at, &message,
                                            &back));
  EXPECT_EQ(back, entry);
  // Looks at the held value itself, so this test does not rest on the record's comparison alone.
  EXPECT_EQ(base::ValueGetInt(back.setting_value.get()), 2);
  // Only the held value differs now, which proves that comparing entries looks inside it.
  back.setting_value = HeldValue(base::ValueFromInt(3));
  EXPECT_NE(back, entry);
}

// Each time field is valid alone; the reader refuses a rule that expires
// without a lifetime, has a lifetime without expiring, or a negative one.
TEST_F(CookieManagerBindingsTest, RuleMetadataNeedsExpiryAndLifetimeTogether) {
  // Both zero means no expiry and is read; 7 with 5 has both and is read. 0 with 5 lacks the
  // expiry, 7 with 0 lacks the lifetime, and 7 with -5 has both but a negative lifetime.
  const struct {
    int64_t expiration, lifetime;
    bool reads;
  } cases[] = {{0, 0, true}, {7, 5, true}, {0, 5, false}, {7, 0, false},
               {7, -5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.expiration << " " << c.lifetime);
    ContentSettingMetadataRecord metadata;
    metadata.expiration.microseconds = c.expiration;
    metadata.lifetime.microseconds = c.lifetime;
    lumo::Message message(1, 0, 0);
    const size_t at = SerializeContentSettingMetadataRecord(metadata, &message);
    ContentSettingMetadataRecord back;
    // Calls the reader directly, because the rule spans two fields and is applied while reading.
    EXPECT_EQ(ReadContentSettingMetadataRecord(message.data() + at, &message,
                                               &back),
              c.reads);
  }
}

}  // namespace
}  // namespace network::lumom
