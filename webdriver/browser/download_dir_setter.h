// DownloadDirSetter: tells the browser where a page's downloads go, once
// the page's client is ready and again at every later connection.

#ifndef WEBDRIVER_BROWSER_DOWNLOAD_DIR_SETTER_H_
#define WEBDRIVER_BROWSER_DOWNLOAD_DIR_SETTER_H_

#include <memory>
#include <optional>
#include <string>

#include "base/values.h"
#include "webdriver/browser/dizirire_event_listener.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

class DizIrireClient;

class DownloadDirSetter : public DizIrireEventListener {
 public:
  explicit DownloadDirSetter(DizIrireClient* client);
  ~DownloadDirSetter() override;

  DownloadDirSetter(const DownloadDirSetter&) = delete;
  DownloadDirSetter& operator=(const DownloadDirSetter&) = delete;

  bool WantsConnectNotice() const override;
  CommandStatus OnClientReady(DizIrireClient* client) override;
  CommandStatus OnProtocolEvent(DizIrireClient* client,
                                const std::string& method,
                                const base::DictValue& params) override;
  CommandStatus OnCommandDone(DizIrireClient* client, const std::string& method,
                              const base::DictValue* result,
                              const Deadline& deadline) override;
  bool WantsBrowserEvents() const override;

  // Applied at once when the client is ready, else when it becomes ready.
  CommandStatus SetDownloadDirectory(const std::string& directory);

 private:
  CommandStatus ApplyDirectory();

  DizIrireClient* client_;
  bool client_ready_ = false;
  std::unique_ptr<std::string> directory_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_DOWNLOAD_DIR_SETTER_H_
