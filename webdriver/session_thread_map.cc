#include "webdriver/session_thread_map.h"

namespace webdriver {

SessionThreadInfo::SessionThreadInfo(const std::string& name, bool w3c)
    : thread_(name), w3c_(w3c) {}

SessionThreadInfo::~SessionThreadInfo() = default;

bool SessionThreadInfo::Start() { return thread_.Start(); }

}  // namespace webdriver
