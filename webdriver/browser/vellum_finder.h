// Finding the browser executable when a session names none: the executable
// names of the requested browser are looked for next to the server itself,
// then in a fixed list of installation directories and the "PATH" entries.

#ifndef WEBDRIVER_BROWSER_VELLUM_FINDER_H_
#define WEBDRIVER_BROWSER_VELLUM_FINDER_H_

#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/functional/callback.h"

namespace webdriver {

// Answers whether a candidate path exists.
using BinaryExistsCallback = base::ReusableCallback<bool(const base::FilePath&)>;

// Searches for the browser `browser_name` ("vellum", "" or
// "vellum-headless-shell") and stores the first existing candidate in
// `*browser_exe`. Any other name fails without searching.
[[nodiscard]] bool LocateBrowserBinary(const std::string& browser_name,
                                       base::FilePath* browser_exe);
// The same with `exists` in place of the file-system test.
[[nodiscard]] bool LocateBrowserBinary(const std::string& browser_name,
                                       const BinaryExistsCallback& exists,
                                       base::FilePath* browser_exe);

// Tries every directory for the first name, then every directory for the
// next name, and so on; the first candidate that exists wins.
[[nodiscard]] bool FindBinaryInLocations(
    const BinaryExistsCallback& exists,
    const std::vector<base::FilePath>& names,
    const std::vector<base::FilePath>& locations, base::FilePath* out);

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_VELLUM_FINDER_H_
