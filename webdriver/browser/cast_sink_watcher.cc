#include "webdriver/browser/cast_sink_watcher.h"

#include <tuple>

#include "webdriver/browser/dizirire_client.h"

namespace webdriver {

CastSinkWatcher::CastSinkWatcher(DizIrireClient* client)
    : sinks_(base::ValueFromList(base::ListValue())),
      issue_message_(base::ValueFromString(std::string())) {
  client->AddListener(this);
  // Without the Cast domain the initial values simply stay.
  std::ignore = client->IssueCommand("Cast.enable", {});
}

CastSinkWatcher::~CastSinkWatcher() = default;

bool CastSinkWatcher::WantsConnectNotice() const { return false; }
bool CastSinkWatcher::WantsBrowserEvents() const { return false; }

CommandStatus CastSinkWatcher::OnProtocolEvent(DizIrireClient*,
                                               const std::string& method,
                                               const base::DictValue& params) {
  if (method == "Cast.sinksUpdated") {
    if (const base::Value* sinks = base::DictFind(params, "sinks"))
      sinks_ = base::ValueClone(*sinks);
  } else if (method == "Cast.issueUpdated") {
    if (const base::Value* message = base::DictFind(params, "issueMessage"))
      issue_message_ = base::ValueClone(*message);
  }
  return CommandStatus();
}

CommandStatus CastSinkWatcher::OnClientReady(DizIrireClient*) {
  return CommandStatus();
}

CommandStatus CastSinkWatcher::OnCommandDone(DizIrireClient*,
                                             const std::string&,
                                             const base::DictValue*,
                                             const Deadline&) {
  return CommandStatus();
}

}  // namespace webdriver
