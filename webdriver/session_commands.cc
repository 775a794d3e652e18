/*
 * Carries out session commands: quitting, capabilities, windows, timeouts, logs, load state and
 * the forwarding of BiDi commands. The handlers take the session and the command's parameters,
 * return a CommandStatus, and put a result, where there is one, into `value`. They share state
 * through the Session: the timeout setters and the window switch store what later commands read
 * back or act on. Window work goes through `session->browser`, which may be null, so it is tested
 * before use. The handlers that end the session set `session->quit` before they close the browser,
 * so the mark stays even when the close fails.
 */
#include "webdriver/session_commands.h"

#include <cmath>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/strings/string_number_conversions.h"
#include "webdriver/common/session_utils.h"
#include "webdriver/dialog_policy.h"
#include "webdriver/net/deadline.h"
#include "webdriver/session.h"
#include "webdriver/w3c_timeout.h"
#include "webdriver/web_extension_data.h"

namespace webdriver {

namespace {

constexpr char kWindowNameFunction[] = "function() { return window.name; }";

// Moves `result` to the heap and drops whatever `*value` held. The handlers call it once nothing
// can fail any more, so a command that returns an error has not touched the caller's value.
void SetValue(std::unique_ptr<base::Value>* value, base::Value result) {
  *value = base::ValueNewOnHeap(std::move(result));
}

// A number truncated to int32; out of range counts as INT32_MIN.
int32_t TruncateToInt32(double number) {
  // The test is negated so that NaN, for which both comparisons are false, takes the INT32_MIN way
  // too: casting NaN or an out-of-range double is undefined behaviour. The upper bound is
  // exclusive because 2147483648.0 is one more than INT32_MAX; 2147483647.9 still passes and
  // truncates to 2147483647.
  if (!(number >= -2147483648.0 && number < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(number);
}

// A timeout of the legacy commands: whole milliseconds in int32, saturating
// at both ends. Past the int32 range the wait is long, never negative: a
// wrap to INT32_MIN would turn {"ms": 3000000000} into a wait that has
// already run out. The W3C timeouts take such values as valid, so they are
// not refused either.
base::TimeDelta LegacyTimeout(double ms) {
  // The starting value serves everything that neither branch below takes: numbers at or under the
  // lower bound, and NaN, which fails both comparisons.
  int32_t whole = INT32_MIN;
  // Compares with INT32_MAX itself, so 2147483647.5 saturates here as 3000000000 does; both give
  // 2147483647 ms, a little under 25 days.
  if (ms >= 2147483647.0) {
    whole = INT32_MAX;
  } else if (ms > -2147483648.0) {
    // Truncates toward zero: 1500.9 becomes 1500, and -0.5 becomes 0 rather than a negative wait.
    whole = static_cast<int32_t>(ms);
  }
  // May be negative: a caller that cannot take that has to look at the sign of the number first,
  // as SetNonNegativeTimeout does.
  return base::TimeDelta::FromMilliseconds(whole);
}

// Holds listed windows in place while a command works through them: the
// events that one window's calls process may close another, which then
// only goes once the command is done with it.
class WindowLocks {
 public:
  // The views are raw pointers and must still be alive here, so build this right after
  // ListWindows, before any call that lets the browser's events be processed.
  explicit WindowLocks(
      const std::vector<std::pair<std::string, WebView*>>& windows) {
    for (const auto& window : windows)
      locks_.push_back(window.second->CreateViewLock());
  }
  // Last to first, as nested locks are released.
  ~WindowLocks() {
    while (!locks_.empty()) locks_.pop_back();
  }

 private:
  // In the order of the windows. The destructor empties it by hand because the language does not
  // fix the order in which a vector destroys its elements.
  std::vector<std::unique_ptr<ScopedViewLock>> locks_;
};

// The ids of the top-level pages with their page objects; pages that went
// away meanwhile (kActivePageNotFound) are left out.
CommandStatus ListWindows(
    Session* session,
    std::vector<std::pair<std::string, WebView*>>* windows) {
  // Each pair holds the listed id, which can differ from the view's own IdText(), and a view that
  // the browser owns. On an error `windows` may already hold some pairs, so callers use it only
  // after success.
  std::vector<std::string> ids;
  CommandStatus status =
      session->browser->ListViewIds(&ids, session->w3c_compliant);
  if (status.IsError()) return status;
  for (const std::string& id : ids) {
    WebView* view = nullptr;
    status = session->browser->ActiveViewById(id, &view, false);
    if (status.code() == kActivePageNotFound) continue;
    if (status.IsError()) return status;
    windows->emplace_back(id, view);
  }
  return CommandStatus();
}

// The shared answer of the window commands and the BiDi forwarding when `session->browser` is
// null.
CommandStatus NoBrowser() {
  return CommandStatus::NoSuchWindow("no vellum started in this session");
}

// W3C timeouts may exceed the int32 range, so the count goes through SafeIntValue instead of being
// narrowed to an int here.
base::Value MillisecondsValue(base::TimeDelta timeout) {
  return SafeIntValue(timeout.InMilliseconds());
}

// The legacy form names one timeout per call, as in {"type": "implicit", "ms": 500}. Nothing is
// stored until "ms", "type" and the name have all been accepted.
CommandStatus SetLegacyTimeout(Session* session, const base::DictValue& params) {
  std::optional<double> ms = base::DictFindDouble(params, "ms");
  if (!ms) return CommandStatus::InvalidArgument("'ms' must be a double");
  const std::string* type = base::DictFindString(params, "type");
  if (!type) return CommandStatus::InvalidArgument("'type' must be a string");
  base::TimeDelta duration = LegacyTimeout(*ms);
  if (*type == "script") {
    session->script_timeout = duration;
  } else if (*type == "implicit") {
    session->implicit_wait = duration;
  } else if (*type == "page load") {
    // A negative page load timeout asks for the default of 300 seconds. The sign is taken from the
    // number as sent, not from `duration`: -0.5 truncates to 0 ms but still selects the default.
    session->page_load_timeout =
        *ms < 0 ? base::TimeDelta::FromSeconds(300) : duration;
  } else {
    return CommandStatus::InvalidArgument("unknown type of timeout:" + *type);
  }
  return CommandStatus();
}

// The W3C form may carry several timeouts in one call, keyed by name. Each entry has to pass
// ParseW3cTimeout before its key is looked at; a key that passes but is none of the three below
// changes nothing.
CommandStatus SetW3cTimeouts(Session* session, const base::DictValue& params) {
  for (const auto& [key, entry] : params) {
    base::TimeDelta duration;
    CommandStatus status = ParseW3cTimeout(key, entry, &duration);
    if (status.IsError()) return status;
    if (key == "pageLoad") {
      session->page_load_timeout = duration;
    } else if (key == "implicit") {
      session->implicit_wait = duration;
    } else if (key == "script") {
      session->script_timeout = duration;
    }
  }
  return CommandStatus();
}

// Serves the two legacy commands that set one fixed timeout. A missing, non-numeric or negative
// "ms" gets the same error and leaves `*timeout` as it was; zero is accepted.
CommandStatus SetNonNegativeTimeout(const base::DictValue& params,
                                    base::TimeDelta* timeout) {
  std::optional<double> ms = base::DictFindDouble(params, "ms");
  // Tests the number before truncation, so -0.5 is refused although LegacyTimeout would make it 0.
  if (!ms || *ms < 0)
    return CommandStatus::InvalidArgument("'ms' must be a non-negative number");
  *timeout = LegacyTimeout(*ms);
  return CommandStatus();
}

}  // namespace

// Success means that the caller may go on: there was no dialog, or the policy dealt with it
// without asking for a report. The text and type are read before the dialog is answered, since an
// answered dialog is gone and the error below still needs its text.
CommandStatus HandleOpenDialogByPolicy(Session* session, WebView* page) {
  if (!page->HasOpenDialog()) return CommandStatus();
  std::string text;
  CommandStatus status = page->OpenDialogText(&text);
  if (status.IsError()) return status;
  std::string type;
  status = page->OpenDialogType(&type);
  if (status.IsError()) return status;
  PromptHandlerConfiguration configuration;
  status = GetPromptHandlerConfiguration(session->unhandled_prompt_behavior,
                                         type, &configuration);
  if (status.IsError()) return status;
  // kIgnore leaves the dialog open. For the other types AnswerDialog gets true for kAccept and
  // false for the rest, with the session's prompt text in both cases.
  if (configuration.type != PromptHandlerType::kIgnore) {
    status = page->AnswerDialog(
        configuration.type == PromptHandlerType::kAccept, session->prompt_text);
    if (status.IsError()) return status;
  }
  // Reporting is independent of answering: with kAccept and `notify` set, the dialog is accepted
  // and the command still fails with the alert error.
  if (configuration.notify)
    return CommandStatus::UnexpectedAlertOpen("{Alert text : " + text + "}");
  return CommandStatus();
}

// `allow_detach` decides whether the session's `detach` setting counts. When both are set, the
// session ends and its browser is left running.
CommandStatus ExecuteQuit(bool allow_detach, Session* session,
                          const base::DictValue&,
                          std::unique_ptr<base::Value>*) {
  // Set before the early returns, so that a detached session and one without a browser are marked
  // as ended too.
  session->quit = true;
  if (allow_detach && session->detach) return CommandStatus();
  if (!session->browser) return CommandStatus();
  return session->browser->Close();
}

// Lets the mapper page deliver its pending events while the browser still runs, then closes the
// browser. Trouble with the mapper is only logged, because a broken mapper must not keep the
// session from ending; a failed close is returned.
CommandStatus ExecuteBidiSessionEnd(Session* session, const base::DictValue&,
                                    std::unique_ptr<base::Value>* value) {
  if (session->browser) {
    WebView* mapper = nullptr;
    CommandStatus status =
        session->browser->ViewById(session->bidi_mapper_window, &mapper);
    // `mapper` is still null if the lookup failed, so the pump depends on its success.
    if (status.IsOk()) status = mapper->PumpPendingEvents();
    if (status.IsError())
      VLOG(0) << "Ignoring the error while shutting down a BiDi session: "
              << status.message();
  }
  session->quit = true;
  if (session->browser) {
    CommandStatus status = session->browser->Close();
    if (status.IsError()) return status;
  }
  // The reply is an empty dictionary, not a missing value.
  SetValue(value, base::ValueFromDict(base::DictValue()));
  return CommandStatus();
}

CommandStatus ExecuteGetSessionCapabilities(Session* session,
                                            const base::DictValue&,
                                            std::unique_ptr<base::Value>* value) {
  // Cloned because the session keeps its own capabilities for later calls; a session without any
  // gives an empty dictionary.
  SetValue(value, base::ValueFromDict(session->capabilities
                                          ? base::DictClone(*session->capabilities)
                                          : base::DictValue()));
  return CommandStatus();
}

CommandStatus ExecuteGetWindow(Session* session,
                               const base::DictValue&,
                               std::unique_ptr<base::Value>* value) {
  WebView* page = nullptr;
  CommandStatus status = session->GetTargetWindow(&page);
  if (status.IsError()) return status;
  SetValue(value, base::ValueFromString(page->IdText()));
  return CommandStatus();
}

// ExecuteCloseWindow also ends with this, to reply with the windows that are left.
CommandStatus ExecuteGetWindows(Session* session, const base::DictValue&,
                                std::unique_ptr<base::Value>* value) {
  if (!session->browser) return NoBrowser();
  std::vector<std::pair<std::string, WebView*>> windows;
  CommandStatus status = ListWindows(session, &windows);
  if (status.IsError()) return status;
  base::ListValue handles;
  for (const auto& [id, view] : windows) {
    // The handle is the active page's own id, the one "GetWindow" gives
    // for the same window (a tab's id differs from its page's).
    const std::string handle = view->IdText();
    // The hidden mapper page is never shown to clients.
    if (session->web_socket_url && (id == session->bidi_mapper_window ||
                                    handle == session->bidi_mapper_window)) {
      // The mapper is compared by both ids, as a listed tab id and its page's id can differ and a
      // match on either one means the hidden page.
      continue;
    }
    handles.AppendString(handle);
  }
  SetValue(value, base::ValueFromList(std::move(handles)));
  return CommandStatus();
}

// Looks for the window by id first and by its window.name second. The session's own state changes
// only at the end, after the overrides and BringToFront have succeeded, so a failed switch leaves
// the session on its former window.
CommandStatus ExecuteSwitchToWindow(Session* session,
                                    const base::DictValue& params,
                                    std::unique_ptr<base::Value>*) {
  // W3C sessions name the window by its handle, legacy ones by handle or
  // window name under "name".
  const bool w3c = session->w3c_compliant;
  const std::string* name =
      base::DictFindString(params, w3c ? "handle" : "name");
  if (!name)
    return CommandStatus::InvalidArgument(w3c ? "'handle' must be a string"
                                              : "'name' must be a string");
  if (!session->browser) return NoBrowser();
  std::vector<std::pair<std::string, WebView*>> windows;
  CommandStatus status = ListWindows(session, &windows);
  if (status.IsError()) return status;
  // Must come before the first call into a page. Held to the end of the function, as `page` is
  // still used after the search, and declared after `windows`, so the locks go first.
  const WindowLocks locks(windows);

  // Points into `windows`, which must not change from here on.
  const std::pair<std::string, WebView*>* target = nullptr;
  for (const auto& window : windows) {
    // Either id is accepted. This pass runs no script in the pages, and it makes an id win over
    // another window whose name is the same string.
    if (window.first == *name || window.second->IdText() == *name) {
      target = &window;
      break;
    }
  }
  // Asks the pages one by one for their window.name, which runs script in them and may process
  // events; hence the locks and the check for detached views.
  if (!target) {
    for (const auto& window : windows) {
      // Closed while an earlier window was asked.
      if (window.second->IsDetached()) continue;
      std::unique_ptr<base::Value> result;
      status = window.second->RunFunction("", kWindowNameFunction,
                                          base::ListValue(), &result);
      if (status.IsError()) return status;
      const std::string* window_name =
          result ? base::ValueGetIfString(*result) : nullptr;
      if (!window_name)
        return CommandStatus::UnknownError("failed to get window name");
      if (*window_name == *name) {
        target = &window;
        break;
      }
    }
  }
  if (!target) return CommandStatus::NoSuchWindow();

  WebView* page = target->second;
  // The session's overrides are applied page by page, so the page switched to gets them before it
  // becomes the target.
  if (session->overridden_geoposition) {
    status = page->PinGeolocation(*session->overridden_geoposition);
    if (status.IsError()) return status;
  }
  if (session->overridden_network_conditions) {
    status = page->ApplyNetworkThrottle(*session->overridden_network_conditions);
    if (status.IsError()) return status;
  }
  if (session->download_directory) {
    status = page->ApplyDownloadDir(*session->download_directory);
    if (status.IsError()) return status;
  }
  status = session->browser->BringToFront(target->first);
  if (status.IsError()) return status;
  // Stores the listed id, which may differ from the string the client sent. The frame and the
  // mouse position belonged to the former window, so both start afresh.
  session->window = target->first;
  session->SwitchToTopFrame();
  session->mouse_position = Point(0, 0);
  return CommandStatus();
}

// Closes the target window and replies with the remaining handles. Closing the last one also ends
// the session and its browser, and the reply is then an empty list.
CommandStatus ExecuteCloseWindow(Session* session,
                                 const base::DictValue& params,
                                 std::unique_ptr<base::Value>* value) {
  if (!session->browser) return NoBrowser();
  // Listed before the close, so the count includes the window about to go. With BiDi, the mapper
  // and one window make 2, which is under 3 and so the last; the mapper and two windows make 3,
  // which is not.
  std::vector<std::string> ids;
  CommandStatus status =
      session->browser->ListViewIds(&ids, session->w3c_compliant);
  if (status.IsError()) return status;
  // With BiDi the hidden mapper page counts as one of them.
  const bool is_last =
      session->web_socket_url ? ids.size() < 3 : ids.size() == 1;

  WebView* page = nullptr;
  status = session->GetTargetWindow(&page);
  if (status.IsError()) return status;
  // The events pumped here may close the page; it stays until it is let go.
  std::unique_ptr<ScopedViewLock> lock = page->CreateViewLock();
  // Comes before the dialog check, so that a dialog announced by a pending event is already known
  // to it.
  status = page->PumpPendingEvents();
  if (status.IsError()) return status;
  // When the policy reports the dialog, the command stops here and the window stays open.
  status = HandleOpenDialogByPolicy(session, page);
  if (status.IsError()) return status;
  // The page's top-level window: its tab when it has one.
  std::string top_level_id =
      page->TopLevelId();
  // `page` may be gone from here on, which is why its top-level id was read first; nothing below
  // uses `page`.
  lock.reset();
  status = session->browser->CloseView(top_level_id);
  if (status.IsError()) return status;

  if (!is_last) return ExecuteGetWindows(session, params, value);
  session->quit = true;
  status = session->browser->Close();
  if (status.IsOk()) SetValue(value, base::ValueFromList(base::ListValue()));
  return status;
}

CommandStatus ExecuteGetWindowPosition(Session* session, const base::DictValue&,
                                       std::unique_ptr<base::Value>* value) {
  if (!session->browser) return NoBrowser();
  WindowRect rect;
  CommandStatus status = session->browser->WindowBounds(session->window, &rect);
  if (status.IsError()) return status;
  SetValue(value, base::ValueFromDict(
                      base::DictValue().SetInt("x", rect.x).SetInt("y", rect.y)));
  return CommandStatus();
}

// Both coordinates are required and are checked before the browser is. Only the position goes into
// `bounds`, not the size.
CommandStatus ExecuteSetWindowPosition(Session* session,
                                       const base::DictValue& params,
                                       std::unique_ptr<base::Value>*) {
  std::optional<double> x = base::DictFindDouble(params, "x");
  std::optional<double> y = base::DictFindDouble(params, "y");
  if (!x || !y)
    return CommandStatus::InvalidArgument("missing or invalid 'x' or 'y'");
  if (!session->browser) return NoBrowser();
  base::DictValue bounds;
  // Fractions are cut toward zero: 10.9 becomes 10 and -10.9 becomes -10.
  base::DictSetInt(bounds, "x", TruncateToInt32(*x));
  base::DictSetInt(bounds, "y", TruncateToInt32(*y));
  return session->browser->SetWindowBounds(session->window, bounds);
}

CommandStatus ExecuteGetWindowSize(Session* session, const base::DictValue&,
                                   std::unique_ptr<base::Value>* value) {
  if (!session->browser) return NoBrowser();
  WindowRect rect;
  CommandStatus status = session->browser->WindowBounds(session->window, &rect);
  if (status.IsError()) return status;
  SetValue(value, base::ValueFromDict(base::DictValue()
                                          .SetInt("width", rect.width)
                                          .SetInt("height", rect.height)));
  return CommandStatus();
}

// The counterpart of ExecuteSetWindowPosition: `bounds` carries the size and no position, and
// 800.7 is sent as 800.
CommandStatus ExecuteSetWindowSize(Session* session,
                                   const base::DictValue& params,
                                   std::unique_ptr<base::Value>*) {
  std::optional<double> width = base::DictFindDouble(params, "width");
  std::optional<double> height = base::DictFindDouble(params, "height");
  if (!width || !height)
    return CommandStatus::InvalidArgument(
        "missing or invalid 'width' or 'height'");
  if (!session->browser) return NoBrowser();
  base::DictValue bounds;
  base::DictSetInt(bounds, "width", TruncateToInt32(*width));
  base::DictSetInt(bounds, "height", TruncateToInt32(*height));
  return session->browser->SetWindowBounds(session->window, bounds);
}

CommandStatus ExecuteGetTimeouts(Session* session, const base::DictValue&,
                                 std::unique_ptr<base::Value>* value) {
  base::DictValue timeouts;
  // The script timeout can be switched off, which is held as the maximum TimeDelta and reported as
  // null. The other two are reported as numbers.
  base::DictSet(timeouts, "script",
                session->script_timeout.IsMax()
                    ? base::ValueFromKind(base::ValueKind::kNone)
                    : MillisecondsValue(session->script_timeout));
  base::DictSet(timeouts, "pageLoad",
                MillisecondsValue(session->page_load_timeout));
  base::DictSet(timeouts, "implicit", MillisecondsValue(session->implicit_wait));
  SetValue(value, base::ValueFromDict(std::move(timeouts)));
  return CommandStatus();
}

CommandStatus ExecuteSetTimeouts(Session* session,
                                 const base::DictValue& params,
                                 std::unique_ptr<base::Value>*) {
  // The presence of "ms" alone selects the legacy form, whatever kind of session this is: {"type":
  // "script", "ms": 500} goes to SetLegacyTimeout, {"script": 500} to SetW3cTimeouts.
  if (base::DictContains(params, "ms")) return SetLegacyTimeout(session, params);
  return SetW3cTimeouts(session, params);
}

CommandStatus ExecuteSetScriptTimeout(Session* session,
                                      const base::DictValue& params,
                                      std::unique_ptr<base::Value>*) {
  return SetNonNegativeTimeout(params, &session->script_timeout);
}

CommandStatus ExecuteSetImplicitWait(Session* session,
                                     const base::DictValue& params,
                                     std::unique_ptr<base::Value>*) {
  return SetNonNegativeTimeout(params, &session->implicit_wait);
}

// The names listed here are the ones ExecuteGetLog accepts as "type".
CommandStatus ExecuteGetLogTypes(Session* session,
                                 const base::DictValue&,
                                 std::unique_ptr<base::Value>* value) {
  base::ListValue types;
  for (ClientLogBuffer* log : session->GetAllLogs()) types.AppendString(log->type());
  SetValue(value, base::ValueFromList(std::move(types)));
  return CommandStatus();
}

// Bringing the page up to date is a best effort: a missing window, an open dialog or a failed
// script gives a warning in the server's log, and the entries collected so far are still returned.
CommandStatus ExecuteGetLog(Session* session, const base::DictValue& params,
                            std::unique_ptr<base::Value>* value) {
  const std::string* type = base::DictFindString(params, "type");
  if (!type) return CommandStatus::InvalidArgument("missing or invalid 'type'");
  // Let the page deliver what it has queued, so the log is up to date.
  WebView* page = nullptr;
  CommandStatus status = session->GetTargetWindow(&page);
  if (status.IsOk()) {
    // With a dialog open no script is tried. The error status made here only feeds the warning
    // below and does not reach the client.
    if (page->HasOpenDialog() && !page->IsServiceWorker()) {
      std::string text;
      // A dialog that closed meanwhile gives empty text.
      std::ignore = page->OpenDialogText(&text);
      status =
          CommandStatus::UnexpectedAlertOpen("{Alert text : " + text + "}");
    } else {
      std::unique_ptr<base::Value> result;
      // The script's result is not used; what counts is the round trip to the page.
      status = page->EvalScript(session->GetCurrentFrameId(), "1", false,
                                &result);
    }
  }
  if (status.IsError())
    LOG(WARNING) << "Unable to evaluate script: " << status.message();
  for (ClientLogBuffer* log : session->GetAllLogs()) {
    if (log->type() == *type) {
      // Reading empties the buffer, so the next call for this type returns only entries added
      // since.
      SetValue(value, base::ValueFromList(log->GetAndClearEntries()));
      return CommandStatus();
    }
  }
  return CommandStatus::InvalidArgument("log type '" + *type + "' not found");
}

CommandStatus ExecuteIsLoading(Session* session, const base::DictValue&,
                               std::unique_ptr<base::Value>* value) {
  WebView* page = nullptr;
  CommandStatus status = session->GetTargetWindow(&page);
  if (status.IsError()) return status;
  bool pending = false;
  // The deadline starts with this call and is handed on with the question, so the page load
  // timeout applies to it.
  status = page->HasPendingNavigation(Deadline(session->page_load_timeout),
                                      &pending);
  if (status.IsError()) return status;
  SetValue(value, base::ValueFromBool(pending));
  return CommandStatus();
}

// Success means that the command was posted to the mapper page, not that it was carried out:
// `value` is left unset.
CommandStatus ExecuteForwardBidiCommand(Session* session,
                                        const base::DictValue& params,
                                        std::unique_ptr<base::Value>*) {
  if (!session) return CommandStatus::InvalidArgument("session not found");
  const base::DictValue* command = base::DictFindDict(params, "bidiCommand");
  if (!command)
    return CommandStatus::UnknownError("bidiCommand is missing in params");
  std::optional<int32_t> connection_id =
      base::DictFindInt(params, "connectionId");
  if (!connection_id)
    return CommandStatus::UnknownCommand("connectionId is missing in params");
  if (!session->browser) return NoBrowser();
  WebView* mapper = nullptr;
  CommandStatus status = session->browser->ActiveViewById(
      session->bidi_mapper_window, &mapper, false);
  if (status.IsError()) return status;
  // Unpacking and the channel change work on a copy, because the command as the client sent it is
  // still needed below.
  base::DictValue forwarded = base::DictClone(*command);
  status = UnpackWebExtensionData(&session->temp_dir, &forwarded);
  if (status.IsError()) return status;
  const std::string* channel = base::DictFindString(*command, "talv:channel");
  // Adds the connection's id to the client's channel: "a" on connection 7 becomes "a/7/chan", and
  // a command without a channel gets "/7/chan".
  base::DictSetString(forwarded, "talv:channel",
                      (channel ? *channel : std::string()) + "/" +
                          base::FormatDecimal(*connection_id) + "/chan");
  status = mapper->PostBidiOverChannel(std::move(forwarded));
  // Noted only once the post has succeeded, and with the client's own command, since `forwarded`
  // has been moved away and carried the changed channel.
  if (status.IsOk()) session->NoteForwardedBidiCommand(*connection_id, *command);
  return status;
}

}  // namespace webdriver
