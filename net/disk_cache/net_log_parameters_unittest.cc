#include "net/disk_cache/net_log_parameters.h"

#include <string>
#include <vector>

#include "base/json/json_writer.h"
#include "gtest/gtest.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"
#include "net/log/net_log_source_type.h"

namespace disk_cache {
namespace {

using net::NetLogEventPhase;
using net::NetLogEventType;

std::string Json(const base::DictValue& dict) {
  return base::JsonWriteToString(base::JSON_WRITE_INTEGRAL_DOUBLES_AS_INTS,
                                 base::JSON_MAX_DEPTH, dict)
      .value();
}

// Every entry added, as "type phase params".
class Recorder : public net::NetLogObserverBase {
 public:
  void OnAddEntry(const net::NetLogEntry& entry) override {
    lines.push_back(std::to_string(static_cast<int>(entry.type)) + " " +
                    std::to_string(static_cast<int>(entry.phase)) + " " +
                    Json(entry.params));
  }
  std::vector<std::string> lines;
};

std::string Line(NetLogEventType type, NetLogEventPhase phase,
                 const std::string& params) {
  return std::to_string(static_cast<int>(type)) + " " +
         std::to_string(static_cast<int>(phase)) + " " + params;
}

TEST(NetLogParametersTest, BuildersAddTheirFieldsOnlyWhileCapturing) {
  net::NetLog log;
  net::SourcedNetLog entry_log =
      net::SourcedNetLog::Make(&log, net::NetLogSourceType::DISK_CACHE_ENTRY);
  const net::NetLogSource child{net::NetLogSourceType::DISK_CACHE_ENTRY, 9};

  // Nothing is built or added while nobody listens.
  ReadWriteParams(entry_log, NetLogEventType::ENTRY_READ_DATA,
                  NetLogEventPhase::BEGIN, 1, 2, 3, true);
  ReadWriteResultParams(entry_log, NetLogEventType::ENTRY_READ_DATA,
                        NetLogEventPhase::END, 3);
  SparseOperationParams(entry_log, NetLogEventType::SPARSE_READ,
                        NetLogEventPhase::BEGIN, 5, 6);
  SparseChildParams(entry_log, NetLogEventType::SPARSE_READ_CHILD_DATA,
                    NetLogEventPhase::BEGIN, child, 7);

  Recorder recorder;
  log.AddObserver(&recorder, net::NetLogCaptureMode::kDefault);
  ReadWriteParams(entry_log, NetLogEventType::ENTRY_WRITE_DATA,
                  NetLogEventPhase::BEGIN, 1, 2, 3, false);
  ReadWriteParams(entry_log, NetLogEventType::ENTRY_WRITE_DATA,
                  NetLogEventPhase::BEGIN, 2, int64_t{1} << 40, 4, true);
  ReadWriteResultParams(entry_log, NetLogEventType::ENTRY_WRITE_DATA,
                        NetLogEventPhase::END, 0);
  ReadWriteResultParams(entry_log, NetLogEventType::ENTRY_READ_DATA,
                        NetLogEventPhase::END, -4);
  SparseOperationParams(entry_log, NetLogEventType::SPARSE_WRITE,
                        NetLogEventPhase::BEGIN, int64_t{1} << 33, 6);
  SparseChildParams(entry_log, NetLogEventType::SPARSE_WRITE_CHILD_DATA,
                    NetLogEventPhase::BEGIN, child, 7);
  log.RemoveObserver(&recorder);

  const std::string child_source =
      R"({"id":9,"type":)" +
      std::to_string(static_cast<int>(net::NetLogSourceType::DISK_CACHE_ENTRY)) +
      "}";
  EXPECT_EQ((std::vector<std::string>{
                Line(NetLogEventType::ENTRY_WRITE_DATA, NetLogEventPhase::BEGIN,
                     R"({"buf_len":3,"index":1,"offset":2})"),
                Line(NetLogEventType::ENTRY_WRITE_DATA, NetLogEventPhase::BEGIN,
                     R"({"buf_len":4,"index":2,"offset":1099511627776,"truncate":true})"),
                Line(NetLogEventType::ENTRY_WRITE_DATA, NetLogEventPhase::END,
                     R"({"bytes_copied":0})"),
                Line(NetLogEventType::ENTRY_READ_DATA, NetLogEventPhase::END,
                     R"({"net_error":-4})"),
                Line(NetLogEventType::SPARSE_WRITE, NetLogEventPhase::BEGIN,
                     R"({"buf_len":6,"offset":8589934592})"),
                Line(NetLogEventType::SPARSE_WRITE_CHILD_DATA,
                     NetLogEventPhase::BEGIN,
                     R"({"child_len":7,"source_dependency":)" + child_source +
                         "}"),
            }),
            recorder.lines);
}

TEST(NetLogParametersTest, RangeResults) {
  struct Case {
    AvailableRange range;
    const char* json;
  } cases[] = {
      {AvailableRange::Error(-2), R"({"net_error":-2})"},
      {AvailableRange::Found(0, 0), R"({"length":0,"start":0})"},
      {AvailableRange::Found(int64_t{1} << 35, 512),
       R"({"length":512,"start":34359738368})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.json, Json(RangeResultParams(c.range))) << c.json;
  }
}

}  // namespace
}  // namespace disk_cache
