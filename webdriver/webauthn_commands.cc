#include "webdriver/webauthn_commands.h"

#include <utility>

#include "webdriver/browser/web_view.h"
#include "webdriver/session.h"

namespace webdriver {

CommandStatus RunWebAuthnCommand(WebAuthnCommand command, Session* session,
                                 const base::DictValue& params,
                                 std::unique_ptr<base::Value>* value) {
  WebView* web_view = nullptr;
  CommandStatus status = session->GetTargetWindow(&web_view);
  if (status.IsError()) return status;
  std::unique_ptr<WebViewLock> lock = web_view->MakeViewLock();
  status = web_view->IssueCommand("WebAuthn.enable", base::DictValue());
  if (status.IsError()) return status;

  base::DictValue browser_params;
  status = BuildWebAuthnParams(command, params, &browser_params);
  if (status.IsError()) return status;
  std::unique_ptr<base::Value> reply;
  status = web_view->IssueCommandForResult(WebAuthnMethod(command),
                                           browser_params, &reply);
  if (status.IsError()) return status;
  base::DictValue reply_dict;
  if (reply && base::ValueGetIfDict(*reply))
    reply_dict = base::ValueTakeDict(*reply);
  base::Value result = base::ValueFromKind(base::ValueKind::kNone);
  status = MakeWebAuthnResult(command, std::move(reply_dict), &result);
  if (status.IsError()) return status;
  *value = base::ValueNewOnHeap(std::move(result));
  return CommandStatus();
}

}  // namespace webdriver
