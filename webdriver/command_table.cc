#include "webdriver/command_table.h"

#include "base/functional/bind.h"
#include "webdriver/alert_commands.h"
#include "webdriver/commands.h"
#include "webdriver/element_command_table.h"
#include "webdriver/emulation_commands.h"
#include "webdriver/network_connection_commands.h"
#include "webdriver/new_session.h"
#include "webdriver/server/session_command.h"
#include "webdriver/session_commands.h"
#include "webdriver/upload_file.h"
#include "webdriver/window_commands.h"

namespace webdriver {

namespace {

SessionCommand Alert(CommandStatus (*body)(Session*, WebView*,
                                           const base::DictValue&,
                                           std::unique_ptr<base::Value>*)) {
  return base::BindReusable(&ExecuteAlertCommand, base::BindReusable(body));
}

using WindowBody = CommandStatus (*)(Session*, WebView*, const base::DictValue&,
                                     std::unique_ptr<base::Value>*, Deadline*);
using StorageBody = CommandStatus (*)(const char*, Session*, WebView*,
                                      const base::DictValue&,
                                      std::unique_ptr<base::Value>*, Deadline*);

SessionCommand Window(WindowBody body) {
  return base::BindReusable(&RunWindowCommand,
                            WindowCommand(base::BindReusable(body)));
}

SessionCommand Storage(StorageBody body, const char* storage) {
  return base::BindReusable(&RunWindowCommand,
                            WindowCommand(base::BindReusable(body, storage)));
}

void AddWindowCommands(std::map<std::string, SessionCommand>* table) {
  static constexpr std::pair<const char*, WindowBody> kCommands[] = {
      {"Navigate", &ExecuteNavigate},
      {"GetUrl", &ExecuteGetUrl},
      {"GoBack", &ExecuteGoBack},
      {"GoForward", &ExecuteGoForward},
      {"Refresh", &ExecuteRefresh},
      {"Freeze", &ExecuteFreeze},
      {"Resume", &ExecuteResume},
      {"GetTitle", &ExecuteGetTitle},
      {"GetSource", &ExecuteGetSource},
      {"NewWindow", &ExecuteNewWindow},
      {"SwitchToFrame", &ExecuteSwitchToFrame},
      {"SwitchToParentFrame", &ExecuteSwitchToParentFrame},
      {"FindElement", &ExecuteFindElement},
      {"FindElements", &ExecuteFindElements},
      {"ExecuteScript", &ExecuteExecuteScript},
      {"ExecuteAsyncScript", &ExecuteExecuteAsyncScript},
      {"PerformActions", &ExecutePerformActions},
      {"ReleaseActions", &ExecuteReleaseActions},
      {"SendCommand", &ExecuteSendCommand},
      {"SendCommandAndGetResult", &ExecuteSendCommandAndGetResult},
      // The vendor protocol route.
      {"ExecuteRUVO", &ExecuteSendCommandAndGetResult},
      {"SendCommandFromWebSocket", &ExecuteSendCommandFromWebSocket},
      {"GetActiveElement", &ExecuteGetActiveElement},
      {"Type", &ExecuteSendKeysOnWindow},
      {"HeapSnapshot", &ExecuteHeapSnapshot},
      {"Screenshot", &ExecuteScreenshot},
      {"FullPageScreenshot", &ExecuteFullPageScreenshot},
      {"Print", &ExecutePrint},
      {"GetCookies", &ExecuteGetCookies},
      {"GetNamedCookie", &ExecuteGetNamedCookie},
      {"AddCookie", &ExecuteAddCookie},
      {"DeleteCookie", &ExecuteDeleteCookie},
      {"DeleteAllCookies", &ExecuteDeleteAllCookies},
      {"GetWindowRect", &ExecuteGetWindowRect},
      {"SetWindowRect", &ExecuteSetWindowRect},
      {"MaximizeWindow", &ExecuteMaximizeWindow},
      {"MinimizeWindow", &ExecuteMinimizeWindow},
      {"FullscreenWindow", &ExecuteFullscreenWindow},
      {"SetGeolocation", &ExecuteSetGeolocation},
      {"SetNetworkConditions", &ExecuteSetNetworkConditions},
      {"DeleteNetworkConditions", &ExecuteDeleteNetworkConditions},
      {"SetPermission", &ExecuteSetPermission},
      {"SetDevicePosture", &ExecuteSetDevicePosture},
      {"ClearDevicePosture", &ExecuteClearDevicePosture},
      {"SetDisplayFeatures", &ExecuteSetDisplayFeatures},
      {"ClearDisplayFeatures", &ExecuteClearDisplayFeatures},
      {"RunBounceTrackingMitigations", &ExecuteRunBounceTrackingMitigations},
      {"SetRPHRegistrationMode", &ExecuteSetRPHRegistrationMode},
      {"SetSinkToUse", &ExecuteSetSinkToUse},
      {"StartDesktopMirroring", &ExecuteStartDesktopMirroring},
      {"StartTabMirroring", &ExecuteStartTabMirroring},
      {"StopCasting", &ExecuteStopCasting},
      {"GetSinks", &ExecuteGetSinks},
      {"GetIssueMessage", &ExecuteGetIssueMessage},
  };
  for (const auto& [name, body] : kCommands) (*table)[name] = Window(body);

  // Each storage command twice: local and session storage. The names of
  // the two families differ as the route table has them.
  struct StorageRow {
    const char* local_name;
    const char* session_name;
    StorageBody body;
  };
  static constexpr StorageRow kStorage[] = {
      {"GetLocalStorageKeys", "GetSessionStorageKeys", &ExecuteGetStorageKeys},
      {"SetLocalStorageKeys", "SetSessionStorageItem", &ExecuteSetStorageItem},
      {"ClearLocalStorage", "ClearSessionStorage", &ExecuteClearStorage},
      {"GetLocalStorageItem", "GetSessionStorageItem", &ExecuteGetStorageItem},
      {"RemoveLocalStorageItem", "RemoveSessionStorageItem",
       &ExecuteRemoveStorageItem},
      {"GetLocalStorageSize", "GetSessionStorageSize", &ExecuteGetStorageSize},
  };
  for (const StorageRow& row : kStorage) {
    (*table)[row.local_name] = Storage(row.body, "localStorage");
    (*table)[row.session_name] = Storage(row.body, "sessionStorage");
  }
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
  add("UploadFile", &ExecuteUploadFile);
  add("GetNetworkConnection", &ExecuteGetNetworkConnection);
  add("SetNetworkConnection", &ExecuteSetNetworkConnection);
  AddWindowCommands(&table);
  AddElementCommands(&table);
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
