#ifndef WEBDRIVER_PAGE_EMULATION_COMMANDS_H_
#define WEBDRIVER_PAGE_EMULATION_COMMANDS_H_

// The emulation and cast commands of the current page: geolocation and
// network condition overrides, permissions, device posture and display
// features, bounce-tracking mitigations, the custom handler registration
// mode, and choosing, mirroring to and reading the cast sinks. Most send one
// protocol command to the page. Each runs inside RunWindowCommand.

#include "webdriver/window_commands.h"

namespace webdriver {

ZV_WINDOW_COMMAND(ExecuteSetGeolocation);
ZV_WINDOW_COMMAND(ExecuteSetNetworkConditions);
ZV_WINDOW_COMMAND(ExecuteDeleteNetworkConditions);
ZV_WINDOW_COMMAND(ExecuteSetPermission);
ZV_WINDOW_COMMAND(ExecuteSetDevicePosture);
ZV_WINDOW_COMMAND(ExecuteClearDevicePosture);
ZV_WINDOW_COMMAND(ExecuteSetDisplayFeatures);
ZV_WINDOW_COMMAND(ExecuteClearDisplayFeatures);
ZV_WINDOW_COMMAND(ExecuteRunBounceTrackingMitigations);
ZV_WINDOW_COMMAND(ExecuteSetRPHRegistrationMode);
ZV_WINDOW_COMMAND(ExecuteSetSinkToUse);
ZV_WINDOW_COMMAND(ExecuteStartDesktopMirroring);
ZV_WINDOW_COMMAND(ExecuteStartTabMirroring);
ZV_WINDOW_COMMAND(ExecuteStopCasting);
ZV_WINDOW_COMMAND(ExecuteGetSinks);
ZV_WINDOW_COMMAND(ExecuteGetIssueMessage);

}  // namespace webdriver

#endif  // WEBDRIVER_PAGE_EMULATION_COMMANDS_H_
