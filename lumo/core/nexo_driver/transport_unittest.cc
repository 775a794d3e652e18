#include "lumo/core/nexo_driver/transport.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/message_loop/message_pump.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "lumo/core/core_state.h"
#include "lumo/core/data_pipe.h"
#include "lumo/core/nexo_driver/driver_object.h"
#include "lumo/core/system_thunks.h"
#include "nexo/driver_memory.h"
#include "nexo/node.h"
#include "nexo/node_link.h"
#include "nexo/node_link_memory.h"

namespace lumo::core {
namespace {

using EndpointType = NexoTransport::EndpointType;

// Waits, without sleeping, until `done` holds; false after 30 seconds.
bool Eventually(const std::function<bool()>& done) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

NexoDriverHandle NewTransport(EndpointType source, EndpointType destination,
                              PlatformChannelEndpoint endpoint) {
  return nexo::AdoptRef(
             new NexoTransport(source, destination, std::move(endpoint)))
      .release()
      ->handle();
}

// The driver of a peer that keeps its shared memory writable for itself
// but, while `send_read_only` is set, sends it read-only: the regions it
// allocates are writable ones (mapped read-write here), made read-only
// when they are serialised.
std::atomic<bool> send_read_only{false};

NexoResult AllocateToSendReadOnly(size_t num_bytes, uint32_t flags,
                                  const void* options,
                                  NexoDriverHandle* handle) {
  if (!send_read_only.load()) {
    return GetNexoDriver().AllocateSharedMemory(num_bytes, flags, options,
                                                handle);
  }
  base::PlatformSharedMemoryRegion region =
      base::PlatformSharedMemoryRegion::CreateWritable(num_bytes);
  if (!handle || !region.IsValid()) return NEXO_RESULT_RESOURCE_EXHAUSTED;
  *handle = nexo::MakeRefCounted<SharedBuffer>(std::move(region))
                .release()
                ->handle();
  return NEXO_RESULT_OK;
}

NexoResult SerializeReadOnly(NexoDriverHandle handle,
                             NexoDriverHandle transport, uint32_t flags,
                             const void* options, void* data,
                             size_t* num_bytes, NexoDriverHandle* handles,
                             size_t* num_handles) {
  DriverObject* object = handle ? DriverObject::FromHandle(handle) : nullptr;
  if (object && object->kind() == DriverObject::kSharedBuffer) {
    base::PlatformSharedMemoryRegion& region =
        static_cast<SharedBuffer*>(object)->region();
    if (region.GetMode() == base::SharedMemoryMode::kWritable) {
      EXPECT_TRUE(region.ConvertToReadOnly());
    }
  }
  return GetNexoDriver().Serialize(handle, transport, flags, options, data,
                                   num_bytes, handles, num_handles);
}

const NexoDriver& ReadOnlySendingDriver() {
  static const NexoDriver driver = [] {
    NexoDriver table = GetNexoDriver();
    table.AllocateSharedMemory = &AllocateToSendReadOnly;
    table.Serialize = &SerializeReadOnly;
    return table;
  }();
  return driver;
}

// The transports' channels run on an IO thread of their own.
class TransportTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!GetNode()) {
      ASSERT_TRUE(InitializeNode(NodeOptions()));
    }
  }
  void SetUp() override {
    ASSERT_TRUE(io_.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
    NexoTransport::SetIOTaskRunner(io_.GetTaskRunner());
  }
  void TearDown() override {
    send_read_only.store(false);
    NexoTransport::SetIOTaskRunner(nullptr);
    io_.Stop();
  }

  bool PeerClosed(LumoHandle handle) {
    LumoHandleSignalsState state;
    return t_.QueryHandleSignalsState(handle, &state) == LUMO_RESULT_OK &&
           (state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED);
  }

  const NexoDriver& driver_ = GetNexoDriver();
  const NexoAPI& api_ = GetNexoApi();
  const SystemThunks& t_ = GetSystemThunks();
  base::Thread io_{"transport io"};
};

// What an activated transport hands to the node layer.
struct Activity {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> messages;
  std::vector<NexoDriverHandle> handles;
  std::vector<uint32_t> flags;

  static NexoResult Handler(NexoHandle listener, const void* data,
                            size_t num_bytes, const NexoDriverHandle* handles,
                            size_t num_handles, uint32_t flags, const void*) {
    auto* self = reinterpret_cast<Activity*>(static_cast<uintptr_t>(listener));
    std::lock_guard<std::mutex> lock(self->mutex);
    if (flags) {
      self->flags.push_back(flags);
    } else {
      self->messages.emplace_back(static_cast<const char*>(data), num_bytes);
      self->handles.insert(self->handles.end(), handles, handles + num_handles);
    }
    self->changed.notify_all();
    return NEXO_RESULT_OK;
  }
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), done);
  }
  NexoHandle listener() { return reinterpret_cast<uintptr_t>(this); }
};

// Messages written before activation go first and in order; a descriptor
// travels with its message; closing the far end is reported as an error
// and the end of the channel as deactivation.
TEST_F(TransportTest, WritesBeforeActivationGoFirstAndDescriptorsTravel) {
  PlatformChannel channel;
  const NexoDriverHandle a =
      NewTransport(EndpointType::kBroker, EndpointType::kNonBroker,
                   channel.TakeLocalEndpoint());
  const NexoDriverHandle b =
      NewTransport(EndpointType::kNonBroker, EndpointType::kBroker,
                   channel.TakeRemoteEndpoint());
  Activity activity, sender_activity;
  ASSERT_EQ(driver_.Transmit(a, "one", 3, nullptr, 0, 0, nullptr), 0u);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const NexoDriverHandle sent = nexo::MakeRefCounted<TransferredPlatformHandle>(
                                    PlatformHandle(base::ScopedFile(fds[1])))
                                    .release()
                                    ->handle();
  ASSERT_EQ(driver_.Transmit(a, "two", 3, &sent, 1, 0, nullptr), 0u);
  // Only transferred descriptors may be sent; a refusal keeps the handle.
  EXPECT_EQ(driver_.Transmit(a, "x", 1, &a, 1, 0, nullptr), 3u);
  ASSERT_EQ(driver_.ActivateTransport(b, activity.listener(),
                                      &Activity::Handler, 0, nullptr),
            0u);
  ASSERT_EQ(driver_.ActivateTransport(a, sender_activity.listener(),
                                      &Activity::Handler, 0, nullptr),
            0u);
  ASSERT_EQ(driver_.Transmit(a, "three", 5, nullptr, 0, 0, nullptr), 0u);
  ASSERT_TRUE(activity.WaitFor([&] { return activity.messages.size() == 3; }));
  EXPECT_EQ(activity.messages,
            (std::vector<std::string>{"one", "two", "three"}));
  ASSERT_EQ(activity.handles.size(), 1u);
  // The descriptor that arrived is the pipe's write end.
  nexo::Ref<DriverObject> received =
      nexo::AdoptRef(DriverObject::FromHandle(activity.handles[0]));
  ASSERT_EQ(received->kind(), DriverObject::kTransferredPlatformHandle);
  PlatformHandle write_end =
      static_cast<TransferredPlatformHandle*>(received.get())->TakeHandle();
  ASSERT_EQ(write(write_end.GetFD(), "!", 1), 1);
  char byte = 0;
  ASSERT_EQ(read(fds[0], &byte, 1), 1);
  EXPECT_EQ(byte, '!');
  close(fds[0]);

  // The far end goes: an error, then, once deactivated, the end of the
  // channel; the closed end hears only of its own channel's end.
  ASSERT_EQ(driver_.Close(a, 0, nullptr), 0u);
  ASSERT_TRUE(activity.WaitFor([&] { return activity.flags.size() >= 1; }));
  ASSERT_EQ(driver_.DeactivateTransport(b, 0, nullptr), 0u);
  ASSERT_TRUE(activity.WaitFor(
      [&] { return !activity.flags.empty() && activity.flags.back() == 2; }));
  ASSERT_TRUE(
      sender_activity.WaitFor([&] { return !sender_activity.flags.empty(); }));
  {
    std::lock_guard<std::mutex> lock(activity.mutex);
    EXPECT_EQ(activity.flags, (std::vector<uint32_t>{1, 2}));
  }
  {
    std::lock_guard<std::mutex> lock(sender_activity.mutex);
    EXPECT_EQ(sender_activity.flags, (std::vector<uint32_t>{2}));
    EXPECT_TRUE(sender_activity.messages.empty());
  }
  EXPECT_EQ(driver_.Close(b, 0, nullptr), 0u);
}

// The driver's envelope around serialised objects: the answers for
// objects that cannot travel, for too little room, and for forms that do
// not hold together.
TEST_F(TransportTest, SerialisedObjectsAndTheirRefusals) {
  PlatformChannel channel;
  const NexoDriverHandle transport =
      NewTransport(EndpointType::kBroker, EndpointType::kNonBroker,
                   channel.TakeLocalEndpoint());
  NexoDriverHandle buffer = 0;
  ASSERT_EQ(driver_.AllocateSharedMemory(4096, 0, nullptr, &buffer), 0u);
  EXPECT_EQ(driver_.Serialize(buffer, 0, 0, nullptr, nullptr, nullptr, nullptr,
                              nullptr),
            NEXO_RESULT_ABORTED);
  NexoDriverHandle mapping = 0;
  volatile void* address = nullptr;
  ASSERT_EQ(driver_.MapSharedMemory(buffer, 0, nullptr, &address, &mapping),
            0u);
  EXPECT_EQ(driver_.Serialize(mapping, transport, 0, nullptr, nullptr, nullptr,
                              nullptr, nullptr),
            3u);

  // A data-pipe end: the envelope, its 24-byte header and the buffer's 32.
  LumoHandle producer = 0, consumer = 0;
  const uint32_t options[4] = {16, 0, 2, 64};
  ASSERT_EQ(t_.CreateDataPipe(options, &producer, &consumer), 0u);
  DriverObject* pipe = nullptr;
  ASSERT_TRUE(PeekBox(consumer, &pipe));
  size_t num_bytes = 10, num_handles = 0;
  EXPECT_EQ(driver_.Serialize(pipe->handle(), transport, 0, nullptr, nullptr,
                              &num_bytes, nullptr, &num_handles),
            NEXO_RESULT_RESOURCE_EXHAUSTED);
  EXPECT_EQ(num_bytes, 8u + 24 + 32);
  EXPECT_EQ(num_handles, 1u);

  // Forms that do not hold together.
  std::vector<uint8_t> form(8 + 24 + 32, 0);
  auto put32 = [&](size_t offset, uint32_t value) {
    memcpy(form.data() + offset, &value, 4);
  };
  auto deserialize = [&](size_t size) {
    NexoDriverHandle out = 0;
    return driver_.Deserialize(form.data(), size, nullptr, 0, transport, 0,
                               nullptr, &out);
  };
  put32(0, 8);
  put32(4, 6);
  EXPECT_EQ(deserialize(form.size()), NEXO_RESULT_UNIMPLEMENTED);
  put32(4, 9);
  EXPECT_EQ(deserialize(form.size()), 3u);
  put32(0, 4);
  put32(4, 1);
  EXPECT_EQ(deserialize(form.size()), 3u);
  EXPECT_EQ(deserialize(7), 3u);
  put32(0, 8);
  put32(4, 5);
  put32(8, 24);
  put32(12, 0);
  put32(16, 0);  // Element size 0.
  EXPECT_EQ(deserialize(form.size()), 3u);
  // Without the receiving transport nothing is read.
  NexoDriverHandle out = 0;
  EXPECT_EQ(driver_.Deserialize(form.data(), form.size(), nullptr, 0, buffer, 0,
                                nullptr, &out),
            3u);
  for (LumoHandle h : {producer, consumer}) t_.Close(h);
  for (NexoDriverHandle h : {mapping, buffer, transport}) {
    driver_.Close(h, 0, nullptr);
  }
}

// Link memory arrives from the peer node as a shared buffer in the
// driver's envelope. A buffer that claims more than its file holds is
// refused there, so no link memory is laid over pages that would stop the
// process when touched; one that is as large as it claims makes link
// memory.
TEST_F(TransportTest, LinkMemoryFromAPeerIsRefusedBeyondItsFile) {
  PlatformChannel channel;
  const NexoDriverHandle transport =
      NewTransport(EndpointType::kNonBroker, EndpointType::kBroker,
                   channel.TakeLocalEndpoint());
  constexpr uint32_t kClaimed = nexo::NodeLinkMemory::kPrimaryBufferSize;
  for (const uint64_t file_size : {uint64_t{4096}, uint64_t{kClaimed}}) {
    SCOPED_TRACE(file_size);
    base::PlatformSharedMemoryRegion region =
        base::PlatformSharedMemoryRegion::CreateUnsafe(file_size);
    ASSERT_TRUE(region.IsValid());
    // Envelope {size 8, kind 1}, then the buffer: header 32, the claimed
    // size, mode 2 (unsafe), reserved, token.
    const uint32_t words[8] = {8, 1, 32, kClaimed, 2, 0, 0x1234, 0};
    std::vector<uint8_t> form(8 + 32, 0);
    memcpy(form.data(), words, sizeof(words));
    form[32] = 0x56;
    const NexoDriverHandle sent =
        nexo::MakeRefCounted<TransferredPlatformHandle>(
            PlatformHandle(region.PassPlatformHandle().fd))
            .release()
            ->handle();
    NexoDriverHandle out = 0;
    const NexoResult result = driver_.Deserialize(
        form.data(), form.size(), &sent, 1, transport, 0, nullptr, &out);
    if (file_size < kClaimed) {
      EXPECT_EQ(result, NEXO_RESULT_INVALID_ARGUMENT);
      EXPECT_EQ(driver_.Close(sent, 0, nullptr), 0u);
      continue;
    }
    ASSERT_EQ(result, NEXO_RESULT_OK);
    nexo::DriverMemory memory(nexo::OwnedDriverObject(&driver_, out));
    ASSERT_TRUE(memory.is_valid());
    EXPECT_TRUE(nexo::NodeLinkMemory::Create(nullptr, nexo::LinkSide::kB, 0,
                                             memory.Map()));
  }
  EXPECT_EQ(driver_.Close(transport, 0, nullptr), 0u);
}

// A peer may send link memory as a read-only buffer. The buffer itself is
// sound and arrives, but nexo writes into link memory, so it makes none
// over it; the same region as an unsafe buffer does make link memory.
TEST_F(TransportTest, LinkMemoryFromAPeerIsRefusedWhenReadOnly) {
  PlatformChannel channel;
  const NexoDriverHandle transport =
      NewTransport(EndpointType::kNonBroker, EndpointType::kBroker,
                   channel.TakeLocalEndpoint());
  constexpr uint32_t kSize = nexo::NodeLinkMemory::kPrimaryBufferSize;
  struct Case {
    uint32_t mode;
    bool makes_link_memory;
  };
  for (const Case& c : {Case{0, false}, Case{2, true}}) {
    SCOPED_TRACE(c.mode);
    base::PlatformSharedMemoryRegion region =
        base::PlatformSharedMemoryRegion::CreateWritable(kSize);
    ASSERT_TRUE(c.mode == 0 ? region.ConvertToReadOnly()
                            : region.ConvertToUnsafe());
    // Envelope {size 8, kind 1}, then the buffer: header 32, size, mode,
    // reserved, token.
    const uint32_t words[8] = {8, 1, 32, kSize, c.mode, 0, 0x1234, 0};
    std::vector<uint8_t> form(8 + 32, 0);
    memcpy(form.data(), words, sizeof(words));
    const NexoDriverHandle sent =
        nexo::MakeRefCounted<TransferredPlatformHandle>(
            PlatformHandle(region.PassPlatformHandle().fd))
            .release()
            ->handle();
    NexoDriverHandle out = 0;
    ASSERT_EQ(driver_.Deserialize(form.data(), form.size(), &sent, 1,
                                  transport, 0, nullptr, &out),
              NEXO_RESULT_OK);
    nexo::DriverMemory memory(nexo::OwnedDriverObject(&driver_, out));
    ASSERT_TRUE(memory.is_valid());
    nexo::Ref<nexo::NodeLinkMemory> link_memory = nexo::NodeLinkMemory::Create(
        nullptr, nexo::LinkSide::kB, 0, memory.Map());
    ASSERT_EQ(static_cast<bool>(link_memory), c.makes_link_memory);
    // The write that a read-only mapping could not take.
    if (link_memory) {
      EXPECT_EQ(link_memory->AllocateSublinkIds(1), 0u);
    }
  }
  EXPECT_EQ(driver_.Close(transport, 0, nullptr), 0u);
}

// A transport whose peer is the process sending it says so in its form:
// the receiver then knows that peer as the process at its own far end.
TEST_F(TransportTest, ATransportToItsSenderNamesTheReceiversPeer) {
  PlatformChannel receiving_channel;
  auto* receiver = static_cast<NexoTransport*>(DriverObject::FromHandle(
      NewTransport(EndpointType::kBroker, EndpointType::kNonBroker,
                   receiving_channel.TakeLocalEndpoint())));
  receiver->set_remote_process(4242);
  struct Case {
    int32_t remote_process;
    int32_t expected;
  };
  for (const Case& c : {Case{static_cast<int32_t>(getpid()), 4242},
                        Case{static_cast<int32_t>(getpid()) + 1, 0},
                        Case{0, 0}}) {
    SCOPED_TRACE(c.remote_process);
    PlatformChannel channel;
    const NexoDriverHandle sent =
        NewTransport(EndpointType::kBroker, EndpointType::kNonBroker,
                     channel.TakeLocalEndpoint());
    static_cast<NexoTransport*>(DriverObject::FromHandle(sent))
        ->set_remote_process(c.remote_process);
    uint8_t data[16] = {};
    NexoDriverHandle handles[1] = {};
    size_t num_bytes = sizeof(data), num_handles = 1;
    ASSERT_EQ(driver_.Serialize(sent, receiver->handle(), 0, nullptr, data,
                                &num_bytes, handles, &num_handles),
              0u);
    ASSERT_EQ(num_bytes, 16u);
    EXPECT_EQ(data[12], c.expected ? 1 : 0);
    NexoDriverHandle out = 0;
    ASSERT_EQ(driver_.Deserialize(data, num_bytes, handles, num_handles,
                                  receiver->handle(), 0, nullptr, &out),
              0u);
    auto* arrived = static_cast<NexoTransport*>(DriverObject::FromHandle(out));
    EXPECT_EQ(arrived->remote_process(), c.expected);
    driver_.Close(out, 0, nullptr);
  }
  driver_.Close(receiver->handle(), 0, nullptr);
}

std::string* g_reported = nullptr;

// A bad message a transport brought in reaches the process's default
// error handler with the node layer's text; the text is freed either way.
TEST_F(TransportTest, BadActivityReachesTheDefaultErrorHandler) {
  PlatformChannel channel;
  const NexoDriverHandle transport =
      NewTransport(EndpointType::kBroker, EndpointType::kNonBroker,
                   channel.TakeLocalEndpoint());
  std::string reported;
  g_reported = &reported;
  ASSERT_EQ(t_.SetDefaultProcessErrorHandler(
                [](const char* error, uint32_t num_bytes) {
                  g_reported->assign(error, num_bytes);
                },
                nullptr),
            0u);
  auto* text = new std::string("Received bad user message: 17");
  EXPECT_EQ(driver_.ReportBadTransportActivity(
                transport, reinterpret_cast<uintptr_t>(text), 0, nullptr),
            0u);
  EXPECT_EQ(reported, "Received bad user message: 17");
  ASSERT_EQ(t_.SetDefaultProcessErrorHandler(nullptr, nullptr), 0u);
  text = new std::string("unheard");
  EXPECT_EQ(driver_.ReportBadTransportActivity(
                transport, reinterpret_cast<uintptr_t>(text), 0, nullptr),
            0u);
  EXPECT_EQ(reported, "Received bad user message: 17");
  // Only transports report.
  NexoDriverHandle buffer = 0;
  ASSERT_EQ(driver_.AllocateSharedMemory(64, 0, nullptr, &buffer), 0u);
  EXPECT_EQ(driver_.ReportBadTransportActivity(buffer, 0, 0, nullptr), 3u);
  g_reported = nullptr;
  for (NexoDriverHandle h : {buffer, transport}) driver_.Close(h, 0, nullptr);
}

// A data-pipe end's form as another process could send it: the real form
// comes back as an end, each damaged one is refused.
TEST_F(TransportTest, DataPipeFormsAreCheckedBeforeUse) {
  PlatformChannel channel;
  const NexoDriverHandle transport =
      NewTransport(EndpointType::kBroker, EndpointType::kNonBroker,
                   channel.TakeLocalEndpoint());
  struct Case {
    const char* name;
    size_t offset;  // Into the form after the envelope.
    uint32_t value;
    NexoResult expected;
  } cases[] = {
      {"as written", 0, 24, NEXO_RESULT_OK},
      {"header size 16", 0, 16, 3},
      {"header size 28", 0, 28, 3},
      {"endpoint type 2", 4, 2, 3},
      {"element size 0", 8, 0, 3},
      {"element size not dividing the buffer", 8, 3, 3},
      {"data offset at the capacity", 16, 64, 3},
      {"data size above the capacity", 20, 65, 3},
      {"data size not whole elements", 20, 3, 3},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    LumoHandle producer = 0, consumer = 0;
    const uint32_t options[4] = {16, 0, 2, 64};
    ASSERT_EQ(t_.CreateDataPipe(options, &producer, &consumer), 0u);
    uint32_t n = 6;
    ASSERT_EQ(t_.WriteData(producer, "abcdef", &n, nullptr), 0u);
    // The consumer takes in the producer's notification first.
    LumoHandleSignalsState state;
    ASSERT_EQ(t_.QueryHandleSignalsState(consumer, &state), 0u);
    // The end leaves its box, as it does when it travels.
    NexoBoxContents contents{};
    contents.size = sizeof(contents);
    ASSERT_EQ(api_.Unbox(consumer, 0, nullptr, &contents), 0u);
    std::vector<uint8_t> form(64);
    size_t num_bytes = form.size(), num_handles = 1;
    NexoDriverHandle handle = 0;
    ASSERT_EQ(driver_.Serialize(contents.object, transport, 0, nullptr,
                                form.data(), &num_bytes, &handle, &num_handles),
              0u);
    uint32_t written[6];
    memcpy(written, form.data() + 8, sizeof(written));
    EXPECT_EQ(written[1], 1u);  // A consumer.
    EXPECT_EQ(written[2], 2u);  // Its element size.
    EXPECT_EQ(written[5], 6u);  // The bytes it had not read.
    memcpy(form.data() + 8 + test.offset, &test.value, 4);
    NexoDriverHandle end = 0;
    EXPECT_EQ(driver_.Deserialize(form.data(), num_bytes, &handle, 1, transport,
                                  0, nullptr, &end),
              test.expected);
    if (test.expected == NEXO_RESULT_OK) {
      DriverObject* object = DriverObject::FromHandle(end);
      ASSERT_EQ(object->kind(), DriverObject::kDataPipe);
      // A rebuilt end has no portal until the message gives it one.
      EXPECT_EQ(static_cast<DataPipe*>(object)->portal_handle(), 0u);
      driver_.Close(end, 0, nullptr);
    } else {
      driver_.Close(handle, 0, nullptr);  // The node layer closes it.
    }
    t_.Close(producer);
  }
  driver_.Close(transport, 0, nullptr);
}

// Two nodes of this process joined by ConnectNode over a transport pair on
// the IO thread: parcels cross, and so do a data-pipe end (whose portal
// travels beside it), a shared buffer and a wrapped descriptor.
class TwoNodesOverChannelsTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    ASSERT_EQ(api_.CreateNode(&driver_, 1, nullptr, &broker_), 0u);
    ASSERT_EQ(api_.CreateNode(&driver_, 0, nullptr, &normal_), 0u);
    PlatformChannel channel;
    const NexoDriverHandle broker_transport =
        NewTransport(EndpointType::kBroker, EndpointType::kNonBroker,
                     channel.TakeLocalEndpoint());
    const NexoDriverHandle normal_transport =
        NewTransport(EndpointType::kNonBroker, EndpointType::kBroker,
                     channel.TakeRemoteEndpoint());
    ASSERT_EQ(api_.ConnectNode(broker_, broker_transport, 1, 0, nullptr,
                               &broker_portal_),
              0u);
    ASSERT_EQ(api_.ConnectNode(normal_, normal_transport, 1, 1, nullptr,
                               &normal_portal_),
              0u);
  }
  void TearDown() override {
    for (NexoHandle h : {broker_portal_, normal_portal_, broker_, normal_}) {
      if (h) api_.Close(h, 0, nullptr);
    }
    TransportTest::TearDown();
  }

  bool Readable(LumoHandle handle) {
    LumoHandleSignalsState state;
    return t_.QueryHandleSignalsState(handle, &state) == LUMO_RESULT_OK &&
           (state.satisfied_signals & LUMO_HANDLE_SIGNAL_READABLE);
  }
  LumoResult Write(LumoHandle pipe, const std::string& bytes,
                   std::vector<LumoHandle> handles) {
    LumoMessageHandle message = 0;
    EXPECT_EQ(t_.CreateMessage(nullptr, &message), 0u);
    const uint32_t commit[2] = {8, 1};
    void* buffer = nullptr;
    EXPECT_EQ(t_.AppendMessageData(message, bytes.size(), handles.data(),
                                   handles.size(), commit, &buffer, nullptr),
              0u);
    memcpy(buffer, bytes.data(), bytes.size());
    return t_.WriteMessage(pipe, message, nullptr);
  }
  // Waits for the next message on `pipe` and reads it.
  bool Read(LumoHandle pipe, std::string* bytes,
            std::vector<LumoHandle>* handles) {
    if (!Eventually([&] { return Readable(pipe); })) return false;
    LumoMessageHandle message = 0;
    if (t_.ReadMessage(pipe, nullptr, &message) != LUMO_RESULT_OK) {
      return false;
    }
    void* buffer = nullptr;
    uint32_t num_bytes = 0, num_handles = 8;
    handles->assign(8, 0);
    const LumoResult result = t_.GetMessageData(
        message, nullptr, &buffer, &num_bytes, handles->data(), &num_handles);
    handles->resize(result == LUMO_RESULT_OK ? num_handles : 0);
    bytes->assign(static_cast<const char*>(buffer), num_bytes);
    t_.DestroyMessage(message);
    return result == LUMO_RESULT_OK;
  }

  nexo::Node& NodeOf(NexoHandle node) {
    return *static_cast<nexo::Node*>(nexo::APIObject::FromHandle(node));
  }
  // A round trip over the initial portals: the handshake is over and both
  // nodes hold their link.
  void ExpectLinked() {
    std::string bytes;
    std::vector<LumoHandle> handles;
    ASSERT_EQ(Write(normal_portal_, "ping", {}), 0u);
    ASSERT_TRUE(Read(broker_portal_, &bytes, &handles));
    ASSERT_EQ(Write(broker_portal_, "pong", {}), 0u);
    ASSERT_TRUE(Read(normal_portal_, &bytes, &handles));
    EXPECT_EQ(bytes, "pong");
  }
  // A region of link-memory size that maps only for reading, as a peer
  // might send it.
  nexo::DriverMemory ReadOnlyRegion() {
    base::PlatformSharedMemoryRegion region =
        base::PlatformSharedMemoryRegion::CreateWritable(
            nexo::NodeLinkMemory::kPrimaryBufferSize);
    EXPECT_TRUE(region.ConvertToReadOnly());
    return nexo::DriverMemory(nexo::OwnedDriverObject(
        &driver_, nexo::MakeRefCounted<SharedBuffer>(std::move(region))
                      .release()
                      ->handle()));
  }
  // The link failed: each side's portal sees its peer gone.
  void ExpectLinkFailed() {
    EXPECT_TRUE(Eventually([&] { return PeerClosed(normal_portal_); }));
    EXPECT_TRUE(Eventually([&] { return PeerClosed(broker_portal_); }));
  }

  NexoHandle broker_ = 0;
  NexoHandle normal_ = 0;
  NexoHandle broker_portal_ = 0;
  NexoHandle normal_portal_ = 0;
};

TEST_F(TwoNodesOverChannelsTest, ADataPipeEndCrossesStillJoinedToItsPeer) {
  std::string bytes;
  std::vector<LumoHandle> handles;
  ASSERT_EQ(Write(broker_portal_, "hello", {}), 0u);
  ASSERT_TRUE(Read(normal_portal_, &bytes, &handles));
  EXPECT_EQ(bytes, "hello");

  LumoHandle producer = 0, consumer = 0;
  const uint32_t options[4] = {16, 0, 1, 16};
  ASSERT_EQ(t_.CreateDataPipe(options, &producer, &consumer), 0u);
  uint32_t n = 10;
  ASSERT_EQ(t_.WriteData(producer, "0123456789", &n, nullptr), 0u);
  char out[32];
  n = 4;
  // The ring's data start moves before the end travels.
  ASSERT_EQ(t_.ReadData(consumer, nullptr, out, &n), 0u);
  ASSERT_EQ(Write(broker_portal_, "body", {consumer}), 0u);
  ASSERT_TRUE(Read(normal_portal_, &bytes, &handles));
  EXPECT_EQ(bytes, "body");
  ASSERT_EQ(handles.size(), 1u);
  consumer = handles[0];
  n = sizeof(out);
  ASSERT_EQ(t_.ReadData(consumer, nullptr, out, &n), 0u);
  EXPECT_EQ(std::string(out, n), "456789");
  // The consumer's reads free the producer's ring across the link: all 16
  // bytes fit again once they arrive.
  const uint32_t all_or_none[2] = {8, 1};
  EXPECT_TRUE(Eventually([&] {
    uint32_t count = 16;
    return t_.WriteData(producer, "abcdefghijklmnop", &count, all_or_none) ==
           LUMO_RESULT_OK;
  }));
  EXPECT_TRUE(Eventually([&] { return Readable(consumer); }));
  std::string received;
  EXPECT_TRUE(Eventually([&] {
    uint32_t count = sizeof(out);
    if (t_.ReadData(consumer, nullptr, out, &count) == LUMO_RESULT_OK) {
      received.append(out, count);
    }
    return received.size() >= 16;
  }));
  EXPECT_EQ(received, "abcdefghijklmnop");
  // Closing the producer reaches the consumer on the other node.
  t_.Close(producer);
  EXPECT_TRUE(Eventually([&] {
    LumoHandleSignalsState state;
    return t_.QueryHandleSignalsState(consumer, &state) == LUMO_RESULT_OK &&
           state.satisfied_signals == LUMO_HANDLE_SIGNAL_PEER_CLOSED;
  }));
  t_.Close(consumer);
}

TEST_F(TwoNodesOverChannelsTest, ASharedBufferAndAWrappedDescriptorCross) {
  LumoHandle buffer = 0;
  ASSERT_EQ(t_.CreateSharedBuffer(4096, nullptr, &buffer), 0u);
  void* address = nullptr;
  ASSERT_EQ(t_.MapBuffer(buffer, 0, 4096, nullptr, &address), 0u);
  memcpy(address, "shared", 7);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  LumoPlatformHandle record{16, 1, static_cast<uint64_t>(fds[1])};
  LumoHandle wrapped = 0;
  ASSERT_EQ(t_.WrapPlatformHandle(&record, nullptr, &wrapped), 0u);
  ASSERT_EQ(Write(normal_portal_, "objects", {buffer, wrapped}), 0u);
  std::string bytes;
  std::vector<LumoHandle> handles;
  ASSERT_TRUE(Read(broker_portal_, &bytes, &handles));
  ASSERT_EQ(handles.size(), 2u);
  void* other = nullptr;
  ASSERT_EQ(t_.MapBuffer(handles[0], 0, 4096, nullptr, &other), 0u);
  EXPECT_NE(other, address);
  EXPECT_STREQ(static_cast<const char*>(other), "shared");
  memcpy(other, "back", 5);
  EXPECT_STREQ(static_cast<const char*>(address), "back");
  LumoPlatformHandle unwrapped{};
  ASSERT_EQ(t_.UnwrapPlatformHandle(handles[1], nullptr, &unwrapped), 0u);
  ASSERT_EQ(write(static_cast<int>(unwrapped.value), "?", 1), 1);
  char byte = 0;
  ASSERT_EQ(read(fds[0], &byte, 1), 1);
  EXPECT_EQ(byte, '?');
  close(static_cast<int>(unwrapped.value));
  close(fds[0]);
  t_.UnmapBuffer(address);
  t_.UnmapBuffer(other);
  t_.Close(handles[0]);
}

// Block buffers extend a link's memory, and both nodes write into them. A
// writable one joins the link; one that arrives read-only is refused, and
// the link with it, rather than taken into the pool where the node's first
// fragment in it would stop the process.
TEST_F(TwoNodesOverChannelsTest, AReadOnlyBlockBufferFailsTheLink) {
  ASSERT_NO_FATAL_FAILURE(ExpectLinked());
  nexo::Ref<nexo::NodeLink> link = NodeOf(normal_).GetBrokerLink();
  ASSERT_TRUE(link);
  link->AddBlockBuffer(1000, 64,
                       nexo::DriverMemory::Allocate(driver_, 64 * 1024));
  ASSERT_NO_FATAL_FAILURE(ExpectLinked());
  EXPECT_FALSE(PeerClosed(normal_portal_));

  link->AddBlockBuffer(1001, 64, ReadOnlyRegion());
  ExpectLinkFailed();
}

// An introduction brings the primary buffer of a new link. One that arrives
// read-only makes no link: the introduction is refused, and the link that
// carried it fails.
TEST_F(TwoNodesOverChannelsTest, AReadOnlyPrimaryBufferInAnIntroductionIsRefused) {
  ASSERT_NO_FATAL_FAILURE(ExpectLinked());
  const nexo::NodeName normal_name = NodeOf(normal_).GetAssignedName();
  nexo::Ref<nexo::NodeLink> link = NodeOf(broker_).GetLink(normal_name);
  ASSERT_TRUE(link);
  PlatformChannel channel;
  const nexo::NodeName introduced = NodeOf(broker_).GenerateRandomName();
  link->SendIntroduction(
      introduced, nexo::LinkSide::kA, nexo::Node::Type::kNormal, 0,
      nexo::OwnedDriverObject(
          &driver_, NewTransport(EndpointType::kNonBroker,
                                 EndpointType::kNonBroker,
                                 channel.TakeLocalEndpoint())),
      ReadOnlyRegion(), NodeOf(broker_).features());
  ExpectLinkFailed();
  EXPECT_FALSE(NodeOf(normal_).GetLink(introduced));
}

// A broker's greeting brings the primary buffer of the link. One that
// arrives read-only makes no link memory: the greeting is refused and the
// connection fails, so each initial portal sees its peer gone, where the
// node would otherwise have stopped at its first write into the buffer.
TEST_F(TransportTest, AReadOnlyPrimaryBufferInTheGreetingFailsTheConnection) {
  NexoHandle broker = 0, normal = 0, broker_portal = 0, normal_portal = 0;
  ASSERT_EQ(api_.CreateNode(&ReadOnlySendingDriver(), 1, nullptr, &broker),
            0u);
  ASSERT_EQ(api_.CreateNode(&driver_, 0, nullptr, &normal), 0u);
  send_read_only.store(true);
  PlatformChannel channel;
  ASSERT_EQ(api_.ConnectNode(
                broker,
                NewTransport(EndpointType::kBroker, EndpointType::kNonBroker,
                             channel.TakeLocalEndpoint()),
                1, 0, nullptr, &broker_portal),
            0u);
  ASSERT_EQ(api_.ConnectNode(
                normal,
                NewTransport(EndpointType::kNonBroker, EndpointType::kBroker,
                             channel.TakeRemoteEndpoint()),
                1, 1, nullptr, &normal_portal),
            0u);
  EXPECT_TRUE(Eventually([&] { return PeerClosed(normal_portal); }));
  EXPECT_TRUE(Eventually([&] { return PeerClosed(broker_portal); }));
  auto& node = *static_cast<nexo::Node*>(nexo::APIObject::FromHandle(normal));
  EXPECT_FALSE(node.GetBrokerLink());
  for (NexoHandle h : {broker_portal, normal_portal, broker, normal}) {
    api_.Close(h, 0, nullptr);
  }
}

// A node that has its broker allocate its shared memory grows its link
// memory with the regions the broker grants. A writable grant becomes a
// block buffer; a read-only one fails the request for capacity, where
// laying out blocks in it would stop the process.
TEST_F(TransportTest, AReadOnlyMemoryGrantFailsTheCapacityRequest) {
  NexoHandle broker = 0, normal = 0, broker_portal = 0, normal_portal = 0;
  ASSERT_EQ(api_.CreateNode(&ReadOnlySendingDriver(), 1, nullptr, &broker),
            0u);
  ASSERT_EQ(api_.CreateNode(&driver_, 0, nullptr, &normal), 0u);
  PlatformChannel channel;
  ASSERT_EQ(api_.ConnectNode(
                broker,
                NewTransport(EndpointType::kBroker, EndpointType::kNonBroker,
                             channel.TakeLocalEndpoint()),
                1, 0, nullptr, &broker_portal),
            0u);
  // To the broker, which allocates this node's memory.
  ASSERT_EQ(api_.ConnectNode(
                normal,
                NewTransport(EndpointType::kNonBroker, EndpointType::kBroker,
                             channel.TakeRemoteEndpoint()),
                1, 1 | 8, nullptr, &normal_portal),
            0u);
  auto& node = *static_cast<nexo::Node*>(nexo::APIObject::FromHandle(normal));
  ASSERT_TRUE(Eventually([&] { return bool(node.GetBrokerLink()); }));
  nexo::Ref<nexo::NodeLink> link = node.GetBrokerLink();

  struct Case {
    bool read_only;
    uint32_t block_size;
    bool success;
  };
  for (const Case& c : {Case{false, 1024, true}, Case{true, 2048, false}}) {
    SCOPED_TRACE(c.read_only);
    send_read_only.store(c.read_only);
    std::atomic<int> outcome{-1};
    link->memory().RequestBlockCapacity(
        c.block_size, [&outcome](bool success) { outcome.store(success); });
    ASSERT_TRUE(Eventually([&] { return outcome.load() != -1; }));
    EXPECT_EQ(outcome.load(), c.success ? 1 : 0);
  }
  for (NexoHandle h : {broker_portal, normal_portal, broker, normal}) {
    api_.Close(h, 0, nullptr);
  }
}

}  // namespace
}  // namespace lumo::core
