#include "webdriver/profile_files.h"

#include <optional>
#include <string_view>

#include "base/files/file_util.h"
#include "base/files/temp_file_util.h"
#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "base/logging.h"
#include "webdriver/browser/pdk_profile_templates.h"

namespace webdriver {

namespace {

// Comments, "\x" escapes and raw line breaks, as the browser itself writes
// and reads its profile files.
constexpr int kProfileJsonOptions = base::JSON_READ_COMMENTS |
                                    base::JSON_READ_HEX_ESCAPE |
                                    base::JSON_READ_RAW_NEWLINES;

std::string PrettyJson(const base::DictValue& dict) {
  std::optional<std::string> text =
      base::JsonWriteToString(base::JSON_WRITE_PRETTY, 200, dict);
  return text ? *text : std::string();
}

}  // namespace

CommandStatus WritePrefsFile(const std::string& template_text,
                             const base::FilePath& path,
                             const base::DictValue* dict) {
  base::JsonReadResult parsed =
      base::JsonReadWithErrorDefaultDepth(template_text, kProfileJsonOptions);
  if (!parsed) {
    return CommandStatus::UnknownError("cannot parse internal JSON template: " +
                                       parsed.error().message);
  }
  base::DictValue* prefs = base::ValueGetIfDict(parsed.value());
  if (!prefs) return CommandStatus::UnknownError("malformed prefs dictionary");
  if (dict) {
    for (auto [key, value] : *dict) {
      // A preference that cannot be stored is an error: the browser would
      // otherwise run without a setting the session asked for.
      if (!base::DictSetByPath(*prefs, key, base::ValueClone(value))) {
        return CommandStatus::UnknownError("cannot set preference '" + key +
                                           "' in " + path.BaseName().value());
      }
    }
  }
  std::optional<std::string> text = base::JsonWriteToString(200, *prefs);
  if (!text) return CommandStatus::UnknownError("failed to write prefs file");
  // Preferences may hold what the session keeps private (paths, accounts).
  VLOG(1) << "Populating " << path.BaseName().value()
          << " file: " << PrettyJson(*prefs);
  if (!base::WriteFile(path, *text))
    return CommandStatus::UnknownError("failed to write prefs file");
  return CommandStatus();
}

CommandStatus WriteProfileTemplates(const base::FilePath& user_data_dir,
                                    const base::DictValue* prefs,
                                    const base::DictValue* local_state) {
  const base::FilePath default_dir = user_data_dir.Append("Default");
  if (!base::CreateDirectory(default_dir))
    return CommandStatus::UnknownError(
        "cannot create default profile directory");
  struct ProfileFile {
    base::FilePath path;
    const char* builtin_template;
    const base::DictValue* entries;
  };
  const ProfileFile files[] = {
      {default_dir.Append("Preferences"), kPreferencesTemplate, prefs},
      {user_data_dir.Append("Local State"), kLocalStateTemplate, local_state},
  };
  for (const ProfileFile& file : files) {
    std::string template_text = file.builtin_template;
    if (base::PathExists(file.path) &&
        !base::ReadFileToString(file.path, &template_text)) {
      return CommandStatus::UnknownError("cannot read " +
                                         file.path.BaseName().value());
    }
    CommandStatus status =
        WritePrefsFile(template_text, file.path, file.entries);
    if (status.IsError()) return status;
  }
  if (!base::WriteFile(user_data_dir.Append("First Run"), std::string_view()))
    return CommandStatus::UnknownError("failed to write first run file");
  return CommandStatus();
}

}  // namespace webdriver
