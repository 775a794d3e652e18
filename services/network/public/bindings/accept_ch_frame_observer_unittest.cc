/*
 * Checks the AcceptCHFrameObserver bindings message by message. The first test runs the shared row
 * checks and then patches single fields to see the message refused with a given log line. The
 * second plays the peer by hand on a raw pipe: it reads the request the remote wrote, builds a
 * reply with the same request id and watches whether the callback runs.
 */
#include "services/network/public/bindings/accept_ch_frame_observer.lumom.h"

#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "services/network/public/bindings/accept_ch_frame_observer_rows.lumom-test.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"

namespace network::lumom {
namespace {

using Rows = test::AcceptCHFrameObserverRows;

class AcceptCHFrameObserverBindingsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
};

TEST_F(AcceptCHFrameObserverBindingsTest, TheObserverRowsTravelOverPipes) {
  test::CheckProxyWritesTheTableIds<Rows>(executor_);
  test::CheckRowsArriveAndAnswer<Rows>(executor_);
  test::CheckReplyFlagsBothWays<Rows>(executor_);
  // A case gives its name, the row, the pointers to follow, then offset, value and width in bytes,
  // and the expected error. The first one writes 8 zero bytes at 16, which nulls the list pointer.
  test::CheckPatchedRows<Rows>(
      executor_, "network.lumom.AcceptCHFrameObserver",
      {
          {"no hints list", 0, {}, 16, 0, 8,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
           "field 2)"},
          {"no receiver", 1, {}, 8, 0xFFFFFFFF, 4,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE "
           "(invalid field 1)"},
      });
}

// Replies as a peer writes them: the status is not range-checked; a reply
// under method 1's id, which has none, closes the pipe.
TEST_F(AcceptCHFrameObserverBindingsTest, RepliesAndAReplyToTheWrongMethod) {
  for (const int32_t status : {0, -3}) {
    SCOPED_TRACE(status);
    test::RawPipePeer peer;
    AcceptCHFrameObserverRemote remote(peer.Open(), executor_.GetTaskRunner());
    std::optional<int32_t> seen;
    remote->OnAcceptCHFrameReceived(
        OriginRecord{"https", "a.test", 443, std::nullopt}, {},
        base::BindSingleUse(
            [](std::optional<int32_t>* seen, int32_t value) { *seen = value; },
            &seen));
    std::optional<lumo::Message> request = peer.Read();
    ASSERT_TRUE(request);
    // An empty list travels as an array of no elements, not as null.
    const uint64_t list = test::ParamsTarget(*request, 16);
    ASSERT_NE(list, 0u);
    // 8 bytes is the array header alone, with no elements after it.
    EXPECT_EQ(test::ParamsU64(*request, list), 8u);
    lumo::Message reply(Rows::kRows[0].id, lumo::kMessageIsResponse, 0);
    SerializeAcceptCHFrameObserverOnAcceptCHFrameReceivedResponseParams(
        &reply, status);
    // The id ties the reply to the waiting callback, so the request has to be read before a reply
    // can be built.
    reply.set_request_id(request->request_id());
    ASSERT_TRUE(peer.Write(std::move(reply)));
    EXPECT_EQ(seen, std::optional<int32_t>(status));
  }
  test::RawPipePeer peer;
  AcceptCHFrameObserverRemote remote(peer.Open(), executor_.GetTaskRunner());
  bool ran = false;
  remote->OnAcceptCHFrameReceived(
      OriginRecord{"https", "a.test", 443, std::nullopt}, {1, 2},
      base::BindSingleUse([](bool* ran, int32_t) { *ran = true; }, &ran));
  std::optional<lumo::Message> request = peer.Read();
  ASSERT_TRUE(request);
  // Capture starts after the request was sent, so the first line logged belongs to the reply.
  lumo::test::ErrorLogCapture log;
  // The body and request id are those of a good reply to method 0; only the method id is wrong, so
  // the refusal can come from nothing else.
  lumo::Message reply(Rows::kRows[1].id, lumo::kMessageIsResponse, 0);
  SerializeAcceptCHFrameObserverOnAcceptCHFrameReceivedResponseParams(&reply,
                                                                      0);
  reply.set_request_id(request->request_id());
  ASSERT_TRUE(peer.Write(std::move(reply)));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(peer.SeesClosure());
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines()[0],
            "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_UNKNOWN_METHOD");
}

}  // namespace
}  // namespace network::lumom
