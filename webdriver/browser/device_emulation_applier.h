// DeviceEmulationApplier: applies the session's emulated mobile device
// (metrics, touch, user agent with client hints) to one page, at every
// connection and after every main-frame navigation.

#ifndef WEBDRIVER_BROWSER_DEVICE_EMULATION_APPLIER_H_
#define WEBDRIVER_BROWSER_DEVICE_EMULATION_APPLIER_H_

#include <memory>
#include <optional>
#include <string>

#include "base/values.h"
#include "webdriver/browser/dizirire_event_listener.h"
#include "webdriver/browser/mobile_device.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

class DizIrireClient;

class DeviceEmulationApplier : public DizIrireEventListener {
 public:
  // Listens on `client` only when a device is given.
  DeviceEmulationApplier(DizIrireClient* client,
                         const std::optional<MobileDevice>& device,
                         int32_t major_version);
  ~DeviceEmulationApplier() override;

  DeviceEmulationApplier(const DeviceEmulationApplier&) = delete;
  DeviceEmulationApplier& operator=(const DeviceEmulationApplier&) = delete;

  bool WantsConnectNotice() const override;
  CommandStatus OnClientReady(DizIrireClient* client) override;
  CommandStatus OnProtocolEvent(DizIrireClient* client,
                                const std::string& method,
                                const base::DictValue& params) override;
  CommandStatus OnCommandDone(DizIrireClient* client, const std::string& method,
                              const base::DictValue* result,
                              const Deadline& deadline) override;
  bool WantsBrowserEvents() const override;

  CommandStatus ApplyOverride();
  bool EmulatesTouch() const;
  const DeviceMetrics* DeviceMetricsOrNull() const;
  bool HasDeviceMetrics() const { return DeviceMetricsOrNull() != nullptr; }

 private:
  DizIrireClient* client_;
  std::optional<MobileDevice> device_;
  int32_t major_version_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_DEVICE_EMULATION_APPLIER_H_
