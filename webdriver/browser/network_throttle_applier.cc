#include "webdriver/browser/network_throttle_applier.h"

#include "webdriver/browser/dizirire_client.h"

namespace webdriver {

NetworkThrottleApplier::NetworkThrottleApplier(DizIrireClient* client)
    : client_(client) {
  client_->AddListener(this);
}

NetworkThrottleApplier::~NetworkThrottleApplier() = default;

bool NetworkThrottleApplier::WantsConnectNotice() const { return true; }
bool NetworkThrottleApplier::WantsBrowserEvents() const { return false; }

void NetworkThrottleApplier::KeepConditions(
    const NetworkConditions& conditions) {
  conditions_ = std::make_unique<NetworkConditions>(conditions);
}

CommandStatus NetworkThrottleApplier::OnClientReady(DizIrireClient*) {
  if (!conditions_)
    return CommandStatus();
  return ApplyNetworkConditions(this, *conditions_);
}

CommandStatus NetworkThrottleApplier::OnProtocolEvent(
    DizIrireClient*, const std::string& method, const base::DictValue& params) {
  if (method != "Page.frameNavigated" ||
      base::DictFindByPath(params, "frame.parentId") || !conditions_) {
    return CommandStatus();
  }
  return ApplyNetworkConditions(this, *conditions_);
}

CommandStatus NetworkThrottleApplier::OnCommandDone(DizIrireClient*,
                                                    const std::string&,
                                                    const base::DictValue*,
                                                    const Deadline&) {
  return CommandStatus();
}

CommandStatus ApplyNetworkConditions(NetworkThrottleApplier* applier,
                                     const NetworkConditions& conditions) {
  DizIrireClient* client = applier->client();
  base::DictValue params;
  base::DictSetBool(params, "offline", conditions.offline);
  base::DictSetDouble(params, "latency", conditions.latency);
  base::DictSetDouble(params, "downloadThroughput",
                      conditions.download_throughput);
  base::DictSetDouble(params, "uploadThroughput", conditions.upload_throughput);

  CommandStatus status = client->IssueCommand("Network.enable", {});
  if (status.IsError())
    return status;
  base::DictValue result;
  status = client->IssueCommandForResult("Network.canEmulateNetworkConditions",
                                         {}, &result);
  std::optional<bool> can_emulate = base::DictFindBool(result, "result");
  if (status.IsError() || !can_emulate) {
    return CommandStatus(
        kUnknownError,
        "unable to detect if vellum can emulate network conditions", status);
  }
  if (!*can_emulate)
    return CommandStatus::UnknownError("Cannot emulate network conditions");
  return client->IssueCommand("Network.emulateNetworkConditions", params);
}

}  // namespace webdriver
