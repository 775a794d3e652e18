#include "webdriver/browser/fedcm_dialog_watcher.h"

#include "webdriver/browser/dizirire_client.h"

namespace webdriver {

namespace {

std::string StringOrEmpty(const base::DictValue& params, const char* key) {
  const std::string* text = base::DictFindString(params, key);
  return text ? *text : std::string();
}

}  // namespace

FedCmDialogWatcher::FedCmDialogWatcher(DizIrireClient* client)
    : client_(client) {
  client_->AddListener(this);
}

// A watcher given up (its domain could not be enabled) leaves no listener
// behind for the client's next reply.
FedCmDialogWatcher::~FedCmDialogWatcher() { client_->DropListener(this); }

bool FedCmDialogWatcher::WantsConnectNotice() const { return false; }
bool FedCmDialogWatcher::WantsBrowserEvents() const { return false; }

CommandStatus FedCmDialogWatcher::EnableFedCm(DizIrireClient* client) {
  return client->IssueCommand("FedCm.enable", {});
}

void FedCmDialogWatcher::ResetDialog() {
  dialog_id_.clear();
  title_.clear();
  subtitle_ = std::string();
  dialog_type_.clear();
  accounts_ = base::ListValue();
}

CommandStatus FedCmDialogWatcher::OnProtocolEvent(
    DizIrireClient*, const std::string& method, const base::DictValue& params) {
  if (method == "FedCm.dialogShown") {
    dialog_id_ = StringOrEmpty(params, "dialogId");
    title_ = StringOrEmpty(params, "title");
    const std::string* subtitle = base::DictFindString(params, "subtitle");
    subtitle_ = subtitle ? std::optional<std::string>(*subtitle) : std::nullopt;
    dialog_type_ = StringOrEmpty(params, "dialogType");
    const base::ListValue* accounts = base::DictFindList(params, "accounts");
    accounts_ = accounts ? base::ListClone(*accounts) : base::ListValue();
  } else if (method == "FedCm.dialogClosed") {
    ResetDialog();
  }
  return CommandStatus();
}

CommandStatus FedCmDialogWatcher::OnClientReady(DizIrireClient*) {
  return CommandStatus();
}

CommandStatus FedCmDialogWatcher::OnCommandDone(DizIrireClient*,
                                                const std::string&,
                                                const base::DictValue*,
                                                const Deadline&) {
  return CommandStatus();
}

}  // namespace webdriver
