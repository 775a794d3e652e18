/*
 * Rewrites a webExtension.install command in place so that its extensionData names an unpacked
 * directory. UnpackWebExtensionData first lets through what it does not handle, PackageText then
 * brings both handled forms to base64 text, and UnpackExtension makes a directory from that text.
 * The command is changed only in the last step, so an error leaves it as it came.
 */
#include "webdriver/web_extension_data.h"

#include <string>

#include "base/base64.h"
#include "base/files/file_util.h"
#include "webdriver/extension_loader.h"
#include "webdriver/upload_file.h"

namespace webdriver {

namespace {

// The package's base64 text, as the unpacking takes it.
CommandStatus PackageText(const base::DictValue& data, const std::string& type,
                          std::string* text) {
  // A type other than "base64" is taken as an archive path. The lookups are dereferenced
  // unchecked, so the caller must have found the string first, as UnpackWebExtensionData does
  // through `field`.
  if (type == "base64") {
    *text = *base::DictFindString(data, "value");
    return CommandStatus();
  }
  std::string bytes;
  const base::FilePath archive(*base::DictFindString(data, "path"));
  if (!base::ReadFileToString(archive, &bytes)) {
    return CommandStatus::InvalidWebExtension("cannot read the archive " +
                                              archive.value());
  }
  *text = base::EncodeBase64(bytes);
  return CommandStatus();
}

}  // namespace

CommandStatus UnpackWebExtensionData(RetryingTempDir* temp_dir,
                                     base::DictValue* command) {
  const std::string* method = base::DictFindString(*command, "method");
  if (!method || *method != "webExtension.install") return CommandStatus();
  base::DictValue* params = base::DictFindDict(*command, "params");
  base::DictValue* data =
      params ? base::DictFindDict(*params, "extensionData") : nullptr;
  const std::string* found_type =
      data ? base::DictFindString(*data, "type") : nullptr;
  if (!found_type) return CommandStatus();
  const std::string type = *found_type;
  const char* field = type == "base64"        ? "value"
                      : type == "archivePath" ? "path"
                                              : nullptr;
  if (!field || !base::DictFindString(*data, field)) return CommandStatus();

  std::string text;
  // Reading comes before the temp dir is made, so an archive that cannot be read creates no
  // directory.
  CommandStatus status = PackageText(*data, type, &text);
  if (status.IsError()) return status;
  if (!EnsureSessionTempDir(temp_dir)) {
    return CommandStatus::UnknownError("cannot create the temp dir");
  }
  base::FilePath directory;
  std::string background_page;
  status = UnpackExtension(text, temp_dir->GetPath(), &directory,
                           &background_page);
  if (status.IsError()) return CommandStatus::InvalidWebExtension(status);
  base::DictValue unpacked;
  base::DictSetCString(unpacked, "type", "path");
  base::DictSetString(unpacked, "path", directory.value());
  // This replaces the dictionary that `data` and `found_type` point into, so neither may be used
  // afterwards.
  base::DictSetDict(*params, "extensionData", std::move(unpacked));
  return CommandStatus();
}

}  // namespace webdriver
