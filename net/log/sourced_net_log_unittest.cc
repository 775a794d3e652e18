#include "net/log/sourced_net_log.h"

#include <string>
#include <vector>

#include "base/json/json_writer.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"

namespace net {
namespace {

struct Recorded {
  NetLogEventType type;
  NetLogEventPhase phase;
  uint32_t source_id;
  std::string params;
};

class RecordingObserver : public NetLogObserverBase {
 public:
  void OnAddEntry(const NetLogEntry& entry) override {
    entries.push_back(
        {entry.type, entry.phase, entry.source.id,
         base::JsonWriteToString(base::JSON_WRITE_INTEGRAL_DOUBLES_AS_INTS,
                                 base::JSON_MAX_DEPTH, entry.params)
             .value()});
  }
  std::vector<Recorded> entries;
};

class SourcedNetLogTest : public testing::Test {
 protected:
  void Observe(NetLogCaptureMode mode) { log_.AddObserver(&observer_, mode); }
  void TearDown() override {
    if (observer_.net_log()) log_.RemoveObserver(&observer_);
  }

  NetLog log_;
  RecordingObserver observer_;
};

TEST_F(SourcedNetLogTest, MakeAndFromSource) {
  const SourcedNetLog first =
      SourcedNetLog::Make(&log_, NetLogSourceType::SOCKET);
  const SourcedNetLog second =
      SourcedNetLog::Make(&log_, NetLogSourceType::UDP_SOCKET);
  EXPECT_EQ(first.source().id, 1u);
  EXPECT_EQ(second.source().id, 2u);
  EXPECT_EQ(second.source().type, NetLogSourceType::UDP_SOCKET);
  EXPECT_EQ(first.ActiveLog(), &log_);

  const SourcedNetLog unbound =
      SourcedNetLog::Make(nullptr, NetLogSourceType::SOCKET);
  EXPECT_EQ(unbound.source().id, 0u);
  EXPECT_EQ(unbound.ActiveLog(), nullptr);
  EXPECT_NE(unbound.net_log(), nullptr);
  EXPECT_NE(unbound.net_log(), &log_);
  EXPECT_NE(unbound.net_log(), NetLog::Get());

  // An invalid source stays unbound even with a log.
  EXPECT_EQ(SourcedNetLog::FromSource(&log_, NetLogSource()).ActiveLog(),
            nullptr);
  const SourcedNetLog rebound =
      SourcedNetLog::FromSource(&log_, first.source());
  EXPECT_EQ(rebound.source().id, 1u);
  EXPECT_EQ(rebound.ActiveLog(), &log_);
  EXPECT_NE(first.TraceId(), second.TraceId());
}

TEST_F(SourcedNetLogTest, EventsCarryTheirPhaseAndParameters) {
  Observe(NetLogCaptureMode::kDefault);
  SourcedNetLog net_log = SourcedNetLog::Make(&log_, NetLogSourceType::SOCKET);
  net_log.BeginEvent(NetLogEventType::SOCKET_ALIVE);
  net_log.AddEventWithIntParams(NetLogEventType::SOCKET_OPEN, "fd", 3);
  net_log.EndEventWithIntParams(NetLogEventType::TCP_CONNECT, "n", -1);
  net_log.AddEventWithInt64Params(NetLogEventType::UPLOAD_DATA_STREAM_INIT,
                                  "total_size", int64_t{5} << 32);
  net_log.BeginEventWithStringParams(NetLogEventType::TCP_ACCEPT, "address",
                                     "1.2.3.4:5");
  net_log.AddEntryWithBoolParams(NetLogEventType::SOCKET_IN_USE,
                                 NetLogEventPhase::END, "reused", false);
  net_log.AddEventReferencingSource(
      NetLogEventType::SOCKET_POOL_BOUND_TO_SOCKET,
      NetLogSource(NetLogSourceType::SOCKET, 77));
  net_log.AddEventWithNetErrorCode(NetLogEventType::SOCKET_READ_ERROR, OK);
  net_log.EndEventWithNetErrorCode(NetLogEventType::SOCKET_ALIVE, ERR_FAILED);

  const std::vector<std::pair<NetLogEventPhase, std::string>> expected = {
      {NetLogEventPhase::BEGIN, "{}"},
      {NetLogEventPhase::NONE, R"({"fd":3})"},
      {NetLogEventPhase::END, R"({"n":-1})"},
      {NetLogEventPhase::NONE, R"({"total_size":21474836480})"},
      {NetLogEventPhase::BEGIN, R"({"address":"1.2.3.4:5"})"},
      {NetLogEventPhase::END, R"({"reused":false})"},
      {NetLogEventPhase::NONE, R"({"source_dependency":{"id":77,"type":10}})"},
      {NetLogEventPhase::NONE, "{}"},
      {NetLogEventPhase::END, R"({"net_error":-2})"},
  };
  ASSERT_EQ(observer_.entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(observer_.entries[i].phase, expected[i].first) << i;
    EXPECT_EQ(observer_.entries[i].params, expected[i].second) << i;
    EXPECT_EQ(observer_.entries[i].source_id, net_log.source().id);
  }
}

TEST_F(SourcedNetLogTest, ByteTransfersFollowTheCaptureMode) {
  SourcedNetLog net_log = SourcedNetLog::Make(&log_, NetLogSourceType::SOCKET);
  Observe(NetLogCaptureMode::kEverything);
  net_log.AddByteTransferEvent(NetLogEventType::SOCKET_BYTES_SENT, 3, "abc");
  net_log.AddByteTransferEvent(NetLogEventType::SOCKET_BYTES_SENT, size_t{0},
                               "");
  log_.RemoveObserver(&observer_);
  Observe(NetLogCaptureMode::kDefault);
  net_log.AddByteTransferEvent(NetLogEventType::SOCKET_BYTES_SENT, 3, "abc");

  ASSERT_EQ(observer_.entries.size(), 3u);
  EXPECT_EQ(observer_.entries[0].params, R"({"byte_count":3,"bytes":"YWJj"})");
  EXPECT_EQ(observer_.entries[1].params, R"({"byte_count":0})");
  EXPECT_EQ(observer_.entries[2].params, R"({"byte_count":3})");
  EXPECT_DEATH(net_log.AddByteTransferEvent(NetLogEventType::SOCKET_BYTES_SENT,
                                            size_t{1} << 31, "x"),
               "byte count");
}

TEST_F(SourcedNetLogTest, UnboundLogsDropEverything) {
  Observe(NetLogCaptureMode::kEverything);
  SourcedNetLog unbound;
  EXPECT_FALSE(unbound.IsCapturing());
  unbound.BeginEvent(NetLogEventType::SOCKET_ALIVE);
  unbound.AddEventWithIntParams(NetLogEventType::SOCKET_OPEN, "fd", 3);
  EXPECT_TRUE(observer_.entries.empty());
}

}  // namespace
}  // namespace net
