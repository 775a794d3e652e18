#include "lumo/core/data_pipe.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/core/core_state.h"
#include "lumo/core/system_thunks.h"

namespace lumo::core {
namespace {

class DataPipeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!GetNode()) {
      ASSERT_TRUE(InitializeNode(NodeOptions()));
    }
  }
  void Create(uint32_t element_size, uint32_t capacity) {
    const uint32_t options[4] = {16, 0, element_size, capacity};
    ASSERT_EQ(t_.CreateDataPipe(options, &producer_, &consumer_),
              LUMO_RESULT_OK);
  }
  void TearDown() override {
    if (producer_) t_.Close(producer_);
    if (consumer_) t_.Close(consumer_);
  }

  const SystemThunks& t_ = GetSystemThunks();
  LumoHandle producer_ = 0, consumer_ = 0;
};

TEST_F(DataPipeTest, SizesCountsAndWrapAround) {
  const uint32_t bad[4] = {16, 0, 4, 2};
  LumoHandle p, c;
  EXPECT_EQ(t_.CreateDataPipe(bad, &p, &c), LUMO_RESULT_INVALID_ARGUMENT);
  // A record that ends before the sizes says nothing about them.
  const uint32_t short_record[4] = {8, 0, 1, 64};
  EXPECT_EQ(t_.CreateDataPipe(short_record, &p, &c),
            LUMO_RESULT_INVALID_ARGUMENT);
  ASSERT_EQ(t_.CreateDataPipe(nullptr, &producer_, &consumer_),
            LUMO_RESULT_OK);
  std::vector<uint8_t> bytes(70000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
  const uint32_t all[2] = {8, 1};
  uint32_t n = 70000;
  EXPECT_EQ(t_.WriteData(producer_, bytes.data(), &n, all),
            LUMO_RESULT_OUT_OF_RANGE);
  EXPECT_EQ(t_.WriteData(producer_, bytes.data(), &n, nullptr),
            LUMO_RESULT_OK);
  EXPECT_EQ(n, 65536u);
  n = 1;
  EXPECT_EQ(t_.WriteData(producer_, bytes.data(), &n, nullptr),
            LUMO_RESULT_SHOULD_WAIT);
  // Query and peek leave the bytes in place.
  const uint32_t query[2] = {8, 4}, peek[2] = {8, 8};
  EXPECT_EQ(t_.ReadData(consumer_, query, nullptr, &n), LUMO_RESULT_OK);
  EXPECT_EQ(n, 65536u);
  uint8_t out[100];
  n = 100;
  ASSERT_EQ(t_.ReadData(consumer_, peek, out, &n), LUMO_RESULT_OK);
  n = 100;
  ASSERT_EQ(t_.ReadData(consumer_, nullptr, out, &n), LUMO_RESULT_OK);
  EXPECT_EQ(memcmp(out, bytes.data(), 100), 0);
  // The 100 freed bytes take a write that wraps past the region's end.
  n = 100;
  EXPECT_EQ(t_.WriteData(producer_, bytes.data() + 65536, &n, all),
            LUMO_RESULT_OK);
  std::vector<uint8_t> rest(65536);
  n = 65536;
  ASSERT_EQ(t_.ReadData(consumer_, all, rest.data(), &n), LUMO_RESULT_OK);
  EXPECT_EQ(memcmp(rest.data(), bytes.data() + 100, 65536), 0);
  // Producer gone with 10 bytes left: they are read, then 9.
  n = 10;
  ASSERT_EQ(t_.WriteData(producer_, bytes.data(), &n, nullptr),
            LUMO_RESULT_OK);
  t_.Close(producer_);
  producer_ = 0;
  LumoHandleSignalsState state{};
  ASSERT_EQ(t_.QueryHandleSignalsState(consumer_, &state), LUMO_RESULT_OK);
  EXPECT_EQ(state.satisfied_signals & 5u, 5u);
  n = 10;
  EXPECT_EQ(t_.ReadData(consumer_, nullptr, out, &n), LUMO_RESULT_OK);
  EXPECT_EQ(t_.ReadData(consumer_, nullptr, out, &n),
            LUMO_RESULT_FAILED_PRECONDITION);
}

// Flags live in the word after the size: a record too short to hold them
// is refused by every entry that reads them, and nothing happens.
TEST_F(DataPipeTest, RecordsTooShortForTheirFlagsAreRefused) {
  Create(1, 64);
  const uint32_t short_record[2] = {4, 1};
  const uint8_t bytes[4] = {1, 2, 3, 4};
  uint32_t n = sizeof(bytes);
  EXPECT_EQ(t_.WriteData(producer_, bytes, &n, short_record),
            LUMO_RESULT_INVALID_ARGUMENT);
  uint32_t available = 0;
  const uint32_t query[2] = {8, 4};
  ASSERT_EQ(t_.ReadData(consumer_, query, nullptr, &available), LUMO_RESULT_OK);
  EXPECT_EQ(available, 0u);
  n = sizeof(bytes);
  ASSERT_EQ(t_.WriteData(producer_, bytes, &n, nullptr), LUMO_RESULT_OK);
  uint8_t out[4] = {};
  n = sizeof(out);
  EXPECT_EQ(t_.ReadData(consumer_, short_record, out, &n),
            LUMO_RESULT_INVALID_ARGUMENT);
  ASSERT_EQ(t_.ReadData(consumer_, query, nullptr, &available), LUMO_RESULT_OK);
  EXPECT_EQ(available, 4u);

  LumoMessageHandle message = 0;
  ASSERT_EQ(t_.CreateMessage(nullptr, &message), LUMO_RESULT_OK);
  void* buffer = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(t_.AppendMessageData(message, 4, nullptr, 0, short_record,
                                 &buffer, &size),
            LUMO_RESULT_INVALID_ARGUMENT);
  const uint32_t commit[2] = {8, 1};
  ASSERT_EQ(t_.AppendMessageData(message, 4, nullptr, 0, commit, &buffer,
                                 &size),
            LUMO_RESULT_OK);
  EXPECT_EQ(t_.GetMessageData(message, short_record, &buffer, &size, nullptr,
                              nullptr),
            LUMO_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(t_.GetMessageData(message, commit, &buffer, &size, nullptr,
                              nullptr),
            LUMO_RESULT_OK);
  EXPECT_EQ(size, 4u);
  t_.DestroyMessage(message);
}

TEST_F(DataPipeTest, ElementsAndTwoPhaseRules) {
  Create(2, 64);
  uint8_t bytes[3] = {};
  uint32_t n = 3;
  EXPECT_EQ(t_.WriteData(producer_, bytes, &n, nullptr),
            LUMO_RESULT_INVALID_ARGUMENT);
  void* buffer = nullptr;
  EXPECT_EQ(t_.BeginWriteData(producer_, nullptr, &buffer, &n),
            LUMO_RESULT_OK);
  EXPECT_EQ(n, 64u);
  EXPECT_EQ(t_.BeginWriteData(producer_, nullptr, &buffer, &n),
            LUMO_RESULT_BUSY);
  EXPECT_EQ(t_.EndWriteData(producer_, 66, nullptr),
            LUMO_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(t_.EndWriteData(producer_, 2, nullptr),
            LUMO_RESULT_FAILED_PRECONDITION);
  EXPECT_EQ(t_.ReadData(producer_, nullptr, bytes, &n),
            LUMO_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(t_.WriteData(consumer_, bytes, &n, nullptr),
            LUMO_RESULT_INVALID_ARGUMENT);
}

// Writes store whole elements only: as many as the room takes, and none
// once the ring is full. A split element could never be read whole.
TEST_F(DataPipeTest, WritesStoreWholeElementsOnly) {
  Create(3, 9);
  const uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  uint32_t n = 9;
  ASSERT_EQ(t_.WriteData(producer_, bytes, &n, nullptr), LUMO_RESULT_OK);
  ASSERT_EQ(n, 9u);
  n = 3;
  EXPECT_EQ(t_.WriteData(producer_, bytes, &n, nullptr),
            LUMO_RESULT_SHOULD_WAIT);
  const uint32_t query[2] = {8, 4};
  ASSERT_EQ(t_.ReadData(consumer_, query, nullptr, &n), LUMO_RESULT_OK);
  EXPECT_EQ(n, 9u);
  uint8_t out[3];
  n = 3;
  ASSERT_EQ(t_.ReadData(consumer_, nullptr, out, &n), LUMO_RESULT_OK);
  n = 9;
  ASSERT_EQ(t_.WriteData(producer_, bytes, &n, nullptr), LUMO_RESULT_OK);
  EXPECT_EQ(n, 3u);
}

// A count from the peer that the ring cannot hold means the two ends no
// longer agree on whose bytes are whose: the end takes its peer for gone
// instead of carrying on with a ring that matches nothing.
TEST_F(DataPipeTest, ACountThatDoesNotFitEndsThePeer) {
  Create(1, 64);
  const NexoHandle producer_portal =
      DataPipe::FromBoxHandle(producer_, DataPipe::Type::kProducer)
          ->portal_handle();
  const uint8_t count[4] = {100, 0, 0, 0};
  ASSERT_EQ(GetNexoApi().Put(producer_portal, count, sizeof(count), nullptr,
                             0, 0, nullptr),
            NEXO_RESULT_OK);
  LumoHandleSignalsState state{};
  ASSERT_EQ(t_.QueryHandleSignalsState(consumer_, &state), LUMO_RESULT_OK);
  EXPECT_TRUE(state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED);
  uint8_t out[4];
  uint32_t n = sizeof(out);
  EXPECT_EQ(t_.ReadData(consumer_, nullptr, out, &n),
            LUMO_RESULT_FAILED_PRECONDITION);
}

// 1 MiB through a small pipe between two threads, one-phase and
// two-phase, arrives whole and in order.
TEST_F(DataPipeTest, MebibyteBetweenTwoThreads) {
  constexpr size_t kTotal = 1 << 20;
  std::vector<uint8_t> source(kTotal);
  for (size_t i = 0; i < kTotal; ++i) source[i] = uint8_t(i * 131 + (i >> 9));
  for (bool two_phase : {false, true}) {
    Create(1, 4096);
    std::thread writer([&] {
      size_t sent = 0;
      while (sent < kTotal) {
        if (two_phase) {
          void* buffer;
          uint32_t n;
          if (t_.BeginWriteData(producer_, nullptr, &buffer, &n) !=
              LUMO_RESULT_OK) {
            std::this_thread::yield();
            continue;
          }
          n = std::min<uint32_t>(n, kTotal - sent);
          memcpy(buffer, source.data() + sent, n);
          ASSERT_EQ(t_.EndWriteData(producer_, n, nullptr), LUMO_RESULT_OK);
          sent += n;
        } else {
          uint32_t n = std::min<size_t>(3000, kTotal - sent);
          LumoResult r = t_.WriteData(producer_, source.data() + sent, &n,
                                      nullptr);
          if (r == LUMO_RESULT_OK) sent += n;
          else std::this_thread::yield();
        }
      }
      t_.Close(producer_);
    });
    std::vector<uint8_t> received;
    for (;;) {
      if (two_phase) {
        const void* buffer;
        uint32_t n;
        LumoResult r = t_.BeginReadData(consumer_, nullptr, &buffer, &n);
        if (r == LUMO_RESULT_FAILED_PRECONDITION) break;
        if (r != LUMO_RESULT_OK) {
          std::this_thread::yield();
          continue;
        }
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        received.insert(received.end(), bytes, bytes + n);
        ASSERT_EQ(t_.EndReadData(consumer_, n, nullptr), LUMO_RESULT_OK);
      } else {
        uint8_t chunk[1000];
        uint32_t n = sizeof(chunk);
        LumoResult r = t_.ReadData(consumer_, nullptr, chunk, &n);
        if (r == LUMO_RESULT_FAILED_PRECONDITION) break;
        if (r == LUMO_RESULT_OK) received.insert(received.end(), chunk, chunk + n);
        else std::this_thread::yield();
      }
    }
    writer.join();
    producer_ = 0;
    EXPECT_TRUE(received == source) << "two-phase " << two_phase << ", got "
                                    << received.size();
    t_.Close(consumer_);
    consumer_ = 0;
  }
}

// Writes a serialised message with `bytes` and `handles` on `pipe`.
LumoResult WriteWithHandles(const SystemThunks& t, LumoHandle pipe,
                            const std::string& bytes,
                            std::vector<LumoHandle> handles) {
  LumoMessageHandle message = 0;
  EXPECT_EQ(t.CreateMessage(nullptr, &message), LUMO_RESULT_OK);
  const uint32_t commit[2] = {8, 1};
  void* buffer = nullptr;
  EXPECT_EQ(t.AppendMessageData(message, bytes.size(), handles.data(),
                                handles.size(), commit, &buffer, nullptr),
            LUMO_RESULT_OK);
  memcpy(buffer, bytes.data(), bytes.size());
  return t.WriteMessage(pipe, message, nullptr);
}

// Reads the next message on `pipe` into its bytes and handles.
LumoResult ReadWithHandles(const SystemThunks& t, LumoHandle pipe,
                           std::string* bytes,
                           std::vector<LumoHandle>* handles) {
  LumoMessageHandle message = 0;
  LumoResult result = t.ReadMessage(pipe, nullptr, &message);
  if (result != LUMO_RESULT_OK) return result;
  void* buffer = nullptr;
  uint32_t num_bytes = 0;
  uint32_t num_handles = 8;
  handles->assign(8, 0);
  result = t.GetMessageData(message, nullptr, &buffer, &num_bytes,
                            handles->data(), &num_handles);
  handles->resize(result == LUMO_RESULT_OK ? num_handles : 0);
  bytes->assign(static_cast<const char*>(buffer), num_bytes);
  t.DestroyMessage(message);
  return result;
}

// Data-pipe ends travel in messages with their portals beside them: the
// reader sees the ends, in their places among the other handles, still
// joined to the ends that stayed behind, and no portal of theirs.
TEST_F(DataPipeTest, EndsTravelInMessagesStillJoinedToTheirPeers) {
  Create(1, 64);
  LumoHandle producer2 = 0, consumer2 = 0;
  ASSERT_EQ(t_.CreateDataPipe(nullptr, &producer2, &consumer2), LUMO_RESULT_OK);
  LumoHandle a = 0, b = 0, c = 0, d = 0;
  ASSERT_EQ(t_.CreateMessagePipe(nullptr, &a, &b), LUMO_RESULT_OK);
  ASSERT_EQ(t_.CreateMessagePipe(nullptr, &c, &d), LUMO_RESULT_OK);
  uint32_t n = 5;
  ASSERT_EQ(t_.WriteData(producer_, "early", &n, nullptr), LUMO_RESULT_OK);
  // A consumer, a message-pipe end and a producer, in that order.
  ASSERT_EQ(WriteWithHandles(t_, a, "xyz", {consumer_, d, producer2}),
            LUMO_RESULT_OK);
  consumer_ = 0;
  std::string bytes;
  std::vector<LumoHandle> handles;
  ASSERT_EQ(ReadWithHandles(t_, b, &bytes, &handles), LUMO_RESULT_OK);
  EXPECT_EQ(bytes, "xyz");
  ASSERT_EQ(handles.size(), 3u);
  consumer_ = handles[0];
  const LumoHandle moved_d = handles[1];
  producer2 = handles[2];
  // The consumer reads what was written before and after it travelled.
  n = 4;
  ASSERT_EQ(t_.WriteData(producer_, "late", &n, nullptr), LUMO_RESULT_OK);
  char out[16] = {};
  n = sizeof(out);
  ASSERT_EQ(t_.ReadData(consumer_, nullptr, out, &n), LUMO_RESULT_OK);
  EXPECT_EQ(std::string(out, n), "earlylate");
  // The freed room reaches the producer that stayed.
  n = 64;
  const uint32_t query[2] = {8, 4};
  ASSERT_EQ(t_.ReadData(consumer_, query, nullptr, &n), LUMO_RESULT_OK);
  EXPECT_EQ(n, 0u);
  // The moved producer still feeds the consumer that stayed.
  n = 3;
  ASSERT_EQ(t_.WriteData(producer2, "abc", &n, nullptr), LUMO_RESULT_OK);
  n = sizeof(out);
  ASSERT_EQ(t_.ReadData(consumer2, nullptr, out, &n), LUMO_RESULT_OK);
  EXPECT_EQ(std::string(out, n), "abc");
  // The moved message-pipe end is the same pipe's end.
  ASSERT_EQ(WriteWithHandles(t_, c, "m", {}), LUMO_RESULT_OK);
  ASSERT_EQ(ReadWithHandles(t_, moved_d, &bytes, &handles), LUMO_RESULT_OK);
  EXPECT_EQ(bytes, "m");
  // Closing the moved producer is seen by the consumer that stayed.
  t_.Close(producer2);
  LumoHandleSignalsState state;
  ASSERT_EQ(t_.QueryHandleSignalsState(consumer2, &state), LUMO_RESULT_OK);
  EXPECT_TRUE(state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED);
  for (LumoHandle h : {consumer2, a, b, c, moved_d}) t_.Close(h);
}

// A write that fails closes the ends it carried together with their
// portals, so the ends left behind see their peers closed.
TEST_F(DataPipeTest, AFailedWriteClosesTheEndsItCarried) {
  Create(1, 64);
  LumoHandle a = 0, b = 0;
  ASSERT_EQ(t_.CreateMessagePipe(nullptr, &a, &b), LUMO_RESULT_OK);
  t_.Close(b);
  EXPECT_EQ(WriteWithHandles(t_, a, "", {consumer_}),
            LUMO_RESULT_FAILED_PRECONDITION);
  consumer_ = 0;
  LumoHandleSignalsState state;
  ASSERT_EQ(t_.QueryHandleSignalsState(producer_, &state), LUMO_RESULT_OK);
  EXPECT_EQ(state.satisfied_signals, LUMO_HANDLE_SIGNAL_PEER_CLOSED);
  uint32_t n = 1;
  EXPECT_EQ(t_.WriteData(producer_, "x", &n, nullptr),
            LUMO_RESULT_FAILED_PRECONDITION);
  t_.Close(a);
}

// A parcel whose data-pipe ends came without their portals (written below
// the message layer) still reads as a message, with its data and without
// handles; what it carried is closed, so the end left behind sees its peer
// closed, and the pipe it came over stays open.
TEST_F(DataPipeTest, EndsWithoutTheirPortalsReadWithoutHandles) {
  const NexoAPI& api = GetNexoApi();
  for (bool buffer_in_portal_place : {false, true}) {
    SCOPED_TRACE(buffer_in_portal_place ? "a buffer in the portal's place"
                                        : "no portal");
    Create(1, 64);
    LumoHandle a = 0, b = 0;
    ASSERT_EQ(t_.CreateMessagePipe(nullptr, &a, &b), LUMO_RESULT_OK);
    std::vector<NexoHandle> handles = {consumer_};
    if (buffer_in_portal_place) {
      LumoHandle buffer = 0;
      ASSERT_EQ(t_.CreateSharedBuffer(64, nullptr, &buffer), LUMO_RESULT_OK);
      handles.push_back(buffer);
    }
    ASSERT_EQ(api.Put(a, "ab", 2, handles.data(), handles.size(), 0, nullptr),
              NEXO_RESULT_OK);
    consumer_ = 0;
    LumoMessageHandle message = 0;
    ASSERT_EQ(t_.ReadMessage(b, nullptr, &message), LUMO_RESULT_OK);
    void* data = nullptr;
    uint32_t num_bytes = 0;
    // Room for no handles is enough: there are none.
    uint32_t num_handles = 0;
    EXPECT_EQ(t_.GetMessageData(message, nullptr, &data, &num_bytes, nullptr,
                                &num_handles),
              LUMO_RESULT_OK);
    EXPECT_EQ(std::string(static_cast<char*>(data), num_bytes), "ab");
    t_.DestroyMessage(message);
    LumoHandleSignalsState state;
    ASSERT_EQ(t_.QueryHandleSignalsState(producer_, &state), LUMO_RESULT_OK);
    EXPECT_EQ(state.satisfied_signals, LUMO_HANDLE_SIGNAL_PEER_CLOSED);
    ASSERT_EQ(t_.QueryHandleSignalsState(b, &state), LUMO_RESULT_OK);
    EXPECT_FALSE(state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED);
    for (LumoHandle h : {producer_, a, b}) t_.Close(h);
    producer_ = 0;
  }
}

// The memory of a pair whose ends both ended here goes to the next pair of
// the same capacity, cleared: nothing the old pair carried is visible.
TEST_F(DataPipeTest, MemoryOfPairsEndedHereIsReusedCleared) {
  DataPipe::DropRecycledMemoryForTesting();
  constexpr uint32_t kCapacity = 12345;
  Create(1, kCapacity);
  const std::string secret(kCapacity, 's');
  uint32_t n = kCapacity;
  ASSERT_EQ(t_.WriteData(producer_, secret.data(), &n, nullptr),
            LUMO_RESULT_OK);
  t_.Close(producer_);
  EXPECT_EQ(DataPipe::RecycledMemoryCountForTesting(), 0u);
  t_.Close(consumer_);
  producer_ = consumer_ = 0;
  EXPECT_EQ(DataPipe::RecycledMemoryCountForTesting(), 1u);

  // Another capacity makes its own region.
  Create(1, kCapacity + 8);
  EXPECT_EQ(DataPipe::RecycledMemoryCountForTesting(), 1u);
  t_.Close(producer_);
  t_.Close(consumer_);
  EXPECT_EQ(DataPipe::RecycledMemoryCountForTesting(), 2u);

  Create(1, kCapacity);
  EXPECT_EQ(DataPipe::RecycledMemoryCountForTesting(), 1u);
  char byte = 0;
  n = 1;
  EXPECT_EQ(t_.ReadData(consumer_, nullptr, &byte, &n),
            LUMO_RESULT_SHOULD_WAIT);
  void* view = nullptr;
  n = 0;
  ASSERT_EQ(t_.BeginWriteData(producer_, nullptr, &view, &n), LUMO_RESULT_OK);
  ASSERT_EQ(n, kCapacity);
  const std::string zeros(kCapacity, '\0');
  EXPECT_TRUE(std::memcmp(view, zeros.data(), kCapacity) == 0);
  ASSERT_EQ(t_.EndWriteData(producer_, 0, nullptr), LUMO_RESULT_OK);
  DataPipe::DropRecycledMemoryForTesting();
}

// Each kept pair holds two descriptors open, so pairs of many small
// capacities, far inside the byte bound, still stop being kept at a fixed
// number of entries.
TEST_F(DataPipeTest, KeptPairMemoryIsBoundedInEntries) {
  DataPipe::DropRecycledMemoryForTesting();
  for (uint32_t i = 0; i < 40; ++i) {
    Create(1, 64 + 8 * i);
    t_.Close(producer_);
    t_.Close(consumer_);
    producer_ = consumer_ = 0;
  }
  EXPECT_EQ(DataPipe::RecycledMemoryCountForTesting(), 16u);
  DataPipe::DropRecycledMemoryForTesting();
}

// Memory that an end carried to another node stays shared with it: the
// pair's memory is released, never handed to a new pair.
TEST_F(DataPipeTest, MemoryCarriedToAnotherNodeIsNotReused) {
  DataPipe::DropRecycledMemoryForTesting();
  auto pair = DataPipe::CreatePair({1, 4096 * 3});
  ASSERT_TRUE(pair);
  size_t num_bytes = 0, num_handles = 0;
  ASSERT_TRUE(pair->second->GetSerializedDimensions(&num_bytes, &num_handles));
  std::vector<uint8_t> form(num_bytes);
  std::vector<base::ScopedFile> handles;
  ASSERT_TRUE(pair->second->Serialize(form, handles));
  EXPECT_EQ(handles.size(), num_handles);
  pair.reset();
  EXPECT_EQ(DataPipe::RecycledMemoryCountForTesting(), 0u);
}

// A capacity must hold whole elements: a ring that does not would, once
// it wraps, hand out views shorter than an element, which no two-phase
// read or write can finish. The default capacity is cut to whole elements.
TEST_F(DataPipeTest, CapacitiesHoldWholeElements) {
  struct Case {
    uint32_t element_size;
    uint32_t capacity;
    LumoResult result;
    uint32_t view;  // an empty pipe's first writable view
  } cases[] = {
      {4, 10, LUMO_RESULT_INVALID_ARGUMENT, 0},
      {3, 64, LUMO_RESULT_INVALID_ARGUMENT, 0},
      {4, 2, LUMO_RESULT_INVALID_ARGUMENT, 0},
      {0, 64, LUMO_RESULT_INVALID_ARGUMENT, 0},
      {70000, 0, LUMO_RESULT_INVALID_ARGUMENT, 0},
      {4, 12, LUMO_RESULT_OK, 12},
      {3, 0, LUMO_RESULT_OK, 65535},
      {4, 0, LUMO_RESULT_OK, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.element_size << " " << c.capacity);
    const uint32_t options[4] = {16, 0, c.element_size, c.capacity};
    LumoHandle p = 0, q = 0;
    ASSERT_EQ(t_.CreateDataPipe(options, &p, &q), c.result);
    if (c.result != LUMO_RESULT_OK) continue;
    void* view = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(t_.BeginWriteData(p, nullptr, &view, &n), LUMO_RESULT_OK);
    EXPECT_EQ(n, c.view);
    EXPECT_EQ(t_.EndWriteData(p, 0, nullptr), LUMO_RESULT_OK);
    t_.Close(p);
    t_.Close(q);
  }

  // After a wrap, both two-phase views are still whole elements.
  Create(4, 12);
  uint32_t n = 8;
  ASSERT_EQ(t_.WriteData(producer_, "AAAABBBB", &n, nullptr), LUMO_RESULT_OK);
  char out[8];
  ASSERT_EQ(t_.ReadData(consumer_, nullptr, out, &n), LUMO_RESULT_OK);
  n = 8;
  ASSERT_EQ(t_.WriteData(producer_, "CCCCDDDD", &n, nullptr), LUMO_RESULT_OK);
  // The room left is [4, 8), the data [8, 12) then [0, 4).
  void* write_view = nullptr;
  ASSERT_EQ(t_.BeginWriteData(producer_, nullptr, &write_view, &n),
            LUMO_RESULT_OK);
  EXPECT_EQ(n, 4u);
  std::memcpy(write_view, "EEEE", 4);
  EXPECT_EQ(t_.EndWriteData(producer_, n, nullptr), LUMO_RESULT_OK);
  const void* read_view = nullptr;
  ASSERT_EQ(t_.BeginReadData(consumer_, nullptr, &read_view, &n),
            LUMO_RESULT_OK);
  EXPECT_EQ(std::string(static_cast<const char*>(read_view), n), "CCCC");
  EXPECT_EQ(t_.EndReadData(consumer_, n, nullptr), LUMO_RESULT_OK);
  ASSERT_EQ(t_.BeginReadData(consumer_, nullptr, &read_view, &n),
            LUMO_RESULT_OK);
  EXPECT_EQ(std::string(static_cast<const char*>(read_view), n), "DDDDEEEE");
  EXPECT_EQ(t_.EndReadData(consumer_, n, nullptr), LUMO_RESULT_OK);
}

// The form of an end over a region of `mode`, as another node would send
// it: 24-byte header (element size 4, the given offset), then the buffer.
struct EndForm {
  EndForm(DataPipe::Type type, base::SharedMemoryMode mode, uint32_t offset) {
    auto region = base::PlatformSharedMemoryRegion::CreateWritable(4096);
    if (mode == base::SharedMemoryMode::kReadOnly) {
      EXPECT_TRUE(region.ConvertToReadOnly());
    } else if (mode == base::SharedMemoryMode::kUnsafe) {
      EXPECT_TRUE(region.ConvertToUnsafe());
    }
    const uint32_t header[6] = {24, static_cast<uint32_t>(type), 4, 0, offset,
                                0};
    std::memcpy(bytes.data(), header, sizeof(header));
    auto buffer = nexo::MakeRefCounted<SharedBuffer>(std::move(region));
    EXPECT_TRUE(
        buffer->Serialize(std::span<uint8_t>(bytes).subspan(24), handles));
  }
  void Set(size_t offset, uint32_t value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(value));
  }
  std::vector<uint8_t> bytes = std::vector<uint8_t>(24 + 32);
  std::vector<base::ScopedFile> handles;
};

// An end from another node is rebuilt only where it can do its work: a
// producer needs memory it may write, the ring must start on an element's
// boundary, and the region must be as large as its file.
TEST_F(DataPipeTest, EndsFromAnotherNodeAreRebuiltOnlyWhereTheyCanWork) {
  using Mode = base::SharedMemoryMode;
  using Type = DataPipe::Type;
  struct Case {
    const char* name;
    Type type;
    Mode mode;
    uint32_t offset;
    uint32_t claimed_size;  // 0: the region's own
    bool accepted;
  } cases[] = {
      {"producer over read-only memory", Type::kProducer, Mode::kReadOnly, 0, 0,
       false},
      {"consumer over read-only memory", Type::kConsumer, Mode::kReadOnly, 0, 0,
       true},
      {"producer over unsafe memory", Type::kProducer, Mode::kUnsafe, 0, 0,
       true},
      {"producer over writable memory", Type::kProducer, Mode::kWritable, 8, 0,
       true},
      {"ring inside an element", Type::kProducer, Mode::kUnsafe, 2, 0, false},
      {"size beyond the file", Type::kProducer, Mode::kUnsafe, 0, 1 << 20,
       false},
      {"consumer, size beyond the file", Type::kConsumer, Mode::kReadOnly, 0,
       8192, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EndForm form(c.type, c.mode, c.offset);
    if (c.claimed_size) form.Set(24 + 4, c.claimed_size);
    nexo::Ref<DataPipe> end = DataPipe::Deserialize(form.bytes, form.handles);
    ASSERT_EQ(bool(end), c.accepted);
    if (!end) continue;
    // What is accepted works: a producer writes into its ring.
    NexoHandle ours = 0, theirs = 0;
    ASSERT_EQ(GetNexoApi().OpenPortals(GetNode(), 0, nullptr, &ours, &theirs),
              NEXO_RESULT_OK);
    ASSERT_TRUE(end->AdoptPortal(ours));
    if (c.type == Type::kProducer) {
      uint32_t n = 8;
      EXPECT_EQ(end->WriteData("elements", &n, false), LUMO_RESULT_OK);
      EXPECT_EQ(n, 8u);
    }
    end->Close();
    GetNexoApi().Close(theirs, 0, nullptr);
  }
}

}  // namespace
}  // namespace lumo::core
