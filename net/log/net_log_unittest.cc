/*
 * Tests the log from registration to delivery: observers that record parameters and times are
 * added in chosen modes, entries go in through a builder or as finished parameters, and the
 * recorded JSON shows what each mode received. Other tests cover mode names, the dictionary form
 * of entries and sources, and time texts. Each log test makes its own NetLog and removes the
 * observers it added, because those are declared after the log and so are destroyed before it.
 */
#include "net/log/net_log.h"

#include <string>
#include <vector>

#include "base/json/json_writer.h"
#include "base/time/time.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "net/log/net_log_capture_mode.h"
#include "net/log/net_log_entry.h"

namespace net {
namespace {

// Records what it receives: the JSON of each entry's parameters.
class RecordingObserver : public NetLogObserverBase {
 public:
  // The entry exists only while it is handed out, so its parameters are turned into text here
  // instead of being kept by reference.
  void OnAddEntry(const NetLogEntry& entry) override {
    params.push_back(
        base::JsonWriteToString(base::JSON_MAX_DEPTH, entry.params).value());
    times.push_back(entry.time);
  }
  std::vector<std::string> params;
  std::vector<base::MonotonicTime> times;
};

// Covers three cases of redaction: net_error is an allowlisted key, url is not, and nested_secret
// lies inside an allowlisted dictionary, which is kept whole because its inner keys are not
// filtered.
base::DictValue ThreeKeys() {
  base::DictValue params;
  base::DictSetInt(params, "net_error", -2);
  base::DictSetString(params, "url", "http://secret/");
  base::DictValue dependency;
  base::DictSetInt(dependency, "id", 7);
  base::DictSetString(dependency, "nested_secret", "kept");
  base::DictSetDict(params, "source_dependency", std::move(dependency));
  return params;
}

// Its id is chosen by hand and not drawn from NextId, so using it does not disturb the test that
// counts ids.
const NetLogSource kSource(NetLogSourceType::SOCKET, 5);

TEST(NetLogCaptureModeTest, NamesAndPredicates) {
  EXPECT_STREQ(NetLogCaptureModeName(NetLogCaptureMode::kHeavilyRedacted),
               "HeavilyRedacted");
  EXPECT_STREQ(NetLogCaptureModeName(NetLogCaptureMode::kDefault), "Default");
  EXPECT_STREQ(NetLogCaptureModeName(NetLogCaptureMode::kIncludeSensitive),
               "IncludeSensitive");
  EXPECT_STREQ(NetLogCaptureModeName(NetLogCaptureMode::kEverything),
               "Everything");
  // 4 is the first number past kEverything.
  EXPECT_DEATH(NetLogCaptureModeName(static_cast<NetLogCaptureMode>(4)), "");

  EXPECT_FALSE(IncludesSensitive(NetLogCaptureMode::kDefault));
  EXPECT_TRUE(IncludesSensitive(NetLogCaptureMode::kIncludeSensitive));
  EXPECT_TRUE(IncludesSensitive(NetLogCaptureMode::kEverything));
  EXPECT_FALSE(IncludesSocketBytes(NetLogCaptureMode::kIncludeSensitive));
  EXPECT_TRUE(IncludesSocketBytes(NetLogCaptureMode::kEverything));
}

TEST(NetLogTest, WithoutObserversNothingIsBuiltButIdsCount) {
  NetLog log;
  EXPECT_FALSE(log.IsCapturing());
  // Counts builder runs. With no observer registered, AddEntry must skip the builder, so its cost
  // is paid only while someone is capturing.
  int builder_calls = 0;
  log.AddEntry(NetLogEventType::SOCKET_ALIVE, kSource, NetLogEventPhase::BEGIN,
               [&](NetLogCaptureMode) {
                 ++builder_calls;
                 return base::DictValue();
               });
  EXPECT_EQ(builder_calls, 0);
  // Ids start at 1, as 0 is the id of an invalid source.
  EXPECT_EQ(log.NextId(), 1u);
  EXPECT_EQ(log.NextId(), 2u);
}

TEST(NetLogTest, ActiveModesFollowRegistrations) {
  NetLog log;
  RecordingObserver redacted, everything;
  log.AddObserver(&redacted, NetLogCaptureMode::kHeavilyRedacted);
  // Bit n of the mask stands for mode n: kHeavilyRedacted (0) sets 0b0001, and kEverything (3)
  // then adds 0b1000.
  EXPECT_EQ(log.ActiveModes(), 0b0001);
  log.AddObserver(&everything, NetLogCaptureMode::kEverything);
  EXPECT_EQ(log.ActiveModes(), 0b1001);
  EXPECT_EQ(everything.net_log(), &log);
  EXPECT_EQ(everything.capture_mode(), NetLogCaptureMode::kEverything);

  log.RemoveObserver(&everything);
  EXPECT_EQ(log.ActiveModes(), 0b0001);
  // Back to the unregistered state, whatever the mode was.
  EXPECT_EQ(everything.net_log(), nullptr);
  EXPECT_EQ(everything.capture_mode(), NetLogCaptureMode::kDefault);
  log.RemoveObserver(&redacted);
  EXPECT_FALSE(log.IsCapturing());

  // Removing an observer twice is fatal. The death test runs the statement in a child process, so
  // the log in this process is not affected.
  EXPECT_DEATH(log.RemoveObserver(&redacted), "not registered");
}

TEST(NetLogTest, HeavilyRedactedObserverGetsOnlyAllowlistedKeys) {
  NetLog log;
  RecordingObserver redacted, full;
  log.AddObserver(&redacted, NetLogCaptureMode::kHeavilyRedacted);
  // The same entry is sent twice, first with the redacted observer alone and then beside a fuller
  // one, to show that a second mode in use does not loosen the filtering.
  log.AddEntryNow(NetLogEventType::FAILED, kSource, NetLogEventPhase::NONE,
                  ThreeKeys());
  log.AddObserver(&full, NetLogCaptureMode::kDefault);
  log.AddEntryNow(NetLogEventType::FAILED, kSource, NetLogEventPhase::NONE,
                  ThreeKeys());

  const std::string kRedacted =
      R"({"net_error":-2,"source_dependency":{"id":7,"nested_secret":"kept"}})";
  EXPECT_EQ(redacted.params, std::vector<std::string>(2, kRedacted));
  // This observer joined after the first entry, so it has just the second; entries are not
  // replayed to late observers.
  ASSERT_EQ(full.params.size(), 1u);
  EXPECT_NE(full.params[0].find("http://secret/"), std::string::npos);
  log.RemoveObserver(&redacted);
  log.RemoveObserver(&full);

  // Pins the size of the allowlist, so that adding or dropping a key has to be matched by a change
  // here.
  EXPECT_EQ(HeavilyRedactedParamKeys().size(), 48u);
  EXPECT_TRUE(HeavilyRedactedParamKeys().contains("using_quic"));
  EXPECT_FALSE(HeavilyRedactedParamKeys().contains("url"));
}

TEST(NetLogTest, FinishedParamsReachEveryNonRedactedModeAlike) {
  NetLog log;
  RecordingObserver defaults, everything;
  log.AddObserver(&defaults, NetLogCaptureMode::kDefault);
  log.AddObserver(&everything, NetLogCaptureMode::kEverything);
  log.AddEntryNow(NetLogEventType::FAILED, kSource, NetLogEventPhase::NONE,
                  ThreeKeys());
  ASSERT_EQ(defaults.params.size(), 1u);
  // Finished parameters are not tied to a mode, so kDefault receives the url just as kEverything
  // does. Content that should depend on the mode has to come from a builder.
  EXPECT_EQ(defaults.params, everything.params);
  log.RemoveObserver(&defaults);
  log.RemoveObserver(&everything);
}

TEST(NetLogTest, BuilderRunsOncePerModeInUse) {
  NetLog log;
  RecordingObserver default1, default2, everything;
  log.AddObserver(&default1, NetLogCaptureMode::kDefault);
  log.AddObserver(&everything, NetLogCaptureMode::kEverything);
  log.AddObserver(&default2, NetLogCaptureMode::kDefault);

  std::vector<int> modes_built;
  log.AddEntry(NetLogEventType::SOCKET_BYTES_SENT, kSource,
               NetLogEventPhase::NONE, [&](NetLogCaptureMode mode) {
                 modes_built.push_back(static_cast<int>(mode));
                 base::DictValue params;
                 base::DictSetInt(params, "mode", static_cast<int>(mode));
                 return params;
               });
  // Three observers use two modes, so the builder runs twice, and both default observers receive
  // what was built for mode 1.
  EXPECT_EQ(modes_built, (std::vector<int>{1, 3}));
  EXPECT_EQ(default1.params, std::vector<std::string>{R"({"mode":1})"});
  EXPECT_EQ(default2.params, std::vector<std::string>{R"({"mode":1})"});
  EXPECT_EQ(everything.params, std::vector<std::string>{R"({"mode":3})"});
  for (auto* observer : {&default1, &default2, &everything})
    log.RemoveObserver(observer);
}

TEST(NetLogTest, BuilderEntriesOfARedactedObserverAreFiltered) {
  NetLog log;
  RecordingObserver redacted;
  log.AddObserver(&redacted, NetLogCaptureMode::kHeavilyRedacted);
  // This builder ignores the mode it is given and returns all three keys, so url can only
  // disappear if the log filters the builder's result as well.
  log.AddEntry(NetLogEventType::FAILED, kSource, NetLogEventPhase::NONE,
               [](NetLogCaptureMode) { return ThreeKeys(); });
  ASSERT_EQ(redacted.params.size(), 1u);
  EXPECT_EQ(redacted.params[0].find("url"), std::string::npos);
  EXPECT_NE(redacted.params[0].find("net_error"), std::string::npos);
  log.RemoveObserver(&redacted);
}

TEST(NetLogEntryTest, ToDictMembersAndOrder) {
  const NetLogSource source(NetLogSourceType::URL_REQUEST, 9,
                            base::MonotonicTime::FromMicroseconds(2500));
  NetLogEntry bare(
      NetLogEventType::REQUEST_ALIVE, source, NetLogEventPhase::BEGIN,
      base::MonotonicTime::FromMicroseconds(12999), base::DictValue());
  // The expected text has its keys in alphabetical order, although ToDict sets time first. The
  // 2500 and 12999 microseconds are truncated to "2" and "12", and empty parameters leave no
  // "params" key.
  EXPECT_EQ(base::JsonWriteToString(base::JSON_MAX_DEPTH, bare.ToDict()),
            R"({"phase":1,"source":{"id":9,"start_time":"2","type":1},)"
            R"("time":"12","type":2})");

  base::DictValue params;
  base::DictSetBool(params, "cached", true);
  NetLogEntry with_params(
      NetLogEventType::CANCELLED, NetLogSource(), NetLogEventPhase::NONE,
      base::MonotonicTime::FromMicroseconds(0), std::move(params));
  const base::DictValue dict = with_params.ToDict();
  EXPECT_EQ(base::JsonWriteToString(base::JSON_MAX_DEPTH,
                                    *base::DictFindDict(dict, "params")),
            R"({"cached":true})");
  // A default source is invalid but still written in full.
  EXPECT_FALSE(NetLogSource().IsValid());
  EXPECT_EQ(base::DictFindIntByPath(dict, "source.id"), 0);
  EXPECT_EQ(base::DictFindIntByPath(dict, "source.type"), 0);
  // A default source takes its start time from the clock, so the test can check only that the text
  // is present, not what it says.
  EXPECT_NE(base::DictFindStringByPath(dict, "source.start_time"), nullptr);
}

TEST(NetLogSourceTest, EventParameters) {
  EXPECT_EQ(base::DictSize(NetLogSource().ToEventParameters()), 0u);
  EXPECT_EQ(
      base::JsonWriteToString(
          base::JSON_MAX_DEPTH,
          NetLogSource(NetLogSourceType::UDP_SOCKET, 42).ToEventParameters()),
      R"({"source_dependency":{"id":42,"type":24}})");
}

TEST(NetLogTimeTextTest, MillisecondsTruncatedTowardZero) {
  using base::MonotonicTime;
  EXPECT_EQ(NetLogTimeText(MonotonicTime::FromMicroseconds(1999)), "1");
  // Truncation, not rounding down: -1999 / 1000 gives -1, where rounding down would give -2.
  EXPECT_EQ(NetLogTimeText(MonotonicTime::FromMicroseconds(-1999)), "-1");
  // Shows that the infinite times are not divided; otherwise this would read "9223372036854775".
  EXPECT_EQ(NetLogTimeText(MonotonicTime::Max()), "9223372036854775807");
  EXPECT_EQ(NetLogTimeText(MonotonicTime::Min()), "-9223372036854775808");

  // Wall times land on the monotonic base: the Unix epoch is the monotonic
  // reading that corresponds to it.
  EXPECT_EQ(NetLogWallTimeText(base::WallTime::UnixEpoch()),
            NetLogTimeText(base::MonotonicUnixEpoch()));
  // Taking the Unix epoch from the lowest wall time would overflow, so the value stays at the
  // bottom and is written undivided.
  EXPECT_EQ(NetLogWallTimeText(base::WallTime::Min()), "-9223372036854775808");
  // 5999 is not a whole number of milliseconds, so the order matters: the sum must be truncated
  // once, as truncating both parts separately could end up a millisecond off.
  const base::WallTime later =
      base::WallTime::UnixEpoch() + base::TimeDelta::FromMicroseconds(5999);
  EXPECT_EQ(NetLogWallTimeText(later),
            NetLogTimeText(base::MonotonicUnixEpoch() +
                           base::TimeDelta::FromMicroseconds(5999)));
}

}  // namespace
}  // namespace net
