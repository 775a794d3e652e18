// The factory of browser channels, made once when the server starts: a
// replay channel over the recorded log named by the "dizirire-replay"
// switch, else a WebSocket channel over the server's request context.

#ifndef WEBDRIVER_LOG_REPLAY_CHANNEL_FACTORY_H_
#define WEBDRIVER_LOG_REPLAY_CHANNEL_FACTORY_H_

#include <utility>

#include "base/task/task_runner.h"
#include "webdriver/net/request_context_getter.h"
#include "webdriver/net/sync_websocket.h"

namespace base {
class CommandLine;
}

namespace webdriver {

// Reads the switch from the process command line.
ChannelFactory MakeChannelFactory(
    base::TaskRunnerRef<RequestContextGetter> context_getter);
// The same, from `command_line`.
ChannelFactory MakeChannelFactory(
    const base::CommandLine& command_line,
    base::TaskRunnerRef<RequestContextGetter> context_getter);
// Another name for MakeChannelFactory (from the process command line).
inline SyncWebSocketFactory CreateSyncWebSocketFactory(
    base::TaskRunnerRef<RequestContextGetter> context_getter) {
  return MakeChannelFactory(std::move(context_getter));
}

}  // namespace webdriver

#endif  // WEBDRIVER_LOG_REPLAY_CHANNEL_FACTORY_H_
