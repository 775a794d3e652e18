#include "base/system/xdg.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "base/base_paths.h"
#include "base/path_service.h"
#include "base/strings/string_util.h"

namespace base {

namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kHomeVariable = "$HOME";

FilePath HomeWith(std::string_view fallback) {
  FilePath home;
  // The home directory key always resolves (to the temporary directory when
  // there is no home).
  (void)PathServiceGet(PATH_HOME_DIR, &home);
  return home.Append(fallback);
}

std::string_view SkipBlanks(std::string_view text) {
  const size_t start = text.find_first_not_of(kBlanks);
  return start == std::string_view::npos ? std::string_view()
                                         : text.substr(start);
}

// Parses one line of the user-dirs file; sets `*dir` when it assigns `key`.
// A value must start with "$HOME" (followed by "/" or the closing quote) or
// with "/"; backslashes escape the next character.
void ParseUserDirsLine(std::string_view line, std::string_view key,
                       std::string_view home, std::optional<std::string>* dir) {
  std::optional<std::string_view> rest = StripPrefix(SkipBlanks(line), key);
  if (!rest) return;
  rest = StripPrefix(SkipBlanks(*rest), "=");
  if (!rest) return;
  rest = StripPrefix(SkipBlanks(*rest), "\"");
  if (!rest) return;

  std::string value;
  if (std::optional<std::string_view> after_home =
          StripPrefix(*rest, kHomeVariable);
      after_home && (HasPrefix(*after_home, "/") ||
                     HasPrefix(*after_home, "\""))) {
    value = std::string(home);
    rest = after_home;
  } else if (!HasPrefix(*rest, "/")) {
    return;
  }
  for (size_t i = 0; i < rest->size() && (*rest)[i] != '"'; ++i) {
    if ((*rest)[i] == '\\' && i + 1 < rest->size()) ++i;
    value.push_back((*rest)[i]);
  }
  *dir = std::move(value);
}

std::optional<std::string> LookUpUserDirectory(std::string_view name) {
  const char* home = getenv("HOME");
  // An empty HOME would make ".config" relative to the working directory,
  // letting whatever file sits there choose the user's directories.
  if (home == nullptr || *home == '\0') return std::nullopt;
  const char* config_home = getenv("XDG_CONFIG_HOME");
  const FilePath config_dir =
      config_home != nullptr && *config_home != '\0'
          ? FilePath(config_home)
          : FilePath(home).Append(".config");

  std::ifstream file(config_dir.Append("user-dirs.dirs").value());
  if (!file) return std::nullopt;
  std::ostringstream contents;
  contents << file.rdbuf();
  return xdg_internal::FindUserDirectory(contents.str(), name, home);
}

}  // namespace

FilePath XdgDirectory(Environment& env, std::string_view name,
                      std::string_view fallback) {
  const std::optional<std::string> value = env.Get(name);
  const FilePath dir = value && !value->empty() ? FilePath(*value)
                                                : HomeWith(fallback);
  return dir.StripTrailingSeparators();
}

FilePath XdgUserDirectory(std::string_view name, std::string_view fallback) {
  const std::optional<std::string> dir = LookUpUserDirectory(name);
  return (dir ? FilePath(*dir) : HomeWith(fallback)).StripTrailingSeparators();
}

FilePath XdgDataHome(Environment& env) {
  return XdgDirectory(env, "XDG_DATA_HOME", ".local/share");
}

namespace xdg_internal {

std::optional<std::string> FindUserDirectory(std::string_view contents,
                                             std::string_view name,
                                             std::string_view home) {
  const std::string key = ConcatStrings({"XDG_", name, "_DIR"});
  std::optional<std::string> dir;
  while (!contents.empty()) {
    const size_t end = contents.find('\n');
    ParseUserDirsLine(contents.substr(0, end), key, home, &dir);
    if (end == std::string_view::npos) break;
    contents.remove_prefix(end + 1);
  }
  return dir;
}

}  // namespace xdg_internal

}  // namespace base
