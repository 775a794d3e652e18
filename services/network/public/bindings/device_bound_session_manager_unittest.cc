/*
 * Tests the DeviceBoundSessionManager bindings over pipes and on raw message bytes. Rows describes
 * the six methods by index, supplying ids and sample parameters, so that shared checks can run
 * over them, and its Echoing class is an implementation that keeps the requests it was given.
 * Other tests write a request by hand through a RawPipePeer, let the receiver dispatch it and
 * inspect the bytes of the reply. Offsets count from the start of the parameters, whose first
 * eight bytes are a header, so the first field is at 8.
 */
#include "services/network/public/bindings/device_bound_session_manager.lumom.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "services/network/public/bindings/device_bound_session_manager_rows.lumom-test.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace network::lumom {
namespace {

using Rows = test::DeviceBoundSessionManagerRows;

class DeviceBoundSessionManagerBindingsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
};

TEST_F(DeviceBoundSessionManagerBindingsTest, TheSixRowsTravelOverPipes) {
  test::CheckProxyWritesTheTableIds<Rows>(executor_);
  test::CheckRowsArriveAndAnswer<Rows>(executor_);
  test::CheckReplyFlagsBothWays<Rows>(executor_);
}

TEST_F(DeviceBoundSessionManagerBindingsTest, RefusedAndAcceptedRequests) {
  // Each row gives a label, the method's index, the pointers to follow from the parameters, then
  // the offset, value and width of the patch and the expected error, empty when the request must
  // be accepted. "key without site" follows the pointer at 16 and nulls the one at 8 inside the
  // key. The last row goes through the options at 32 to their context at 16, where offset 12 holds
  // the schemeful value. 0xFFFFFFFF in four bytes stands for an invalid handle.
  test::CheckPatchedRows<Rows>(
      executor_, "network.lumom.DeviceBoundSessionManager",
      {
          {"reason 8", 1, {}, 8, 8, 4, ""},
          {"reason 9", 1, {}, 8, 9, 4, test::kEnum},
          {"no key", 1, {}, 16, 0, 8, test::NullField(2)},
          {"key without site", 1, {16}, 8, 0, 8, test::NullField(1)},
          {"key without identifier", 1, {16}, 16, 0, 8, test::NullField(2)},
          {"matching reason 9", 2, {}, 8, 9, 4, test::kEnum},
          {"no first time", 2, {}, 16, 0, 8, ""},
          {"no second time", 2, {}, 24, 0, 8, ""},
          {"no filter", 2, {}, 32, 0, 8, ""},
          {"no url", 3, {}, 8, 0, 8, test::NullField(1)},
          {"observer for url without handle", 3, {}, 16, 0xFFFFFFFF, 4,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE "
           "(invalid field 2)"},
          {"observer without handle", 4, {}, 8, 0xFFFFFFFF, 4,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE "
           "(invalid field 1)"},
          {"no sessions", 5, {}, 8, 0, 8, test::NullField(1)},
          {"no key bytes", 5, {}, 16, 0, 8, test::NullField(2)},
          {"no cookies", 5, {}, 24, 0, 8, test::NullField(3)},
          {"no options", 5, {}, 32, 0, 8, test::NullField(4)},
          // Schemeful context 1 above the plain context 0: the reader
          // refuses it.
          {"schemeful context above plain", 5, {32, 16}, 12, 1, 4,
           test::kReadFailureLine},
      });
}

// What the stub hands over for method 2 with all three optional values
// null: two absent times and no filter.
TEST_F(DeviceBoundSessionManagerBindingsTest, MatchingWithNothingOptional) {
  Rows::Echoing impl;
  test::RawPipePeer peer;
  DeviceBoundSessionManagerReceiver receiver(&impl, peer.Open(),
                                             executor_.GetTaskRunner());
  lumo::Message message(Rows::kRows[2].id, lumo::kMessageExpectsResponse, 0);
  SerializeDeviceBoundSessionManagerDeleteSessionsMatchingParams(
      &message, 4, std::nullopt, std::nullopt, std::nullopt);
  message.set_request_id(5);
  // Absent optionals must be null pointers on the wire, not records holding zero, because a zero
  // time would be read back as present.
  EXPECT_EQ(test::ParamsU64(message, 16), 0u);
  EXPECT_EQ(test::ParamsU64(message, 24), 0u);
  EXPECT_EQ(test::ParamsU64(message, 32), 0u);
  ASSERT_TRUE(peer.Write(std::move(message)));
  // Exactly one request, the one for index 2, has reached the implementation.
  ASSERT_EQ(impl.rows, std::vector<int>{2});
  DeviceBoundSessionManagerDeleteSessionsMatchingParams seen;
  // Parses the message the implementation kept, so the fields are checked as they arrived and not
  // as they were written.
  ASSERT_TRUE(ReadDeviceBoundSessionManagerDeleteSessionsMatchingParams(
      impl.seen.at(2).payload(), &impl.seen.at(2), &seen));
  EXPECT_EQ(seen.reason, 4u);
  EXPECT_FALSE(seen.created_after);
  EXPECT_FALSE(seen.created_before);
  EXPECT_FALSE(seen.filter);
  // The empty reply comes back under the request's id and flags 2.
  std::optional<lumo::Message> reply = peer.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->name(), Rows::kRows[2].id);
  EXPECT_TRUE(reply->has_flag(lumo::kMessageIsResponse));
  EXPECT_EQ(reply->request_id(), 5u);
  // A size of 8 is the header alone, so the reply carries no fields.
  EXPECT_EQ(test::ParamsU32(*reply, 0), 8u);
}

// An implementation answering method 0 with no keys sends an array of no
// elements {8, 0}; method 5's codes are an array of int32.
class AnsweringManager : public Rows::Echoing {
 public:
  void ListSessionKeys(ListSessionKeysCallback callback) override {
    std::move(callback).Run({});
  }
  void RegisterSessions(const std::vector<SessionDescriptionRecord>&,
                        const std::vector<uint8_t>&,
                        const std::vector<StoredCookieRecord>&,
                        const CookieAccessOptionsRecord&,
                        RegisterSessionsCallback callback) override {
    // Answers with three codes and an empty second list. The test looks for 82; the different
    // codes on either side of it would expose a wrong element offset.
    std::move(callback).Run({0, 82, 5}, {});
  }
};

// Both replies are inspected as raw bytes, so the stub's writing is tested without help from the
// code that reads replies.
TEST_F(DeviceBoundSessionManagerBindingsTest, RepliesAsTheStubWritesThem) {
  AnsweringManager impl;
  test::RawPipePeer peer;
  DeviceBoundSessionManagerReceiver receiver(&impl, peer.Open(),
                                             executor_.GetTaskRunner());
  lumo::Message list(Rows::kRows[0].id, lumo::kMessageExpectsResponse, 0);
  Rows::WriteParams(0, &list);
  list.set_request_id(1);
  ASSERT_TRUE(peer.Write(std::move(list)));
  std::optional<lumo::Message> keys = peer.Read();
  ASSERT_TRUE(keys);
  const uint64_t array = test::ParamsTarget(*keys, 8);
  // Having no keys must still give a pointer to an array; null would not be the same value as an
  // empty list.
  ASSERT_NE(array, 0u);
  EXPECT_EQ(test::ParamsU32(*keys, array), 8u);
  EXPECT_EQ(test::ParamsU32(*keys, array + 4), 0u);

  lumo::Message reg(Rows::kRows[5].id, lumo::kMessageExpectsResponse, 0);
  Rows::WriteParams(5, &reg);
  reg.set_request_id(2);
  ASSERT_TRUE(peer.Write(std::move(reg)));
  std::optional<lumo::Message> codes = peer.Read();
  ASSERT_TRUE(codes);
  const uint64_t results = test::ParamsTarget(*codes, 8);
  ASSERT_NE(results, 0u);
  // The array's size counts its header too: 8 + 4 * 3 = 20.
  EXPECT_EQ(test::ParamsU32(*codes, results), 8u + 4 * 3);
  EXPECT_EQ(test::ParamsU32(*codes, results + 4), 3u);
  // Element 1 lies past the 8-byte header and one 4-byte code, at 12.
  EXPECT_EQ(test::ParamsU32(*codes, results + 12), 82u);
  // The second list is empty, yet its pointer must be set, just as for the keys.
  EXPECT_NE(test::ParamsTarget(*codes, 16), 0u);
}

// The result codes are checked against their set on arrival: 3, 40, 83 and
// -1 are not codes, 2 and 41 are.
TEST_F(DeviceBoundSessionManagerBindingsTest, ResultCodesOutsideTheSetFail) {
  struct Case {
    int32_t code;
    bool valid;
  };
  // The accepted 41 lies between the refused 40 and 83, and 3 is refused although 2 passes, so the
  // set has gaps and a plain range test could not replace the check.
  for (const Case& c : {Case{2, true}, Case{41, true}, Case{3, false},
                        Case{40, false}, Case{83, false}, Case{-1, false}}) {
    SCOPED_TRACE(c.code);
    lumo::test::FakeSystemThunks fake;
    lumo::Message reply(Rows::kRows[5].id, lumo::kMessageIsResponse, 0);
    // The writer refuses a code outside the set; the peer's bytes are
    // patched.
    SerializeDeviceBoundSessionManagerRegisterSessionsResponseParams(
        &reply, {0}, {});
    const uint64_t results = test::ParamsTarget(reply, 8);
    // Offset 8 skips the array header and lands on the single code, the 0 written above. All four
    // bytes are replaced, so -1 arrives as 0xFFFFFFFF.
    std::memcpy(reply.mutable_payload() + results + 8, &c.code, 4);
    // Created anew for each case, before validation runs, so that the first captured line belongs
    // to this code.
    lumo::test::ErrorLogCapture log;
    lumo::ValidationContext context(&reply, "response",
                                    lumo::ValidationContext::kResponse);
    EXPECT_EQ(ValidateDeviceBoundSessionManagerRegisterSessionsResponseParams(
                  reply.payload(), &context),
              c.valid);
    // An accepted code is judged by the return value alone; for a refused one, the first logged
    // line must also be the enum error.
    if (!c.valid) {
      ASSERT_FALSE(log.lines().empty());
      EXPECT_EQ(log.lines()[0], test::kEnum);
    }
  }
}

}  // namespace
}  // namespace network::lumom
