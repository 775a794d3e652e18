/*
 * Checks the three one-way notifications from both ends of a pipe. A remote and a receiver are
 * first joined to show order, then each is paired with a raw peer: one test reads the bytes the
 * remote writes, the other feeds the receiver good and bad messages. The recorded calls, the
 * captured log and the state of the pipe together tell whether a message was dispatched or
 * refused.
 */
#include "services/network/public/bindings/connection_change_observer_client.lumom.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"

namespace network::lumom {
namespace {

using test::ParamsU32;
using test::RawPipePeer;

// Records every notification as one line.
class RecordingObserver : public ConnectionChangeObserverClient {
 public:
  void ReportFlag(bool flag) override {
    calls.push_back(flag ? "flag 1" : "flag 0");
  }
  void ReportEvent(int32_t kind) override {
    calls.push_back("event " + std::to_string(kind));
  }
  void ReportChange() override { calls.push_back("change"); }

  std::vector<std::string> calls;
};

// The observer is shared by a test's receivers, so a test that runs many cases has to clear it
// between them.
class ConnectionChangeObserverClientTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
  RecordingObserver observer_;
};

TEST_F(ConnectionChangeObserverClientTest, NotificationsArriveInOrder) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  ConnectionChangeObserverClientReceiver receiver(&observer_, std::move(b),
                                                  executor_.GetTaskRunner());
  ConnectionChangeObserverClientRemote remote(std::move(a),
                                              executor_.GetTaskRunner());
  remote->ReportFlag(true);
  remote->ReportEvent(3);
  remote->ReportChange();
  remote->ReportFlag(false);
  remote->ReportEvent(0);
  // All five calls are sent before the loop runs, so they wait on the pipe together and the
  // recorded order is the order of delivery.
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(observer_.calls,
            (std::vector<std::string>{"flag 1", "event 3", "change", "flag 0",
                                      "event 0"}));
}

TEST_F(ConnectionChangeObserverClientTest,
       MessagesCarryTheirFieldsAtTheirOffsets) {
  RawPipePeer peer;
  ConnectionChangeObserverClientRemote remote(peer.Open(),
                                              executor_.GetTaskRunner());
  remote->ReportFlag(true);
  remote->ReportEvent(2);
  remote->ReportChange();
  // A params struct starts with an 8-byte header. The flag and the event each add one field padded
  // to 8 bytes, giving 16; the change has no fields and is the header alone, 8 bytes.
  const struct {
    uint32_t name;
    uint32_t size;
    uint32_t word_at_8;
  } expected[] = {
      {ConnectionChangeObserverClient::kReportFlagName, 16, 1},
      {ConnectionChangeObserverClient::kReportEventName, 16, 2},
      {ConnectionChangeObserverClient::kReportChangeName, 8, 0},
  };
  for (const auto& want : expected) {
    std::optional<lumo::Message> sent = peer.Read();
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->name(), want.name);
    EXPECT_EQ(sent->flags(), 0u);
    EXPECT_EQ(sent->payload_num_bytes(), want.size);
    // The header's first word repeats the struct's size, and the second is its version, 0.
    EXPECT_EQ(ParamsU32(*sent, 0), want.size);
    EXPECT_EQ(ParamsU32(*sent, 4), 0u);
    // The 8-byte struct ends here, so there is no word at 8 to read.
    if (want.size > 8) {
      EXPECT_EQ(ParamsU32(*sent, 8), want.word_at_8);
    }
  }
  // Three calls made three messages and nothing more.
  EXPECT_FALSE(peer.Read().has_value());
}

TEST_F(ConnectionChangeObserverClientTest, ReceiverChecksEachMessage) {
  constexpr uint32_t kFlag = ConnectionChangeObserverClient::kReportFlagName;
  constexpr uint32_t kEvent = ConnectionChangeObserverClient::kReportEventName;
  constexpr uint32_t kChange =
      ConnectionChangeObserverClient::kReportChangeName;
  // Only the lowest bit of the flag counts: 0xFE has it clear, so the observer sees "flag 0" and
  // the message is not refused. Events are checked against their set of values: 3 is dispatched,
  // while 4 and -1 close the pipe. Wrong flags and an unknown id are refused whatever the params
  // hold.
  const struct {
    const char* name;
    uint32_t id;
    uint32_t flags;
    uint32_t word_at_8;
    const char* call;      // what the observer sees, null when refused
    const char* log_line;  // null when dispatched
  } cases[] = {
      {"flag set", kFlag, 0, 1, "flag 1", nullptr},
      {"flag clear", kFlag, 0, 0, "flag 0", nullptr},
      {"only bit 0 counts", kFlag, 0, 0xFE, "flag 0", nullptr},
      {"event 3", kEvent, 0, 3, "event 3", nullptr},
      {"event 4", kEvent, 0, 4, nullptr,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_ENUM_VALUE"},
      {"event -1", kEvent, 0, 0xFFFFFFFF, nullptr,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_ENUM_VALUE"},
      {"change", kChange, 0, 0, "change", nullptr},
      {"expects a response", kChange, lumo::kMessageExpectsResponse, 0, nullptr,
       "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS"},
      {"is a response", kFlag, lumo::kMessageIsResponse, 1, nullptr,
       "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS"},
      {"unknown id", 0x1234, 0, 0, nullptr,
       "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_UNKNOWN_METHOD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the calls of the case before, so that each case is compared with its own call only.
    observer_ = RecordingObserver();
    // A new pipe for each case, because a refused message closes the one it came on.
    RawPipePeer peer;
    ConnectionChangeObserverClientReceiver receiver(&observer_, peer.Open(),
                                                    executor_.GetTaskRunner());
    // Starts capturing before the write, so the line logged for a refused message is caught.
    lumo::test::ErrorLogCapture log;
    lumo::Message message(c.id, c.flags, 0);
    // The unknown id takes the other branch and carries event params; it is refused for its id, so
    // they do not matter.
    if (c.id == kChange) {
      SerializeConnectionChangeObserverClientReportChangeParams(&message);
    } else {
      // Both other params are 16 bytes with their field at 8; the word is
      // patched in, as a sender could not write a value outside the set.
      SerializeConnectionChangeObserverClientReportEventParams(&message, 0);
      std::memcpy(message.mutable_payload() + 8, &c.word_at_8, 4);
    }
    ASSERT_TRUE(peer.Write(std::move(message)));
    if (c.log_line) {
      EXPECT_TRUE(observer_.calls.empty());
      EXPECT_TRUE(peer.SeesClosure());
      ASSERT_FALSE(log.lines().empty());
      EXPECT_EQ(log.lines()[0], c.log_line);
    } else {
      // `call` is null only in the rows that have a log line, so building a string from it here is
      // sound.
      EXPECT_EQ(observer_.calls, std::vector<std::string>{c.call});
      EXPECT_FALSE(peer.SeesClosure());
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

}  // namespace
}  // namespace network::lumom
