/*
 * Feeds hand-built frames to a channel that has no socket and checks what is dispatched, what is
 * logged and how the read buffer grows and shrinks. Classic and Nexo build the bytes of a frame,
 * FakeChannel copies them into the read buffer piece by piece and runs the parser after each
 * piece, and RecordingDelegate keeps a record of what comes out. The delegate's constructor
 * argument selects the framing, so several tests run the same scenario under both. Error lines are
 * captured through a process-wide log hook that the fixture installs and removes.
 */
#include "lumo/core/channel.h"

#include <unistd.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/logging.h"
#include "gtest/gtest.h"

namespace lumo::core {
namespace {

// What one delivery looked like. Whether the payload pointer was null or aligned cannot be
// recovered from the copied bytes, so both facts are stored as flags while the call still has the
// pointer.
struct Delivered {
  std::vector<uint8_t> payload;
  bool null_payload;
  bool aligned;
  size_t handles;
};

class RecordingDelegate : public ChannelDelegate {
 public:
  // The flag is fixed at construction because it decides how the channel reads the bytes: true for
  // node-layer frames, false for classic ones.
  explicit RecordingDelegate(bool nexo) : nexo_(nexo) {}
  bool ServesNexo() override { return nexo_; }
  void DeliverMessage(const void* payload, size_t size,
                      std::vector<PlatformHandle> handles) override {
    const auto* bytes = static_cast<const uint8_t*>(payload);
    // A null payload comes with size 0, so the copied range is empty. Only the number of handles
    // is kept; the handles themselves are destroyed with the parameter.
    delivered.push_back({std::vector<uint8_t>(bytes, bytes + size),
                         payload == nullptr,
                         reinterpret_cast<uintptr_t>(payload) % 8 == 0,
                         handles.size()});
  }
  void ReportError(ChannelError error) override { errors.push_back(error); }

  std::vector<Delivered> delivered;
  std::vector<ChannelError> errors;

 private:
  const bool nexo_;
};

// A channel without a socket: the test feeds bytes and descriptors.
class FakeChannel : public Channel {
 public:
  FakeChannel(ChannelDelegate* delegate, HandlePolicy policy)
      : Channel(delegate, policy) {}

  void Start() override {}
  void Write(std::unique_ptr<ChannelMessage>) override {}
  void ReleaseSocketOnShutdown() override {}

  // Receives `bytes` at most `piece` at a time; false on a protocol error.
  // An empty `bytes` still runs one dispatch pass.
  bool Receive(const std::vector<uint8_t>& bytes, size_t piece = 4096) {
    // A pass over zero new bytes retries a message that is already buffered, as when its
    // descriptors arrive after its data.
    if (bytes.empty()) return ConsumeReceivedBytes(0, &last_hint);
    for (size_t offset = 0; offset < bytes.size(); offset += piece) {
      const size_t n = std::min(piece, bytes.size() - offset);
      // ReserveReadSpace takes the wanted size through a pointer, so it is given a copy and `n`
      // stays the number of bytes really copied.
      size_t hint = n;
      std::memcpy(ReserveReadSpace(&hint), bytes.data() + offset, n);
      // Dispatch runs after each piece, and the first refusal ends the loop, so later pieces do
      // not enter the buffer of a failed channel.
      if (!ConsumeReceivedBytes(n, &last_hint)) return false;
    }
    return true;
  }

  // Queues the read end of a fresh pipe as a real, owned descriptor. The write end is closed at
  // once because the tests count descriptors and send nothing through them. If pipe() fails, the
  // assertion returns from this function alone and the queue is unchanged.
  void AddDescriptor() {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    close(fds[1]);
    descriptors_.emplace_back(fds[0]);
  }

  // The channel's answer from the latest pass to how many bytes it wants next: 0 with nothing
  // pending, the missing byte count once a frame's size is known, and 4096 while too little has
  // arrived to tell.
  size_t last_hint = 0;
  // Types in order of arrival, including the ones HandleControlMessage refuses, since it records
  // before it answers.
  std::vector<ChannelMessageType> control;

 protected:
  // Protected because the channel is held through Ref: a stack instance or a plain delete in a
  // test does not compile.
  ~FakeChannel() override = default;
  void ShutDownImpl() override {}
  bool TakeReceivedHandles(const void*, size_t, size_t n, const void*, size_t,
                           std::vector<PlatformHandle>* handles) override {
    return TakeReceivedHandlesForNexo(n, handles);
  }
  bool TakeReceivedHandlesForNexo(
      size_t n, std::vector<PlatformHandle>* handles) override {
    // Too few descriptors is not an error. Returning true with `handles` untouched makes the
    // channel keep the message and ask again later. With one queued and two wanted nothing is
    // popped, so the retry still finds the first one.
    if (descriptors_.size() < n) return true;
    for (size_t i = 0; i < n; ++i) {
      handles->emplace_back(std::move(descriptors_.front()));
      descriptors_.pop_front();
    }
    return true;
  }
  bool HandleControlMessage(ChannelMessageType type, const void*, size_t,
                            std::vector<PlatformHandle>) override {
    control.push_back(type);
    // Accepting offers and refusing the rest gives the tests a control message for each outcome;
    // false turns into a failed receive.
    return type == ChannelMessageType::UPGRADE_OFFER;
  }

 private:
  std::deque<base::ScopedFile> descriptors_;
};

// Stores a field in host byte order at any offset, through memcpy because the offset need not suit
// T's alignment. A field that ends past the vector extends it; otherwise the size stays as it was.
template <typename T>
void Put(std::vector<uint8_t>* bytes, size_t offset, T value) {
  if (bytes->size() < offset + sizeof(T)) bytes->resize(offset + sizeof(T));
  std::memcpy(bytes->data() + offset, &value, sizeof(T));
}

// A classic frame: a ShortHeader for type 0, else a FullHeader of
// `header_bytes`, then `payload` bytes of 'p'.
std::vector<uint8_t> Classic(uint16_t type, size_t payload,
                             uint16_t handles = 0, uint16_t header_bytes = 16) {
  const size_t header = type == 0 ? 8 : header_bytes;
  // The total includes the header: Classic(1, 5) is 16 + 5 = 21 bytes and Classic(0, 3) is 8 + 3 =
  // 11. The minimum of 8 leaves room for the fields both layouts share.
  std::vector<uint8_t> bytes(std::max<size_t>(header, 8) + payload, 'p');
  Put<uint32_t>(&bytes, 0, static_cast<uint32_t>(bytes.size()));
  Put<uint16_t>(&bytes, 6, type);
  // Bytes 4 and 5 mean different things in the two layouts: the handle count for type 0, the
  // header size for the others, whose handle count sits at offset 8.
  if (type == 0) {
    Put<uint16_t>(&bytes, 4, handles);
  } else {
    Put<uint16_t>(&bytes, 4, header_bytes);
    Put<uint16_t>(&bytes, 8, handles);
    // The fill left 'p' in the rest of the header, so it is cleared from byte 10, just after the
    // handle count, to the end of the header.
    for (size_t i = 10; i < header; ++i) bytes[i] = 0;
  }
  return bytes;
}

// Builds a node-layer frame: header size at 0, handle count at 2, total size at 4. Nexo(16, 4, 2)
// is 20 bytes long and announces two handles. Header bytes past 16 keep the fill value 'n'.
std::vector<uint8_t> Nexo(uint16_t header_size, size_t payload,
                          uint16_t handles = 0) {
  std::vector<uint8_t> bytes(header_size + payload, 'n');
  Put<uint16_t>(&bytes, 0, header_size);
  Put<uint16_t>(&bytes, 2, handles);
  Put<uint32_t>(&bytes, 4, static_cast<uint32_t>(bytes.size()));
  // The time field takes bytes 8 to 15, so a frame with an 8-byte header must skip it or its
  // payload would be overwritten.
  if (header_size >= 16) Put<int64_t>(&bytes, 8, NexoFrameTimeNow());
  return bytes;
}

// The log hook is a plain function with no context argument, so it reaches the running fixture's
// lines through this pointer. While it is null, lines are dropped.
std::vector<std::string>* g_log_lines = nullptr;

bool CaptureLine(base::LogSeverity severity, const char*, int,
                 size_t message_start, const std::string& line) {
  if (g_log_lines && severity == base::LOGGING_ERROR) {
    // The text before `message_start` is the logger's prefix. Cutting it and the trailing newlines
    // lets a test compare the bare message.
    std::string message = line.substr(message_start);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    g_log_lines->push_back(message);
  }
  return true;
}

class ChannelTest : public testing::Test {
 protected:
  // The pointer is set before the hook goes in, and the destructor undoes both in reverse, so the
  // hook does not see a stale pointer to a destroyed vector.
  ChannelTest() {
    g_log_lines = &log_lines_;
    base::SetLogHook(&CaptureLine);
  }
  ~ChannelTest() override {
    base::SetLogHook(nullptr);
    g_log_lines = nullptr;
  }

  // The channel gets a bare pointer to the delegate. Tests therefore declare the delegate first:
  // locals die in reverse order, so the channel's reference goes before the delegate does.
  Ref<FakeChannel> Make(RecordingDelegate* delegate,
                        HandlePolicy policy = HandlePolicy::kAcceptHandles) {
    return Ref<FakeChannel>(new FakeChannel(delegate, policy));
  }

  std::vector<std::string> log_lines_;
};

TEST_F(ChannelTest, FrameValidation) {
  struct Case {
    const char* name;
    bool nexo;
    std::vector<uint8_t> bytes;
    bool accepted;
    size_t delivered_payload;
    const char* log;
  };
  // A classic header takes at least 8 bytes, so a frame that announces 7 cannot even cover its own
  // header.
  std::vector<uint8_t> seven = Classic(0, 0);
  Put<uint32_t>(&seven, 0, 7);
  // The frame is 16 bytes long and its header claims 17, one past the end.
  std::vector<uint8_t> header_too_big = Classic(1, 0);
  Put<uint16_t>(&header_too_big, 4, 17);
  std::vector<uint8_t> nexo_size_seven = Nexo(16, 0);
  Put<uint16_t>(&nexo_size_seven, 0, 7);
  // The total of 12 exceeds the 8-byte minimum but is less than this frame's own 16-byte header.
  std::vector<uint8_t> nexo_short_total = Nexo(16, 0);
  Put<uint32_t>(&nexo_short_total, 4, 12);
  // In "header 15" the frame is 19 bytes long, so the header fits inside it and is refused for its
  // size alone. The refused classic cases expect a line naming the bad value, while the refused
  // node-layer ones expect silence.
  const Case cases[] = {
      {"legacy, empty", false, Classic(0, 0), true, 0, nullptr},
      {"size 7", false, seven, false, 0, "Invalid message size: 7"},
      {"extra header, empty payload", false, Classic(1, 0, 0, 24), true, 0,
       nullptr},
      {"header 15", false, Classic(1, 4, 0, 15), false, 0,
       "Invalid message header size: 15"},
      {"header past the end", false, header_too_big, false, 0,
       "Invalid message header size: 17"},
      {"data", false, Classic(1, 5), true, 5, nullptr},
      {"nexo header 8", true, Nexo(8, 10), true, 10, nullptr},
      {"nexo header 7", true, nexo_size_seven, false, 0, nullptr},
      {"nexo total below header", true, nexo_short_total, false, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_lines_.clear();
    RecordingDelegate delegate(c.nexo);
    Ref<FakeChannel> channel = Make(&delegate);
    EXPECT_EQ(c.accepted, channel->Receive(c.bytes));
    ASSERT_EQ(c.accepted ? 1u : 0u, delegate.delivered.size());
    if (c.accepted) {
      EXPECT_EQ(c.delivered_payload, delegate.delivered[0].payload.size());
      // Classic framing hands an empty payload over as absent.
      EXPECT_EQ(!c.nexo && c.delivered_payload == 0,
                delegate.delivered[0].null_payload);
    }
    if (c.log) {
      ASSERT_EQ(1u, log_lines_.size());
      EXPECT_EQ(c.log, log_lines_[0]);
    } else {
      EXPECT_TRUE(log_lines_.empty());
    }
  }
}

TEST_F(ChannelTest, OversizedAnnouncementFailsBeforeAllocating) {
  for (bool nexo : {false, true}) {
    RecordingDelegate delegate(nexo);
    Ref<FakeChannel> channel = Make(&delegate);
    std::vector<uint8_t> bytes = nexo ? Nexo(16, 0) : Classic(1, 0);
    // Only the announced size changes, at offset 4 for node-layer frames and 0 for classic ones;
    // 16 bytes really arrive.
    Put<uint32_t>(&bytes, nexo ? 4 : 0, Channel::kDefaultMaxMessageNumBytes + 1);
    EXPECT_FALSE(channel->Receive(bytes));
    // 4096 is the capacity a channel goes back to when idle, so this shows that the refused size
    // did not make the buffer grow.
    EXPECT_EQ(4096u, channel->read_buffer().capacity());
    // At the limit the channel waits for the rest.
    Ref<FakeChannel> at_limit = Make(&delegate);
    Put<uint32_t>(&bytes, nexo ? 4 : 0, Channel::kDefaultMaxMessageNumBytes);
    EXPECT_TRUE(at_limit->Receive(bytes));
    // The 16 bytes already received are taken off, so the hint asks for exactly the missing
    // remainder.
    EXPECT_EQ(Channel::kDefaultMaxMessageNumBytes - bytes.size(),
              at_limit->last_hint);
  }
}

TEST_F(ChannelTest, TwoMessagesInOneReadAreBothDispatched) {
  RecordingDelegate delegate(false);
  Ref<FakeChannel> channel = Make(&delegate);
  // The two frames are 24 and 11 bytes long and arrive as one piece of 35, so a single pass has to
  // go on after the first message.
  std::vector<uint8_t> bytes = Classic(1, 8);
  const std::vector<uint8_t> second = Classic(0, 3);
  bytes.insert(bytes.end(), second.begin(), second.end());
  EXPECT_TRUE(channel->Receive(bytes));
  EXPECT_EQ(2u, delegate.delivered.size());
  EXPECT_EQ(0u, channel->last_hint);
}

// A node-layer frame with an 8-byte header is whole once its 8 bytes are
// there: it does not wait for the bytes of a longer header.
TEST_F(ChannelTest, AnEightByteNodeFrameAloneIsDispatched) {
  RecordingDelegate delegate(true);
  Ref<FakeChannel> channel = Make(&delegate);
  EXPECT_TRUE(channel->Receive(Nexo(8, 0)));
  ASSERT_EQ(1u, delegate.delivered.size());
  EXPECT_TRUE(delegate.delivered[0].payload.empty());
  EXPECT_EQ(0u, channel->last_hint);
}

TEST_F(ChannelTest, ShortReadsDispatchNothing) {
  for (bool nexo : {false, true}) {
    RecordingDelegate delegate(nexo);
    Ref<FakeChannel> channel = Make(&delegate);
    std::vector<uint8_t> bytes = nexo ? Nexo(16, 0) : Classic(1, 0);
    bytes.resize(7);  // shorter than any header
    EXPECT_TRUE(channel->Receive(bytes));
    EXPECT_TRUE(delegate.delivered.empty());
    // The frame lacks 9 bytes, but with fewer than 8 present the channel does not rely on a size
    // field, so the hint is the default 4096.
    EXPECT_EQ(4096u, channel->last_hint);
  }
}

TEST_F(ChannelTest, LargeMessageGrowsTheBufferThenItShrinks) {
  RecordingDelegate delegate(false);
  Ref<FakeChannel> channel = Make(&delegate);
  // 10000 bytes in all, header included, arriving as 4096, 4096 and 1808. The hints after the
  // three reads are therefore 5904, 1808 and 0.
  const std::vector<uint8_t> bytes = Classic(1, 10000 - 16);
  std::vector<size_t> hints;
  for (size_t offset = 0; offset < bytes.size(); offset += 4096) {
    const size_t n = std::min<size_t>(4096, bytes.size() - offset);
    ASSERT_TRUE(channel->Receive(
        std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + n)));
    hints.push_back(channel->last_hint);
    if (offset + n < bytes.size()) {
      EXPECT_TRUE(delegate.delivered.empty());
      // Nothing can be consumed before the frame is whole, so the buffer has to hold all the bytes
      // received so far.
      EXPECT_GE(channel->read_buffer().capacity(), offset + n);
    }
  }
  EXPECT_EQ((std::vector<size_t>{10000 - 4096, 10000 - 8192, 0}), hints);
  ASSERT_EQ(1u, delegate.delivered.size());
  EXPECT_EQ(10000u - 16, delegate.delivered[0].payload.size());
  EXPECT_EQ(4096u, channel->read_buffer().capacity());
  EXPECT_EQ(0u, channel->read_buffer().filled());
}

TEST_F(ChannelTest, MisalignedMessagesAreMovedBeforeDispatch) {
  RecordingDelegate delegate(false);
  Ref<FakeChannel> channel = Make(&delegate);
  // 13 bytes, then a message that would start at offset 13.
  std::vector<uint8_t> bytes = Classic(0, 5);
  const std::vector<uint8_t> second = Classic(1, 4);
  bytes.insert(bytes.end(), second.begin(), second.end());
  // Left in place, the second payload would start at 13 + 16 = 29, which is not a multiple of 8.
  // Moved to the front of the buffer, it starts at 16.
  EXPECT_TRUE(channel->Receive(bytes));
  ASSERT_EQ(2u, delegate.delivered.size());
  EXPECT_TRUE(delegate.delivered[0].aligned);
  EXPECT_TRUE(delegate.delivered[1].aligned);
}

TEST_F(ChannelTest, ConsumedBytesAreCompactedPastTheDefaultCapacity) {
  RecordingDelegate delegate(false);
  Ref<FakeChannel> channel = Make(&delegate);
  // 600 messages of 8 bytes and a partial one, in a single read.
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 600; ++i) {
    const std::vector<uint8_t> one = Classic(0, 0);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  const std::vector<uint8_t> partial = Classic(1, 10);
  // Twelve of the 26 bytes are sent: enough to read the frame's size, not enough to dispatch it.
  bytes.insert(bytes.end(), partial.begin(), partial.begin() + 12);
  EXPECT_TRUE(channel->Receive(bytes, bytes.size()));
  EXPECT_EQ(600u, delegate.delivered.size());
  // Grown to take the read, then compacted once 4104 bytes were consumed.
  EXPECT_EQ(4096u, channel->read_buffer().capacity());
  EXPECT_EQ(12u, channel->read_buffer().filled() -
                     channel->read_buffer().consumed());
  // The read holds 600 * 8 + 12 = 4812 bytes. Consumption first exceeds 4096 at 4104, after 513
  // messages, and the remaining 708 bytes move to the front. The last 87 messages use 696 of them
  // without another move, which leaves the 12 partial bytes.
  EXPECT_EQ(708u, channel->read_buffer().filled());
}

TEST_F(ChannelTest, MessagesWaitForTheirDescriptors) {
  RecordingDelegate delegate(true);
  Ref<FakeChannel> channel = Make(&delegate);
  channel->AddDescriptor();
  // All the bytes are present but one of the two descriptors is missing, so the receive succeeds
  // and delivers nothing.
  EXPECT_TRUE(channel->Receive(Nexo(16, 4, 2)));
  EXPECT_TRUE(delegate.delivered.empty());
  channel->AddDescriptor();
  EXPECT_TRUE(channel->Receive({}));
  ASSERT_EQ(1u, delegate.delivered.size());
  EXPECT_EQ(2u, delegate.delivered[0].handles);
}

TEST_F(ChannelTest, RejectedHandlesMakeTheMessageMalformed) {
  for (bool nexo : {false, true}) {
    RecordingDelegate delegate(nexo);
    Ref<FakeChannel> channel = Make(&delegate, HandlePolicy::kRejectHandles);
    // With a descriptor at hand, the failure can only come from the policy and not from waiting
    // for a handle.
    channel->AddDescriptor();
    EXPECT_FALSE(channel->Receive(nexo ? Nexo(16, 1, 1) : Classic(1, 1, 1)));
    EXPECT_TRUE(delegate.delivered.empty());
  }
}

TEST_F(ChannelTest, ShutDownDetachesTheClassicDelegateButNotControl) {
  RecordingDelegate delegate(false);
  Ref<FakeChannel> channel = Make(&delegate);
  channel->ShutDown();
  // Type 1 is data for the detached delegate and is dropped without an error; the offer behind it
  // in the same read must still be reached.
  std::vector<uint8_t> bytes = Classic(1, 2);
  const std::vector<uint8_t> offer = Classic(2, 0);
  bytes.insert(bytes.end(), offer.begin(), offer.end());
  EXPECT_TRUE(channel->Receive(bytes));
  EXPECT_TRUE(delegate.delivered.empty());
  EXPECT_EQ(std::vector<ChannelMessageType>{ChannelMessageType::UPGRADE_OFFER},
            channel->control);
  // A control message the channel refuses is a protocol error.
  EXPECT_FALSE(channel->Receive(Classic(3, 0)));
}

// On node-layer framing the channel's own messages carry the control
// extension: they go to the channel, never to the delegate, while a
// 24-byte header without the marker is an ordinary frame.
TEST_F(ChannelTest, NodeLayerControlFramesGoToTheChannel) {
  RecordingDelegate delegate(true);
  Ref<FakeChannel> channel = Make(&delegate);
  const uint8_t payload[8] = {1, 0, 0, 0, 4, 0, 0, 0};
  std::unique_ptr<ChannelMessage> offer = MakeNexoControlMessage(
      ChannelMessageType::UPGRADE_OFFER, payload, {});
  const uint8_t* data = offer->Data().first;
  std::vector<uint8_t> bytes(data, data + offer->size());
  EXPECT_EQ(24, bytes[0] | bytes[1] << 8);
  // This frame has the same 24-byte header length as the offer, so length alone must not make a
  // frame a control message. Its extension bytes hold the fill value instead of the marker.
  std::vector<uint8_t> plain = Nexo(24, 3);
  bytes.insert(bytes.end(), plain.begin(), plain.end());
  EXPECT_TRUE(channel->Receive(bytes));
  EXPECT_EQ(std::vector<ChannelMessageType>{ChannelMessageType::UPGRADE_OFFER},
            channel->control);
  ASSERT_EQ(1u, delegate.delivered.size());
  EXPECT_EQ(3u, delegate.delivered[0].payload.size());
  // One the channel refuses is a protocol error.
  std::unique_ptr<ChannelMessage> accept = MakeNexoControlMessage(
      ChannelMessageType::UPGRADE_ACCEPT, {}, {});
  EXPECT_FALSE(channel->Receive(std::vector<uint8_t>(
      accept->Data().first, accept->Data().first + accept->size())));
}

}  // namespace
}  // namespace lumo::core
