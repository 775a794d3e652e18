// The debuggable targets of a browser, as "json/list" and the reply to
// "Target.getTargets" (its "targetInfos") describe them.

#ifndef WEBDRIVER_BROWSER_TARGET_INFO_H_
#define WEBDRIVER_BROWSER_TARGET_INFO_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

enum class TargetType : int32_t {
  kApp = 0,
  kBackgroundPage = 1,
  kBrowser = 2,
  kExternal = 3,
  kIframe = 4,
  kOther = 5,
  kPage = 6,
  kServiceWorker = 7,
  kSharedWorker = 8,
  kWebView = 9,
  kWorker = 10,
  kTab = 11,
};

struct TargetRecord {
  std::string id;
  // Empty when the browser gave none.
  std::string debugger_url;
  std::string url;
  TargetType type = TargetType::kOther;

  // A background page, or a tab that shows an extension's document.
  bool IsExtensionTarget() const;
};

class TargetRecordList {
 public:
  TargetRecordList() = default;
  explicit TargetRecordList(std::vector<TargetRecord> records)
      : records_(std::move(records)) {}

  size_t Count() const { return records_.size(); }
  // `index` must be below Count().
  const TargetRecord& Get(size_t index) const;
  // The first record with that id / of that type.
  std::optional<TargetRecord> ForId(const std::string& id) const;
  std::optional<TargetRecord> FindType(TargetType type) const;

  const std::vector<TargetRecord>& records() const { return records_; }

 private:
  std::vector<TargetRecord> records_;
};

// Earlier names, kept for the code that uses them.
using WindowType = TargetType;
using TargetInfo = TargetRecord;
using TargetList = std::vector<TargetRecord>;

// Another name for TargetRecord::IsExtensionTarget.
inline bool IsExtension(const TargetInfo& target) {
  return target.IsExtensionTarget();
}
// Whether some entry of `targets` has type `type`.
bool HasTargetOfType(const TargetList& targets, WindowType type);

// Any other non-empty name is kOther; an empty one fails.
CommandStatus ParseTargetType(const std::string& name, TargetType* type);

// The records of a target list, in its order; `*targets` is replaced only
// on success.
CommandStatus ParseTargetList(const base::ListValue& list,
                              TargetRecordList* targets);
CommandStatus ParseTargetList(const base::ListValue& list, TargetList* targets);

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_TARGET_INFO_H_
