// CastSinkWatcher: the latest Cast sinks and issue message of a page.

#ifndef WEBDRIVER_BROWSER_CAST_SINK_WATCHER_H_
#define WEBDRIVER_BROWSER_CAST_SINK_WATCHER_H_

#include <memory>
#include <optional>
#include <string>

#include "base/values.h"
#include "webdriver/browser/dizirire_event_listener.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

class DizIrireClient;

class CastSinkWatcher : public DizIrireEventListener {
 public:
  // Registers itself and enables the Cast domain (a failure is ignored).
  explicit CastSinkWatcher(DizIrireClient* client);
  ~CastSinkWatcher() override;

  CastSinkWatcher(const CastSinkWatcher&) = delete;
  CastSinkWatcher& operator=(const CastSinkWatcher&) = delete;

  bool WantsConnectNotice() const override;
  CommandStatus OnClientReady(DizIrireClient* client) override;
  CommandStatus OnProtocolEvent(DizIrireClient* client,
                                const std::string& method,
                                const base::DictValue& params) override;
  CommandStatus OnCommandDone(DizIrireClient* client, const std::string& method,
                              const base::DictValue* result,
                              const Deadline& deadline) override;
  bool WantsBrowserEvents() const override;

  const base::Value& sinks() const { return sinks_; }
  const base::Value& issue_message() const { return issue_message_; }

 private:
  base::Value sinks_;
  base::Value issue_message_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_CAST_SINK_WATCHER_H_
