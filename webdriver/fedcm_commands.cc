/*
 * Each command here either reads the page's FedCmDialogWatcher or sends a FedCm protocol command
 * to the page. Those that act on a dialog first pass through ShownDialog, which yields the watcher
 * or an error, then take the dialog id from the watcher and send it with Send. Commands that
 * finish a dialog reset the watcher afterwards, so the id must be read before that. The delay and
 * cool-down commands work without an open dialog.
 */
#include "webdriver/fedcm_commands.h"

#include <optional>
#include <string>

#include "webdriver/browser/fedcm_dialog_watcher.h"
#include "webdriver/browser/web_view.h"

namespace webdriver {

namespace {

// The page's watcher, which must show a dialog.
CommandStatus ShownDialog(WebView* web_view, FedCmDialogWatcher** watcher) {
  // On success the watcher pointer is taken to be set and is used at once. An empty dialog id is
  // the sign that no dialog is showing.
  CommandStatus status = web_view->FedCmWatcher(watcher);
  if (status.IsError()) return status;
  if ((*watcher)->dialog_id().empty()) return CommandStatus::NoSuchAlert();
  return CommandStatus();
}

// Goes through the call that returns a result, then drops that result when `ignored` leaves scope;
// just the status reaches the caller.
CommandStatus Send(WebView* web_view, const char* method,
                   const base::DictValue& params) {
  std::unique_ptr<base::Value> ignored;
  return web_view->IssueCommandForResult(method, params, &ignored);
}

}  // namespace

CommandStatus ExecuteCancelDialog(Session*, WebView* web_view,
                                  const base::DictValue&,
                                  std::unique_ptr<base::Value>*) {
  FedCmDialogWatcher* watcher = nullptr;
  CommandStatus status = ShownDialog(web_view, &watcher);
  if (status.IsError()) return status;
  status = Send(web_view, "FedCm.dismissDialog",
                base::DictValue().SetString("dialogId", watcher->dialog_id()));
  // Runs whether or not the dismissal succeeded, and after the send because the params need the
  // dialog id.
  watcher->ResetDialog();
  return status;
}

// The dialog is checked before the parameters, so with no dialog open a missing accountIndex is
// reported as NoSuchAlert.
CommandStatus ExecuteSelectAccount(Session*, WebView* web_view,
                                   const base::DictValue& params,
                                   std::unique_ptr<base::Value>*) {
  FedCmDialogWatcher* watcher = nullptr;
  CommandStatus status = ShownDialog(web_view, &watcher);
  if (status.IsError()) return status;
  std::optional<int32_t> index = base::DictFindInt(params, "accountIndex");
  // Tests presence, not value, so index 0 is accepted. The range is not checked here; the number
  // is passed on as given.
  if (!index)
    return CommandStatus::InvalidArgument("accountIndex must be specified");
  status = Send(web_view, "FedCm.selectAccount",
                base::DictValue()
                    .SetString("dialogId", watcher->dialog_id())
                    .SetInt("accountIndex", *index));
  // A failed selection leaves the watcher's dialog as it was, unlike cancelling or clicking a
  // button.
  if (status.IsOk()) watcher->ResetDialog();
  return status;
}

CommandStatus ExecuteClickDialogButton(Session*, WebView* web_view,
                                       const base::DictValue& params,
                                       std::unique_ptr<base::Value>*) {
  FedCmDialogWatcher* watcher = nullptr;
  CommandStatus status = ShownDialog(web_view, &watcher);
  if (status.IsError()) return status;
  const std::string* button = base::DictFindString(params, "dialogButton");
  if (!button)
    return CommandStatus::InvalidArgument("dialogButton must be specified");
  // These two names are links tied to an account and go out as another protocol command.
  // {"dialogButton": "PrivacyPolicy", "index": 1} becomes FedCm.openUrl with accountIndex 1 and
  // accountUrlType "PrivacyPolicy". Other names need no index and are forwarded unchecked to
  // FedCm.clickDialogButton.
  if (*button == "TermsOfService" || *button == "PrivacyPolicy") {
    std::optional<int32_t> index = base::DictFindInt(params, "index");
    if (!index)
      return CommandStatus::InvalidArgument("index must be specified");
    // The link opens a page of its own; the dialog stays.
    return Send(web_view, "FedCm.openUrl",
                base::DictValue()
                    .SetString("dialogId", watcher->dialog_id())
                    .SetInt("accountIndex", *index)
                    .SetString("accountUrlType", *button));
  }
  status = Send(web_view, "FedCm.clickDialogButton",
                base::DictValue()
                    .SetString("dialogId", watcher->dialog_id())
                    .SetString("dialogButton", *button));
  watcher->ResetDialog();
  return status;
}

// The list is cloned because the watcher keeps its own, so the command can be repeated while the
// dialog is open.
CommandStatus ExecuteGetAccounts(Session*, WebView* web_view,
                                 const base::DictValue&,
                                 std::unique_ptr<base::Value>* value) {
  FedCmDialogWatcher* watcher = nullptr;
  CommandStatus status = ShownDialog(web_view, &watcher);
  if (status.IsError()) return status;
  *value = base::ValueNewOnHeap(
      base::ValueFromList(base::ListClone(watcher->accounts())));
  return CommandStatus();
}

CommandStatus ExecuteGetFedCmTitle(Session*, WebView* web_view,
                                   const base::DictValue&,
                                   std::unique_ptr<base::Value>* value) {
  FedCmDialogWatcher* watcher = nullptr;
  CommandStatus status = ShownDialog(web_view, &watcher);
  if (status.IsError()) return status;
  base::DictValue title = base::DictValue().SetString("title", watcher->title());
  // The key is left out when there is no subtitle, so a client sees a missing key rather than a
  // null.
  if (watcher->subtitle()) title.SetString("subtitle", *watcher->subtitle());
  *value = base::ValueNewOnHeap(base::ValueFromDict(std::move(title)));
  return CommandStatus();
}

CommandStatus ExecuteGetDialogType(Session*, WebView* web_view,
                                   const base::DictValue&,
                                   std::unique_ptr<base::Value>* value) {
  FedCmDialogWatcher* watcher = nullptr;
  CommandStatus status = ShownDialog(web_view, &watcher);
  if (status.IsError()) return status;
  *value = base::ValueNewOnHeap(base::ValueFromString(watcher->dialog_type()));
  return CommandStatus();
}

CommandStatus ExecuteSetDelayEnabled(Session*, WebView* web_view,
                                     const base::DictValue& params,
                                     std::unique_ptr<base::Value>*) {
  FedCmDialogWatcher* watcher = nullptr;
  // Asks for the watcher directly, since no dialog has to be open; only the status matters, and
  // the watcher itself is not used.
  CommandStatus status = web_view->FedCmWatcher(&watcher);
  if (status.IsError()) return status;
  std::optional<bool> enabled = base::DictFindBool(params, "enabled");
  if (!enabled)
    return CommandStatus::InvalidArgument("enabled must be specified");
  // The protocol flag has the opposite sense, hence the negation: enabled=false sends
  // disableRejectionDelay=true. The check above tests presence, so false is a valid value.
  return Send(web_view, "FedCm.enable",
              base::DictValue().SetBool("disableRejectionDelay", !*enabled));
}

// Needs neither watcher nor parameters, so the status is simply that of the protocol command.
CommandStatus ExecuteResetCooldown(Session*, WebView* web_view,
                                   const base::DictValue&,
                                   std::unique_ptr<base::Value>*) {
  return Send(web_view, "FedCm.resetCooldown", base::DictValue());
}

}  // namespace webdriver
