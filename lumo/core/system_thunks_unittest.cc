/*
 * Checks the table's binary layout, then drives its entries as a caller would, on a node shared by
 * the whole process. The fixture makes that node if needed and offers helpers that build a
 * committed text message, read one back and query signals. Most tests open a pipe, write at one
 * end, read at the other and check both the result code and who owns the message and its handles
 * afterwards. Two tests go below the table and put boxed parcels into a pipe through the portal
 * layer, to reach read paths that a local write does not take. Handles are plain integers, so each
 * test closes what it still owns.
 */
#include "lumo/core/system_thunks.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "lumo/core/core_state.h"
#include "lumo/core/lumo_features.h"
#include "lumo/core/message_object.h"
#include "nexo/box.h"
#include "nexo/parcel.h"
#include "nexo/router.h"

namespace lumo::core {
namespace {

// Pins the layout for 64-bit pointers. Function n, counted from 0, must lie at 8 + 8n, so the
// sampled offsets show an inserted, dropped or moved entry: Close is number 2, at 24.
TEST(SystemThunksLayoutTest, SizeAndOffsets) {
  EXPECT_EQ(sizeof(SystemThunks), 376u);
  EXPECT_EQ(GetSystemThunks().size, 376u);
  // The size word is taken off before dividing: (376 - 8) / 8 = 46, the count the loop at the end
  // walks.
  EXPECT_EQ((sizeof(SystemThunks) - 8) / sizeof(void*), 46u);
  struct Case {
    const char* name;
    size_t got;
    size_t want;
  } cases[] = {
      {"Initialize", offsetof(SystemThunks, Initialize), 8},
      {"Close", offsetof(SystemThunks, Close), 24},
      {"WriteMessage", offsetof(SystemThunks, WriteMessage), 48},
      {"CreateMessage", offsetof(SystemThunks, CreateMessage), 72},
      {"NotifyBadMessage", offsetof(SystemThunks, NotifyBadMessage), 128},
      {"CreateDataPipe", offsetof(SystemThunks, CreateDataPipe), 136},
      {"EndReadData", offsetof(SystemThunks, EndReadData), 184},
      {"CreateSharedBuffer", offsetof(SystemThunks, CreateSharedBuffer), 192},
      {"GetBufferInfo", offsetof(SystemThunks, GetBufferInfo), 224},
      {"CreateTrap", offsetof(SystemThunks, CreateTrap), 232},
      {"ArmTrap", offsetof(SystemThunks, ArmTrap), 256},
      {"WrapPlatformHandle", offsetof(SystemThunks, WrapPlatformHandle), 264},
      {"UnwrapPlatformSharedMemoryRegion",
       offsetof(SystemThunks, UnwrapPlatformSharedMemoryRegion), 288},
      {"CreateInvitation", offsetof(SystemThunks, CreateInvitation), 296},
      {"AcceptInvitation", offsetof(SystemThunks, AcceptInvitation), 328},
      {"SetQuota", offsetof(SystemThunks, SetQuota), 336},
      {"Shutdown", offsetof(SystemThunks, Shutdown), 352},
      {"ReserveMessageCapacity",
       offsetof(SystemThunks, ReserveMessageCapacity), 368},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // The fields end at byte 28; the 8-byte alignment of trigger_context rounds the record up to 32.
  EXPECT_EQ(sizeof(LumoTrapEvent), 32u);
  EXPECT_EQ(sizeof(LumoHandleSignalsState), 8u);
  // Every entry is filled, so any caller's size check passes.
  const void* const* entries = reinterpret_cast<const void* const*>(
      reinterpret_cast<const uint8_t*>(&GetSystemThunks()) + 8);
  // Reads the functions as an array of pointers, which works because they follow the size word
  // without gaps.
  for (size_t i = 0; i < 46; ++i) EXPECT_NE(entries[i], nullptr) << i;
}

// Needs no portal state of its own per test: the node outlives them all, so a handler or limit
// that a test sets must be undone by that test.
class SystemThunksTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process has one node; another suite may have made it already.
    if (!GetNode()) {
      ASSERT_TRUE(InitializeNode(NodeOptions()));
    }
  }

  void CreatePipe(LumoHandle& a, LumoHandle& b) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the test would go
    // on with unset handles.
    ASSERT_EQ(t_.CreateMessagePipe(nullptr, &a, &b), LUMO_RESULT_OK);
  }
  // Builds a committed message ready for WriteMessage. The listed handles then belong to the
  // message, and the caller must not close them.
  LumoMessageHandle TextMessage(const std::string& text,
                                std::vector<LumoHandle> handles = {}) {
    LumoMessageHandle message = 0;
    EXPECT_EQ(t_.CreateMessage(nullptr, &message), LUMO_RESULT_OK);
    // An options record written as two words: its size, 8 bytes, and flag 1, which commits the
    // message in the same call.
    const uint32_t commit[2] = {8, 1};
    void* buffer = nullptr;
    EXPECT_EQ(t_.AppendMessageData(message, text.size(), handles.data(),
                                   handles.size(), commit, &buffer, nullptr),
              LUMO_RESULT_OK);
    // The payload may still be filled in after the commit, as long as the message has not been
    // written to a pipe.
    memcpy(buffer, text.data(), text.size());
    return message;
  }
  // Reads one message and returns its text. A failed read also gives an empty string, so a test
  // that expects failure passes `result` to tell the two apart.
  std::string ReadText(LumoHandle pipe, LumoResult* result = nullptr) {
    LumoMessageHandle message = 0;
    LumoResult r = t_.ReadMessage(pipe, nullptr, &message);
    if (result) *result = r;
    if (r != LUMO_RESULT_OK) return "";
    void* buffer = nullptr;
    uint32_t size = 0;
    // Here flag 1 means that handles are left out, so a message carrying some can be read with
    // null handle arguments.
    const uint32_t ignore_handles[2] = {8, 1};
    EXPECT_EQ(t_.GetMessageData(message, ignore_handles, &buffer, &size,
                                nullptr, nullptr),
              LUMO_RESULT_OK);
    // The buffer belongs to the message, so the text is copied before the message is destroyed.
    std::string text(static_cast<char*>(buffer), size);
    t_.DestroyMessage(message);
    return text;
  }
  LumoHandleSignalsState Signals(LumoHandle handle) {
    LumoHandleSignalsState state{};
    EXPECT_EQ(t_.QueryHandleSignalsState(handle, &state), LUMO_RESULT_OK);
    return state;
  }

  const SystemThunks& t_ = GetSystemThunks();
};

// Takes three snapshots of one end while its peer writes, closes and has its last message read.
TEST_F(SystemThunksTest, SignalsFollowThePeerAndTheQueue) {
  LumoHandle a, b;
  CreatePipe(a, b);
  // Fresh, the end is only writable (2), while 1 + 2 + 4 + 16 + 32 = 55 may still come.
  LumoHandleSignalsState fresh = Signals(b);
  ASSERT_EQ(t_.WriteMessage(a, TextMessage("last"), nullptr), LUMO_RESULT_OK);
  ASSERT_EQ(t_.Close(a), LUMO_RESULT_OK);
  // Now readable and peer closed, 1 + 4 = 5. Writable can never return, nor can peer remote, which
  // leaves 1 + 4 + 32 = 37 satisfiable.
  LumoHandleSignalsState closed_with_message = Signals(b);
  EXPECT_EQ(ReadText(b), "last");
  // With the last message gone readable drops out too: 4 is satisfied and 4 + 32 = 36 satisfiable.
  LumoHandleSignalsState dead = Signals(b);
  struct Case {
    const char* name;
    LumoHandleSignalsState got;
    uint32_t satisfied, satisfiable;
  } cases[] = {
      {"fresh", fresh, 2, 55},
      {"peer closed, one unread", closed_with_message, 5, 37},
      {"dead", dead, 4, 36},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.satisfied_signals, c.satisfied) << c.name;
    EXPECT_EQ(c.got.satisfiable_signals, c.satisfiable) << c.name;
  }
  EXPECT_EQ(t_.Close(b), LUMO_RESULT_OK);
}

// The same empty read has two answers: try again while the peer lives, give up once it is closed.
TEST_F(SystemThunksTest, EmptyReadsShouldWaitUntilThePeerCloses) {
  LumoHandle a, b;
  CreatePipe(a, b);
  LumoResult result;
  ReadText(b, &result);
  EXPECT_EQ(result, LUMO_RESULT_SHOULD_WAIT);
  ASSERT_EQ(t_.Close(a), LUMO_RESULT_OK);
  ReadText(b, &result);
  EXPECT_EQ(result, LUMO_RESULT_FAILED_PRECONDITION);
  EXPECT_EQ(t_.Close(b), LUMO_RESULT_OK);
  EXPECT_EQ(t_.Close(0), LUMO_RESULT_INVALID_ARGUMENT);
}

// A pipe whose reader is behind by the router's bound asks the writer to
// wait; nothing written before is lost and the close still arrives.
TEST_F(SystemThunksTest, WritePastTheUnreadBoundShouldWait) {
  // Lowers the bound to three unread messages, so the fourth write is the one refused.
  nexo::Router::ScopedMaxUnreadParcelsForTesting limit(3);
  LumoHandle a, b;
  CreatePipe(a, b);
  for (const char* text : {"0", "1", "2"}) {
    ASSERT_EQ(t_.WriteMessage(a, TextMessage(text), nullptr), LUMO_RESULT_OK);
  }
  EXPECT_EQ(t_.WriteMessage(a, TextMessage("3"), nullptr),
            LUMO_RESULT_SHOULD_WAIT);
  // Reading one message leaves two unread, which makes room for exactly one more.
  EXPECT_EQ(ReadText(b), "0");
  // Builds "3" anew, because the refused write used up the first one.
  ASSERT_EQ(t_.WriteMessage(a, TextMessage("3"), nullptr), LUMO_RESULT_OK);
  ASSERT_EQ(t_.Close(a), LUMO_RESULT_OK);
  // The order shows that the refusal neither dropped nor repeated a message.
  for (const char* text : {"1", "2", "3"}) EXPECT_EQ(ReadText(b), text);
  LumoResult result;
  ReadText(b, &result);
  EXPECT_EQ(result, LUMO_RESULT_FAILED_PRECONDITION);
  EXPECT_EQ(t_.Close(b), LUMO_RESULT_OK);
}

// A failed write must not leak what the message carries, since the writer has already given those
// handles away.
TEST_F(SystemThunksTest, WriteToAClosedPeerClosesTheMessagesHandles) {
  LumoHandle a, b, c, d;
  CreatePipe(a, b);
  CreatePipe(c, d);
  ASSERT_EQ(t_.Close(b), LUMO_RESULT_OK);
  EXPECT_EQ(t_.WriteMessage(a, TextMessage("x", {c}), nullptr),
            LUMO_RESULT_FAILED_PRECONDITION);
  // The carried end was closed with the message: its peer sees it.
  EXPECT_EQ(Signals(d).satisfied_signals, LUMO_HANDLE_SIGNAL_PEER_CLOSED);
  // An invalid pipe handle has its own answer, distinct from that of a closed peer.
  EXPECT_EQ(t_.WriteMessage(0, TextMessage("y"), nullptr),
            LUMO_RESULT_INVALID_ARGUMENT);
  t_.Close(a);
  t_.Close(d);
}

// Follows a pipe end through a message and checks each stage of taking it out.
TEST_F(SystemThunksTest, HandlesTravelWithTheMessage) {
  LumoHandle a, b, c, d;
  CreatePipe(a, b);
  CreatePipe(c, d);
  ASSERT_EQ(t_.WriteMessage(a, TextMessage("carry", {c}), nullptr),
            LUMO_RESULT_OK);
  LumoMessageHandle message = 0;
  ASSERT_EQ(t_.ReadMessage(b, nullptr, &message), LUMO_RESULT_OK);
  void* buffer = nullptr;
  uint32_t size = 0;
  LumoHandle handles[2] = {};
  uint32_t num_handles = 0;
  // num_handles is 0 going in, so there is no room for the one handle. The call reports the count
  // needed and leaves the handle in the message.
  EXPECT_EQ(t_.GetMessageData(message, nullptr, &buffer, &size, handles,
                              &num_handles),
            LUMO_RESULT_RESOURCE_EXHAUSTED);
  EXPECT_EQ(num_handles, 1u);
  num_handles = 2;
  EXPECT_EQ(t_.GetMessageData(message, nullptr, &buffer, &size, handles,
                              &num_handles),
            LUMO_RESULT_OK);
  EXPECT_EQ(std::string(static_cast<char*>(buffer), size), "carry");
  // The handle was taken by the call before, so it cannot be taken a second time.
  EXPECT_EQ(t_.GetMessageData(message, nullptr, &buffer, &size, handles,
                              &num_handles),
            LUMO_RESULT_NOT_FOUND);
  t_.DestroyMessage(message);
  // The message is already destroyed, so a working write proves that the handle taken out no
  // longer depends on it.
  ASSERT_EQ(t_.WriteMessage(handles[0], TextMessage("via"), nullptr),
            LUMO_RESULT_OK);
  EXPECT_EQ(ReadText(d), "via");
  // c is missing from the list: it went with the message, and handles[0] stands for that end now.
  for (LumoHandle h : {a, b, handles[0], d}) t_.Close(h);
}

// After a fuse the outer ends talk directly, and the two inner handles are gone whether the fuse
// works or fails this way.
TEST_F(SystemThunksTest, FuseJoinsThePeersOrClosesBoth) {
  LumoHandle a0, a1, b0, b1;
  CreatePipe(a0, a1);
  CreatePipe(b0, b1);
  ASSERT_EQ(t_.FuseMessagePipes(a1, b0, nullptr), LUMO_RESULT_OK);
  ASSERT_EQ(t_.WriteMessage(a0, TextMessage("across"), nullptr),
            LUMO_RESULT_OK);
  EXPECT_EQ(ReadText(b1), "across");

  LumoHandle c0, c1;
  CreatePipe(c0, c1);
  // Two ends of one pipe cannot be fused: both are closed.
  EXPECT_EQ(t_.FuseMessagePipes(c0, c1, nullptr),
            LUMO_RESULT_FAILED_PRECONDITION);
  // Only the outer ends are left to close; a1, b0, c0 and c1 were used up by the two fuses.
  t_.Close(a0);
  t_.Close(b1);
}

// The refusal has to come before either handle is taken over. Otherwise the one end would be
// closed, and the write below would fail.
TEST_F(SystemThunksTest, FuseOfAHandleWithItselfIsRefusedAndKeepsIt) {
  LumoHandle a, b;
  CreatePipe(a, b);
  EXPECT_EQ(t_.FuseMessagePipes(a, a, nullptr), LUMO_RESULT_INVALID_ARGUMENT);
  // The end is still open and still joined to its peer.
  ASSERT_EQ(t_.WriteMessage(a, TextMessage("kept"), nullptr), LUMO_RESULT_OK);
  EXPECT_EQ(ReadText(b), "kept");
  EXPECT_EQ(t_.Close(a), LUMO_RESULT_OK);
  EXPECT_EQ(t_.Close(b), LUMO_RESULT_OK);
}

// A message owns one reference per listed handle, so a handle listed twice
// would be closed twice with the message, or reach the reader as two
// handles over one reference.
TEST_F(SystemThunksTest, AHandleListedTwiceIsRefusedAndTheMessageKeepsItsState) {
  LumoHandle a, b, c, d, producer, consumer;
  CreatePipe(a, b);
  CreatePipe(c, d);
  ASSERT_EQ(t_.CreateDataPipe(nullptr, &producer, &consumer), LUMO_RESULT_OK);
  LumoMessageHandle message = 0;
  ASSERT_EQ(t_.CreateMessage(nullptr, &message), LUMO_RESULT_OK);
  void* buffer = nullptr;
  // Null options append without committing, so the message stays open for the calls that follow.
  ASSERT_EQ(t_.AppendMessageData(message, 1, &c, 1, nullptr, &buffer, nullptr),
            LUMO_RESULT_OK);
  static_cast<char*>(buffer)[0] = 'x';
  const uint32_t commit[2] = {8, 1};
  // The cases cover a duplicate across calls, a duplicate inside one call, and a list whose first
  // handle is fine but whose second is not.
  struct Case {
    const char* name;
    std::vector<LumoHandle> handles;
  } cases[] = {
      {"an end already held", {c}},
      {"a data-pipe end twice in one call", {producer, producer}},
      {"a new end, then one already held", {producer, c}},
  };
  for (const Case& e : cases) {
    // Each refusal must leave the message uncommitted and unchanged; a
    // message that took the list anyway would break later, so stop here.
    ASSERT_EQ(t_.AppendMessageData(message, 1, e.handles.data(),
                                   e.handles.size(), commit, &buffer, nullptr),
              LUMO_RESULT_INVALID_ARGUMENT)
        << e.name;
  }
  // Passing producer here also proves that the refused lists did not keep or close it. A commit
  // slipping through earlier would make this call fail.
  ASSERT_EQ(t_.AppendMessageData(message, 1, &producer, 1, commit, &buffer,
                                 nullptr),
            LUMO_RESULT_OK);
  // Index 1 is right because the buffer again starts at the first byte, where 'x' still stands.
  static_cast<char*>(buffer)[1] = 'y';
  ASSERT_EQ(t_.WriteMessage(a, message, nullptr), LUMO_RESULT_OK);

  // The reader gets the two bytes and the two handles, each usable and each
  // closed once.
  LumoMessageHandle read = 0;
  ASSERT_EQ(t_.ReadMessage(b, nullptr, &read), LUMO_RESULT_OK);
  uint32_t size = 0;
  LumoHandle handles[3] = {};
  uint32_t num_handles = 3;
  ASSERT_EQ(t_.GetMessageData(read, nullptr, &buffer, &size, handles,
                              &num_handles),
            LUMO_RESULT_OK);
  EXPECT_EQ(std::string(static_cast<char*>(buffer), size), "xy");
  // Exactly two, in the order they were appended: the pipe end first, then the producer.
  ASSERT_EQ(num_handles, 2u);
  t_.DestroyMessage(read);
  ASSERT_EQ(t_.WriteMessage(handles[0], TextMessage("via"), nullptr),
            LUMO_RESULT_OK);
  EXPECT_EQ(ReadText(d), "via");
  // Goes in as the bytes offered and is then reused as the room for the read, so both calls work
  // with 4.
  uint32_t count = 4;
  ASSERT_EQ(t_.WriteData(handles[1], "pipe", &count, nullptr), LUMO_RESULT_OK);
  char bytes[4];
  ASSERT_EQ(t_.ReadData(consumer, nullptr, bytes, &count), LUMO_RESULT_OK);
  EXPECT_EQ(std::string(bytes, count), "pipe");
  // Expecting OK from every close shows that each handle still had its own reference.
  for (LumoHandle h : {a, b, handles[0], handles[1], d, consumer}) {
    EXPECT_EQ(t_.Close(h), LUMO_RESULT_OK);
  }
}

// The context is the address of a test's counter, so that counter must outlive every message
// holding it.
void CountingDestructor(uintptr_t context) { ++*reinterpret_cast<int*>(context); }

// Inside one process a message with a context travels unserialised, and ownership of the context
// moves with it.
TEST_F(SystemThunksTest, ContextMessageComesBackAsItself) {
  LumoHandle a, b;
  CreatePipe(a, b);
  int destroyed = 0;
  LumoMessageHandle message = 0;
  ASSERT_EQ(t_.CreateMessage(nullptr, &message), LUMO_RESULT_OK);
  const uintptr_t context = reinterpret_cast<uintptr_t>(&destroyed);
  ASSERT_EQ(t_.SetMessageContext(message, context, nullptr,
                                 &CountingDestructor, nullptr),
            LUMO_RESULT_OK);
  // The message already has a context, so a second one is refused and the first destructor stays
  // in force.
  EXPECT_EQ(t_.SetMessageContext(message, context, nullptr, nullptr, nullptr),
            LUMO_RESULT_ALREADY_EXISTS);
  ASSERT_EQ(t_.WriteMessage(a, message, nullptr), LUMO_RESULT_OK);
  LumoMessageHandle read = 0;
  ASSERT_EQ(t_.ReadMessage(b, nullptr, &read), LUMO_RESULT_OK);
  // The very same message object comes out, not a copy with a new handle.
  EXPECT_EQ(read, message);
  uintptr_t got = 0;
  EXPECT_EQ(t_.GetMessageContext(read, nullptr, &got), LUMO_RESULT_OK);
  EXPECT_EQ(got, context);
  // Neither the write nor the read may run the destructor; only the end of the message does.
  EXPECT_EQ(destroyed, 0);
  t_.DestroyMessage(read);
  EXPECT_EQ(destroyed, 1);

  // Refused by a closed peer: the box's destructor destroys the message.
  ASSERT_EQ(t_.Close(b), LUMO_RESULT_OK);
  ASSERT_EQ(t_.CreateMessage(nullptr, &message), LUMO_RESULT_OK);
  ASSERT_EQ(t_.SetMessageContext(message, context, nullptr,
                                 &CountingDestructor, nullptr),
            LUMO_RESULT_OK);
  EXPECT_EQ(t_.WriteMessage(a, message, nullptr),
            LUMO_RESULT_FAILED_PRECONDITION);
  // One more destruction, from 1 to 2, without a DestroyMessage call: the refused write owned the
  // message.
  EXPECT_EQ(destroyed, 2);
  t_.Close(a);
}

// Counts at file scope, because a context of 0 leaves no room to pass a counter's address.
int zero_context_destructions = 0;
void ZeroContextDestructor(uintptr_t context) {
  if (context == 0) ++zero_context_destructions;
}

// A zero context is no context, yet the destructor given with it is kept:
// it runs once, with 0, when the message is destroyed.
TEST_F(SystemThunksTest, DestructorGivenWithAZeroContextRuns) {
  // Reset so that running the test repeatedly in one process starts from the same count.
  zero_context_destructions = 0;
  LumoMessageHandle message = 0;
  ASSERT_EQ(t_.CreateMessage(nullptr, &message), LUMO_RESULT_OK);
  ASSERT_EQ(t_.SetMessageContext(message, 0, nullptr, &ZeroContextDestructor,
                                 nullptr),
            LUMO_RESULT_OK);
  // Starts as nonzero so that an unset answer is not mistaken for a context of 0.
  uintptr_t got = 1;
  EXPECT_EQ(t_.GetMessageContext(message, nullptr, &got),
            LUMO_RESULT_NOT_FOUND);
  EXPECT_EQ(zero_context_destructions, 0);
  t_.DestroyMessage(message);
  EXPECT_EQ(zero_context_destructions, 1);
}

// A context message meets the unread bound as a serialised one does: it
// asks the writer to wait, and the refused message is destroyed.
TEST_F(SystemThunksTest, ContextMessagePastTheUnreadBoundShouldWait) {
  nexo::Router::ScopedMaxUnreadParcelsForTesting limit(2);
  LumoHandle a, b;
  CreatePipe(a, b);
  int destroyed = 0;
  const uintptr_t context = reinterpret_cast<uintptr_t>(&destroyed);
  // Makes a new message on each call, all of them counting into the same `destroyed`.
  auto context_message = [&] {
    LumoMessageHandle message = 0;
    EXPECT_EQ(t_.CreateMessage(nullptr, &message), LUMO_RESULT_OK);
    EXPECT_EQ(t_.SetMessageContext(message, context, nullptr,
                                   &CountingDestructor, nullptr),
              LUMO_RESULT_OK);
    return message;
  };
  ASSERT_EQ(t_.WriteMessage(a, TextMessage("0"), nullptr), LUMO_RESULT_OK);
  ASSERT_EQ(t_.WriteMessage(a, context_message(), nullptr), LUMO_RESULT_OK);
  // The text and the first context message fill the bound of two, so this third write is refused.
  EXPECT_EQ(t_.WriteMessage(a, context_message(), nullptr),
            LUMO_RESULT_SHOULD_WAIT);
  // Only the refused message is gone; the queued one still holds its context.
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(ReadText(b), "0");
  LumoMessageHandle read = 0;
  ASSERT_EQ(t_.ReadMessage(b, nullptr, &read), LUMO_RESULT_OK);
  t_.DestroyMessage(read);
  EXPECT_EQ(destroyed, 2);
  t_.Close(a);
  t_.Close(b);
}

// A message that had to be serialised arrives as one box holding its
// parcel: the read gives the message the parcel carries, and fails when
// that parcel cannot be read, instead of giving an empty message.
TEST_F(SystemThunksTest, SubparcelBoxesAreReadAsTheirMessage) {
  // Space is allocated first, the bytes are copied in, and SetDataSize then states how many of
  // them count.
  auto parcel_of = [](const std::string& text) {
    auto parcel = std::make_unique<nexo::Parcel>();
    parcel->AllocateData(text.size());
    memcpy(parcel->data(), text.data(), text.size());
    parcel->SetDataSize(text.size());
    return parcel;
  };
  struct Case {
    const char* what;
    std::unique_ptr<nexo::Parcel> parcel;
    LumoResult expected;
  } cases[] = {
      {"a parcel of bytes", parcel_of("boxed"), LUMO_RESULT_OK},
      {"a subparcel that never came", nullptr, LUMO_RESULT_DATA_LOSS},
  };
  // Taken by non-const reference, because the parcel is moved out of the case.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    LumoHandle a, b;
    CreatePipe(a, b);
    const NexoHandle box =
        nexo::ReleaseAsHandle(nexo::MakeRefCounted<nexo::Box>(
            nexo::MakeRefCounted<nexo::ParcelObject>(std::move(c.parcel))));
    // Put is called directly, as WriteMessage would not box this text for a local pipe. The
    // message has no bytes of its own, only the one box handle.
    ASSERT_EQ(GetNexoApi().Put(a, nullptr, 0, &box, 1, 0, nullptr), 0u);
    LumoResult result = LUMO_RESULT_UNKNOWN;
    // The text is checked only on success; after DATA_LOSS the helper returns an empty string.
    const std::string text = ReadText(b, &result);
    EXPECT_EQ(result, c.expected);
    if (c.expected == LUMO_RESULT_OK) {
      EXPECT_EQ(text, "boxed");
    }
    // The pipe lives on: the next message reads as usual.
    ASSERT_EQ(t_.WriteMessage(a, TextMessage("next"), nullptr), LUMO_RESULT_OK);
    EXPECT_EQ(ReadText(b), "next");
    t_.Close(a);
    t_.Close(b);
  }
}

// A serialised message that travelled boxed, carrying a data-pipe end
// without its portal, reads with its data and without handles; the end is
// closed, so its peer sees it gone.
TEST_F(SystemThunksTest, BoxedDataPipeEndWithoutItsPortalReadsWithoutHandles) {
  LumoHandle producer = 0, consumer = 0;
  ASSERT_EQ(t_.CreateDataPipe(nullptr, &producer, &consumer), LUMO_RESULT_OK);
  // The boxed parcel holds 5 bytes of data and one object, the bare consumer end.
  auto parcel = std::make_unique<nexo::Parcel>();
  parcel->AllocateData(5);
  memcpy(parcel->data(), "boxed", 5);
  parcel->SetDataSize(5);
  std::vector<nexo::Ref<nexo::APIObject>> objects;
  // Takes over the reference behind the handle, which is why consumer is not closed at the end.
  objects.push_back(nexo::APIObject::TakeFromHandle(consumer));
  parcel->SetObjects(std::move(objects));
  LumoHandle a, b;
  CreatePipe(a, b);
  const NexoHandle box = nexo::ReleaseAsHandle(nexo::MakeRefCounted<nexo::Box>(
      nexo::MakeRefCounted<nexo::ParcelObject>(std::move(parcel))));
  ASSERT_EQ(GetNexoApi().Put(a, nullptr, 0, &box, 1, 0, nullptr), 0u);
  LumoResult result = LUMO_RESULT_UNKNOWN;
  EXPECT_EQ(ReadText(b, &result), "boxed");
  EXPECT_EQ(result, LUMO_RESULT_OK);
  // The producer's only satisfied signal is the closed peer, so the dropped consumer end was
  // really closed and not leaked.
  EXPECT_EQ(Signals(producer).satisfied_signals,
            LUMO_HANDLE_SIGNAL_PEER_CLOSED);
  for (LumoHandle h : {producer, a, b}) t_.Close(h);
}

// Traces how the payload buffer grows, and which calls are refused once data is appended but not
// yet committed.
TEST_F(SystemThunksTest, MessageCapacities) {
  LumoMessageHandle message = 0;
  ASSERT_EQ(t_.CreateMessage(nullptr, &message), LUMO_RESULT_OK);
  uint32_t capacity = 0;
  EXPECT_EQ(t_.ReserveMessageCapacity(message, 10, &capacity), 0u);
  // A small request is rounded up: 10 bytes asked, 32 given.
  EXPECT_EQ(capacity, 32u);
  t_.DestroyMessage(message);

  ASSERT_EQ(t_.CreateMessage(nullptr, &message), LUMO_RESULT_OK);
  void* buffer = nullptr;
  uint32_t capacities[2];
  ASSERT_EQ(t_.AppendMessageData(message, 40, nullptr, 0, nullptr, &buffer,
                                 &capacities[0]),
            0u);
  ASSERT_EQ(t_.AppendMessageData(message, 40, nullptr, 0, nullptr, &buffer,
                                 &capacities[1]),
            0u);
  EXPECT_EQ(capacities[0], 40u);
  // The second append needs 40 + 40 = 80 bytes, and doubling the 40 held gives 80 as well.
  EXPECT_EQ(capacities[1], 80u);
  // Reserving is only for a message that is still empty.
  EXPECT_EQ(t_.ReserveMessageCapacity(message, 10, &capacity),
            LUMO_RESULT_FAILED_PRECONDITION);
  EXPECT_EQ(t_.GetMessageData(message, nullptr, &buffer, &capacity, nullptr,
                              nullptr),
            LUMO_RESULT_FAILED_PRECONDITION)
      << "not committed";
  // A message holds either a payload or a context, so one with data cannot take a context.
  EXPECT_EQ(t_.SetMessageContext(message, 1, nullptr, nullptr, nullptr),
            LUMO_RESULT_FAILED_PRECONDITION);
  t_.DestroyMessage(message);

  // Growth doubles the bytes held, not the reserved capacity.
  ASSERT_EQ(t_.CreateMessage(nullptr, &message), LUMO_RESULT_OK);
  ASSERT_EQ(t_.ReserveMessageCapacity(message, 100, &capacity), 0u);
  ASSERT_EQ(t_.AppendMessageData(message, 40, nullptr, 0, nullptr, &buffer,
                                 &capacity),
            0u);
  // The 40 bytes fit in the 100 reserved, so the capacity stays.
  EXPECT_EQ(capacity, 100u);
  ASSERT_EQ(t_.AppendMessageData(message, 80, nullptr, 0, nullptr, &buffer,
                                 &capacity),
            0u);
  // 40 + 80 = 120 bytes are needed, while twice the 40 held is only 80, so the larger figure, 120,
  // wins.
  EXPECT_EQ(capacity, 120u);
  t_.DestroyMessage(message);

  // With the fix the base of the doubling is the capacity.
  ScopedLumoFeatureForTesting fix(kLumoFixGeometricBufferGrowth, true);
  ASSERT_EQ(t_.CreateMessage(nullptr, &message), LUMO_RESULT_OK);
  ASSERT_EQ(t_.ReserveMessageCapacity(message, 100, &capacity), 0u);
  ASSERT_EQ(t_.AppendMessageData(message, 40, nullptr, 0, nullptr, &buffer,
                                 &capacity),
            0u);
  ASSERT_EQ(t_.AppendMessageData(message, 80, nullptr, 0, nullptr, &buffer,
                                 &capacity),
            0u);
  // The same 120 bytes are needed, but twice the capacity of 100 is larger, so the buffer grows to
  // 200.
  EXPECT_EQ(capacity, 200u);
  t_.DestroyMessage(message);
}

TEST_F(SystemThunksTest, QuotaAndBadMessageWithoutHandler) {
  LumoHandle a, b;
  CreatePipe(a, b);
  ASSERT_EQ(t_.WriteMessage(a, TextMessage("1"), nullptr), 0u);
  ASSERT_EQ(t_.WriteMessage(a, TextMessage("22"), nullptr), 0u);
  // The limit starts at 9 so that the 0 checked below must have been written by the call.
  uint64_t limit = 9, usage = 0;
  EXPECT_EQ(t_.QueryQuota(b, 0, nullptr, &limit, &usage), 0u);
  EXPECT_EQ(usage, 2u);
  EXPECT_EQ(limit, 0u);
  EXPECT_EQ(t_.QueryQuota(b, 1, nullptr, &limit, &usage), 0u);
  // Type 1 adds up payload bytes: 1 for "1" and 2 for "22".
  EXPECT_EQ(usage, 3u);
  EXPECT_EQ(t_.SetQuota(b, 0, 1, nullptr), LUMO_RESULT_UNIMPLEMENTED);

  LumoMessageHandle message = TextMessage("local");
  // The message was never sent, so there is no sender to report; the call still succeeds and
  // leaves the message to be destroyed here.
  EXPECT_EQ(t_.NotifyBadMessage(message, "bad", 3, nullptr), 0u);
  t_.DestroyMessage(message);
  t_.Close(a);
  t_.Close(b);
}

// Where RecordError puts its text, since the process handler gets no context. It must point at a
// live string while that handler is set.
std::string* g_reported = nullptr;
void RecordError(const char* error, uint32_t num_bytes) {
  // Uses the length given instead of relying on a terminating zero.
  g_reported->assign(error, num_bytes);
}

TEST_F(SystemThunksTest, BadReceivedMessageReachesTheDefaultHandler) {
  std::string reported;
  g_reported = &reported;
  ASSERT_EQ(t_.SetDefaultProcessErrorHandler(&RecordError, nullptr), 0u);
  LumoHandle a, b;
  CreatePipe(a, b);
  ASSERT_EQ(t_.WriteMessage(a, TextMessage("m"), nullptr), 0u);
  LumoMessageHandle message = 0;
  // The message has to come out of a pipe: a received one is what gets reported.
  ASSERT_EQ(t_.ReadMessage(b, nullptr, &message), 0u);
  // No transport to blame inside the process: the plain text is reported.
  EXPECT_EQ(t_.NotifyBadMessage(message, "wrong field", 11, nullptr), 0u);
  EXPECT_EQ(reported, "wrong field");
  t_.DestroyMessage(message);
  // The handler is process-wide, so it is removed before the pointer it writes through is cleared
  // and the string goes out of scope.
  t_.SetDefaultProcessErrorHandler(nullptr, nullptr);
  g_reported = nullptr;
  t_.Close(a);
  t_.Close(b);
}

}  // namespace
}  // namespace lumo::core
