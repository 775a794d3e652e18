/*
 * Builds the version strings on first use and hands out references to them; they are never
 * destroyed, so the references stay valid through process exit.
 */
#include "components/version_info/version_info.h"

#ifndef ZV_SOURCE_REVISION
// Used when the build defines no revision. Any definition has to be a string literal, since
// GetVersionText joins it to the neighbouring literals at compile time.
#define ZV_SOURCE_REVISION "unknown"
#endif

namespace version_info {

const std::string& GetVersionNumber() {
  static const std::string* const number = new std::string("150.0.7847.0");
  return *number;
}

const std::string& GetVersionText() {
  static const std::string* const text =
      new std::string(GetVersionNumber() + " (" ZV_SOURCE_REVISION ")");
  return *text;
}

}  // namespace version_info
