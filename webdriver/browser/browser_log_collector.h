// BrowserLogCollector: turns the console output, uncaught exceptions and the
// browser's own log messages of every page into entries of the session's
// "browser" log. One collector serves all pages; its owner adds it to the
// page clients.

#ifndef WEBDRIVER_BROWSER_BROWSER_LOG_COLLECTOR_H_
#define WEBDRIVER_BROWSER_BROWSER_LOG_COLLECTOR_H_

#include <string>

#include "base/values.h"
#include "webdriver/browser/dizirire_event_listener.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

class ClientLogBuffer;
class DizIrireClient;

class BrowserLogCollector : public DizIrireEventListener {
 public:
  // `log` must outlive the collector.
  explicit BrowserLogCollector(ClientLogBuffer* log);
  ~BrowserLogCollector() override;

  BrowserLogCollector(const BrowserLogCollector&) = delete;
  BrowserLogCollector& operator=(const BrowserLogCollector&) = delete;

  bool WantsConnectNotice() const override;
  CommandStatus OnClientReady(DizIrireClient* client) override;
  CommandStatus OnProtocolEvent(DizIrireClient* client,
                                const std::string& method,
                                const base::DictValue& params) override;
  CommandStatus OnCommandDone(DizIrireClient* client, const std::string& method,
                              const base::DictValue* result,
                              const Deadline& deadline) override;
  bool WantsBrowserEvents() const override;

 private:
  CommandStatus LogEntryAddedToLog(const base::DictValue& params);
  CommandStatus ConsoleCallToLog(const base::DictValue& params);
  CommandStatus ExceptionToLog(const base::DictValue& params);

  ClientLogBuffer* log_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_BROWSER_LOG_COLLECTOR_H_
