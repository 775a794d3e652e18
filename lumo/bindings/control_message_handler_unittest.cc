/*
 * Feeds hand-built control messages to a ControlMessageHandler at version 4 and checks its
 * verdict, its reply and the logged error. ControlFromWords puts a message header before the
 * payload words, so a case can hold bytes that the normal builders would not produce. Replies are
 * caught by RecordingResponder and compared with golden bytes. The handler has a null owner, so
 * the cases are limited to messages that never reach it.
 */
#include "lumo/bindings/control_message_handler.h"

#include <cstring>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/bindings/interface_control_message.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"

namespace lumo {
namespace {

// Keeps the reply it is given.
class RecordingResponder : public MessageResponder {
 public:
  // The target must outlive the responder, which the handler destroys before its call returns.
  explicit RecordingResponder(Message* out) : out_(out) {}
  bool Accept(Message* message) override {
    *out_ = std::move(*message);
    return true;
  }
  bool IsConnected() override { return true; }

 private:
  Message* out_;
};

// A received message: header (version 3, request id 77), then `payload`.
Message ControlFromWords(uint32_t name, uint32_t flags,
                         const std::vector<uint32_t>& payload) {
  // 14 header words of 4 bytes make 56, so the payload starts at byte 56.
  std::vector<uint8_t> bytes(56 + payload.size() * 4);
  // The 24 in word 8 sits at byte 32, and 32 + 24 = 56 leads to the payload. The request id fills
  // words 6 and 7.
  const uint32_t header[14] = {56, 3, 0, name, flags, 0, 77, 0,
                               24, 0, 0, 0, 0, 0};
  std::memcpy(bytes.data(), header, sizeof(header));
  std::memcpy(bytes.data() + 56, payload.data(), payload.size() * 4);
  return test::MessageFromBytes(bytes);
}

class ControlMessageHandlerTest : public testing::Test {
 protected:
  void SetUp() override { test::UseCoreThunks(); }
};

TEST_F(ControlMessageHandlerTest, AnswersRunRequestsWithAReply) {
  const auto golden = test::GoldenBytes();
  struct Case {
    const char* name;
    uint32_t tag;
    const char* golden_reply;
  } cases[] = {
      {"version query", RunInput::kVersionQuery, "run_version_reply_4"},
      {"flush", RunInput::kFlushRequest, "run_flush_reply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Run requests use only the version, so the null owner is never touched.
    ControlMessageHandler handler(nullptr, 4);
    // The struct is 24 bytes: an 8-byte header, then a 16-byte union with its tag in word 3. The
    // offset 8 in word 4, at byte 16, points to byte 24, where the inner struct begins.
    Message request = ControlFromWords(kRunMessageId, kMessageExpectsResponse,
                                       {24, 0, 16, c.tag, 8, 0, 8, 0});
    Message reply;
    ASSERT_TRUE(handler.AcceptWithResponder(
        &request, std::make_unique<RecordingResponder>(&reply)));
    ASSERT_FALSE(reply.IsNull());
    EXPECT_EQ(reply.name(), kRunMessageId);
    EXPECT_EQ(reply.flags(), kMessageIsResponse);
    // The id set in ControlFromWords must come back in the reply.
    EXPECT_EQ(reply.request_id(), 77u);
    EXPECT_EQ(test::LowerHex(reply.payload(), reply.payload_num_bytes()),
              golden.at(c.golden_reply));
  }
}

// Covers both entry points: with_responder picks AcceptWithResponder, otherwise Accept is called.
// A requirement that is merely unmet is a valid message, so it is refused with no log line.
TEST_F(ControlMessageHandlerTest, RefusesWhatDoesNotValidateOrIsNotMet) {
  struct Case {
    const char* name;
    uint32_t message_name;
    uint32_t flags;
    std::vector<uint32_t> payload;
    bool with_responder;
    bool accepted;
    const char* log_line;  // or null
  } cases[] = {
      {"version requirement equal", kRunOrClosePipeMessageId, 0,
       {24, 0, 16, 0, 8, 0, 16, 0, 4, 0}, false, true, nullptr},
      {"version requirement above", kRunOrClosePipeMessageId, 0,
       {24, 0, 16, 0, 8, 0, 16, 0, 5, 0}, false, false, nullptr},
      {"version requirement 0", kRunOrClosePipeMessageId, 0,
       {24, 0, 16, 0, 8, 0, 16, 0, 0, 0}, false, true, nullptr},
      {"run-or-close tag 4", kRunOrClosePipeMessageId, 0,
       {24, 0, 16, 4, 8, 0, 8, 0}, false, false,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_UNION_TAG "
       "(unknown tag in RunOrClosePipeInput)"},
      {"run request without the expects-response bit", kRunMessageId, 0,
       {24, 0, 16, 1, 8, 0, 8, 0}, false, false,
       "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_UNKNOWN_METHOD"},
      {"run-or-close expecting a response", kRunOrClosePipeMessageId,
       kMessageExpectsResponse, {24, 0, 16, 0, 8, 0, 16, 0, 0, 0}, true,
       false,
       "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_UNKNOWN_METHOD"},
      {"run request with a sync reply flag", kRunMessageId,
       kMessageIsResponse, {24, 0, 16, 1, 8, 0, 8, 0}, true, false,
       "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS"},
      {"run request with a null union", kRunMessageId,
       kMessageExpectsResponse, {24, 0, 0, 0, 0, 0}, true, false,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER "
       "(null field 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ErrorLogCapture log;
    ControlMessageHandler handler(nullptr, 4);
    Message message = ControlFromWords(c.message_name, c.flags, c.payload);
    Message reply;
    const bool accepted =
        c.with_responder
            ? handler.AcceptWithResponder(
                  &message, std::make_unique<RecordingResponder>(&reply))
            : handler.Accept(&message);
    EXPECT_EQ(accepted, c.accepted);
    // Holds in each case: Accept has no responder to reply through, and a request refused by
    // AcceptWithResponder drops its responder unanswered.
    EXPECT_TRUE(reply.IsNull());
    if (c.log_line) {
      ASSERT_FALSE(log.lines().empty());
      EXPECT_EQ(log.lines()[0], c.log_line);
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

}  // namespace
}  // namespace lumo
