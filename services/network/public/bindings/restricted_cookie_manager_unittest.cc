/*
 * Runs the cookie manager's bindings through shared, table-driven checks and adds one test of its
 * own. Rows supplies for each method the message id, sample params and an echoing implementation;
 * the test helpers do the sending and comparing, using the fixture's executor. The last test
 * writes its messages by hand through a raw pipe peer, because it needs control of the header
 * flags.
 */
#include "services/network/public/bindings/restricted_cookie_manager.lumom.h"

#include <string>
#include <vector>

#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/restricted_cookie_manager_rows.lumom-test.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace network::lumom {
namespace {

using test::kEnum;
using test::NullField;
using test::Write;

using Rows = test::RestrictedCookieManagerRows;

class RestrictedCookieManagerBindingsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
};

TEST_F(RestrictedCookieManagerBindingsTest, TheProxyWritesTheTableIds) {
  test::CheckProxyWritesTheTableIds<Rows>(executor_);
}

TEST_F(RestrictedCookieManagerBindingsTest, EveryMethodArrivesEqualAndAnswers) {
  test::CheckRowsArriveAndAnswer<Rows>(executor_);
}

TEST_F(RestrictedCookieManagerBindingsTest, ReplyFlagsAreCheckedBothWays) {
  test::CheckReplyFlagsBothWays<Rows>(executor_);
}

TEST_F(RestrictedCookieManagerBindingsTest, BrokenParams) {
  // Indices into the row table, so their order must follow the table's; the last two are the rows
  // 4 and 5 of the test below.
  enum { kList, kSet, kListen, kFromString, kString, kEnabled };
  // Each case names a row, the pointers to follow from its params, then the offset, value and byte
  // width of the patch, and the expected log line, empty if the call goes through. For {24, 8} the
  // pointer at 24 leads to the origin and its pointer at 8 to the scheme, whose characters start
  // at 8 after the array header, so '%' replaces the first one. Same-site -1 passes while -2 and 3
  // do not.
  test::CheckPatchedRows<Rows>(
      executor_, "network.lumom.RestrictedCookieManager",
      {
          {"access status 1", kList, {}, 32, 1, 4, ""},
          {"access status 2", kList, {}, 32, 2, 4, kEnum},
          {"access status 2 and no options", kList, {}, 32, 2, 4, kEnum},
          {"no options", kList, {}, 40, 0, 8, NullField(5)},
          {"no site for cookies", kList, {}, 16, 0, 8, NullField(2)},
          {"name filter mode 2", kList, {40}, 16, 2, 4, kEnum},
          {"cookie same-site -1", kSet, {8}, 68, 0xFFFFFFFF, 4, ""},
          {"cookie same-site -2", kSet, {8}, 68, 0xFFFFFFFE, 4, kEnum},
          {"cookie same-site 3", kSet, {8}, 68, 3, 4, kEnum},
          {"set with access status 2", kSet, {}, 40, 2, 4, kEnum},
          {"no listener", kListen, {}, 36, 0xFFFFFFFF, 4,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE "
           "(invalid field 5)"},
          {"no cookie line", kFromString, {}, 40, 0, 8, NullField(7)},
          {"string with access status 2", kString, {}, 32, 2, 4, kEnum},
          {"flag byte 0xFF", kEnabled, {}, 36, 0xFF, 1, ""},
          // A top-frame origin whose scheme "%ttps" makes no origin.
          {"list for no top-frame origin", kList, {24, 8}, 8, '%', 1,
           test::kReadFailureLine},
          {"set for no top-frame origin", kSet, {32, 8}, 8, '%', 1,
           test::kReadFailureLine},
          {"listen for no top-frame origin", kListen, {24, 8}, 8, '%', 1,
           test::kReadFailureLine},
          {"set a line for no top-frame origin", kFromString, {24, 8}, 8, '%',
           1, test::kReadFailureLine},
          {"get a line for no top-frame origin", kString, {24, 8}, 8, '%', 1,
           test::kReadFailureLine},
          {"enabled for no top-frame origin", kEnabled, {24, 8}, 8, '%', 1,
           test::kReadFailureLine},
          {"a top-frame origin on another port", kEnabled, {24}, 24, 8443, 2,
           ""},
      });
}

// Methods 4 and 5 may come with the synchronous flag: the header checks
// look at the reply bits only, and the reply, sent as usual, copies it.
TEST_F(RestrictedCookieManagerBindingsTest, SynchronousRequestsAreAnswered) {
  for (int row : {4, 5}) {
    SCOPED_TRACE(Rows::kRows[row].name);
    Rows::Echoing impl;
    test::RawPipePeer peer;
    RestrictedCookieManagerReceiver receiver(&impl, peer.Open(),
                                             executor_.GetTaskRunner());
    // Both flags go into the header by hand; WriteParams() then adds the row's sample params.
    lumo::Message message(
        Rows::kRows[row].id,
        lumo::kMessageExpectsResponse | lumo::kMessageIsSync, 0);
    Rows::WriteParams(row, &message);
    // An arbitrary nonzero id, which the reply has to carry back.
    message.set_request_id(9);
    ASSERT_TRUE(peer.Write(std::move(message)));
    // The request arrived exactly once and at the right method.
    EXPECT_EQ(impl.rows, std::vector<int>{row});
    std::optional<lumo::Message> reply = peer.Read();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->name(), Rows::kRows[row].id);
    EXPECT_EQ(reply->request_id(), 9u);
    EXPECT_TRUE(reply->has_flag(lumo::kMessageIsResponse));
    EXPECT_TRUE(reply->has_flag(lumo::kMessageIsSync));
  }
}

}  // namespace
}  // namespace network::lumom
