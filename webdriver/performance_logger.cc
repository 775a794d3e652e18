#include "webdriver/performance_logger.h"

#include <list>
#include <vector>

#include "base/functional/bind.h"
#include "base/json/json_writer.h"
#include "base/logging.h"
#include "base/strings/string_split.h"
#include "base/strings/string_util.h"
#include "webdriver/browser/dizirire_client.h"
#include "webdriver/net/deadline.h"

namespace webdriver {

namespace {

constexpr char kBrowserClientId[] = "browser";
constexpr size_t kLogJsonDepth = 200;
constexpr double kBufferFullFraction = 0.99999;
constexpr base::TimeDelta kTraceCollectionTimeout =
    base::TimeDelta::FromSeconds(30);
constexpr char kBufferFullText[] =
    "Vellum's trace buffer filled while collecting events, so some trace "
    "events may have been lost";

// {"webview", "message": {"method", "params"}} as text; empty when it
// cannot be written.
std::string PerformanceEntryText(const std::string& webview,
                                 const std::string& method,
                                 const base::DictValue& params) {
  base::DictValue message;
  base::DictSetString(message, "method", method);
  base::DictSetDict(message, "params", base::DictClone(params));
  base::DictValue entry;
  base::DictSetString(entry, "webview", webview);
  base::DictSetDict(entry, "message", std::move(message));
  return base::JsonWriteToString(kLogJsonDepth, entry).value_or("");
}

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  return base::LowercaseAscii(a) == base::LowercaseAscii(b);
}

}  // namespace

PerformanceLogger::PerformanceLogger(ClientLog* log, Session* session,
                                     const PerfLoggingPrefs& prefs,
                                     bool enable_service_worker)
    : log_(log),
      session_(session),
      prefs_(prefs),
      enable_service_worker_(enable_service_worker) {}

bool PerformanceLogger::WantsConnectNotice() const { return true; }
bool PerformanceLogger::WantsBrowserEvents() const { return true; }

CommandStatus PerformanceLogger::OnClientReady(DizIrireClient* client) {
  if (client->IdText() == kBrowserClientId) {
    browser_client_ = client;
    if (!prefs_.trace_categories.empty()) return StartTrace();
    return CommandStatus();
  }
  // A tab's own client carries no page traffic to enable.
  if (client->IsTabRoot()) return CommandStatus();
  return EnableInspectorDomains(client);
}

CommandStatus PerformanceLogger::EnableInspectorDomains(
    DizIrireClient* client) {
  if (!IsDomainLoggingEnabled(prefs_.network)) return CommandStatus();
  return client->IssueCommand("Network.enable", base::DictValue());
}

CommandStatus PerformanceLogger::OnProtocolEvent(DizIrireClient* client,
                                                 const std::string& method,
                                                 const base::DictValue& params) {
  if (enable_service_worker_ && method == "Target.attachedToTarget") {
    const std::string* type =
        base::DictFindStringByPath(params, "targetInfo.type");
    if (!type)
      return CommandStatus::UnknownError(
          "missing target type in Target.attachedToTarget "
          "event");
    if (*type == "service_worker") {
      const std::string* target_id =
          base::DictFindStringByPath(params, "targetInfo.targetId");
      if (!target_id)
        return CommandStatus::UnknownError(
            "missing target ID in Target.attachedToTarget "
            "event");
      // Listing makes the browser build the worker's page object, which
      // gets this listener too.
      std::vector<std::string> ids;
      CommandStatus status =
          session_->browser->ListViewIds(&ids, session_->w3c_compliant);
      if (status.IsError()) return status;
      WebView* view = nullptr;
      status = session_->browser->ViewById(*target_id, &view);
      if (status.IsError()) return status;
    }
  }
  if (client->IdText() == kBrowserClientId)
    return HandleTraceEvent(method, params);
  LogPageEvent(client->IdText(), method, params);
  return CommandStatus();
}

void PerformanceLogger::LogPageEvent(const std::string& webview,
                                     const std::string& method,
                                     const base::DictValue& params) {
  if (!method.starts_with("Network.") && !method.starts_with("Page.")) return;
  log_->AddEntry(LogLevel::kInfo, PerformanceEntryText(webview, method, params));
}

CommandStatus PerformanceLogger::HandleTraceEvent(
    const std::string& method, const base::DictValue& params) {
  if (method == "Tracing.tracingComplete") {
    trace_started_ = false;
  } else if (method == "Tracing.bufferUsage") {
    std::optional<double> full = base::DictFindDouble(params, "percentFull");
    if (full && *full >= kBufferFullFraction) {
      base::DictValue error;
      base::DictSetCString(error, "error", kBufferFullText);
      log_->AddEntry(LogLevel::kWarning,
                     PerformanceEntryText(kBrowserClientId,
                                          "Tracing.bufferUsage", error));
      LOG(WARNING) << kBufferFullText;
    }
  } else if (method == "Tracing.dataCollected") {
    const base::ListValue* events = base::DictFindList(params, "value");
    if (!events)
      return CommandStatus::UnknownError(
          "received DizIrire trace data in unexpected format");
    for (const base::Value& event : *events) {
      const base::DictValue* dict = base::ValueGetIfDict(event);
      if (!dict)
        return CommandStatus::UnknownError("trace event must be a dictionary");
      log_->AddEntry(LogLevel::kInfo,
                     PerformanceEntryText(kBrowserClientId,
                                          "Tracing.dataCollected", *dict));
    }
  }
  return CommandStatus();
}

CommandStatus PerformanceLogger::StartTrace() {
  if (!browser_client_)
    return CommandStatus::UnknownError(
        "tried to start tracing, but connection to browser "
        "was not yet established");
  if (trace_started_) {
    LOG(WARNING) << "tried to start tracing, but a trace was already started";
    return CommandStatus();
  }
  base::ListValue categories;
  for (std::string& category :
       base::SplitText(prefs_.trace_categories, ",",
                       base::WhitespaceHandling::kTrimWhitespace,
                       base::SplitResultMode::kDropEmpty)) {
    categories.AppendString(std::move(category));
  }
  base::DictValue params;
  base::DictSetListByPath(params, "traceConfig.includedCategories",
                          std::move(categories));
  base::DictSetCStringByPath(params, "traceConfig.recordingMode",
                             "recordAsMuchAsPossible");
  base::DictSetInt(params, "bufferUsageReportingInterval",
                   prefs_.buffer_usage_reporting_interval);
  CommandStatus status = browser_client_->IssueCommand("Tracing.start", params);
  if (status.IsError()) {
    LOG(ERROR) << "error when starting trace: " << status.message();
    return status;
  }
  trace_started_ = true;
  return CommandStatus();
}

CommandStatus PerformanceLogger::CollectTraceEvents() {
  if (!browser_client_)
    return CommandStatus::UnknownError(
        "tried to collect trace events, but connection to "
        "browser was not yet established");
  if (!trace_started_)
    return CommandStatus::UnknownError(
        "tried to collect trace events, but tracing was not "
        "started");
  CommandStatus status =
      browser_client_->IssueCommand("Tracing.end", base::DictValue());
  if (status.IsError()) {
    LOG(ERROR) << "error when stopping trace: " << status.message();
    return status;
  }
  // "Tracing.tracingComplete" clears trace_started_ through
  // HandleTraceEvent; the data events before it are logged on the way.
  status = browser_client_->PumpUntil(
      base::BindReusable(
          [](const PerformanceLogger* logger, bool* is_met) {
            *is_met = logger->IsTraceComplete();
            return CommandStatus();
          },
          static_cast<const PerformanceLogger*>(this)),
      Deadline(kTraceCollectionTimeout));
  if (status.IsError()) return status;
  return StartTrace();
}

CommandStatus PerformanceLogger::BeforeCommand(
    const std::string& command_name) {
  if (!trace_started_) return CommandStatus();
  if (EqualsIgnoringCase(command_name, "GetLog")) {
    // After a fetch that returned entries the client is still reading; the
    // trace is collected once it has drained the log (IsEmptied).
    if (!log_->Emptied()) return CommandStatus();
    return CollectTraceEvents();
  }
  if (EqualsIgnoringCase(command_name, "Navigate")) return CollectTraceEvents();
  return CommandStatus();
}

ProtocolEventRecorder::ProtocolEventRecorder(ClientLog* log,
                                             const base::Value& events)
    : log_(log), events_(base::ValueClone(events)) {}

bool ProtocolEventRecorder::WantsConnectNotice() const { return true; }

CommandStatus ProtocolEventRecorder::OnClientReady(DizIrireClient*) {
  // Without a list (the parser only accepts a non-empty one) nothing is
  // recorded.
  const base::ListValue* names = base::ValueGetIfList(events_);
  if (!names) return CommandStatus();
  for (const base::Value& name : *names) {
    const std::string* text = base::ValueGetIfString(name);
    event_names_.insert(text ? *text : std::string());
  }
  return CommandStatus();
}

CommandStatus ProtocolEventRecorder::OnProtocolEvent(
    DizIrireClient*, const std::string& method,
    const base::DictValue& params) {
  if (!event_names_.contains(method)) return CommandStatus();
  base::DictValue entry;
  base::DictSetString(entry, "method", method);
  base::DictSetDict(entry, "params", base::DictClone(params));
  log_->AddEntry(LogLevel::kInfo,
                 base::JsonWriteToString(kLogJsonDepth, entry).value_or(""));
  return CommandStatus();
}

}  // namespace webdriver
