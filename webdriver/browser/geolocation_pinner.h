// GeolocationPinner: keeps a page's geolocation override in force through
// connections and main-frame navigations.

#ifndef WEBDRIVER_BROWSER_GEOLOCATION_PINNER_H_
#define WEBDRIVER_BROWSER_GEOLOCATION_PINNER_H_

#include <memory>
#include <optional>
#include <string>

#include "base/values.h"
#include "webdriver/browser/dizirire_event_listener.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

class DizIrireClient;

struct Geoposition {
  double latitude = 0;
  double longitude = 0;
  double accuracy = 0;
};

class GeolocationPinner : public DizIrireEventListener {
 public:
  explicit GeolocationPinner(DizIrireClient* client);
  ~GeolocationPinner() override;

  GeolocationPinner(const GeolocationPinner&) = delete;
  GeolocationPinner& operator=(const GeolocationPinner&) = delete;

  bool WantsConnectNotice() const override;
  CommandStatus OnClientReady(DizIrireClient* client) override;
  CommandStatus OnProtocolEvent(DizIrireClient* client,
                                const std::string& method,
                                const base::DictValue& params) override;
  CommandStatus OnCommandDone(DizIrireClient* client, const std::string& method,
                              const base::DictValue* result,
                              const Deadline& deadline) override;
  bool WantsBrowserEvents() const override;

  // Replaces the kept override; does not send it.
  void SetOverride(const Geoposition& position);
  // Sends the kept override; success when there is none.
  CommandStatus ApplyGeolocation();

 private:
  DizIrireClient* client_;
  std::unique_ptr<Geoposition> override_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_GEOLOCATION_PINNER_H_
