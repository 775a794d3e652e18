#ifndef WEBDRIVER_STORAGE_COMMANDS_H_
#define WEBDRIVER_STORAGE_COMMANDS_H_

// The web storage commands of the current page: the keys, items and size of
// localStorage or sessionStorage, read and changed by a page script in the
// current frame. Each runs inside RunWindowCommand, bound to its storage.

#include "webdriver/window_commands.h"

namespace webdriver {

// Web storage: `storage` is "localStorage" or "sessionStorage", bound with
// the route.
#define ZV_STORAGE_COMMAND(name)                                             \
  CommandStatus name(const char* storage, Session* session, WebView* web_view, \
                     const base::DictValue& params,                          \
                     std::unique_ptr<base::Value>* value, Deadline* deadline)

ZV_STORAGE_COMMAND(ExecuteGetStorageKeys);
ZV_STORAGE_COMMAND(ExecuteSetStorageItem);
ZV_STORAGE_COMMAND(ExecuteClearStorage);
ZV_STORAGE_COMMAND(ExecuteGetStorageItem);
ZV_STORAGE_COMMAND(ExecuteRemoveStorageItem);
ZV_STORAGE_COMMAND(ExecuteGetStorageSize);

#undef ZV_STORAGE_COMMAND

}  // namespace webdriver

#endif  // WEBDRIVER_STORAGE_COMMANDS_H_
