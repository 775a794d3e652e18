#ifndef WEBDRIVER_NETWORK_CONNECTION_COMMANDS_H_
#define WEBDRIVER_NETWORK_CONNECTION_COMMANDS_H_

// The legacy network connection type of a desktop browser: a bit set whose
// fastest set bit picks the network conditions emulated on every page. The
// commands work only when the session asked for them in its capabilities.

#include <cstdint>
#include <memory>

#include "base/values.h"
#include "webdriver/browser/network_conditions.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

struct Session;

// The conditions a connection type stands for: those of the first of the
// bits 2, 8, 16 and 32 that is set (slower with each), else offline.
NetworkConditions NetworkConditionsForConnectionType(int32_t type);

// "GetNetworkConnection": replies with the stored type.
CommandStatus ExecuteGetNetworkConnection(Session* session,
                                          const base::DictValue& params,
                                          std::unique_ptr<base::Value>* value);

// "SetNetworkConnection": {"parameters": {"type": int}}; stores the type,
// makes its conditions the session's override, applies them to every
// top-level page and replies with the type.
CommandStatus ExecuteSetNetworkConnection(Session* session,
                                          const base::DictValue& params,
                                          std::unique_ptr<base::Value>* value);

}  // namespace webdriver

#endif  // WEBDRIVER_NETWORK_CONNECTION_COMMANDS_H_
