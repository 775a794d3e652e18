#ifndef WEBDRIVER_WEB_EXTENSION_DATA_H_
#define WEBDRIVER_WEB_EXTENSION_DATA_H_

// The browser installs web extensions only from an unpacked directory: a
// client's webExtension.install that gives a zip archive's path or a base64
// package is unpacked here, on its way to the mapper, and goes on naming
// the directory instead.

#include "base/values.h"
#include "webdriver/common/command_status.h"
#include "webdriver/common/session_utils.h"

namespace webdriver {

// Unpacks the extension of a webExtension.install `command` given as
// {type: "archivePath", path} or {type: "base64", value} under `temp_dir`
// (made when it is not there yet) and makes its extensionData {type: "path", path: <directory>}. Any other
// command, or data of another form or shape, is left as it is (the mapper
// checks it). An archive that cannot be read or unpacked is an "invalid web
// extension".
CommandStatus UnpackWebExtensionData(RetryingTempDir* temp_dir,
                                     base::DictValue* command);

}  // namespace webdriver

#endif  // WEBDRIVER_WEB_EXTENSION_DATA_H_
