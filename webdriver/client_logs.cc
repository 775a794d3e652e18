#include "webdriver/client_logs.h"

#include "base/logging.h"
#include "webdriver/browser/browser_log_collector.h"
#include "webdriver/capabilities.h"
#include "webdriver/performance_logger.h"
#include "webdriver/session.h"

namespace webdriver {

CommandStatus MakeClientLogs(
    const Capabilities& capabilities, Session* session,
    std::vector<std::unique_ptr<DizIrireEventListener>>* listeners,
    std::vector<std::unique_ptr<CommandObserver>>* observers) {
  session->logs.clear();
  // Every session has a browser log, at WARNING unless the preferences say
  // otherwise; the protocol and performance logs keep whatever their
  // listeners record, the preference only deciding whether they exist.
  LogLevel browser_level = LogLevel::kWarning;
  for (const auto& [type, level] : capabilities.logging_prefs) {
    if (type == "driver") {
      // The session makes its driver log itself.
    } else if (type == "browser") {
      browser_level = level;
    } else if (type == "dizirire") {
      auto log = std::make_unique<ClientLogBuffer>(type, LogLevel::kAll);
      listeners->push_back(std::make_unique<ProtocolEventRecorder>(
          log.get(), capabilities.dizirire_events_to_log));
      session->logs.push_back(std::move(log));
    } else if (type == "performance") {
      if (level == LogLevel::kOff) continue;
      auto log = std::make_unique<ClientLogBuffer>(type, LogLevel::kAll);
      auto logger = std::make_unique<PerformanceLogger>(
          log.get(), session, capabilities.perf_logging_prefs,
          capabilities.window_types.contains(WindowType::kServiceWorker));
      observers->push_back(std::make_unique<CommandObserverRelay>(logger.get()));
      listeners->push_back(std::move(logger));
      session->logs.push_back(std::move(log));
    } else {
      LOG(WARNING) << "Ignoring unrecognized log type: " << type;
    }
  }
  auto browser_log = std::make_unique<ClientLogBuffer>("browser", browser_level);
  if (browser_level != LogLevel::kOff)
    listeners->push_back(std::make_unique<BrowserLogCollector>(browser_log.get()));
  session->logs.push_back(std::move(browser_log));
  return CommandStatus();
}

}  // namespace webdriver
