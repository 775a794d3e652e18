#ifndef WEBDRIVER_EMULATION_COMMANDS_H_
#define WEBDRIVER_EMULATION_COMMANDS_H_

// Commands that fake what the page sees of the device and the world
// (virtual sensors and pressure sources, the time zone, the stored
// geolocation and network conditions) or drive test-only browser features. Most send one protocol command to
// the page of the current window.

#include <memory>

#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

struct Session;

#define ZV_EMULATION_COMMAND(name)                                \
  CommandStatus name(Session* session, const base::DictValue& params, \
                     std::unique_ptr<base::Value>* value)

ZV_EMULATION_COMMAND(ExecuteCreateVirtualSensor);
ZV_EMULATION_COMMAND(ExecuteUpdateVirtualSensor);
ZV_EMULATION_COMMAND(ExecuteRemoveVirtualSensor);
ZV_EMULATION_COMMAND(ExecuteGetVirtualSensorInformation);
ZV_EMULATION_COMMAND(ExecuteCreateVirtualPressureSource);
ZV_EMULATION_COMMAND(ExecuteUpdateVirtualPressureSource);
ZV_EMULATION_COMMAND(ExecuteRemoveVirtualPressureSource);
ZV_EMULATION_COMMAND(ExecuteSetTimeZone);
ZV_EMULATION_COMMAND(ExecuteSetSPCTransactionMode);
ZV_EMULATION_COMMAND(ExecuteGenerateTestReport);
ZV_EMULATION_COMMAND(ExecuteSetProtectedAudienceKAnonymity);
ZV_EMULATION_COMMAND(ExecuteGetGeolocation);
ZV_EMULATION_COMMAND(ExecuteGetNetworkConditions);

#undef ZV_EMULATION_COMMAND

}  // namespace webdriver

#endif  // WEBDRIVER_EMULATION_COMMANDS_H_
