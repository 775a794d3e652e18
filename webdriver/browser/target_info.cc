#include "webdriver/browser/target_info.h"

#include <map>

namespace webdriver {

CommandStatus ParseTargetType(const std::string& name, WindowType* type) {
  static const std::map<std::string, WindowType> kTypes = {
      {"app", WindowType::kApp},
      {"background_page", WindowType::kBackgroundPage},
      {"browser", WindowType::kBrowser},
      {"external", WindowType::kExternal},
      {"iframe", WindowType::kIframe},
      {"page", WindowType::kPage},
      {"service_worker", WindowType::kServiceWorker},
      {"shared_worker", WindowType::kSharedWorker},
      {"webview", WindowType::kWebView},
      {"worker", WindowType::kWorker},
      {"tab", WindowType::kTab},
  };
  if (name.empty())
    return CommandStatus(kUnknownError,
                         "DizIrire returned empty string as a target type");
  auto it = kTypes.find(name);
  *type = it == kTypes.end() ? WindowType::kOther : it->second;
  return CommandStatus();
}

CommandStatus ParseTargetList(const base::ListValue& list, TargetList* targets) {
  TargetList parsed;
  for (const base::Value& element : list) {
    const base::DictValue* entry = base::ValueGetIfDict(element);
    if (!entry)
      return CommandStatus(kUnknownError, "DizIrire contains non-dictionary item");
    const std::string* id = base::DictFindString(*entry, "id");
    if (!id) id = base::DictFindString(*entry, "targetId");
    if (!id)
      return CommandStatus(kUnknownError,
                           "DizIrire did not include 'id' or 'targetId'");
    const std::string* type = base::DictFindString(*entry, "type");
    if (!type) return CommandStatus(kUnknownError, "DizIrire did not include 'type'");
    const std::string* url = base::DictFindString(*entry, "url");
    if (!url) return CommandStatus(kUnknownError, "DizIrire did not include 'url'");
    TargetInfo target;
    target.id = *id;
    target.url = *url;
    CommandStatus status = ParseTargetType(*type, &target.type);
    if (status.IsError()) return status;
    if (const std::string* debugger =
            base::DictFindString(*entry, "webSocketDebuggerUrl"))
      target.debugger_url = *debugger;
    parsed.push_back(std::move(target));
  }
  *targets = std::move(parsed);
  return CommandStatus();
}

}  // namespace webdriver
