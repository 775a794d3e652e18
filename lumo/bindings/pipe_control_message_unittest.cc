/*
 * Tests pipe control messages from both ends: the bytes the builders produce, and what the handler
 * accepts, reports and passes on. Malformed payloads are written as raw 32-bit words, since the
 * builders cannot produce them. Tests that involve flush pipes send the message through a real
 * write and read on the fake system, because handles only arrive with a message that has
 * travelled. A recording delegate shows which requests got past validation.
 */
#include "lumo/bindings/pipe_control_message.h"

#include <cstring>
#include <optional>
#include <variant>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/bindings/multiplex_router.h"
#include "lumo/bindings/serialization.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"

namespace lumo {
namespace {

// Accepts every request and notes what it was given, so a test can tell a refusal by the handler
// from a call that went through.
class RecordingDelegate : public PipeControlDelegate {
 public:
  bool OnPeerEndpointClosed(
      uint32_t id, const std::optional<DisconnectReason>& reason) override {
    closed.push_back(id);
    last_reason = reason;
    return true;
  }
  bool WaitForFlushToComplete(ScopedHandle pipe) override {
    // Keeps only the number. The pipe itself is a by-value parameter and closes once the call is
    // over, so the stored value serves for counting and comparing, not for use.
    flush_pipes.push_back(pipe.get());
    return true;
  }
  std::vector<uint32_t> closed;
  std::optional<DisconnectReason> last_reason;
  std::vector<LumoHandle> flush_pipes;
};

// A pipe-control message whose request the case edits in place.
struct Words {
  std::vector<uint32_t> words;
};

// Header (56), then the given payload words.
Message PipeControlFromWords(const std::vector<uint32_t>& payload,
                             uint32_t name = kPipeControlMessageName) {
  std::vector<uint8_t> bytes(56 + payload.size() * 4);
  // Word 8, at byte 32, is the payload pointer: 24 counted from there lands on 56, right behind
  // the header.
  const uint32_t header[14] = {
      56, 3, kInvalidInterfaceId, name, 0, 0, 0, 0, 24, 0, 0, 0, 0, 0};
  std::memcpy(bytes.data(), header, sizeof(header));
  std::memcpy(bytes.data() + 56, payload.data(), payload.size() * 4);
  return test::MessageFromBytes(bytes);
}

class PipeControlTest : public testing::Test {
 protected:
  void SetUp() override { test::UseCoreThunks(); }
};

TEST_F(PipeControlTest, ClosureNoticesMatchTheGoldenBytes) {
  const auto golden = test::GoldenBytes();
  Message plain = ConstructPeerEndpointClosedMessage(5, std::nullopt);
  EXPECT_EQ(plain.interface_id(), kInvalidInterfaceId);
  EXPECT_EQ(plain.name(), kPipeControlMessageName);
  EXPECT_EQ(plain.flags(), 0u);
  EXPECT_STREQ(plain.interface_name(), "PipeControlMessageProxy");
  // 24 bytes of request and 24 of closure member.
  ASSERT_EQ(plain.payload_num_bytes(), 48u);
  EXPECT_EQ(test::LowerHex(plain.payload(), 48),
            golden.at("pipe_control_closed_5"));

  Message with_reason =
      ConstructPeerEndpointClosedMessage(0, DisconnectReason{9, "abc"});
  // The 48 bytes of a plain notice, 24 for the reason, and 16 for the text: an 8-byte array header
  // and "abc" padded to 8.
  ASSERT_EQ(with_reason.payload_num_bytes(), 88u);
  EXPECT_EQ(test::LowerHex(with_reason.payload(), 88),
            golden.at("pipe_control_closed_0_reason_9_abc"));
}

TEST_F(PipeControlTest, PeerClosedIdOfReadsOnlyClosureNotices) {
  EXPECT_EQ(PeerClosedIdOf(ConstructPeerEndpointClosedMessage(5, std::nullopt)),
            5u);
  EXPECT_EQ(
      PeerClosedIdOf(PipeControlFromWords({24, 0, 16, 1, 8, 0, 16, 0, 0, 0})),
      std::nullopt);
  Message ordinary(1, 0, 0);
  EXPECT_EQ(PeerClosedIdOf(ordinary), std::nullopt);
}

TEST_F(PipeControlTest, HandlerValidatesThenCallsTheDelegate) {
  // Payload words: request {24, 0, union size, tag, pointer lo, hi}, then
  // the member.
  const std::vector<uint32_t> closed_5 = {24, 0, 16, 0, 8, 0,
                                          24, 0, 5,  0, 0, 0};
  // In "closed 5" the pointer at byte 16 holds 8, so the member starts at byte 24 and its third
  // word is the id. In "reason without its description" the pointer at byte 40 also holds 8 and
  // leads to a reason at 48, whose own pointer is 0, hence null field 2. The last row has a valid
  // payload under the wrong name, which Accept refuses before validating, so nothing is logged.
  struct Case {
    const char* name;
    std::vector<uint32_t> payload;
    uint32_t message_name;
    bool accepted;
    const char* log_line;  // or null when nothing is reported
  } cases[] = {
      {"closed 5", closed_5, kPipeControlMessageName, true, nullptr},
      {"null union",
       {24, 0, 0, 0, 0, 0},
       kPipeControlMessageName,
       false,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER "
       "(null field 1)"},
      {"tag 3",
       {24, 0, 16, 3, 8, 0, 16, 0, 0, 0},
       kPipeControlMessageName,
       false,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_UNION_TAG "
       "(unknown tag in RunOrClosePipeInput)"},
      {"tag 0 member 0",
       {24, 0, 16, 0, 0, 0},
       kPipeControlMessageName,
       false,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER "
       "(null field 1)"},
      {"tag 1 without a pipe",
       {24, 0, 16, 1, 8, 0, 16, 0, 0xFFFFFFFF, 0},
       kPipeControlMessageName,
       false,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE "
       "(invalid field 1)"},
      {"tag 2 member 0",
       {24, 0, 16, 2, 0, 0},
       kPipeControlMessageName,
       false,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER "
       "(null field 3)"},
      {"reason without its description",
       {24, 0, 16, 0, 8, 0, 24, 0, 5, 0, 8, 0, 24, 0, 9, 0, 0, 0},
       kPipeControlMessageName,
       false,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER "
       "(null field 2)"},
      {"interface-control name", closed_5, kInterfaceControlMessageName, false,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew for each case, so the line count below covers this case alone.
    test::ErrorLogCapture log;
    RecordingDelegate delegate;
    PipeControlMessageHandler handler(&delegate);
    Message message = PipeControlFromWords(c.payload, c.message_name);
    EXPECT_EQ(handler.Accept(&message), c.accepted);
    if (c.log_line) {
      // Exactly one line, because validation stops at the first error it reports.
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0], c.log_line);
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
    // A refused message must leave the delegate untouched, not just make Accept return false.
    EXPECT_EQ(delegate.closed.size(), c.accepted ? 1u : 0u);
  }
}

TEST_F(PipeControlTest, ReasonReachesTheDelegateAndFlushPipesAreTaken) {
  // Declared first and so destroyed last, after the handles and messages below have closed.
  test::FakeSystemThunks fake;
  RecordingDelegate delegate;
  PipeControlMessageHandler handler(&delegate);
  handler.SetDescription("test.lumom.Echo [primary] PipeControlMessageHandler");
  Message notice =
      ConstructPeerEndpointClosedMessage(0, DisconnectReason{3, "bye"});
  // Read back the way a peer would: the bytes of a sealed message.
  const std::vector<uint8_t> bytes(notice.data(),
                                   notice.data() + notice.data_num_bytes());
  Message received = test::MessageFromBytes(bytes);
  ASSERT_TRUE(handler.Accept(&received));
  ASSERT_TRUE(delegate.last_reason.has_value());
  EXPECT_EQ(delegate.last_reason->custom_reason, 3u);
  EXPECT_EQ(delegate.last_reason->description, "bye");

  // An asynchronous flush is accepted and its pipe closed with the message.
  for (uint32_t tag : {kAsyncFlushTag, kPauseUntilFlushTag}) {
    ScopedHandle a, b;
    ASSERT_EQ(CreateMessagePipe(a, b), LUMO_RESULT_OK);
    Message flush(kPipeControlMessageName, 0, 0);
    MessageBuffer* buffer = flush.payload_buffer();
    // Laid out by hand, so a mistake shared by the builder and the reader cannot cancel itself
    // out. The request takes 24 bytes, of which the first four words are written here; SetPointer
    // fills the pointer at offset 16 once the member has its place.
    const size_t request = buffer->Allocate(24);
    const uint32_t request_words[4] = {24, 0, 16, tag};
    std::memcpy(buffer->data() + request, request_words, 16);
    const size_t member = buffer->Allocate(16);
    const uint32_t member_words[2] = {16, 0};
    std::memcpy(buffer->data() + member, member_words, 8);
    SetPointer(buffer, request + 16, member);
    uint32_t index = 0;
    // Moves `a` into the message, leaving the test with only `b`, through which it later sees
    // whether `a` was closed.
    SerializeHandle(std::move(a), &flush, &index);
    std::memcpy(buffer->data() + member + 8, &index, 4);
    flush.set_interface_id(kInvalidInterfaceId);
    // A second pipe that merely carries the message; the flush pipe travels inside it as a handle.
    ScopedHandle peer0, peer1;
    ASSERT_EQ(CreateMessagePipe(peer0, peer1), LUMO_RESULT_OK);
    flush.AttachHandlesForSend();
    ASSERT_EQ(SystemThunks::WriteMessage(peer0.get(), flush.TakeSystemMessage(),
                                         nullptr),
              LUMO_RESULT_OK);
    LumoMessageHandle raw = 0;
    ASSERT_EQ(SystemThunks::ReadMessage(peer1.get(), nullptr, &raw),
              LUMO_RESULT_OK);
    {
      // The inner scope ends the message before `b` is queried, so nothing it owned can still hold
      // the other end open.
      Message read(raw);
      EXPECT_TRUE(handler.Accept(&read));
    }
    LumoHandleSignalsState state{};
    EXPECT_EQ(SystemThunks::QueryHandleSignalsState(b.get(), &state),
              LUMO_RESULT_OK);
    // Tag 2 closes its pipe at once; tag 1 hands it to the delegate (which
    // here lets it close too).
    EXPECT_TRUE(state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED);
  }
  // Both tags went through the loop, yet only the pause reached the delegate; the async flush was
  // accepted without a call.
  EXPECT_EQ(delegate.flush_pipes.size(), 1u);
}

// A request record travels as the message the proxy would send and reads
// back as itself, flush pipes included.
TEST_F(PipeControlTest, RequestsRoundTripThroughTheirRecords) {
  Message closed = ConstructPipeControlMessage(
      {PeerEndpointClosed{7, DisconnectReason{2, "gone"}}});
  // Reads without validating, which is fine only because the message was built a moment ago by the
  // matching constructor.
  std::optional<PipeControlRequest> read = ReadPipeControlRequest(&closed);
  ASSERT_TRUE(read);
  const auto* event = std::get_if<PeerEndpointClosed>(&read->input);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->id, 7u);
  ASSERT_TRUE(event->reason);
  EXPECT_EQ(event->reason->custom_reason, 2u);
  EXPECT_EQ(event->reason->description, "gone");

  // The flush pipe travels with the message to the other end of a pipe.
  ScopedHandle flush, flush_peer, sender, receiver;
  ASSERT_EQ(CreateMessagePipe(flush, flush_peer), LUMO_RESULT_OK);
  ASSERT_EQ(CreateMessagePipe(sender, receiver), LUMO_RESULT_OK);
  Message pause =
      ConstructPipeControlMessage({PauseUntilFlush{std::move(flush)}});
  ASSERT_EQ(SystemThunks::WriteMessage(sender.get(), pause.TakeSystemMessage(),
                                       nullptr),
            LUMO_RESULT_OK);
  LumoMessageHandle raw = 0;
  ASSERT_EQ(SystemThunks::ReadMessage(receiver.get(), nullptr, &raw),
            LUMO_RESULT_OK);
  Message received(raw);
  // The pipe is in the handle list of the message that was read, where the handler's validation
  // checks the index 0 stored in the member.
  ASSERT_EQ(received.handles().size(), 1u);
  RecordingDelegate delegate;
  PipeControlMessageHandler handler(&delegate);
  EXPECT_TRUE(handler.Accept(&received));
  ASSERT_EQ(delegate.flush_pipes.size(), 1u);
  // A nonzero value shows that the delegate got an actual pipe and not the empty handle the reader
  // yields when there is none.
  EXPECT_NE(delegate.flush_pipes[0], LumoHandle{0});
  EXPECT_TRUE(delegate.closed.empty());
}

// A pipe-control message whose header points at no payload passes the
// payload check as a null struct; it is refused, never read.
TEST_F(PipeControlTest, AMessageWithoutARequestIsRefused) {
  std::vector<uint8_t> bytes(56);
  // The same header as in PipeControlFromWords except for word 8: a payload pointer of 0 makes
  // payload() null.
  const uint32_t header[14] = {56, 3, kInvalidInterfaceId,
                               kPipeControlMessageName, 0, 0, 0, 0,
                               0,  0, 0, 0, 0, 0};
  std::memcpy(bytes.data(), header, sizeof(header));
  Message message = test::MessageFromBytes(bytes);
  ASSERT_EQ(message.payload(), nullptr);
  RecordingDelegate delegate;
  PipeControlMessageHandler handler(&delegate);
  // Validation lets the null struct through, so the refusal comes from the reader returning
  // nothing.
  EXPECT_FALSE(handler.Accept(&message));
  EXPECT_TRUE(delegate.closed.empty());
  // PeerClosedIdOf does not use the reader and needs its own null test to get here.
  EXPECT_EQ(PeerClosedIdOf(message), std::nullopt);
}

}  // namespace
}  // namespace lumo
