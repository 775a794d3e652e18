#include "webdriver/session_thread_map.h"

#include <tuple>

#include "webdriver/net/pipe_descriptor_posix.h"

namespace webdriver {

SessionThreadInfo::SessionThreadInfo(const std::string& name, bool w3c)
    : thread_(name), w3c_(w3c) {}

SessionThreadInfo::~SessionThreadInfo() = default;

// The session writes its browser's pipe from its thread. With SIGPIPE
// ignored in the process those writes need no mask change each; the
// thread's mask, which the browser it starts inherits, stays as it is.
bool SessionThreadInfo::Start() {
  std::ignore = IgnorePipeSignalInProcess();
  return thread_.Start();
}

}  // namespace webdriver
