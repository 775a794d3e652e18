#include "webdriver/command_table.h"

#include "base/functional/bind.h"
#include "webdriver/alert_commands.h"
#include "webdriver/commands.h"
#include "webdriver/emulation_commands.h"
#include "webdriver/new_session.h"
#include "webdriver/server/session_command.h"
#include "webdriver/session_commands.h"

namespace webdriver {

namespace {

SessionCommand Alert(CommandStatus (*body)(Session*, WebView*,
                                           const base::DictValue&,
                                           std::unique_ptr<base::Value>*)) {
  return base::BindReusable(&ExecuteAlertCommand, base::BindReusable(body));
}

}  // namespace

std::map<std::string, SessionCommand> SessionCommandsByName() {
  std::map<std::string, SessionCommand> table;
  auto add = [&table](const char* name,
                      CommandStatus (*body)(Session*, const base::DictValue&,
                                            std::unique_ptr<base::Value>*)) {
    table[name] = base::BindReusable(body);
  };
  table["Quit"] = base::BindReusable(&ExecuteQuit, false);
  table["QuitAll"] = base::BindReusable(&ExecuteQuit, true);
  add("GetSessionCapabilities", &ExecuteGetSessionCapabilities);
  add("GetWindow", &ExecuteGetCurrentWindowHandle);
  add("GetWindows", &ExecuteGetWindowHandles);
  add("SwitchToWindow", &ExecuteSwitchToWindow);
  add("CloseWindow", &ExecuteClose);
  add("GetWindowPosition", &ExecuteGetWindowPosition);
  add("SetWindowPosition", &ExecuteSetWindowPosition);
  add("GetWindowSize", &ExecuteGetWindowSize);
  add("SetWindowSize", &ExecuteSetWindowSize);
  add("GetTimeouts", &ExecuteGetTimeouts);
  add("SetTimeouts", &ExecuteSetTimeouts);
  add("SetScriptTimeout", &ExecuteSetScriptTimeout);
  add("SetImplicitWait", &ExecuteImplicitlyWait);
  add("GetLogTypes", &ExecuteGetAvailableLogTypes);
  add("GetLog", &ExecuteGetLog);
  add("IsLoading", &ExecuteIsLoading);
  add("ForwardBidiCommand", &ExecuteForwardBidiCommand);
  table["IsAlertOpen"] = Alert(&ExecuteIsAlertOpen);
  table["GetAlertMessage"] = Alert(&ExecuteGetAlertMessage);
  table["SetAlertPrompt"] = Alert(&ExecuteSetAlertPrompt);
  table["AcceptAlert"] = Alert(&ExecuteAcceptAlert);
  table["DismissAlert"] = Alert(&ExecuteDismissAlert);
  add("CreateVirtualSensor", &ExecuteCreateVirtualSensor);
  add("UpdateVirtualSensor", &ExecuteUpdateVirtualSensor);
  add("RemoveVirtualSensor", &ExecuteRemoveVirtualSensor);
  add("GetVirtualSensorInformation", &ExecuteGetVirtualSensorInformation);
  add("CreateVirtualPressureSource", &ExecuteCreateVirtualPressureSource);
  add("UpdateVirtualPressureSource", &ExecuteUpdateVirtualPressureSource);
  add("RemoveVirtualPressureSource", &ExecuteRemoveVirtualPressureSource);
  add("SetTimeZone", &ExecuteSetTimeZone);
  add("SetSPCTransactionMode", &ExecuteSetSPCTransactionMode);
  add("GenerateTestReport", &ExecuteGenerateTestReport);
  add("SetProtectedAudienceKAnonymity", &ExecuteSetProtectedAudienceKAnonymity);
  add("GetGeolocation", &ExecuteGetGeolocation);
  add("GetNetworkConditions", &ExecuteGetNetworkConditions);
  return table;
}

SessionCommand MakeInitSessionCommand(const InitSessionBinding& binding) {
  return base::BindReusable(&ExecuteInitSession, binding);
}

Command MakeCreateSessionCommand(SessionThreadMap* session_thread_map,
                                 const InitSessionBinding& binding) {
  return base::BindReusable(
      &ExecuteCreateSession, session_thread_map,
      BindSessionCommand(session_thread_map, "InitSession",
                         MakeInitSessionCommand(binding), true, false));
}

}  // namespace webdriver
