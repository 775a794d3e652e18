// Per-user directories after the XDG base-directory and user-dirs
// conventions.

#ifndef BASE_SYSTEM_XDG_H_
#define BASE_SYSTEM_XDG_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/environment.h"
#include "base/files/file_path.h"

namespace base {

// The variable `name` as a path when it is set and not empty, else the home
// directory (PATH_HOME_DIR) with `fallback` appended; trailing separators
// stripped.
FilePath XdgDirectory(Environment& env, std::string_view name,
                      std::string_view fallback);

// The user directory `name` (such as "DESKTOP") configured in the user-dirs
// file, else the home directory with `fallback` appended; trailing separators
// stripped.
FilePath XdgUserDirectory(std::string_view name, std::string_view fallback);

// XdgDirectory of "XDG_DATA_HOME" with the fallback ".local/share".
FilePath XdgDataHome(Environment& env);

namespace xdg_internal {

// The directory that the user-dirs file `contents` assigns to `name` (from a
// line such as XDG_DESKTOP_DIR="$HOME/Desktop"), with "$HOME" replaced by
// `home`; the last such line wins. Nothing when no line assigns it.
[[nodiscard]] std::optional<std::string> FindUserDirectory(std::string_view contents,
                                             std::string_view name,
                                             std::string_view home);

}  // namespace xdg_internal

}  // namespace base

#endif  // BASE_SYSTEM_XDG_H_
