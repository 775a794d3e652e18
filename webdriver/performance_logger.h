#ifndef WEBDRIVER_PERFORMANCE_LOGGER_H_
#define WEBDRIVER_PERFORMANCE_LOGGER_H_

// The "performance" and "dizirire" client logs, fed from protocol events.
//
// PerformanceLogger records the network and page events of every page and,
// with trace categories, the browser's trace events. As a command observer
// it collects the trace before the log is fetched and before a navigation.
// ProtocolEventRecorder records the events the session named.

#include <cstdint>
#include <string>
#include <unordered_set>

#include "base/values.h"
#include "webdriver/browser/dizirire_event_listener.h"
#include "webdriver/capabilities.h"
#include "webdriver/common/logging.h"
#include "webdriver/session.h"

namespace webdriver {

class PerformanceLogger : public DizIrireEventListener,
                          public CommandObserver {
 public:
  PerformanceLogger(ClientLog* log, Session* session,
                    const PerfLoggingPrefs& prefs, bool enable_service_worker);

  bool WantsConnectNotice() const override;
  CommandStatus OnClientReady(DizIrireClient* client) override;
  CommandStatus OnProtocolEvent(DizIrireClient* client,
                                const std::string& method,
                                const base::DictValue& params) override;
  bool WantsBrowserEvents() const override;

  CommandStatus BeforeCommand(const std::string& command_name) override;

 private:
  CommandStatus EnableInspectorDomains(DizIrireClient* client);
  void LogPageEvent(const std::string& webview, const std::string& method,
                    const base::DictValue& params);
  CommandStatus HandleTraceEvent(const std::string& method,
                                 const base::DictValue& params);
  CommandStatus StartTrace();
  CommandStatus CollectTraceEvents();
  // The trace ended ("Tracing.tracingComplete" arrived).
  bool IsTraceComplete() const { return !trace_started_; }

  ClientLog* const log_;
  Session* const session_;
  const PerfLoggingPrefs prefs_;
  DizIrireClient* browser_client_ = nullptr;
  bool trace_started_ = false;
  const bool enable_service_worker_;
};

class ProtocolEventRecorder : public DizIrireEventListener {
 public:
  // Keeps its own copy of `events`, the session's list of event names: the
  // parsed capabilities it comes from end with the session set-up.
  ProtocolEventRecorder(ClientLog* log, const base::Value& events);

  bool WantsConnectNotice() const override;
  CommandStatus OnClientReady(DizIrireClient* client) override;
  CommandStatus OnProtocolEvent(DizIrireClient* client,
                                const std::string& method,
                                const base::DictValue& params) override;

 private:
  ClientLog* const log_;
  const base::Value events_;
  std::unordered_set<std::string> event_names_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_PERFORMANCE_LOGGER_H_
