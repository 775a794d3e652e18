#include "lumo/bindings/message.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/check_op.h"
#include "base/strings/string_number_conversions.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"
#include "lumo/bindings/serialization.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"

namespace lumo {
namespace {

// The bytes with the per-message random fields zeroed.
std::string StableHeaderHex(Message& message) {
  message.mutable_header()->trace_nonce = 0;
  message.mutable_header()->creation_timeticks = 0;
  return test::LowerHex(message.data(), message.data_num_bytes());
}

class MessageTest : public testing::Test {
 protected:
  void SetUp() override { test::UseCoreThunks(); }

  // Writes `message` into one end of a fresh pipe and reads it back raw.
  LumoMessageHandle RoundTrip(Message& message) {
    CHECK_EQ(CreateMessagePipe(a_, b_), LUMO_RESULT_OK);
    message.AttachHandlesForSend();
    CHECK_EQ(SystemThunks::WriteMessage(a_.get(), message.TakeSystemMessage(),
                                        nullptr),
             LUMO_RESULT_OK);
    LumoMessageHandle raw = 0;
    CHECK_EQ(SystemThunks::ReadMessage(b_.get(), nullptr, &raw),
             LUMO_RESULT_OK);
    return raw;
  }

  ScopedHandle a_, b_;
};

TEST_F(MessageTest, LayoutMatchesTheGoldenBytes) {
  const auto golden = test::GoldenBytes();
  ASSERT_EQ(golden.size(), 15u);

  Message empty(5, kMessageExpectsResponse, 0);
  EXPECT_EQ(empty.data_num_bytes(), 56u);
  EXPECT_EQ(empty.version(), 3u);
  EXPECT_EQ(empty.header()->payload, 24u);
  EXPECT_EQ(empty.payload(), empty.data() + 56);
  EXPECT_EQ(empty.payload_num_bytes(), 0u);
  EXPECT_EQ(StableHeaderHex(empty), golden.at("header_v3_name5_flags1"));

  Message strings(1, 0, 0);
  const size_t first = SerializeString("", strings.payload_buffer());
  const size_t second = SerializeString("hello", strings.payload_buffer());
  EXPECT_EQ(first, 56u);
  EXPECT_EQ(second, 64u);
  EXPECT_EQ(test::LowerHex(strings.data() + first, 8),
            golden.at("string_empty"));
  EXPECT_EQ(test::LowerHex(strings.data() + second, 16),
            golden.at("string_hello"));
  EXPECT_EQ(strings.data_num_bytes(), 80u);
}

TEST_F(MessageTest, SizesAndAllocation) {
  // 56 + 16 for 13 payload bytes + 24 for three ids.
  Message message(1, 0, 13, 3, 0, nullptr, 0);
  MessageBuffer* buffer = message.payload_buffer();
  EXPECT_EQ(buffer->Allocate(13), 56u);
  EXPECT_EQ(buffer->Allocate(8 + 12), 72u);
  EXPECT_EQ(buffer->cursor(), 96u);
  const size_t one = buffer->Allocate(1);
  EXPECT_EQ(one % 8, 0u);
  EXPECT_EQ(buffer->cursor(), one + 8);

  // Allocations far past the first capacity move the data; offsets hold.
  const size_t big = buffer->Allocate(100'000);
  buffer->data()[big + 99'999] = 7;
  EXPECT_EQ(buffer->cursor(), big + 100'000);
  EXPECT_EQ(buffer->data()[big], 0);

  Message traced(7, 0, 0);
  traced.mutable_header()->trace_nonce = 1;
  EXPECT_EQ(traced.GetTraceId(), (uint64_t{7} << 32) + 1);
}

TEST_F(MessageTest, ReceivedMessageKeepsHandlesInOrder) {
  ScopedHandle p0, p1, q0, q1;
  ASSERT_EQ(CreateMessagePipe(p0, p1), LUMO_RESULT_OK);
  ASSERT_EQ(CreateMessagePipe(q0, q1), LUMO_RESULT_OK);
  Message message(9, 0, 0);
  uint32_t indices[3];
  SerializeHandle(std::move(p0), &message, &indices[0]);
  SerializeHandle(std::move(q0), &message, &indices[1]);
  SerializeHandle(ScopedHandle(), &message, &indices[2]);
  EXPECT_EQ(indices[0], 0u);
  EXPECT_EQ(indices[1], 1u);
  EXPECT_EQ(indices[2], kEncodedInvalidHandle);
  SerializeString("payload", message.payload_buffer());

  // The core answers 8 to the first data read; the second takes both.
  Message received(RoundTrip(message));
  ASSERT_FALSE(received.IsNull());
  EXPECT_TRUE(received.serialized());
  EXPECT_FALSE(received.transferable());
  EXPECT_EQ(received.name(), 9u);
  ASSERT_EQ(received.handles().size(), 2u);
  EXPECT_EQ(received.payload_num_bytes(), 16u);

  // Reading index 1 empties slot 1 only; the handle is the q pipe end.
  ScopedHandle second = DeserializeHandleAtIndex(1, &received);
  EXPECT_EQ(received.handles()[1], 0u);
  EXPECT_NE(received.handles()[0], 0u);
  EXPECT_FALSE(
      DeserializeHandleAtIndex(kEncodedInvalidHandle, &received).is_valid());
  q1.reset();
  LumoHandleSignalsState state{};
  ASSERT_EQ(SystemThunks::QueryHandleSignalsState(second.get(), &state),
            LUMO_RESULT_OK);
  EXPECT_TRUE(state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED);
}

TEST_F(MessageTest, ContextAnswersDecideTheReceivedForm) {
  test::FakeSystemThunks fake;
  // Anything but 0 or 5 makes a null message and leaves the handle alone.
  struct Case {
    LumoResult context_result;
    bool want_null;
  } cases[] = {{LUMO_RESULT_INVALID_ARGUMENT, true},
               {LUMO_RESULT_UNIMPLEMENTED, true},
               {LUMO_RESULT_NOT_FOUND, false}};
  for (const Case& c : cases) {
    Message sent(3, 0, 0);
    LumoMessageHandle raw = RoundTrip(sent);
    fake.context_results.push_back(c.context_result);
    Message received(raw);
    EXPECT_EQ(received.IsNull(), c.want_null) << c.context_result;
    if (received.IsNull()) {
      EXPECT_EQ(SystemThunks::DestroyMessage(raw), LUMO_RESULT_OK);
    }
  }

  // An unserialised message: its 32-byte header lives in the context.
  alignas(8) uint8_t context[48] = {};
  const uint32_t v1_header[8] = {32, 1, 0, 4, 0, 0, 0, 0};
  std::memcpy(context + 16, v1_header, sizeof(v1_header));
  LumoMessageHandle raw = 0;
  ASSERT_EQ(SystemThunks::CreateMessage(nullptr, &raw), LUMO_RESULT_OK);
  ASSERT_EQ(
      core::GetSystemThunks().SetMessageContext(
          raw, reinterpret_cast<uintptr_t>(context), nullptr, nullptr, nullptr),
      LUMO_RESULT_OK);
  Message unserialized(raw);
  ASSERT_FALSE(unserialized.IsNull());
  EXPECT_FALSE(unserialized.serialized());
  EXPECT_EQ(unserialized.data_num_bytes(), 32u);
  EXPECT_EQ(unserialized.name(), 4u);
  EXPECT_EQ(unserialized.payload_num_bytes(), 0u);
}

// An unserialised message is serialised through its context and read
// again as bytes; a serialised one is left alone.
TEST_F(MessageTest, ForceSerializeTurnsAContextIntoBytes) {
  alignas(8) uint8_t context[48] = {};
  const uint32_t v1_header[8] = {32, 1, 0, 4, 0, 0, 0, 0};
  std::memcpy(context + 16, v1_header, sizeof(v1_header));
  LumoMessageHandle raw = 0;
  ASSERT_EQ(SystemThunks::CreateMessage(nullptr, &raw), LUMO_RESULT_OK);
  auto serializer = [](LumoMessageHandle message, uintptr_t) {
    void* data = nullptr;
    uint32_t capacity = 0;
    const uint32_t commit[2] = {8, 1};
    CHECK_EQ(core::GetSystemThunks().AppendMessageData(
                 message, sizeof(MessageHeader), nullptr, 0, commit, &data,
                 &capacity),
             LUMO_RESULT_OK);
    MessageHeader header{};
    header.num_bytes = sizeof(header);
    header.version = 3;
    header.name = 9;
    std::memcpy(data, &header, sizeof(header));
  };
  ASSERT_EQ(core::GetSystemThunks().SetMessageContext(
                raw, reinterpret_cast<uintptr_t>(context), serializer, nullptr,
                nullptr),
            LUMO_RESULT_OK);
  Message message(raw);
  ASSERT_FALSE(message.serialized());
  message.ForceSerialize();
  ASSERT_FALSE(message.IsNull());
  EXPECT_TRUE(message.serialized());
  EXPECT_EQ(message.name(), 9u);
  EXPECT_EQ(message.data_num_bytes(), sizeof(MessageHeader));

  Message built(5, 0, 0);
  const void* before = built.data();
  built.ForceSerialize();
  EXPECT_EQ(built.data(), before);
  EXPECT_EQ(built.name(), 5u);
}

TEST_F(MessageTest, FailedGrowthIsFatal) {
  EXPECT_DEATH(
      {
        test::FakeSystemThunks fake;
        Message message(1, 0, 0);
        fake.append_results.push_back(LUMO_RESULT_RESOURCE_EXHAUSTED);
        message.payload_buffer()->Allocate(1 << 20);
      },
      "could not grow");
}

TEST_F(MessageTest, SealedMessageIsWrittenWithItsCommittedSize) {
  Message message(2, 0, 0);
  const size_t offset = SerializeString("abc", message.payload_buffer());
  Message received(RoundTrip(message));
  ASSERT_FALSE(received.IsNull());
  EXPECT_EQ(received.data_num_bytes(), 72u);
  EXPECT_EQ(ReadStringView(
                reinterpret_cast<const ArrayHeader*>(received.data() + offset)),
            "abc");
}

// A message made with room for a payload it never allocated travels with
// the (zeroed) bytes its creation appended.
TEST_F(MessageTest, UnallocatedPayloadTravelsAsAppended) {
  Message message(7, 0, 13, 3, nullptr, 0);
  Message received(RoundTrip(message));
  ASSERT_FALSE(received.IsNull());
  // The header (56), the payload rounded to 16, the id list's 8 + 12 to 24.
  EXPECT_EQ(received.data_num_bytes(), 96u);
}

// A message is sized by its own payload and estimate alone: an earlier,
// larger message of the same name changes neither its capacity nor its
// bytes, which travel with their own size and zeros where the earlier one
// had bytes.
TEST_F(MessageTest, AnEarlierMessageOfTheSameNameSizesNoLaterOne) {
  constexpr uint32_t kName = 0x5EED0001;
  Message big(kName, 0, 0);
  const size_t filled = big.payload_buffer()->Allocate(4096);
  std::memset(big.payload_buffer()->data() + filled, 0xAB, 4096);
  ASSERT_FALSE(Message(RoundTrip(big)).IsNull());

  Message small(kName, 0, 0);
  EXPECT_EQ(small.payload_buffer()->size(), 56u) << "the header alone";
  const size_t word = small.payload_buffer()->Allocate(8);
  Message received(RoundTrip(small));
  ASSERT_FALSE(received.IsNull());
  EXPECT_EQ(received.data_num_bytes(), 64u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(received.data()[word + i], 0) << i;
}

// Hands out ids from a list and local handles for all but one refused id.
class ListController : public EndpointGroupController {
 public:
  uint32_t AssignInterfaceId(ScopedInterfaceEndpointHandle&) override {
    return next_ids.at(assigned++);
  }
  ScopedInterfaceEndpointHandle MakeLocalEndpointHandle(uint32_t id) override {
    made.push_back(id);
    if (id == refused) return ScopedInterfaceEndpointHandle();
    return ScopedInterfaceEndpointHandle(id, self.lock());
  }
  void CloseEndpoint(uint32_t id,
                     const std::optional<DisconnectReason>&) override {
    closed.push_back(id);
  }
  void NotifyLocalEndpointOfPeerClosure(uint32_t id) override {
    peer_closed.push_back(id);
  }
  EndpointController* AttachClient(
      const ScopedInterfaceEndpointHandle&, InterfaceEndpointClient*,
      base::TaskRunnerRef<base::SequencedTaskRunner>) override {
    return nullptr;
  }
  void DetachClient(const ScopedInterfaceEndpointHandle&) override {}
  void RaiseError() override {}
  bool WantsSerializedMessages() override { return false; }

  std::weak_ptr<ListController> self;
  std::vector<uint32_t> next_ids;
  size_t assigned = 0;
  uint32_t refused = kInvalidInterfaceId;
  std::vector<uint32_t> made, closed, peer_closed;
};

TEST_F(MessageTest, AssociatedEndpointsBecomeTheHeadersIdList) {
  auto controller = std::make_shared<ListController>();
  controller->self = controller;
  controller->next_ids = {0x80000007, 0x80000003};
  Message message(9, kMessageExpectsResponse, 0);
  const size_t payload = message.payload_buffer()->Allocate(13);
  std::memset(message.mutable_data() + payload, 0xAB, 13);
  message.set_interface_id(4);
  message.set_request_id(77);
  const uint32_t nonce = message.header()->trace_nonce;
  for (int i = 0; i < 2; ++i) {
    ScopedInterfaceEndpointHandle local, sent;
    ScopedInterfaceEndpointHandle::CreatePairPendingAssociation(&local, &sent);
    message.mutable_associated_endpoint_handles()->push_back(std::move(sent));
  }
  message.AttachHandlesForSend(controller.get());
  EXPECT_TRUE(message.associated_endpoint_handles().empty());
  EXPECT_EQ(message.name(), 9u);
  EXPECT_EQ(message.flags(), uint32_t{kMessageExpectsResponse});
  EXPECT_EQ(message.interface_id(), 4u);
  EXPECT_EQ(message.request_id(), 77u);
  EXPECT_EQ(message.header()->trace_nonce, nonce);
  // 56 header + 16 payload + 8 array header + 2 ids.
  EXPECT_EQ(message.data_num_bytes(), 56u + 16 + 16);
  ASSERT_EQ(message.payload_num_interface_ids(), 2u);
  EXPECT_EQ(message.payload_interface_ids()[0], 0x80000007u);
  EXPECT_EQ(message.payload_interface_ids()[1], 0x80000003u);
  // The payload is copied whole and ends where the id list starts.
  EXPECT_EQ(message.payload_num_bytes(), 16u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(message.payload()), 13),
            std::string(13, '\xAB'));

  // The receiving side turns the ids into local handles and marks them
  // taken; a refused id fails the extraction.
  LumoMessageHandle raw = RoundTrip(message);
  Message received(raw);
  controller->refused = 0x80000003;
  EXPECT_FALSE(received.ExtractAssociatedEndpoints(controller.get()));
  EXPECT_EQ(controller->made,
            (std::vector<uint32_t>{0x80000007, 0x80000003}));
  ASSERT_EQ(received.associated_endpoint_handles().size(), 2u);
  EXPECT_TRUE(received.associated_endpoint_handles()[0].IsValid());
  EXPECT_FALSE(received.associated_endpoint_handles()[1].IsValid());
  EXPECT_EQ(received.payload_interface_ids()[0], kInvalidInterfaceId);
  EXPECT_EQ(received.payload_interface_ids()[1], kInvalidInterfaceId);
  // Destroying the message closes the endpoint it still holds.
  received.Reset();
  EXPECT_EQ(controller->closed, std::vector<uint32_t>{0x80000007});
}

TEST_F(MessageTest, AnUnsentMessageTellsOfItsEndpointsPeers) {
  auto controller = std::make_shared<ListController>();
  controller->self = controller;
  controller->next_ids = {0x80000001, 0x80000002};
  Message message(3, 0, 0);
  message.payload_buffer()->Allocate(8);
  for (int i = 0; i < 2; ++i) {
    ScopedInterfaceEndpointHandle local, sent;
    ScopedInterfaceEndpointHandle::CreatePairPendingAssociation(&local, &sent);
    message.mutable_associated_endpoint_handles()->push_back(std::move(sent));
  }
  message.AttachHandlesForSend(controller.get());
  message.NotifyPeerClosureOfAttachedEndpoints(controller.get());
  EXPECT_EQ(controller->peer_closed,
            (std::vector<uint32_t>{0x80000001, 0x80000002}));
  // Without ids there is nobody to tell.
  Message plain(3, 0, 0);
  plain.NotifyPeerClosureOfAttachedEndpoints(controller.get());
  EXPECT_EQ(controller->peer_closed.size(), 2u);
}

// Building a message is a slice of the message category that starts the
// message's flow; the pass-through filter marks each message it lets by.
TEST_F(MessageTest, ConstructionAndPassThroughAreTraced) {
  constexpr char kCategory[] = "disabled-by-default-lumom";
  using base::trace_event::TracePhase;
  base::trace_event::ClearTraceEventsForTesting();
  { Message quiet(7, 1, 0); }
  base::trace_event::SetCategoryEnabledForTesting(kCategory, true);
  EXPECT_TRUE(base::trace_event::GetTraceEventsForTesting().empty());
  Message message(7, 1, 0);
  PassThroughFilter filter;
  EXPECT_TRUE(filter.Accept(&message));
  std::vector<base::trace_event::TraceEvent> events =
      base::trace_event::GetTraceEventsForTesting();
  base::trace_event::SetCategoryEnabledForTesting(kCategory, false);
  base::trace_event::ClearTraceEventsForTesting();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].phase, TracePhase::kBegin);
  EXPECT_EQ(events[0].category, kCategory);
  EXPECT_EQ(events[0].name, "lumo::Message::Message");
  ASSERT_NE(events[0].args.Find("name"), nullptr);
  EXPECT_EQ(*events[0].args.Find("name"), "7");
  EXPECT_EQ(*events[0].args.Find("flags"), "1");
  EXPECT_EQ(*events[0].args.Find("trace_nonce"),
            std::to_string(message.header()->trace_nonce));
  EXPECT_EQ(events[0].flow_ids, std::vector<uint64_t>{message.GetTraceId()});
  EXPECT_EQ(events[1].phase, TracePhase::kEnd);
  EXPECT_EQ(events[2].phase, TracePhase::kBegin);
  EXPECT_EQ(events[2].name, "PassThroughFilter::Accept");
  EXPECT_EQ(events[3].phase, TracePhase::kEnd);
}

}  // namespace
}  // namespace lumo
