/*
 * Checks the bindings of three access observers, both by the shared row checks and by the bytes
 * their proxies write. The layout tests share one pattern: open a raw pipe, make one call on the
 * remote, read the message back and walk its pointers from the parameters to the nested records.
 * Offsets count from the start of each struct, whose first 8 bytes are a header beginning with the
 * struct's size.
 */
#include "services/network/public/bindings/access_observers.lumom.h"

#include <optional>
#include <string>
#include <vector>

#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/access_observers_rows.lumom-test.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace network::lumom {
namespace {

// Fixes scheme and port and leaves the nonce out, so origins made here differ only in host.
OriginRecord Origin(const char* host) {
  return OriginRecord{"https", host, 443, std::nullopt};
}

class AccessObserversBindingsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // Holds the checks that need nothing but a row table; patched messages depend on each
  // interface's offsets and are listed in the test.
  template <typename Rows>
  void CheckRows() {
    test::CheckProxyWritesTheTableIds<Rows>(executor_);
    test::CheckRowsArriveAndAnswer<Rows>(executor_);
    test::CheckReplyFlagsBothWays<Rows>(executor_);
  }

  base::ThreadTaskExecutor executor_;
};

TEST_F(AccessObserversBindingsTest, TheThreeObserversTravelOverPipes) {
  CheckRows<test::DeviceBoundSessionAccessObserverRows>();
  CheckRows<test::SharedDictionaryAccessObserverRows>();
  CheckRows<test::TrustTokenAccessObserverRows>();
  // The path {8} follows the pointer at 8 to the access record before the offset applies, so "no
  // session key" clears the 8 bytes at 16 of that record. With {} the offset counts from the
  // parameters themselves.
  test::CheckPatchedRows<test::DeviceBoundSessionAccessObserverRows>(
      executor_, "network.lumom.DeviceBoundSessionAccessObserver",
      {
          {"no access", 0, {}, 8, 0, 8, test::NullField(1)},
          {"access kind 2", 0, {8}, 8, 2, 4, ""},
          {"access kind 3", 0, {8}, 8, 3, 4, test::kEnum},
          {"no session key", 0, {8}, 16, 0, 8, test::NullField(2)},
          {"no receiver", 1, {}, 8, 0xFFFFFFFF, 4,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE "
           "(invalid field 1)"},
      });
  // The union sits inline, so no pointer is followed: its size is at 8 and its tag at 12. A size
  // of 0 makes it null, and 3 is one past the last tag, 2.
  test::CheckPatchedRows<test::TrustTokenAccessObserverRows>(
      executor_, "network.lumom.TrustTokenAccessObserver",
      {
          {"null union", 0, {}, 8, 0, 4, test::NullField(1)},
          {"tag 3", 0, {}, 12, 3, 4,
           "Invalid message: VALIDATION_ERROR_UNKNOWN_UNION_TAG (unknown tag "
           "in TrustTokenAccess)"},
      });
}

// The session key: the site behind the pointer at 8, the identifier at 16;
// the access kind at 8 and the attached texts at 24.
TEST_F(AccessObserversBindingsTest, ASessionAccessAsItIsWritten) {
  test::RawPipePeer peer;
  DeviceBoundSessionAccessObserverRemote remote(peer.Open(),
                                                executor_.GetTaskRunner());
  DeviceBoundSessionAccess access;
  access.access_type = 2;
  access.session_key.site = SiteRecord{Origin("a.test")};
  access.session_key.session_id = "session-1";
  access.attached_strings = {"one", "two"};
  remote->ReportSessionAccess(access);
  std::optional<lumo::Message> sent = peer.Read();
  ASSERT_TRUE(sent);
  // 8 bytes of header and one pointer, to the access record.
  EXPECT_EQ(test::ParamsU32(*sent, 0), 16u);
  const uint64_t record = test::ParamsTarget(*sent, 8);
  ASSERT_NE(record, 0u);
  // 32 is the header, the 4-byte kind padded to 8, and two pointers, at 16 and 24.
  EXPECT_EQ(test::ParamsU32(*sent, record), 32u);
  EXPECT_EQ(test::ParamsU32(*sent, record + 8), 2u);
  const uint64_t key = test::ParamsTarget(*sent, record + 16);
  ASSERT_NE(key, 0u);
  // 24 is the header and two pointers, the site at 8 and the identifier at 16.
  EXPECT_EQ(test::ParamsU32(*sent, key), 24u);
  EXPECT_NE(test::ParamsTarget(*sent, key + 8), 0u);
  const uint64_t texts = test::ParamsTarget(*sent, record + 24);
  ASSERT_NE(texts, 0u);
  // An array's header holds its byte size and then, at 4, its element count: two texts here.
  EXPECT_EQ(test::ParamsU32(*sent, texts + 4), 2u);
}

// The blocked flag is bit 0 of byte 12, set only for a refused access.
TEST_F(AccessObserversBindingsTest, BlockedIsBitZeroOfByteTwelve) {
  // Both values are sent, so a flag stuck at either one fails.
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked);
    test::RawPipePeer peer;
    SharedDictionaryAccessObserverRemote remote(peer.Open(),
                                                executor_.GetTaskRunner());
    SharedDictionaryAccess access;
    access.kind = 1;
    access.blocked = blocked;
    access.url = URLRecord{"https://a.test/dict"};
    access.isolation.frame_origin = Origin("a.test");
    remote->ReportDictionaryAccess(access);
    std::optional<lumo::Message> sent = peer.Read();
    ASSERT_TRUE(sent);
    // The id is spelled out instead of taken from the row table, so a change made to table and
    // proxy together still shows here.
    EXPECT_EQ(sent->name(), 0x388A2D63u) << "the access report's message id";
    const uint64_t record = test::ParamsTarget(*sent, 8);
    ASSERT_NE(record, 0u);
    EXPECT_EQ(test::ParamsU32(*sent, record + 8), 1u);
    // All 32 bits are compared, so a stray bit beside the flag fails as well.
    EXPECT_EQ(test::ParamsU32(*sent, record + 12), blocked ? 1u : 0u);
    EXPECT_NE(test::ParamsTarget(*sent, record + 16), 0u);
    EXPECT_NE(test::ParamsTarget(*sent, record + 24), 0u);
  }
}

// The union is inline at 8: {16, tag, pointer}. Tags 0 and 1 carry the
// 32-byte record with a peer origin that may be absent; tag 2 carries the
// 24-byte record with no second origin.
TEST_F(AccessObserversBindingsTest, TrustTokenAccessTagsAndMembers) {
  // `tag` and `member_size` are the values expected in the message; `has_peer` is looked at only
  // for the 32-byte record.
  struct Case {
    const char* name;
    TrustTokenAccess access;
    uint32_t tag;
    uint32_t member_size;
    bool has_peer;
  };
  // Tags 0 and 1 hold the same record type, so the alternative has to be chosen by index.
  Case cases[] = {
      {"issuance with peer",
       TrustTokenAccess(std::in_place_index<0>,
                        TrustTokenAccessWithPeer{Origin("a.test"),
                                                 Origin("b.test"), true}),
       0, 32, true},
      {"redemption without peer",
       TrustTokenAccess(std::in_place_index<1>,
                        TrustTokenAccessWithPeer{Origin("a.test"),
                                                 std::nullopt, false}),
       1, 32, false},
      {"signing",
       TrustTokenAccess(std::in_place_index<2>,
                        TrustTokenAccessOwnOrigin{Origin("a.test"), true}),
       2, 24, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumo::test::ErrorLogCapture log;
    test::RawPipePeer peer;
    TrustTokenAccessObserverRemote remote(peer.Open(),
                                          executor_.GetTaskRunner());
    remote->ReportTrustTokenAccess(c.access);
    std::optional<lumo::Message> sent = peer.Read();
    ASSERT_TRUE(sent);
    // 24 is the 8-byte header plus the 16 bytes of the inline union.
    EXPECT_EQ(test::ParamsU32(*sent, 0), 24u);
    EXPECT_EQ(test::ParamsU32(*sent, 8), 16u);
    EXPECT_EQ(test::ParamsU32(*sent, 12), c.tag);
    const uint64_t member = test::ParamsTarget(*sent, 16);
    ASSERT_NE(member, 0u);
    // 32 is the header, two origin pointers at 8 and 16, and the flag at 24 padded to 8. Without
    // the second pointer the flag moves to 16 and the size falls to 24.
    EXPECT_EQ(test::ParamsU32(*sent, member), c.member_size);
    if (c.member_size == 32) {
      EXPECT_EQ(test::ParamsTarget(*sent, member + 16) != 0, c.has_peer);
      // The flag follows the tag only because of the cases above, where issuance sets it to true
      // and redemption to false; the format does not link the two.
      EXPECT_EQ(test::ParamsU32(*sent, member + 24) & 1, c.tag == 0 ? 1u : 0u);
    } else {
      EXPECT_EQ(test::ParamsU32(*sent, member + 16) & 1, 1u);
    }
    // What the proxy wrote reads back as the same value.
    TrustTokenAccessObserverReportTrustTokenAccessParams back;
    ASSERT_TRUE(ReadTrustTokenAccessObserverReportTrustTokenAccessParams(
        sent->payload(), &*sent, &back));
    EXPECT_EQ(back.access, c.access);
    // An empty log shows that reading the message back raised no validation error.
    EXPECT_TRUE(log.lines().empty());
  }
}

}  // namespace
}  // namespace network::lumom
