#include "webdriver/browser/browser_log_collector.h"

#include <optional>

#include "base/json/json_writer.h"
#include "webdriver/browser/dizirire_client.h"
#include "webdriver/common/logging.h"

namespace webdriver {

namespace {

std::optional<LogLevel> ConsoleLevelForType(const std::string& type) {
  if (type == "log" || type == "info")
    return LogLevel::kInfo;
  if (type == "debug" || type == "verbose" || type == "timeEnd")
    return LogLevel::kDebug;
  if (type == "warning")
    return LogLevel::kWarning;
  if (type == "error" || type == "assert")
    return LogLevel::kSevere;
  return std::nullopt;
}

CommandStatus Malformed(const std::string& text) {
  return CommandStatus::UnknownError(text);
}

std::string Message(const std::string& origin, const std::string& location,
                    const std::string& text) {
  return origin + " " + location + " " + text;
}

// "line:column" of a call frame or exception; false when either is missing
// or negative, with `*status` saying which.
bool ReadLineAndColumn(const base::DictValue& dict, std::string* location,
                       CommandStatus* status) {
  std::optional<int32_t> line = base::DictFindInt(dict, "lineNumber");
  if (!line || *line < 0) {
    *status = Malformed("missing or invalid lineNumber");
    return false;
  }
  std::optional<int32_t> column = base::DictFindInt(dict, "columnNumber");
  if (!column || *column < 0) {
    *status = Malformed("missing or invalid columnNumber");
    return false;
  }
  *location = std::to_string(*line) + ":" + std::to_string(*column);
  return true;
}

}  // namespace

BrowserLogCollector::BrowserLogCollector(ClientLogBuffer* log) : log_(log) {}
BrowserLogCollector::~BrowserLogCollector() = default;

bool BrowserLogCollector::WantsConnectNotice() const { return true; }
bool BrowserLogCollector::WantsBrowserEvents() const { return false; }

CommandStatus BrowserLogCollector::OnClientReady(DizIrireClient* client) {
  // A tab shows its content through separate page targets.
  if (client->IsTabRoot())
    return CommandStatus();
  CommandStatus status = client->IssueCommand("Log.enable", {});
  if (status.IsError())
    return status;
  return client->IssueCommand("Runtime.enable", {});
}

CommandStatus BrowserLogCollector::OnProtocolEvent(
    DizIrireClient*, const std::string& method, const base::DictValue& params) {
  if (method == "Log.entryAdded")
    return LogEntryAddedToLog(params);
  if (method == "Runtime.consoleAPICalled")
    return ConsoleCallToLog(params);
  if (method == "Runtime.exceptionThrown")
    return ExceptionToLog(params);
  return CommandStatus();
}

CommandStatus BrowserLogCollector::OnCommandDone(DizIrireClient*,
                                                 const std::string&,
                                                 const base::DictValue*,
                                                 const Deadline&) {
  return CommandStatus();
}

CommandStatus BrowserLogCollector::LogEntryAddedToLog(
    const base::DictValue& params) {
  const base::DictValue* entry = base::DictFindDict(params, "entry");
  if (!entry)
    return Malformed("missing or invalid 'entry'");
  const std::string* level_name = base::DictFindString(*entry, "level");
  std::optional<LogLevel> level =
      level_name ? ConsoleLevelForType(*level_name) : std::nullopt;
  if (!level)
    return Malformed("missing or invalid 'entry.level'");
  const std::string* source = base::DictFindString(*entry, "source");
  if (!source)
    return Malformed("missing or invalid 'entry.source'");
  const std::string* url = base::DictFindString(*entry, "url");
  std::optional<int32_t> line = base::DictFindInt(*entry, "lineNumber");
  std::string location = line && *line >= 0 ? std::to_string(*line) : "-";
  const std::string* text = base::DictFindString(*entry, "text");
  if (!text)
    return Malformed("missing or invalid 'entry.text'");
  log_->AddEntry(*level, *source,
                 Message(url ? *url : *source, location, *text));
  return CommandStatus();
}

CommandStatus BrowserLogCollector::ConsoleCallToLog(
    const base::DictValue& params) {
  const std::string* type = base::DictFindString(params, "type");
  if (!type)
    return Malformed("missing or invalid type");
  std::optional<LogLevel> level = ConsoleLevelForType(*type);
  if (!level)
    return CommandStatus();

  std::string origin = "console-api";
  std::string location = "-";
  if (const base::DictValue* stack = base::DictFindDict(params, "stackTrace")) {
    const base::ListValue* frames = base::DictFindList(*stack, "callFrames");
    if (!frames)
      return Malformed("missing or invalid callFrames");
    const base::DictValue* frame =
        frames->empty() ? nullptr : base::ValueGetIfDict(base::ListAt(*frames, 0));
    if (frame) {
      const std::string* url = base::DictFindString(*frame, "url");
      if (!url)
        return Malformed("missing or invalid url");
      if (!url->empty())
        origin = *url;
      CommandStatus status;
      if (!ReadLineAndColumn(*frame, &location, &status))
        return status;
    }
  }

  const base::ListValue* args = base::DictFindList(params, "args");
  if (!args || args->empty())
    return Malformed("missing or invalid args");
  std::string text;
  size_t index = 0;
  for (const base::Value& arg_value : *args) {
    const base::DictValue* arg = base::ValueGetIfDict(arg_value);
    if (!arg) {
      return Malformed("Argument " + std::to_string(index) +
                       " is missing or invalid");
    }
    std::string arg_text;
    const std::string* arg_type = base::DictFindString(*arg, "type");
    const std::string* description = base::DictFindString(*arg, "description");
    const base::Value* value = base::DictFind(*arg, "value");
    if (arg_type && *arg_type == "undefined") {
      arg_text = "undefined";
    } else if (description) {
      arg_text = *description;
    } else if (value) {
      if (!base::JsonWrite(&arg_text, 200, *value))
        return Malformed("failed to convert value to text");
    } else {
      return Malformed("missing or invalid arg value");
    }
    if (index > 0)
      text += " ";
    text += arg_text;
    ++index;
  }
  log_->AddEntry(*level, "console-api", Message(origin, location, text));
  return CommandStatus();
}

CommandStatus BrowserLogCollector::ExceptionToLog(
    const base::DictValue& params) {
  const base::DictValue* details = base::DictFindDict(params, "exceptionDetails");
  if (!details)
    return Malformed("missing or invalid exception details");
  const std::string* url = base::DictFindString(*details, "url");
  std::string origin = url ? *url : "javascript";
  std::string location;
  CommandStatus status;
  if (!ReadLineAndColumn(*details, &location, &status))
    return status;

  std::string text;
  const base::DictValue* exception = base::DictFindDict(*details, "exception");
  const base::ListValue* properties =
      exception ? base::DictFindListByPath(*exception, "preview.properties")
                : nullptr;
  if (properties) {
    for (const base::Value& property_value : *properties) {
      const base::DictValue* property = base::ValueGetIfDict(property_value);
      if (!property)
        continue;
      const std::string* name = base::DictFindString(*property, "name");
      const std::string* value = base::DictFindString(*property, "value");
      if (!name || *name != "message" || !value)
        continue;
      text = *value;
      if (const std::string* class_name =
              base::DictFindString(*exception, "className")) {
        text = "Uncaught " + *class_name + ": " + text;
      }
      break;
    }
  } else {
    const std::string* details_text = base::DictFindString(*details, "text");
    if (!details_text)
      return Malformed("missing or invalid exception message text");
    text = *details_text;
  }
  log_->AddEntry(LogLevel::kSevere, "javascript",
                 Message(origin, location, text));
  return CommandStatus();
}

}  // namespace webdriver
