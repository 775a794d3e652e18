#include "lumo/core/data_pipe.h"

#include <cstring>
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

}  // namespace
}  // namespace lumo::core
