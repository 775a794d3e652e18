/*
 * Tests how size replies travel back to callers of the two data pipe getters. One test feeds
 * replies straight into SizeReplyForwarder; the other sends them over pipes, with RawPipePeer
 * playing the remote side: it reads the request, takes its request id and writes a reply under
 * that id. Callbacks store what they get in a Seen, which stays empty until a reply has been
 * delivered.
 */
#include "services/network/public/bindings/data_pipe_getter.lumom.h"

#include <optional>
#include <utility>

#include "base/functional/bind.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"

namespace network::lumom {
namespace {

using Seen = std::optional<std::pair<int32_t, uint64_t>>;

// `seen` must outlive the returned callback, which holds only the pointer.
base::SingleUseCallback<void(int32_t, uint64_t)> Record(Seen* seen) {
  return base::BindSingleUse(
      [](Seen* seen, int32_t status, uint64_t size) {
        // On a second run the assertion returns from the lambda, so the first result is kept.
        ASSERT_FALSE(*seen) << "the callback ran twice";
        *seen = std::make_pair(status, size);
      },
      seen);
}

// A size reply as the getter writes it.
lumo::Message SizeReply(uint32_t id, uint64_t request_id, int32_t status,
                        uint64_t size) {
  lumo::Message reply(id, lumo::kMessageIsResponse, 0);
  SerializeDataPipeGetterReadResponseParams(&reply, status, size);
  // Over a pipe, a reply is matched to its waiting callback by this id, so it must equal the id of
  // the request.
  reply.set_request_id(request_id);
  return reply;
}

class DataPipeGetterBindingsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
};

// The one forwarder reads status at 8 and size at 16 and runs its callback
// with them; without a callback it still accepts the reply.
TEST_F(DataPipeGetterBindingsTest, TheSizeForwarderRunsItsCallbackOnce) {
  Seen seen;
  SizeReplyForwarder forwarder(Record(&seen));
  // The negative status shows that the sign survives, and a size whose eight bytes all differ
  // would expose truncation or swapped halves.
  lumo::Message reply = SizeReply(DataPipeGetter::kReadName, 1, -3,
                                  0x0102030405060708);
  EXPECT_TRUE(forwarder.Accept(&reply));
  EXPECT_EQ(seen, std::make_pair(-3, uint64_t{0x0102030405060708}));
  // A second reply finds the callback spent.
  lumo::Message again = SizeReply(DataPipeGetter::kReadName, 1, 0, 5);
  EXPECT_TRUE(forwarder.Accept(&again));
  EXPECT_EQ(seen, std::make_pair(-3, uint64_t{0x0102030405060708}));

  SizeReplyForwarder empty{SizeReplyForwarder::Callback()};
  lumo::Message other = SizeReply(DataPipeGetter::kReadName, 1, 0, 0);
  EXPECT_TRUE(empty.Accept(&other));
}

// Both getters' size replies reach their callers through it over real
// pipes, a reply of status 0 and size 0 included; a reply under the id of
// a method without one closes the pipe without running the callback.
TEST_F(DataPipeGetterBindingsTest, BothSizeRepliesArriveOverPipes) {
  struct Case {
    int32_t status;
    uint64_t size;
  };
  // A reply of zeros can be told from no reply at all because Seen is an optional.
  for (const Case c : {Case{0, 0}, Case{-2, 1u << 20}}) {
    SCOPED_TRACE(c.status);
    test::RawPipePeer read_peer;
    DataPipeGetterRemote getter(read_peer.Open(), executor_.GetTaskRunner());
    Seen read_seen;
    getter->Read(test::NewPipeEnd(), Record(&read_seen));
    std::optional<lumo::Message> read = read_peer.Read();
    ASSERT_TRUE(read);
    ASSERT_TRUE(read_peer.Write(SizeReply(DataPipeGetter::kReadName,
                                          read->request_id(), c.status,
                                          c.size)));
    EXPECT_EQ(read_seen, std::make_pair(c.status, c.size));

    test::RawPipePeer size_peer;
    ChunkedDataPipeGetterRemote chunked(size_peer.Open(),
                                        executor_.GetTaskRunner());
    Seen size_seen;
    chunked->GetSize(Record(&size_seen));
    std::optional<lumo::Message> query = size_peer.Read();
    ASSERT_TRUE(query);
    EXPECT_EQ(query->name(), ChunkedDataPipeGetter::kQueryBodySizeName);
    ASSERT_TRUE(size_peer.Write(
        SizeReply(ChunkedDataPipeGetter::kQueryBodySizeName,
                  query->request_id(), c.status, c.size)));
    EXPECT_EQ(size_seen, std::make_pair(c.status, c.size));
  }

  test::RawPipePeer peer;
  ChunkedDataPipeGetterRemote chunked(peer.Open(), executor_.GetTaskRunner());
  Seen seen;
  chunked->QueryBodySize(Record(&seen));
  std::optional<lumo::Message> query = peer.Read();
  ASSERT_TRUE(query);
  // Must exist before the write below, since delivering that reply is what logs the error.
  lumo::test::ErrorLogCapture log;
  // The request id is the right one and only the method id is wrong, so the refusal comes from the
  // method check and not from an unmatched request.
  ASSERT_TRUE(peer.Write(SizeReply(ChunkedDataPipeGetter::kStartBodyTransferName,
                                   query->request_id(), 0, 1)));
  EXPECT_FALSE(seen);
  EXPECT_TRUE(peer.SeesClosure());
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines()[0],
            "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_UNKNOWN_METHOD");
}

}  // namespace
}  // namespace network::lumom
