// FedCmDialogWatcher: the federated-login dialog a page shows, for the
// FedCM commands.

#ifndef WEBDRIVER_BROWSER_FEDCM_DIALOG_WATCHER_H_
#define WEBDRIVER_BROWSER_FEDCM_DIALOG_WATCHER_H_

#include <memory>
#include <optional>
#include <string>

#include "base/values.h"
#include "webdriver/browser/dizirire_event_listener.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

class DizIrireClient;

class FedCmDialogWatcher : public DizIrireEventListener {
 public:
  explicit FedCmDialogWatcher(DizIrireClient* client);
  ~FedCmDialogWatcher() override;

  FedCmDialogWatcher(const FedCmDialogWatcher&) = delete;
  FedCmDialogWatcher& operator=(const FedCmDialogWatcher&) = delete;

  bool WantsConnectNotice() const override;
  CommandStatus OnClientReady(DizIrireClient* client) override;
  CommandStatus OnProtocolEvent(DizIrireClient* client,
                                const std::string& method,
                                const base::DictValue& params) override;
  CommandStatus OnCommandDone(DizIrireClient* client, const std::string& method,
                              const base::DictValue* result,
                              const Deadline& deadline) override;
  bool WantsBrowserEvents() const override;

  // Sends "FedCm.enable" through `client`.
  CommandStatus EnableFedCm(DizIrireClient* client);
  void ResetDialog();

  const std::string& dialog_id() const { return dialog_id_; }
  const std::string& title() const { return title_; }
  const std::optional<std::string>& subtitle() const { return subtitle_; }
  const std::string& dialog_type() const { return dialog_type_; }
  const base::ListValue& accounts() const { return accounts_; }

 private:
  DizIrireClient* client_;
  std::string dialog_id_;
  std::string title_;
  std::optional<std::string> subtitle_;
  std::string dialog_type_;
  base::ListValue accounts_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_FEDCM_DIALOG_WATCHER_H_
