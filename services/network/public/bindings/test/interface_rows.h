#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_INTERFACE_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_INTERFACE_ROWS_H_

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"

namespace network::lumom::test {

// One method of an interface as the network service's method table gives
// it: its row, message id, operation name and whether it replies.
struct InterfaceRow {
  int index;
  uint32_t id;
  const char* name;
  bool has_reply;
};

// What an echoing implementation keeps: the rows called, in order, and the
// params each arrived with, written into a params struct again.
class EchoLog {
 public:
  std::vector<int> rows;
  std::map<int, lumo::Message> seen;

 protected:
  void Keep(int row, lumo::Message params) {
    rows.push_back(row);
    seen.insert_or_assign(row, std::move(params));
  }
};

// The payload: the params struct and what it points to (headers differ in
// their trace nonces).
inline std::vector<uint8_t> PayloadBytes(const lumo::Message& message) {
  return std::vector<uint8_t>(
      message.payload(), message.payload() + message.payload_num_bytes());
}

// The checks of one interface's rows over real pipes; `Rows` is one of the
// generated *Rows structs. The proxy writes each row under the table's id
// with the reply flag exactly on reply-bearing rows.
template <typename Rows>
void CheckProxyWritesTheTableIds(base::ThreadTaskExecutor& executor) {
  RawPipePeer peer;
  typename Rows::Remote remote(peer.Open(), executor.GetTaskRunner());
  std::map<int, lumo::Message> replies;
  int row = 0;
  for (const InterfaceRow& r : Rows::kRows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.index, row);
    Rows::Call(row, *remote.operator->(), &replies);
    std::optional<lumo::Message> sent = peer.Read();
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->name(), r.id);
    EXPECT_EQ(sent->has_flag(lumo::kMessageExpectsResponse), r.has_reply);
    ++row;
  }
}

// Every row goes proxy -> stub -> echoing implementation and arrives as
// the caller wrote it; each reply comes back as the implementation wrote
// it.
template <typename Rows>
void CheckRowsArriveAndAnswer(base::ThreadTaskExecutor& executor) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  typename Rows::Echoing impl;
  typename Rows::Receiver receiver(&impl, std::move(b),
                                   executor.GetTaskRunner());
  typename Rows::Remote remote(std::move(a), executor.GetTaskRunner());
  lumo::test::ErrorLogCapture log;
  std::map<int, lumo::Message> replies;
  const int count = static_cast<int>(std::size(Rows::kRows));
  std::vector<int> all;
  for (int row = 0; row < count; ++row) {
    Rows::Call(row, *remote.operator->(), &replies);
    all.push_back(row);
  }
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(impl.rows, all);
  size_t reply_rows = 0, expected_replies = 0;
  for (int row = 0; row < count; ++row) {
    SCOPED_TRACE(Rows::kRows[row].name);
    lumo::Message expected(0, 0, 0);
    Rows::WriteParams(row, &expected);
    ASSERT_EQ(impl.seen.count(row), 1u);
    EXPECT_EQ(PayloadBytes(impl.seen.at(row)), PayloadBytes(expected));
    EXPECT_EQ(impl.seen.at(row).handles().size(), expected.handles().size());
    expected_replies += Rows::kRows[row].has_reply;
    lumo::Message reply(0, 0, 0);
    if (Rows::WriteReply(row, &reply)) {
      ++reply_rows;
      EXPECT_TRUE(Rows::kRows[row].has_reply);
      ASSERT_EQ(replies.count(row), 1u);
      EXPECT_EQ(PayloadBytes(replies.at(row)), PayloadBytes(reply));
      EXPECT_EQ(replies.at(row).handles().size(), reply.handles().size());
    } else {
      EXPECT_FALSE(Rows::kRows[row].has_reply);
    }
  }
  EXPECT_EQ(reply_rows, expected_replies);
  EXPECT_EQ(replies.size(), expected_replies);
}

// The reply flag on a row without reply, or its absence on a row with one,
// fails validation (error 11) and closes the pipe; the right flag passes.
template <typename Rows>
void CheckReplyFlagsBothWays(base::ThreadTaskExecutor& executor) {
  const int count = static_cast<int>(std::size(Rows::kRows));
  for (int row = 0; row < count; ++row) {
    SCOPED_TRACE(Rows::kRows[row].name);
    for (const bool flipped : {false, true}) {
      typename Rows::Echoing impl;
      RawPipePeer peer;
      typename Rows::Receiver receiver(&impl, peer.Open(),
                                       executor.GetTaskRunner());
      lumo::test::ErrorLogCapture log;
      const bool with_flag = Rows::kRows[row].has_reply != flipped;
      lumo::Message message(
          Rows::kRows[row].id,
          with_flag ? uint32_t{lumo::kMessageExpectsResponse} : 0u, 0);
      Rows::WriteParams(row, &message);
      message.set_request_id(with_flag ? 7 : 0);
      ASSERT_TRUE(peer.Write(std::move(message)));
      if (flipped) {
        EXPECT_TRUE(impl.rows.empty());
        EXPECT_TRUE(peer.SeesClosure());
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines()[0],
                  "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_INVALID_"
                  "FLAGS");
      } else {
        EXPECT_EQ(impl.rows, std::vector<int>{row});
        EXPECT_TRUE(log.lines().empty());
      }
    }
  }
}

// One row's sample params with one value replaced: at an offset of the
// params, or of the record reached by following the pointers at the
// offsets of `path` one after the other. `log_line` is empty when the
// message is dispatched, the validator's line when it is refused, or
// `kReadFailureLine` when the stub's reader refuses it.
struct RowPatch {
  const char* name;
  int row;
  std::vector<size_t> path;
  size_t offset;
  uint64_t value;
  int width;
  std::string log_line;
};
inline constexpr char kReadFailureLine[] =
    "Invalid message: VALIDATION_ERROR_DESERIALIZATION_FAILED";

template <typename Rows>
void CheckPatchedRows(base::ThreadTaskExecutor& executor,
                      const char* interface_name,
                      const std::vector<RowPatch>& patches) {
  for (const RowPatch& c : patches) {
    SCOPED_TRACE(c.name);
    typename Rows::Echoing impl;
    RawPipePeer peer;
    typename Rows::Receiver receiver(&impl, peer.Open(),
                                     executor.GetTaskRunner());
    lumo::test::ErrorLogCapture log;
    lumo::test::FakeSystemThunks fake;
    const InterfaceRow& row = Rows::kRows[c.row];
    lumo::Message message(
        row.id, row.has_reply ? uint32_t{lumo::kMessageExpectsResponse} : 0u,
        0);
    Rows::WriteParams(c.row, &message);
    message.set_request_id(row.has_reply ? 3 : 0);
    size_t at = 0;
    for (size_t pointer : c.path) {
      at = ParamsTarget(message, at + pointer);
      ASSERT_NE(at, 0u);
    }
    std::memcpy(message.mutable_payload() + at + c.offset, &c.value, c.width);
    ASSERT_TRUE(peer.Write(std::move(message)));
    if (c.log_line.empty()) {
      EXPECT_EQ(impl.rows, std::vector<int>{c.row});
      EXPECT_TRUE(log.lines().empty());
    } else if (c.log_line == kReadFailureLine) {
      EXPECT_TRUE(impl.rows.empty());
      EXPECT_EQ(fake.bad_messages,
                std::vector<std::string>{
                    std::string("Validation failed for ") + interface_name +
                    "." + std::to_string(c.row) +
                    "  [VALIDATION_ERROR_DESERIALIZATION_FAILED]"});
    } else {
      EXPECT_TRUE(impl.rows.empty());
      EXPECT_TRUE(peer.SeesClosure());
      ASSERT_FALSE(log.lines().empty());
      EXPECT_EQ(log.lines()[0], c.log_line);
    }
  }
}

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_INTERFACE_ROWS_H_
