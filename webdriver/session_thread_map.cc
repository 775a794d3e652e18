#include "webdriver/session_thread_map.h"

#include <tuple>

#include "base/functional/bind.h"
#include "webdriver/net/pipe_descriptor_posix.h"

namespace webdriver {

SessionThreadInfo::SessionThreadInfo(const std::string& name, bool w3c)
    : thread_(name), w3c_(w3c) {}

SessionThreadInfo::~SessionThreadInfo() = default;

// The session writes its browser's pipe from this thread: SIGPIPE stays
// blocked on it, so that those writes need no mask change each.
bool SessionThreadInfo::Start() {
  if (!thread_.Start()) return false;
  return thread_.GetTaskRunner()->PostTask(FROM_HERE, base::BindSingleUse([] {
    std::ignore = BlockPipeSignalOnThisThread();
  }));
}

}  // namespace webdriver
