#ifndef WEBDRIVER_FEDCM_COMMANDS_H_
#define WEBDRIVER_FEDCM_COMMANDS_H_

// The federated sign-in dialog commands: read the account chooser the
// browser shows, pick an account, press a button or dismiss it, and the
// browser's rejection delay and cool-down.

#include <memory>

#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

struct Session;
class WebView;

#define ZV_FEDCM_COMMAND(name)                                      \
  CommandStatus name(Session* session, WebView* web_view,           \
                     const base::DictValue& params,                 \
                     std::unique_ptr<base::Value>* value)

ZV_FEDCM_COMMAND(ExecuteCancelDialog);
ZV_FEDCM_COMMAND(ExecuteSelectAccount);
ZV_FEDCM_COMMAND(ExecuteClickDialogButton);
ZV_FEDCM_COMMAND(ExecuteGetAccounts);
ZV_FEDCM_COMMAND(ExecuteGetFedCmTitle);
ZV_FEDCM_COMMAND(ExecuteGetDialogType);
ZV_FEDCM_COMMAND(ExecuteSetDelayEnabled);
ZV_FEDCM_COMMAND(ExecuteResetCooldown);

#undef ZV_FEDCM_COMMAND

}  // namespace webdriver

#endif  // WEBDRIVER_FEDCM_COMMANDS_H_
