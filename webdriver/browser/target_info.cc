#include "webdriver/browser/target_info.h"

#include <unordered_map>

#include "base/check.h"

namespace webdriver {

namespace {

const std::unordered_map<std::string, TargetType>& TargetTypesByName() {
  static const auto* const kTypes =
      new std::unordered_map<std::string, TargetType>{
          {"app", TargetType::kApp},
          {"background_page", TargetType::kBackgroundPage},
          {"browser", TargetType::kBrowser},
          {"external", TargetType::kExternal},
          {"iframe", TargetType::kIframe},
          {"page", TargetType::kPage},
          {"service_worker", TargetType::kServiceWorker},
          {"shared_worker", TargetType::kSharedWorker},
          {"webview", TargetType::kWebView},
          {"worker", TargetType::kWorker},
          {"tab", TargetType::kTab},
      };
  return *kTypes;
}

}  // namespace

bool TargetRecord::IsExtensionTarget() const {
  return type == TargetType::kBackgroundPage ||
         (type == TargetType::kTab && url.starts_with("vellum-extension://"));
}

const TargetRecord& TargetRecordList::Get(size_t index) const {
  CHECK(index < records_.size());
  return records_[index];
}

std::optional<TargetRecord> TargetRecordList::ForId(
    const std::string& id) const {
  for (const TargetRecord& record : records_) {
    if (record.id == id) return record;
  }
  return std::nullopt;
}

std::optional<TargetRecord> TargetRecordList::FindType(TargetType type) const {
  for (const TargetRecord& record : records_) {
    if (record.type == type) return record;
  }
  return std::nullopt;
}

bool HasTargetOfType(const TargetList& targets, WindowType type) {
  for (const TargetRecord& target : targets) {
    if (target.type == type) return true;
  }
  return false;
}

CommandStatus ParseTargetType(const std::string& name, TargetType* type) {
  if (name.empty())
    return CommandStatus::UnknownError(
        "DizIrire returned empty string as a target type");
  const auto& types = TargetTypesByName();
  auto it = types.find(name);
  *type = it == types.end() ? TargetType::kOther : it->second;
  return CommandStatus();
}

CommandStatus ParseTargetList(const base::ListValue& list, TargetList* targets) {
  TargetList parsed;
  for (const base::Value& element : list) {
    const base::DictValue* entry = base::ValueGetIfDict(element);
    if (!entry)
      return CommandStatus::UnknownError(
          "DizIrire contains non-dictionary item");
    const std::string* id = base::DictFindString(*entry, "id");
    if (!id) id = base::DictFindString(*entry, "targetId");
    if (!id)
      return CommandStatus::UnknownError(
          "DizIrire did not include 'id' or 'targetId'");
    const std::string* type = base::DictFindString(*entry, "type");
    if (!type)
      return CommandStatus::UnknownError("DizIrire did not include 'type'");
    const std::string* url = base::DictFindString(*entry, "url");
    if (!url)
      return CommandStatus::UnknownError("DizIrire did not include 'url'");
    TargetRecord target;
    target.id = *id;
    target.url = *url;
    if (const std::string* debugger =
            base::DictFindString(*entry, "webSocketDebuggerUrl"))
      target.debugger_url = *debugger;
    CommandStatus status = ParseTargetType(*type, &target.type);
    if (status.IsError()) return status;
    parsed.push_back(std::move(target));
  }
  *targets = std::move(parsed);
  return CommandStatus();
}

CommandStatus ParseTargetList(const base::ListValue& list,
                              TargetRecordList* targets) {
  TargetList parsed;
  CommandStatus status = ParseTargetList(list, &parsed);
  if (status.IsOk()) *targets = TargetRecordList(std::move(parsed));
  return status;
}

}  // namespace webdriver
