// NetworkThrottleApplier: keeps the network conditions last applied to a
// page and applies them again at every connection and after every
// main-frame navigation.

#ifndef WEBDRIVER_BROWSER_NETWORK_THROTTLE_APPLIER_H_
#define WEBDRIVER_BROWSER_NETWORK_THROTTLE_APPLIER_H_

#include <memory>
#include <optional>
#include <string>

#include "base/values.h"
#include "webdriver/browser/dizirire_event_listener.h"
#include "webdriver/browser/network_conditions.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

class DizIrireClient;

class NetworkThrottleApplier : public DizIrireEventListener {
 public:
  explicit NetworkThrottleApplier(DizIrireClient* client);
  ~NetworkThrottleApplier() override;

  NetworkThrottleApplier(const NetworkThrottleApplier&) = delete;
  NetworkThrottleApplier& operator=(const NetworkThrottleApplier&) = delete;

  bool WantsConnectNotice() const override;
  CommandStatus OnClientReady(DizIrireClient* client) override;
  CommandStatus OnProtocolEvent(DizIrireClient* client,
                                const std::string& method,
                                const base::DictValue& params) override;
  CommandStatus OnCommandDone(DizIrireClient* client, const std::string& method,
                              const base::DictValue* result,
                              const Deadline& deadline) override;
  bool WantsBrowserEvents() const override;

  // Remembers `conditions` for later connections and navigations.
  void KeepConditions(const NetworkConditions& conditions);
  const NetworkConditions* KeptConditions() const { return conditions_.get(); }
  DizIrireClient* client() const { return client_; }

 private:
  DizIrireClient* client_;
  std::unique_ptr<NetworkConditions> conditions_;
};

// Sends `conditions` to the applier's page without keeping them.
CommandStatus ApplyNetworkConditions(NetworkThrottleApplier* applier,
                                     const NetworkConditions& conditions);

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_NETWORK_THROTTLE_APPLIER_H_
