// NetLogCaptureMode: how much detail an observer of the network event log
// receives. Higher modes include everything the lower ones do.

#ifndef NET_LOG_NET_LOG_CAPTURE_MODE_H_
#define NET_LOG_NET_LOG_CAPTURE_MODE_H_

#include <cstdint>

namespace net {

enum class NetLogCaptureMode : uint8_t {
  // Only an allowlist of parameter keys survives (see net_log.h).
  kHeavilyRedacted = 0,
  // No cookies, credentials or payload.
  kDefault = 1,
  // Also cookies and credentials.
  kIncludeSensitive = 2,
  // Also the bytes sent and received by sockets.
  kEverything = 3,
};

inline constexpr int kNetLogCaptureModeCount = 4;

// True for kIncludeSensitive and kEverything.
constexpr bool IncludesSensitive(NetLogCaptureMode mode) {
  return mode > NetLogCaptureMode::kDefault;
}

// True for kEverything only.
constexpr bool IncludesSocketBytes(NetLogCaptureMode mode) {
  return mode == NetLogCaptureMode::kEverything;
}

// "HeavilyRedacted", "Default", "IncludeSensitive", "Everything". Any other
// value is a fatal check.
const char* NetLogCaptureModeName(NetLogCaptureMode mode);

}  // namespace net

#endif  // NET_LOG_NET_LOG_CAPTURE_MODE_H_
