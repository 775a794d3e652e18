#ifndef COMPONENTS_VERSION_INFO_VERSION_INFO_H_
#define COMPONENTS_VERSION_INFO_VERSION_INFO_H_

// The program's name and version as banners, "--version" and the status
// reply print them.

#include <string>

namespace version_info {

// The name the program prints for itself.
inline constexpr char kProductName[] = "ZiveziVerovu";

// The version number, "150.0.7847.0"; made once and kept for the life of the
// process.
const std::string& GetVersionNumber();

// The version number followed by the source revision of the build in
// parentheses, e.g. "150.0.7847.0 (1a2b3c4d5e6f)". Both are fixed when the
// program is built.
const std::string& GetVersionText();

}  // namespace version_info

#endif  // COMPONENTS_VERSION_INFO_VERSION_INFO_H_
