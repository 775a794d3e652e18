#include "webdriver/new_session.h"

#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/base_paths.h"
#include "base/command_line.h"
#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/source_location.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"
#include "base/system/sys_info.h"
#include "components/version_info/version_info.h"
#include "url/canonical_url.h"
#include "webdriver/browser/bidi_tracker.h"
#include "webdriver/browser/vellum_desktop_impl.h"
#include "webdriver/capabilities.h"
#include "webdriver/client_logs.h"
#include "webdriver/js/page_scripts.h"
#include "webdriver/net/network_address.h"
#include "webdriver/session.h"
#include "webdriver/session_command.h"

namespace webdriver {

namespace {

constexpr base::TimeDelta kBidiSessionNewTimeout =
    base::TimeDelta::FromSeconds(20);

std::string EntryText(const char* format, size_t index) {
  char text[96];
  std::snprintf(text, sizeof(text), format, index);
  return text;
}

// The vendor options of a capability dictionary hold a boolean "w3c".
std::optional<bool> W3cFlagOf(const base::DictValue* capabilities) {
  if (!capabilities) return std::nullopt;
  const base::DictValue* vendor = GetVendorOptions(*capabilities);
  if (!vendor) return std::nullopt;
  return base::DictFindBool(*vendor, "w3c");
}

std::string FirstWord(const std::string& text) {
  return text.substr(0, text.find(' '));
}

bool MatchesPlatform(const base::DictValue& capabilities, bool mobile,
                     const std::string& requested) {
  if (requested == "any") return true;
  const base::DictValue* vendor = GetVendorOptions(capabilities);
  if (vendor && base::DictFindString(*vendor, "debuggerAddress")) return true;
  if (mobile) return requested == "pelorin";
  std::string host = base::LowercaseAscii(base::GetOperatingSystemName());
  std::string requested_word = FirstWord(requested);
  if (requested_word == "windows" || requested_word == "linux" ||
      requested_word == "mac") {
    return requested_word == FirstWord(host);
  }
  return requested == host;
}

// A millisecond count of a timeout: JSON null for "no limit" when
// `null_for_max`, else the infinities become the int64 limits.
base::Value TimeoutValue(base::TimeDelta timeout, bool null_for_max) {
  if (timeout.IsMax() && null_for_max)
    return base::ValueFromKind(base::ValueKind::kNone);
  return SafeIntValue(timeout.InMilliseconds());
}

std::string LegacyPlatformNameFor(const std::string& os_name) {
  return os_name.find("Windows") != std::string::npos ? "Windows" : os_name;
}

std::string PlatformNameFor(const std::string& os_name) {
  std::string name = base::LowercaseAscii(LegacyPlatformNameFor(os_name));
  if (name.starts_with("mac")) name = "mac";
  return name;
}

// The session's temporary directory, made when there is none yet, where
// the mapper's screencasts are written; empty when none can be made.
base::FilePath ScreencastDirectory(Session* session) {
  RetryingTempDir& dir = session->temp_dir;
  if (!dir.IsValid()) {
    if (!dir.GetPath().empty()) dir.Take();
    if (!dir.CreateUniqueTempDir(base::ScopedTempDirPrefix())) return base::FilePath();
  }
  return dir.GetPath();
}

// The listener that hands the mapper's answers and events for the
// session's BiDi connections (channels ending in "/chan") to the session.
std::unique_ptr<DizIrireEventListener> MakeMapperMessageRouter(
    Session* session) {
  auto tracker = std::make_unique<BidiTracker>();
  tracker->SetChannelSuffix("/chan");
  tracker->SetBidiViewCallback(base::BindReusable(
      [](Session* session, const base::DictValue& payload) {
        return session->RouteMapperMessage(payload);
      },
      session));
  return tracker;
}

// The mapper's session.new carries the capabilities as matched (the
// always-matched ones merged with the first-match entry that matched), so
// that what it reads of them is what the session was made with.
base::DictValue BidiSessionNewParams(const base::DictValue& params,
                                     const base::DictValue& matched_caps) {
  base::DictValue capabilities;
  base::DictSetDict(capabilities, "alwaysMatch",
                    base::DictClone(matched_caps));
  base::DictValue bidi_params = base::DictClone(params);
  base::DictSetDict(bidi_params, "capabilities", std::move(capabilities));
  return bidi_params;
}

CommandStatus StartBidiMapper(Session* session,
                              const Capabilities& capabilities,
                              const base::DictValue& params) {
  WebView* page = nullptr;
  CommandStatus status = session->GetTargetWindow(&page);
  if (status.IsError()) return status;
  status = page->Navigate("about:blank", Deadline(session->page_load_timeout));
  if (status.IsError()) return status;
  status = page->AwaitPendingNavigations(
      session->GetCurrentFrameId(), Deadline(session->page_load_timeout), true);
  if (status.IsError()) return status;
  status = session->browser->OpenHiddenTarget(
      session->window, session->w3c_compliant, &session->bidi_mapper_window);
  if (status.IsError()) return status;
  WebView* mapper = nullptr;
  // A mapper page the browser just reported and cannot find is a failure.
  status = session->browser->ViewById(session->bidi_mapper_window, &mapper);
  if (status.IsError()) return status;
  status = mapper->AwaitPendingNavigations(
      session->GetCurrentFrameId(), Deadline(session->page_load_timeout), true);
  if (status.IsError()) return status;

  std::string script(js::kBidiMapper);
  const base::CommandLine* command_line = base::CurrentProcessCommandLine();
  std::string custom_path =
      command_line ? base::CommandLineGetSwitchValueNative(*command_line,
                                                           "bidi-mapper-path")
                   : std::string();
  if (!custom_path.empty()) {
    VLOG(0) << "Custom BiDi mapper path specified: " << custom_path;
    if (!base::ReadFileToString(base::FilePath(custom_path), &script))
      return CommandStatus::UnknownError(
          "Failed to read the specified BiDi mapper path: " + custom_path);
  }
  status = mapper->InjectBidiMapper(
      std::move(script),
      capabilities.switches.HasSwitch("enable-unsafe-extension-debugging"));
  if (status.IsError()) return status;

  base::DictValue command;
  base::DictSetCString(command, "talv:channel", "/init-bidi-session");
  base::DictSetInt(command, "id", 1);
  base::DictSetCString(command, "method", "session.new");
  base::DictValue session_params = base::DictClone(params);
  // Where the recordings the mapper hands over are written: it names their
  // files in its answers.
  base::DictSetString(session_params, "talv:screencastDirectory",
                      ScreencastDirectory(session).value());
  base::DictSetDict(command, "params", std::move(session_params));
  base::DictValue answer;
  return mapper->RelayBidiCommand(command, Deadline(kBidiSessionNewTimeout),
                                  &answer);
}

// The listener that hands the frames of the mapper's screencasts (the
// "/screencast" channel) to the session's recorder.
std::unique_ptr<DizIrireEventListener> MakeScreencastRouter(Session* session) {
  auto tracker = std::make_unique<BidiTracker>();
  tracker->SetChannelSuffix("/screencast");
  tracker->SetBidiViewCallback(base::BindReusable(
      [](Session* session, const base::DictValue& payload) {
        if (!session->screencasts)
          session->screencasts = std::make_shared<ScreencastRecorder>();
        // A recording that cannot be written is the recording's failure,
        // not the page's: logged, and the page goes on.
        CommandStatus status = session->screencasts->OnMapperMessage(
            payload, ScreencastDirectory(session));
        if (status.IsError()) LOG(WARNING) << status.message();
        return CommandStatus();
      },
      session));
  return tracker;
}

}  // namespace

bool IsW3cRequest(const base::DictValue& params) {
  if (std::optional<bool> w3c = W3cFlagOf(
          base::DictFindDictByPath(params, "capabilities.alwaysMatch")))
    return *w3c;
  const base::ListValue* first_match =
      base::DictFindListByPath(params, "capabilities.firstMatch");
  if (first_match && !first_match->empty()) {
    if (std::optional<bool> w3c =
            W3cFlagOf(base::ValueGetIfDict(base::ListAt(*first_match, 0))))
      return *w3c;
  }
  if (std::optional<bool> w3c =
          W3cFlagOf(base::DictFindDict(params, "desiredCapabilities")))
    return *w3c;
  if (base::DictContains(params, "capabilities")) return true;
  return !base::DictContains(params, "desiredCapabilities");
}

bool MergeCapabilities(const base::DictValue& always_match,
                       const base::DictValue& first_match,
                       base::DictValue* merged) {
  base::DictClear(*merged);
  for (const auto& [key, value] : first_match) {
    if (base::DictContains(always_match, key)) return false;
  }
  *merged = base::DictClone(always_match);
  base::DictMerge(*merged, base::DictClone(first_match));
  return true;
}

bool MatchCapabilities(const base::DictValue& capabilities) {
  const base::Value* name = base::DictFind(capabilities, "browserName");
  if (name && name->kind() != base::ValueKind::kNone) {
    const std::string* text = base::ValueGetIfString(*name);
    if (!text || (*text != "vellum" && *text != "vellum-headless-shell"))
      return false;
  }
  const base::DictValue* vendor = GetVendorOptions(capabilities);
  const bool mobile =
      vendor && base::DictFindString(*vendor, "pelorinPackage") != nullptr;
  const base::Value* platform = base::DictFind(capabilities, "platformName");
  if (platform && platform->kind() != base::ValueKind::kNone) {
    const std::string* text = base::ValueGetIfString(*platform);
    if (!text || !MatchesPlatform(capabilities, mobile, *text)) return false;
  }
  for (const char* key :
       {"webauthn:virtualAuthenticators", "webauthn:extension:largeBlob"}) {
    const base::Value* value = base::DictFind(capabilities, key);
    if (!value) continue;
    std::optional<bool> flag = base::ValueGetIfBool(*value);
    if (!flag || (*flag && mobile)) return false;
  }
  if (const base::Value* fedcm = base::DictFind(capabilities, "fedcm:accounts")) {
    std::optional<bool> flag = base::ValueGetIfBool(*fedcm);
    if (!flag || !*flag) return false;
  }
  return true;
}

CommandStatus ProcessW3cCapabilities(const base::DictValue& params,
                                     base::DictValue* result) {
  const base::DictValue* capabilities =
      base::DictFindDict(params, "capabilities");
  if (!capabilities)
    return CommandStatus::InvalidArgument(
        "'capabilities' must be a JSON object");

  base::DictValue empty;
  const base::DictValue* always_match = &empty;
  if (const base::Value* value = base::DictFind(*capabilities, "alwaysMatch")) {
    always_match = base::ValueGetIfDict(*value);
    if (!always_match)
      return CommandStatus::InvalidArgument(
          "'alwaysMatch' must be a JSON object");
    Capabilities scratch;
    CommandStatus status = scratch.Parse(*always_match, true);
    if (status.IsError()) return status;
  }

  base::ListValue default_first_match;
  default_first_match.AppendDict(base::DictValue());
  const base::ListValue* first_match = &default_first_match;
  if (const base::Value* value = base::DictFind(*capabilities, "firstMatch")) {
    first_match = base::ValueGetIfList(*value);
    if (!first_match)
      return CommandStatus::InvalidArgument("'firstMatch' must be a JSON list");
    if (first_match->empty())
      return CommandStatus::InvalidArgument(
          "'firstMatch' must contain at least one entry");
  }

  std::vector<const base::DictValue*> entries;
  for (size_t i = 0; i < first_match->size(); ++i) {
    const base::DictValue* entry =
        base::ValueGetIfDict(base::ListAt(*first_match, i));
    if (!entry)
      return CommandStatus(
          kInvalidArgument,
          EntryText("entry %zu of 'firstMatch' must be a JSON object", i));
    Capabilities scratch;
    CommandStatus status = scratch.Parse(*entry, true);
    if (status.IsError())
      return CommandStatus::InvalidArgument(
          EntryText("entry %zu of 'firstMatch' is invalid", i), status);
    entries.push_back(entry);
  }

  std::vector<base::DictValue> merged(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!MergeCapabilities(*always_match, *entries[i], &merged[i]))
      return CommandStatus(
          kInvalidArgument,
          EntryText("unable to merge 'alwaysMatch' with entry %zu of "
                    "'firstMatch'",
                    i));
  }
  for (base::DictValue& candidate : merged) {
    if (MatchCapabilities(candidate)) {
      *result = std::move(candidate);
      return CommandStatus();
    }
  }
  return CommandStatus::SessionNotCreated("No matching capabilities found");
}

CommandStatus ConfigureSessionFromRequest(Session* session,
                                          const base::DictValue& params,
                                          const base::DictValue** desired_caps,
                                          base::DictValue* merged_caps,
                                          Capabilities* capabilities) {
  session->driver_log =
      std::make_unique<ClientLogBuffer>("driver", LogLevel::kAll);
  session->w3c_compliant = IsW3cRequest(params);
  if (session->w3c_compliant) {
    CommandStatus status = ProcessW3cCapabilities(params, merged_caps);
    if (status.IsError()) return status;
    *desired_caps = merged_caps;
  } else {
    *desired_caps = base::DictFindDict(params, "desiredCapabilities");
    if (!*desired_caps)
      return CommandStatus::SessionNotCreated(
          "Missing or invalid capabilities");
  }
  CommandStatus status =
      capabilities->Parse(**desired_caps, session->w3c_compliant);
  if (status.IsError()) return status;

  session->unhandled_prompt_behavior =
      capabilities->unhandled_prompt_behavior
          ? *capabilities->unhandled_prompt_behavior
          : DialogPolicy(session->w3c_compliant);
  session->implicit_wait = capabilities->implicit_wait_timeout;
  session->page_load_timeout = capabilities->page_load_timeout;
  session->script_timeout = capabilities->script_timeout;
  session->strict_file_interactability =
      capabilities->strict_file_interactability;
  session->web_socket_url = capabilities->web_socket_url;
  auto driver_level = capabilities->logging_prefs.find("driver");
  session->driver_log->SetMinLevel(driver_level !=
                                           capabilities->logging_prefs.end()
                                       ? driver_level->second
                                       : LogLevel::kWarning);
  return CommandStatus();
}

std::unique_ptr<base::DictValue> CreateCapabilities(
    Session* session, const Capabilities& capabilities,
    const base::DictValue& desired_caps) {
  const bool w3c = session->w3c_compliant;
  Browser* browser = session->browser.get();
  const BrowserInfo& info = browser->Info();
  auto caps = std::make_unique<base::DictValue>();
  base::DictValue& dict = *caps;
  base::DictSetCString(dict, "browserName",
                       info.is_headless_shell ? "vellum-headless-shell"
                                              : "vellum");
  base::DictSetString(dict, w3c ? "browserVersion" : "version",
                      info.browser_version);
  std::string os_name = browser->OperatingSystemName();
  if (w3c) {
    base::DictSetString(dict, "platformName", PlatformNameFor(os_name));
  } else {
    base::DictSetString(dict, "platform", LegacyPlatformNameFor(os_name));
  }
  // W3C clients read the browser's user agent from the new session's reply.
  if (w3c) base::DictSetString(dict, "userAgent", info.user_agent);
  base::DictSetString(dict, "pageLoadStrategy", browser->PageLoadStrategy());
  base::DictSetBool(dict, "acceptInsecureCerts",
                    capabilities.accept_insecure_certs);
  const base::DictValue* proxy = base::DictFindDict(desired_caps, "proxy");
  base::DictSetDict(dict, "proxy",
                    proxy ? base::DictClone(*proxy) : base::DictValue());
  const bool mobile = capabilities.IsPelorin();
  const bool remote = capabilities.IsRemoteBrowser();
  base::DictSetBool(dict, "setWindowRect", !mobile && !remote);
  base::DictSetByPath(dict, "timeouts.script",
                      TimeoutValue(session->script_timeout, true));
  base::DictSetByPath(dict, "timeouts.pageLoad",
                      TimeoutValue(session->page_load_timeout, false));
  base::DictSetByPath(dict, "timeouts.implicit",
                      TimeoutValue(session->implicit_wait, false));
  base::DictSetBool(dict, "strictFileInteractability",
                    session->strict_file_interactability);
  base::DictSet(dict, w3c ? "unhandledPromptBehavior" : "unexpectedAlertBehaviour",
                base::ValueClone(
                    session->unhandled_prompt_behavior.capability_value()));
  for (const char* key :
       {"webauthn:virtualAuthenticators", "webauthn:extension:largeBlob",
        "webauthn:extension:minPinLength", "webauthn:extension:credBlob",
        "webauthn:extension:prf"}) {
    base::DictSetBool(dict, key, !mobile);
  }
  base::DictSetBool(dict, "fedcm:accounts", true);
  std::string product = base::LowercaseAscii(version_info::kProductName);
  base::DictSetStringByPath(dict, "vellum." + product + "Version",
                            version_info::GetVersionText());
  if (!info.web_socket_debugger_url.empty()) {
    url::CanonicalURL debugger_url(info.web_socket_debugger_url);
    if (debugger_url.is_valid()) {
      NetworkAddress address = NetworkAddressFromURL(debugger_url);
      base::DictSetStringByPath(
          dict, std::string(kVendorOptionsKey) + ".debuggerAddress",
          address.host + ":" + base::FormatDecimal(address.port));
    }
  }
  if (!remote && info.browser_process_id != 0)
    base::DictSetInt(dict, "talv:processID", info.browser_process_id);
  VellumDesktopImpl* desktop = nullptr;
  if (browser->AsDesktop(&desktop).IsOk() && desktop) {
    base::DictSetStringByPath(
        dict, "vellum.userDataDir",
        base::CommandLineGetSwitchValue(desktop->BrowserCommandLine(),
                                        "user-data-dir"));
    base::DictSetBool(dict, "networkConnectionEnabled",
                      desktop->NetworkConnectionEnabled());
  }
  if (!w3c) {
    for (const char* key :
         {"javascriptEnabled", "takesScreenshot", "takesHeapSnapshot",
          "handlesAlerts", "locationContextEnabled", "cssSelectorsEnabled",
          "webStorageEnabled", "nativeEvents"}) {
      base::DictSetBool(dict, key, true);
    }
    for (const char* key :
         {"databaseEnabled", "browserConnectionEnabled", "rotatable"}) {
      base::DictSetBool(dict, key, false);
    }
    base::DictSetBool(dict, "mobileEmulationEnabled", browser->EmulatesMobile());
    base::DictSetBool(dict, "hasTouchScreen", browser->HasTouch());
    base::DictSetBool(dict, "acceptSslCerts",
                      capabilities.accept_insecure_certs);
  }
  if (session->web_socket_url) {
    base::DictSetString(dict, "webSocketUrl",
                        "ws://" + session->host + "/session/" + session->id);
  }
  return caps;
}

CommandStatus SetUpDownloadDirectory(Session* session,
                                     const Capabilities& capabilities) {
  if (!session->browser->Info().is_headless_shell) return CommandStatus();
  std::string directory = ".";
  if (capabilities.prefs) {
    if (const std::string* nested = base::DictFindStringByPath(
            *capabilities.prefs, "download.default_directory")) {
      directory = *nested;
    } else if (const std::string* flat = base::DictFindString(
                   *capabilities.prefs, "download.default_directory")) {
      directory = *flat;
    }
  }
  session->download_directory = std::make_unique<std::string>(directory);
  WebView* page = nullptr;
  CommandStatus status = session->browser->ViewById(session->window, &page);
  // The window may have gone since it was found; report that.
  if (status.IsError()) return status;
  return page->ApplyDownloadDir(directory);
}

CommandStatus InitSessionHelper(const InitSessionParams& binding,
                                Session* session,
                                const base::DictValue& params,
                                std::unique_ptr<base::Value>* value) {
  session->cmd_task_runner = binding.cmd_task_runner;
  if (binding.remove_session && binding.cmd_task_runner) {
    // Runs on the command thread.
    session->session_ended_notifier =
        base::BindSingleUse(binding.remove_session, session->id);
  }
  if (!binding.device_manager)
    return CommandStatus::SessionNotCreated("device manager cannot be null");

  base::DictValue merged_caps;
  const base::DictValue* desired_caps = nullptr;
  Capabilities capabilities;
  CommandStatus status = ConfigureSessionFromRequest(
      session, params, &desired_caps, &merged_caps, &capabilities);
  if (status.IsError()) return status;

  std::vector<std::unique_ptr<DizIrireEventListener>> listeners;
  std::vector<std::unique_ptr<CommandObserver>> observers;
  status = MakeClientLogs(capabilities, session, &listeners, &observers);
  if (status.IsError()) return status;
  session->command_observers = std::move(observers);

  // Every page client gets the router of the mapper's messages, and the
  // recorder of its screencasts.
  if (session->web_socket_url) {
    listeners.push_back(MakeMapperMessageRouter(session));
    listeners.push_back(MakeScreencastRouter(session));
  }
  status = binding.start_browser.Run(
      binding, capabilities, &listeners,
      base::BindReusable(&HandleBrowserMessages), session->w3c_compliant,
      session->start_cancelled, &session->browser);
  listeners.clear();
  if (status.IsError()) return status;
  if (!session->browser)
    return CommandStatus::SessionNotCreated("no browser was started");

  if (capabilities.accept_insecure_certs) {
    status = session->browser->AllowInsecureCerts();
    if (status.IsError()) return status;
  }
  status = session->browser->FirstTabViewId(&session->window,
                                            session->w3c_compliant);
  if (status.IsError()) return status;
  session->detach = capabilities.detach;
  session->capabilities =
      CreateCapabilities(session, capabilities, *desired_caps);
  status = SetUpDownloadDirectory(session, capabilities);
  if (status.IsError()) return status;

  if (session->w3c_compliant) {
    base::DictValue reply;
    base::DictSetDict(reply, "capabilities",
                      base::DictClone(*session->capabilities));
    base::DictSetString(reply, "sessionId", session->id);
    *value = base::ValueNewOnHeap(base::ValueFromDict(std::move(reply)));
  } else {
    *value = base::ValueNewOnHeap(
        base::ValueFromDict(base::DictClone(*session->capabilities)));
  }
  if (!session->web_socket_url) {
    // Without BiDi the queue carries only what the server itself sends
    // there: a shutdown's request to end a browser whose command would keep
    // the session's thread (and so the shutdown) waiting.
    ServeBidiCommandsDuringWaits(session);
    return CommandStatus();
  }
  status = StartBidiMapper(session, capabilities,
                           BidiSessionNewParams(params, *desired_caps));
  if (status.IsOk()) ServeBidiCommandsDuringWaits(session);
  return status;
}

CommandStatus ExecuteInitSession(const InitSessionParams& binding,
                                 Session* session,
                                 const base::DictValue& params,
                                 std::unique_ptr<base::Value>* value) {
  CommandStatus status = InitSessionHelper(binding, session, params, value);
  if (status.IsError()) {
    session->quit = true;
    // The session's start-up failure is what the client needs to see.
    if (session->browser) std::ignore = session->browser->Close();
  }
  return status;
}

}  // namespace webdriver
