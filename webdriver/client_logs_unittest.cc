#include "webdriver/client_logs.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "webdriver/browser/browser_log_collector.h"
#include "webdriver/capabilities.h"
#include "webdriver/performance_logger.h"
#include "webdriver/session.h"

namespace webdriver {
namespace {

struct MadeLogs {
  std::vector<std::pair<std::string, LogLevel>> logs;
  size_t collectors = 0;
  size_t recorders = 0;
  size_t performance_loggers = 0;
  size_t observers = 0;
};

MadeLogs Make(const LoggingPrefs& prefs) {
  Capabilities capabilities;
  capabilities.logging_prefs = prefs;
  Session session("id");
  std::vector<std::unique_ptr<DizIrireEventListener>> listeners;
  std::vector<std::unique_ptr<CommandObserver>> observers;
  EXPECT_TRUE(
      MakeClientLogs(capabilities, &session, &listeners, &observers).IsOk());
  MadeLogs made;
  for (const auto& log : session.logs)
    made.logs.emplace_back(log->type(), log->min_level());
  for (const auto& listener : listeners) {
    if (dynamic_cast<BrowserLogCollector*>(listener.get())) ++made.collectors;
    if (dynamic_cast<ProtocolEventRecorder*>(listener.get())) ++made.recorders;
    if (dynamic_cast<PerformanceLogger*>(listener.get()))
      ++made.performance_loggers;
  }
  made.observers = observers.size();
  // The listeners point into the session's logs: drop them first.
  listeners.clear();
  observers.clear();
  return made;
}

using Logs = std::vector<std::pair<std::string, LogLevel>>;

TEST(MakeClientLogsTest, EverySessionHasABrowserLogAtWarningByDefault) {
  const MadeLogs made = Make({});
  EXPECT_EQ((Logs{{"browser", LogLevel::kWarning}}), made.logs);
  EXPECT_EQ(1u, made.collectors);

  // The driver log is the session's own; unknown types are ignored.
  const MadeLogs others =
      Make({{"driver", LogLevel::kAll}, {"server", LogLevel::kAll}});
  EXPECT_EQ((Logs{{"browser", LogLevel::kWarning}}), others.logs);
}

TEST(MakeClientLogsTest, BrowserPreferenceSetsTheLevelAndOffStopsCollecting) {
  const MadeLogs info = Make({{"browser", LogLevel::kInfo}});
  EXPECT_EQ((Logs{{"browser", LogLevel::kInfo}}), info.logs);
  EXPECT_EQ(1u, info.collectors);

  const MadeLogs off = Make({{"browser", LogLevel::kOff}});
  EXPECT_EQ((Logs{{"browser", LogLevel::kOff}}), off.logs);
  EXPECT_EQ(0u, off.collectors);
}

TEST(MakeClientLogsTest, ProtocolAndPerformanceLogsKeepEverything) {
  const MadeLogs made = Make({{"dizirire", LogLevel::kSevere},
                              {"performance", LogLevel::kWarning}});
  EXPECT_EQ((Logs{{"dizirire", LogLevel::kAll},
                  {"performance", LogLevel::kAll},
                  {"browser", LogLevel::kWarning}}),
            made.logs);
  EXPECT_EQ(1u, made.recorders);
  EXPECT_EQ(1u, made.performance_loggers);
  EXPECT_EQ(1u, made.observers);

  const MadeLogs no_performance = Make({{"performance", LogLevel::kOff}});
  EXPECT_EQ((Logs{{"browser", LogLevel::kWarning}}), no_performance.logs);
  EXPECT_EQ(0u, no_performance.performance_loggers);
  EXPECT_EQ(0u, no_performance.observers);
}

}  // namespace
}  // namespace webdriver
