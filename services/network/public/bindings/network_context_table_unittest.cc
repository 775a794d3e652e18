// Every method of the network context over real pipes, driven by the
// network service's method table: what the proxy writes, what the stub
// hands on, what comes back, and the reply flag in both directions.

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "services/network/public/bindings/network_context.lumom.h"
#include "services/network/public/bindings/test/echoing_network_context.h"
#include "services/network/public/bindings/test/network_context_rows.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"

namespace network::lumom {
namespace {

using test::kNetworkContextRowCount;
using test::kNetworkContextRows;

// The payload: the params struct and what it points to (the headers differ
// in their trace nonces).
std::vector<uint8_t> Bytes(const lumo::Message& message) {
  return std::vector<uint8_t>(
      message.payload(), message.payload() + message.payload_num_bytes());
}

class NetworkContextTableTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
};

TEST_F(NetworkContextTableTest, TheTableHasNinetyOneRowsAndFortySevenReplies) {
  std::set<uint32_t> ids;
  int replies = 0;
  for (int row = 0; row < kNetworkContextRowCount; ++row) {
    EXPECT_EQ(kNetworkContextRows[row].index, row);
    EXPECT_EQ(kNetworkContextRows[row].id >> 31, 0u) << row;
    ids.insert(kNetworkContextRows[row].id);
    replies += kNetworkContextRows[row].has_reply;
  }
  EXPECT_EQ(ids.size(), 91u);
  EXPECT_EQ(replies, 47);
}

// The proxy writes each row under the table's id, with the reply flag
// exactly on the reply-bearing rows and a params struct the validator of
// that row accepts.
TEST_F(NetworkContextTableTest, TheProxyWritesEachRowUnderItsId) {
  test::RawPipePeer peer;
  NetworkContextRemote remote(peer.Open(), executor_.GetTaskRunner());
  std::map<int, lumo::Message> replies;
  for (int row = 0; row < kNetworkContextRowCount; ++row) {
    SCOPED_TRACE(kNetworkContextRows[row].name);
    test::CallRow(row, *remote.operator->(), &replies);
    std::optional<lumo::Message> sent = peer.Read();
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->name(), kNetworkContextRows[row].id);
    EXPECT_EQ(sent->has_flag(lumo::kMessageExpectsResponse),
              kNetworkContextRows[row].has_reply);
    EXPECT_FALSE(sent->has_flag(lumo::kMessageIsSync));
  }
  EXPECT_TRUE(replies.empty());
}

// A context that counts entries through the second operation of row 86,
// which the stub calls and which hands on to the first.
class PrefetchCountingContext : public test::EchoingNetworkContext {
 public:
  using EchoingNetworkContext::Prefetch;
  void Prefetch(int32_t request_id, uint32_t options,
                URLRequestRecord&& request,
                const TrafficAnnotation& traffic_annotation) override {
    ++second_form_entries;
    NetworkContext::Prefetch(request_id, options, std::move(request),
                             traffic_annotation);
  }
  int second_form_entries = 0;
};

TEST_F(NetworkContextTableTest, EveryRowArrivesEqualAndItsReplyComesBack) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  PrefetchCountingContext context;
  NetworkContextReceiver receiver(&context, std::move(b),
                                  executor_.GetTaskRunner());
  NetworkContextRemote remote(std::move(a), executor_.GetTaskRunner());
  lumo::test::ErrorLogCapture log;
  std::map<int, lumo::Message> replies;
  for (int row = 0; row < kNetworkContextRowCount; ++row) {
    test::CallRow(row, *remote.operator->(), &replies);
  }
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(log.lines().empty());

  std::vector<int> all;
  for (int row = 0; row < kNetworkContextRowCount; ++row) all.push_back(row);
  EXPECT_EQ(context.rows, all);
  EXPECT_EQ(context.second_form_entries, 1);
  size_t reply_rows = 0;
  for (int row = 0; row < kNetworkContextRowCount; ++row) {
    SCOPED_TRACE(kNetworkContextRows[row].name);
    lumo::Message expected(0, 0, 0);
    test::WriteSampleParams(row, &expected);
    ASSERT_EQ(context.seen.count(row), 1u);
    EXPECT_EQ(Bytes(context.seen.at(row)), Bytes(expected));
    EXPECT_EQ(context.seen.at(row).handles().size(), expected.handles().size());
    lumo::Message expected_reply(0, 0, 0);
    if (test::WriteSampleReply(row, &expected_reply)) {
      ++reply_rows;
      EXPECT_TRUE(kNetworkContextRows[row].has_reply);
      ASSERT_EQ(replies.count(row), 1u);
      EXPECT_EQ(Bytes(replies.at(row)), Bytes(expected_reply));
      EXPECT_EQ(replies.at(row).handles().size(),
                expected_reply.handles().size());
    } else {
      EXPECT_FALSE(kNetworkContextRows[row].has_reply);
    }
  }
  EXPECT_EQ(reply_rows, 47u);
  EXPECT_EQ(replies.size(), 47u);
}

// The reply flag on a row without reply, and its absence on a row with
// one, fail validation; the stub sees nothing and closes the pipe.
TEST_F(NetworkContextTableTest, EachRowRefusesTheOtherReplyFlag) {
  for (int row = 0; row < kNetworkContextRowCount; ++row) {
    SCOPED_TRACE(kNetworkContextRows[row].name);
    for (const bool flipped : {false, true}) {
      test::EchoingNetworkContext context;
      test::RawPipePeer peer;
      NetworkContextReceiver receiver(&context, peer.Open(),
                                      executor_.GetTaskRunner());
      lumo::test::ErrorLogCapture log;
      const bool with_flag = kNetworkContextRows[row].has_reply != flipped;
      lumo::Message message(kNetworkContextRows[row].id,
                            with_flag ? uint32_t{lumo::kMessageExpectsResponse} : 0u,
                            0);
      test::WriteSampleParams(row, &message);
      message.set_request_id(with_flag ? 7 : 0);
      ASSERT_TRUE(peer.Write(std::move(message)));
      if (flipped) {
        EXPECT_TRUE(context.rows.empty());
        EXPECT_TRUE(peer.SeesClosure());
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines()[0],
                  "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_INVALID_"
                  "FLAGS");
      } else {
        EXPECT_EQ(context.rows, std::vector<int>{row});
        EXPECT_FALSE(peer.SeesClosure());
        EXPECT_TRUE(log.lines().empty());
      }
    }
  }
}

}  // namespace
}  // namespace network::lumom
