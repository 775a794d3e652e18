#include "webdriver/browser/heap_snapshot_collector.h"

#include <memory>
#include <string>
#include <vector>

#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/browser/scripted_client_for_testing.h"

namespace webdriver {
namespace {

constexpr char kTake[] = "HeapProfiler.takeHeapSnapshot";
constexpr char kChunk[] = "HeapProfiler.addHeapSnapshotChunk";

class HeapSnapshotCollectorTest : public testing::Test {
 protected:
  HeapSnapshotCollectorTest() : collector_(scripted_.client()) {}
  ~HeapSnapshotCollectorTest() override {
    scripted_.client()->DropListener(&collector_);
  }

  std::string SnapshotText(const std::unique_ptr<base::Value>& snapshot) {
    const std::string* text = snapshot ? base::ValueGetIfString(*snapshot) : nullptr;
    return text ? *text : "<not a string>";
  }

  ScriptedClientForTesting scripted_;
  HeapSnapshotCollector collector_;
};

TEST_F(HeapSnapshotCollectorTest, ChunksJoinedAndDebuggerDisabled) {
  scripted_.EventBefore(kTake, kChunk, R"({"chunk":"{\"nodes\":"})");
  scripted_.EventBefore(kTake, kChunk, R"({"chunk":"[1,2]}"})");
  std::unique_ptr<base::Value> snapshot;
  ASSERT_TRUE(collector_.TakeHeapSnapshot(&snapshot).IsOk());
  EXPECT_EQ("{\"nodes\":[1,2]}", SnapshotText(snapshot));
  EXPECT_EQ((std::vector<std::string>{"Debugger.enable",
                                      "HeapProfiler.collectGarbage", kTake,
                                      "Debugger.disable"}),
            scripted_.SentMethods());

  // The text was emptied: the next snapshot holds only its own chunks.
  scripted_.EventBefore(kTake, kChunk, R"({"chunk":"second"})");
  ASSERT_TRUE(collector_.TakeHeapSnapshot(&snapshot).IsOk());
  EXPECT_EQ("second", SnapshotText(snapshot));
}

TEST_F(HeapSnapshotCollectorTest, FirstFailureStopsButStillDisables) {
  scripted_.Script("HeapProfiler.collectGarbage",
                   R"(!{"code":-32000,"message":"gc refused"})");
  scripted_.Script("Debugger.disable", R"(!{"code":-32000,"message":"later"})");
  // Chunks arriving in a failed snapshot are not carried into the next.
  scripted_.EventBefore("HeapProfiler.collectGarbage", kChunk,
                        R"({"chunk":"stale"})");
  std::unique_ptr<base::Value> snapshot;
  CommandStatus status = collector_.TakeHeapSnapshot(&snapshot);
  EXPECT_NE(std::string::npos, status.message().find("gc refused"))
      << status.message();
  EXPECT_FALSE(snapshot);
  EXPECT_EQ((std::vector<std::string>{"Debugger.enable",
                                      "HeapProfiler.collectGarbage",
                                      "Debugger.disable"}),
            scripted_.SentMethods());

  ASSERT_TRUE(collector_.TakeHeapSnapshot(&snapshot).IsOk());
  EXPECT_EQ("", SnapshotText(snapshot));
}

TEST_F(HeapSnapshotCollectorTest, ChunkWithoutTextFails) {
  CommandStatus status = collector_.OnProtocolEvent(
      scripted_.client(), kChunk, base::DictValue().SetInt("chunk", 3));
  EXPECT_EQ(kUnknownError, status.code());
  EXPECT_EQ("unknown error: HeapProfiler.addHeapSnapshotChunk has no 'chunk'",
            status.message());
  EXPECT_TRUE(collector_
                  .OnProtocolEvent(scripted_.client(), "HeapProfiler.other",
                                   base::DictValue())
                  .IsOk());
}

}  // namespace
}  // namespace webdriver
