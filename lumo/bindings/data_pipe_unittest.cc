#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/data_pipe_drainer.h"
#include "lumo/bindings/data_pipe_producer.h"
#include "lumo/bindings/test/fake_system_thunks.h"

namespace lumo {
namespace {

// Serves `text`; `dry_at` makes it answer 0 bytes from that offset on.
class StringSource : public DataPipeProducer::DataSource {
 public:
  StringSource(std::string text, std::atomic<int>* aborts,
               uint64_t dry_at = ~uint64_t{0})
      : text_(std::move(text)), aborts_(aborts), dry_at_(dry_at) {}
  uint64_t GetLength() const override { return text_.size(); }
  ReadResult Read(uint64_t offset, void* buffer, uint64_t size) override {
    if (offset >= text_.size()) return {0, LUMO_RESULT_OUT_OF_RANGE};
    if (offset >= dry_at_) return {0, LUMO_RESULT_OK};
    // Reads stop at `dry_at`, so the next one starts there.
    const uint64_t n =
        std::min<uint64_t>({size, text_.size() - offset, dry_at_ - offset});
    text_.copy(static_cast<char*>(buffer), n, offset);
    return {n, LUMO_RESULT_OK};
  }
  void Abort() override { ++*aborts_; }

 private:
  std::string text_;
  std::atomic<int>* aborts_;
  uint64_t dry_at_;
};

class Collector : public DataPipeDrainer::Client {
 public:
  void OnDataAvailable(const void* data, size_t n) override {
    received.append(static_cast<const char*>(data), n);
    ++chunks;
  }
  void OnDataComplete() override { ++completions; }
  std::string received;
  int chunks = 0;
  int completions = 0;
};

class DataPipeTest : public testing::Test {
 public:
  // The fake table, installed by its member, serves the whole test.
  void SetUp() override {
    base::ThreadPool::CreateAndStartInstance("DataPipeTest");
  }
  void TearDown() override {
    base::ThreadPool::Get()->FlushForTesting();
    base::RunLoop().RunUntilIdle();
    base::ThreadPool::SetInstance(nullptr);
  }

  void CreateDataPipe(uint32_t capacity) {
    const uint32_t options[4] = {16, 0, 1, capacity};
    LumoHandle p = 0, c = 0;
    ASSERT_EQ(SystemThunks::Entry136(options, &p, &c), LUMO_RESULT_OK);
    producer_.reset(p);
    consumer_.reset(c);
  }

  // Runs both sequences until `done` holds; bounded, so a stuck transfer
  // fails instead of hanging.
  template <typename Done>
  bool Pump(Done done) {
    for (int i = 0; i < 10'000 && !done(); ++i) {
      base::ThreadPool::Get()->FlushForTesting();
      base::RunLoop().RunUntilIdle();
    }
    return done();
  }

  // Writes `source` and waits for the result.
  LumoResult WriteAll(DataPipeProducer& producer,
                      std::unique_ptr<DataPipeProducer::DataSource> source) {
    LumoResult result = LUMO_RESULT_UNKNOWN;
    producer.Write(
        std::move(source),
        base::BindSingleUse([](LumoResult* out, LumoResult r) { *out = r; },
                            &result));
    EXPECT_TRUE(Pump([&] { return result != LUMO_RESULT_UNKNOWN; }));
    return result;
  }

  base::ThreadTaskExecutor executor_;
  test::FakeSystemThunks fake_;
  ScopedHandle producer_, consumer_;
  std::atomic<int> aborts_{0};
};

TEST_F(DataPipeTest, ProducerResults) {
  struct Case {
    const char* name;
    std::string text;
    bool close_consumer;
    uint64_t dry_at;
    LumoResult want;
    int want_aborts;
  } cases[] = {
      {"length 0", "", false, ~uint64_t{0}, LUMO_RESULT_OK, 0},
      {"fits", "hello", false, ~uint64_t{0}, LUMO_RESULT_OK, 0},
      {"consumer closed", "hello", true, ~uint64_t{0},
       LUMO_RESULT_FAILED_PRECONDITION, 1},
      {"source runs dry early", "hello", false, 2, LUMO_RESULT_DATA_LOSS, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    aborts_ = 0;
    CreateDataPipe(64);
    const LumoHandle handle = producer_.get();
    if (c.close_consumer) consumer_.reset();
    DataPipeProducer producer(std::move(producer_));
    EXPECT_EQ(WriteAll(producer, std::make_unique<StringSource>(
                                     c.text, &aborts_, c.dry_at)),
              c.want);
    EXPECT_EQ(aborts_, c.want_aborts);
    // The handle is back in the producer.
    EXPECT_EQ(producer.handle(), handle);
    EXPECT_FALSE(producer.is_writing());
  }
}

TEST_F(DataPipeTest, FullPipeResumesAndTheDrainerGetsEverything) {
  CreateDataPipe(16);
  std::string text;
  for (int i = 0; i < 200; ++i) text += static_cast<char>('a' + i % 26);
  Collector collector;
  DataPipeDrainer drainer(&collector, std::move(consumer_));
  auto producer = std::make_unique<DataPipeProducer>(std::move(producer_));
  EXPECT_EQ(WriteAll(*producer, std::make_unique<StringSource>(text, &aborts_)),
            LUMO_RESULT_OK);
  // Closing the producer ends the data: the rest arrives, then one end.
  producer.reset();
  EXPECT_TRUE(Pump([&] { return collector.completions > 0; }));
  Pump([] { return false; });
  EXPECT_EQ(collector.received, text);
  EXPECT_GT(collector.chunks, 1);
  EXPECT_EQ(collector.completions, 1);
}

TEST_F(DataPipeTest, DestroyedProducerRunsNoCallback) {
  CreateDataPipe(16);
  bool called = false;
  {
    DataPipeProducer producer(std::move(producer_));
    producer.Write(
        std::make_unique<StringSource>(std::string(100, 'x'), &aborts_),
        base::BindSingleUse([](bool* called, LumoResult) { *called = true; },
                            &called));
    // Let the transfer fill the pipe and wait for room.
    base::ThreadPool::Get()->FlushForTesting();
    EXPECT_EQ(aborts_, 0);
  }
  base::ThreadPool::Get()->FlushForTesting();
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(called);
  EXPECT_EQ(aborts_, 1);
  // The handle was closed where it was.
  LumoHandleSignalsState state{};
  EXPECT_EQ(SystemThunks::QueryHandleSignalsState(consumer_.get(), &state),
            LUMO_RESULT_OK);
  EXPECT_TRUE(state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED);
}

// Chunks of text; a copy stops at the end of the chunk it starts in, as a
// store that hands out one chunk at a time may.
class ChunkList : public ChunkedByteBuffer {
 public:
  explicit ChunkList(std::vector<std::string> chunks)
      : chunks_(std::move(chunks)) {}
  uint64_t Copy(uint64_t offset, void* destination,
                uint64_t length) const override {
    for (const std::string& chunk : chunks_) {
      if (offset < chunk.size()) {
        const uint64_t n = std::min<uint64_t>(length, chunk.size() - offset);
        chunk.copy(static_cast<char*>(destination), n, offset);
        return n;
      }
      offset -= chunk.size();
    }
    return 0;
  }

 private:
  std::vector<std::string> chunks_;
};

TEST_F(DataPipeTest, AChunkedBufferWindowGoesThroughWhole) {
  auto buffer = std::make_shared<ChunkList>(
      std::vector<std::string>{"0123", "456789", "abcdef"});
  ChunkedBufferDataSource window(buffer, 2, 11);
  EXPECT_EQ(window.GetLength(), 11u);
  char bytes[16] = {};
  // A read past the window's end is refused; one inside is cut at the
  // window's end and at what the buffer copied.
  DataPipeProducer::DataSource::ReadResult read = window.Read(11, bytes, 4);
  EXPECT_EQ(read.bytes_read, 0u);
  EXPECT_EQ(read.result, LUMO_RESULT_OUT_OF_RANGE);
  read = window.Read(9, bytes, 16);
  EXPECT_EQ(read.result, LUMO_RESULT_OK);
  EXPECT_EQ(std::string(bytes, read.bytes_read), "bc");
  read = window.Read(0, bytes, 16);
  EXPECT_EQ(std::string(bytes, read.bytes_read), "23");

  // Through a small pipe, every byte of the window arrives in order.
  CreateDataPipe(4);
  Collector collector;
  DataPipeDrainer drainer(&collector, std::move(consumer_));
  auto producer = std::make_unique<DataPipeProducer>(std::move(producer_));
  EXPECT_EQ(WriteAll(*producer,
                     std::make_unique<ChunkedBufferDataSource>(buffer, 2, 11)),
            LUMO_RESULT_OK);
  producer.reset();
  EXPECT_TRUE(Pump([&] { return collector.completions > 0; }));
  EXPECT_EQ(collector.received, "23456789abc");
  EXPECT_EQ(collector.completions, 1);
}

}  // namespace
}  // namespace lumo
