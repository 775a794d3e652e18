#ifndef WEBDRIVER_PROFILE_FILES_H_
#define WEBDRIVER_PROFILE_FILES_H_

// The files of a new browser profile: its preferences and local state, made
// from the browser's own file when there is one, else from the built-in
// template, with the session's entries merged in.

#include <string>

#include "base/files/file_path.h"
#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

// Parses `template_text` (a JSON object), sets every entry of `dict` (may
// be null) at its key read as a dotted path, and writes the result to
// `path`.
CommandStatus WritePrefsFile(const std::string& template_text,
                             const base::FilePath& path,
                             const base::DictValue* dict);
// Writes "Default/Preferences" and "Local State" (each from the file
// already there, else the built-in template, merged with `prefs` and
// `local_state`) and an empty "First Run" into `user_data_dir`.
CommandStatus WriteProfileTemplates(const base::FilePath& user_data_dir,
                                    const base::DictValue* prefs,
                                    const base::DictValue* local_state);

}  // namespace webdriver

#endif  // WEBDRIVER_PROFILE_FILES_H_
