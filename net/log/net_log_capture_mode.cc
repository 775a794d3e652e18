/*
 * Maps each capture mode to a string literal with a switch that has no default label, so a number
 * outside the enumerators drops through to the check.
 */
#include "net/log/net_log_capture_mode.h"

#include "base/check.h"

namespace net {

const char* NetLogCaptureModeName(NetLogCaptureMode mode) {
  switch (mode) {
    case NetLogCaptureMode::kHeavilyRedacted:
      return "HeavilyRedacted";
    case NetLogCaptureMode::kDefault:
      return "Default";
    case NetLogCaptureMode::kIncludeSensitive:
      return "IncludeSensitive";
    case NetLogCaptureMode::kEverything:
      return "Everything";
  }
  CHECK(false) << "invalid capture mode " << static_cast<int>(mode);
  return "";
}

}  // namespace net
