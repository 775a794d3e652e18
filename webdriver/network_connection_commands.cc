#include "webdriver/network_connection_commands.h"

#include <string>
#include <tuple>
#include <vector>

#include "webdriver/browser/vellum.h"
#include "webdriver/browser/vellum_desktop_impl.h"
#include "webdriver/browser/web_view.h"
#include "webdriver/common/session_utils.h"
#include "webdriver/session.h"

namespace webdriver {

namespace {

struct ConnectionRow {
  int32_t bit;
  double latency;
  double throughput;
};

constexpr ConnectionRow kConnectionRows[] = {
    {2, 2, 31457280},
    {8, 20, 4194304},
    {16, 100, 768000},
    {32, 300, 256000},
};

// The desktop browser of the session, when network connection emulation
// was enabled for it.
CommandStatus EnabledDesktop(Session* session, VellumDesktopImpl** desktop) {
  if (!session->browser)
    return CommandStatus::NoSuchWindow("no vellum started in this session");
  CommandStatus status = session->browser->AsDesktop(desktop);
  if (status.IsError()) return status;
  if (!(*desktop)->NetworkConnectionEnabled())
    return CommandStatus::UnknownError("network connection must be enabled");
  return CommandStatus();
}

// Applies `conditions` to every top-level page; a page that refuses them
// keeps its old ones.
CommandStatus ApplyToAllPages(Session* session,
                              const NetworkConditions& conditions) {
  std::vector<std::string> ids;
  CommandStatus status =
      session->browser->ListViewIds(&ids, session->w3c_compliant);
  if (status.IsError()) return status;
  for (const std::string& id : ids) {
    WebView* page = nullptr;
    status = session->browser->ActiveViewById(id, &page, false);
    if (status.code() == kActivePageNotFound) continue;
    if (status.IsError()) return status;
    // One page refusing the throttle does not fail the command for the rest.
    std::ignore = page->ApplyNetworkThrottle(conditions);
  }
  return CommandStatus();
}

}  // namespace

NetworkConditions NetworkConditionsForConnectionType(int32_t type) {
  for (const ConnectionRow& row : kConnectionRows) {
    if (type & row.bit) {
      return NetworkConditions{false, row.latency, row.throughput,
                               row.throughput};
    }
  }
  return NetworkConditions{true, 0, 0, 0};
}

CommandStatus ExecuteGetNetworkConnection(Session* session,
                                          const base::DictValue&,
                                          std::unique_ptr<base::Value>* value) {
  VellumDesktopImpl* desktop = nullptr;
  CommandStatus status = EnabledDesktop(session, &desktop);
  if (status.IsError()) return status;
  *value = base::ValueNewOnHeap(base::ValueFromInt(desktop->NetworkConnection()));
  return CommandStatus();
}

CommandStatus ExecuteSetNetworkConnection(Session* session,
                                          const base::DictValue& params,
                                          std::unique_ptr<base::Value>* value) {
  VellumDesktopImpl* desktop = nullptr;
  CommandStatus status = EnabledDesktop(session, &desktop);
  if (status.IsError()) return status;
  int32_t type = 0;
  bool present = false;
  if (!ReadOptionalInt(params, "parameters.type", &type, &present) || !present)
    return CommandStatus::InvalidArgument("invalid connection_type");

  desktop->SetNetworkConnection(type);
  const NetworkConditions conditions = NetworkConditionsForConnectionType(type);
  session->overridden_network_conditions =
      std::make_unique<NetworkConditions>(conditions);
  status = ApplyToAllPages(session, conditions);
  if (status.IsError()) return status;
  *value = base::ValueNewOnHeap(base::ValueFromInt(type));
  return CommandStatus();
}

}  // namespace webdriver
