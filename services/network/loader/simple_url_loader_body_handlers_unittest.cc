/*
 * Feeds a BodyReader from data pipes made through the system thunks and checks what its delegate
 * is handed and how the reading ends. The fixture keeps the producer end, so a test decides when
 * more bytes arrive and when the body ends by closing it. The delegate records chunks and endings,
 * and its scripted answer makes the reader go on, pause or stop. Watcher wake-ups arrive as tasks,
 * so tests call Run between a change to the pipe and the check.
 */
#include "services/network/loader/simple_url_loader_body_handlers.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/run_loop.h"
#include "base/source_location.h"
#include "base/task/thread_task_executor.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"

namespace network {
namespace {

// Records what a reader hands over; OnDataRead answers `answer` and runs
// `on_data` first.
class RecordingDelegate : public BodyReader::Delegate {
 public:
  int32_t OnDataRead(std::span<const uint8_t> data) override {
    // Copied before `on_data` runs: the span is the pipe's own memory, and `on_data` may destroy
    // the reader that holds the pipe.
    received.append(reinterpret_cast<const char*>(data.data()), data.size());
    ++reads;
    if (on_data) on_data();
    return answer;
  }
  void OnDone(int32_t net_error, int64_t total_bytes) override {
    // Kept as a list, so a second OnDone would show as a second entry.
    dones.push_back({net_error, total_bytes});
  }

  int32_t answer = 0;
  std::function<void()> on_data;
  std::string received;
  int reads = 0;
  std::vector<std::pair<int32_t, int64_t>> dones;
};

class BodyReaderTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // A pipe holding `data`; the producer stays open.
  lumo::ScopedHandle Pipe(std::string_view data) {
    // The last option is the capacity in bytes, far above what the tests write, so no write meets
    // a full pipe.
    const uint32_t options[4] = {16, 0, 1, 65536};
    LumoHandle producer = 0, consumer = 0;
    CHECK_EQ(lumo::SystemThunks::Entry136(options, &producer, &consumer),
             LUMO_RESULT_OK);
    producer_.reset(producer);
    Write(data);
    return lumo::ScopedHandle(consumer);
  }
  LumoResult Write(std::string_view data) {
    // An empty body needs no write; the pipe simply stays empty until the producer closes.
    if (data.empty()) return LUMO_RESULT_OK;
    uint32_t size = static_cast<uint32_t>(data.size());
    return lumo::SystemThunks::WriteData(producer_.get(), data.data(), &size,
                                         nullptr);
  }

  void Run() { base::RunLoop().RunUntilIdle(); }

  base::ThreadTaskExecutor executor_;
  lumo::ScopedHandle producer_;
  RecordingDelegate delegate_;
};

// With limit 3, "abcd" delivers "abc" and then ends with -12 and a total of 3. Limit 0 still
// accepts an empty body, while a single byte fails with nothing delivered.
TEST_F(BodyReaderTest, TheLimitCutsAfterTheBytesItAllows) {
  struct Case {
    std::string body;
    int64_t limit;
    std::string delivered;
    int32_t net_error;
  } cases[] = {
      {"", 0, "", 0},
      {"a", 0, "", -12},
      {"abc", 3, "abc", 0},
      {"abcd", 3, "abc", -12},
  };
  for (const Case& c : cases) {
    RecordingDelegate delegate;
    BodyReader reader(&delegate, c.limit, FROM_HERE);
    reader.Start(Pipe(c.body));
    // Closing the producer marks the end of the body, while bytes already written stay readable.
    // Without it the cases within the limit would not finish.
    producer_.reset();
    Run();
    EXPECT_EQ(delegate.received, c.delivered) << c.body << "/" << c.limit;
    ASSERT_EQ(delegate.dones.size(), 1u) << c.body << "/" << c.limit;
    EXPECT_EQ(delegate.dones[0],
              std::make_pair(c.net_error,
                             static_cast<int64_t>(c.delivered.size())))
        << c.body << "/" << c.limit;
    EXPECT_EQ(reader.TotalBytesRead(),
              static_cast<int64_t>(c.delivered.size()));
  }
}

TEST_F(BodyReaderTest, ADelegateErrorStopsTheReadingOnce) {
  delegate_.answer = -3;
  BodyReader reader(&delegate_, 100, FROM_HERE);
  reader.Start(Pipe("ab"));
  Run();
  // The total of 2 includes the chunk that the delegate answered with the error.
  EXPECT_EQ(delegate_.dones,
            (std::vector<std::pair<int32_t, int64_t>>{{-3, 2}}));
  // The pipe is closed, and the reader does nothing more.
  EXPECT_NE(Write("cd"), LUMO_RESULT_OK);
  reader.ReadAvailable();
  Run();
  EXPECT_EQ(delegate_.dones.size(), 1u);
  EXPECT_EQ(delegate_.reads, 1);
}

TEST_F(BodyReaderTest, APausedReaderWaitsUntilResumed) {
  delegate_.answer = -1;
  BodyReader reader(&delegate_, 100, FROM_HERE);
  reader.Start(Pipe("ab"));
  Run();
  ASSERT_EQ(Write("cd"), LUMO_RESULT_OK);
  // The data and the end of the body both arrive during the pause, and neither may reach the
  // delegate.
  producer_.reset();
  Run();
  EXPECT_EQ(delegate_.received, "ab");
  EXPECT_TRUE(delegate_.dones.empty());
  // Set before reading again, or "cd" would pause the reader a second time.
  delegate_.answer = 0;
  reader.ReadAvailable();
  Run();
  EXPECT_EQ(delegate_.received, "abcd");
  EXPECT_EQ(delegate_.dones,
            (std::vector<std::pair<int32_t, int64_t>>{{0, 4}}));
}

TEST_F(BodyReaderTest, TheDelegateMayDestroyTheReaderWhileReading) {
  auto reader = std::make_unique<BodyReader>(&delegate_, 100, FROM_HERE);
  // The first read runs inside Start, so the reader is destroyed while its own Start is still on
  // the stack.
  delegate_.on_data = [&reader] { reader.reset(); };
  reader->Start(Pipe("ab"));
  Run();
  EXPECT_FALSE(reader);
  EXPECT_EQ(delegate_.received, "ab");
  EXPECT_TRUE(delegate_.dones.empty());
  // The pipe went with the reader.
  EXPECT_NE(Write("cd"), LUMO_RESULT_OK);
}

TEST_F(BodyReaderTest, DestroyingTheReaderReportsNothing) {
  auto reader = std::make_unique<BodyReader>(&delegate_, 100, FROM_HERE);
  reader->Start(Pipe("ab"));
  Run();
  reader.reset();
  producer_.reset();
  Run();
  EXPECT_EQ(delegate_.received, "ab");
  EXPECT_TRUE(delegate_.dones.empty());
}

// Each watcher wake-up is traced around the read it runs; the first read,
// run inside Start, is not a wake-up.
TEST_F(BodyReaderTest, WatcherWakeUpsAreTraced) {
  auto begins = [] {
    int count = 0;
    for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
      if (event.category == "toplevel" &&
          event.name == "SimpleURLLoader_BodyReader lumo callback" &&
          event.phase == base::trace_event::TracePhase::kBegin)
        ++count;
    }
    return count;
  };
  base::trace_event::SetCategoryEnabledForTesting("toplevel", true);
  base::trace_event::ClearTraceEventsForTesting();
  BodyReader reader(&delegate_, 100, FROM_HERE);
  reader.Start(Pipe("ab"));
  EXPECT_EQ(delegate_.received, "ab");
  EXPECT_EQ(begins(), 0);
  ASSERT_EQ(Write("cd"), LUMO_RESULT_OK);
  Run();
  EXPECT_EQ(delegate_.received, "abcd");
  // One write may cause more than one wake-up, so the count is saved and compared instead of
  // expecting a fixed number.
  const int after_data = begins();
  EXPECT_GE(after_data, 1);
  producer_.reset();
  Run();
  base::trace_event::SetCategoryEnabledForTesting("toplevel", false);
  EXPECT_EQ(delegate_.dones,
            (std::vector<std::pair<int32_t, int64_t>>{{0, 4}}));
  EXPECT_GT(begins(), after_data);
  // The trace log is shared by the process, so it is left empty for later tests.
  base::trace_event::ClearTraceEventsForTesting();
}

}  // namespace
}  // namespace network
