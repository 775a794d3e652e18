#include "webdriver/log_replay/channel_factory.h"

#include <memory>

#include "base/command_line.h"
#include "base/functional/bind.h"
#include "webdriver/log_replay/dizirire_log_replay_socket.h"
#include "webdriver/net/sync_websocket_impl.h"

namespace webdriver {

ChannelFactory MakeChannelFactory(
    base::TaskRunnerRef<RequestContextGetter> context_getter) {
  const base::CommandLine* line = base::CurrentProcessCommandLine();
  return MakeChannelFactory(line ? *line : base::CommandLine(),
                            std::move(context_getter));
}

ChannelFactory MakeChannelFactory(
    const base::CommandLine& command_line,
    base::TaskRunnerRef<RequestContextGetter> context_getter) {
  if (base::CommandLineHasSwitch(command_line, "dizirire-replay")) {
    const base::FilePath log_path =
        base::CommandLineGetSwitchValuePath(command_line, "dizirire-replay");
    return base::BindReusable([log_path]() -> std::unique_ptr<SyncWebSocket> {
      return std::make_unique<DizIrireLogReplaySocket>(log_path);
    });
  }
  return base::BindReusable(
      [context_getter]() -> std::unique_ptr<SyncWebSocket> {
        return std::make_unique<SyncWebSocketImpl>(context_getter);
      });
}

}  // namespace webdriver
