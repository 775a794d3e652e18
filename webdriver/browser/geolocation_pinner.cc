#include "webdriver/browser/geolocation_pinner.h"

#include "webdriver/browser/dizirire_client.h"

namespace webdriver {

GeolocationPinner::GeolocationPinner(DizIrireClient* client) : client_(client) {
  client_->AddListener(this);
}

GeolocationPinner::~GeolocationPinner() = default;

bool GeolocationPinner::WantsConnectNotice() const { return true; }
bool GeolocationPinner::WantsBrowserEvents() const { return false; }

void GeolocationPinner::SetOverride(const Geoposition& position) {
  override_ = std::make_unique<Geoposition>(position);
}

CommandStatus GeolocationPinner::ApplyGeolocation() {
  if (!override_)
    return CommandStatus();
  base::DictValue params;
  base::DictSetDouble(params, "latitude", override_->latitude);
  base::DictSetDouble(params, "longitude", override_->longitude);
  base::DictSetDouble(params, "accuracy", override_->accuracy);
  return client_->IssueCommand("Page.setGeolocationOverride", params);
}

CommandStatus GeolocationPinner::OnClientReady(DizIrireClient*) {
  return ApplyGeolocation();
}

CommandStatus GeolocationPinner::OnProtocolEvent(
    DizIrireClient*, const std::string& method, const base::DictValue& params) {
  if (method == "Page.frameNavigated" &&
      !base::DictFindByPath(params, "frame.parentId")) {
    return ApplyGeolocation();
  }
  return CommandStatus();
}

CommandStatus GeolocationPinner::OnCommandDone(DizIrireClient*,
                                               const std::string&,
                                               const base::DictValue*,
                                               const Deadline&) {
  return CommandStatus();
}

}  // namespace webdriver
