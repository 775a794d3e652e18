#include "webdriver/window_commands.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/strings/string_util.h"
#include "base/threading/platform_thread.h"
#include "base/time/time.h"
#include "webdriver/action_dispatch.h"
#include "webdriver/browser/device_emulation_applier.h"
#include "webdriver/browser/geolocation_pinner.h"
#include "webdriver/browser/mouse_event.h"
#include "webdriver/browser/network_conditions.h"
#include "webdriver/browser/touch_event.h"
#include "webdriver/browser/vellum.h"
#include "webdriver/browser/web_view.h"
#include "webdriver/cookie.h"
#include "webdriver/dialog_policy.h"
#include "webdriver/element_commands.h"
#include "webdriver/element_util.h"
#include "webdriver/input_source.h"
#include "webdriver/js/page_scripts.h"
#include "webdriver/key_converter.h"
#include "webdriver/print_options.h"
#include "webdriver/send_keys.h"
#include "webdriver/session.h"
#include "webdriver/session_utils.h"
#include "webdriver/window_rect.h"

namespace webdriver {

namespace {

CommandStatus InvalidArgument(const std::string& message) {
  return CommandStatus(kInvalidArgument, message);
}

void SetResult(std::unique_ptr<base::Value>* value, base::Value result) {
  *value = base::ValueNewOnHeap(std::move(result));
}

bool IsRetryCode(int32_t code) {
  return code == kNoSuchExecutionContext || code == kAbortedByNavigation;
}

// ---------------------------------------------------------------------------
// The window command frame.

// Answers a dialog that is already open as the session's policy says; code
// 26 when the policy wants the client told.
CommandStatus HandleOpenDialog(Session* session, WebView* web_view) {
  if (!web_view->HasOpenDialog()) return CommandStatus();
  std::string message;
  CommandStatus status = web_view->OpenDialogText(&message);
  if (status.IsError()) return status;
  std::string type;
  status = web_view->OpenDialogType(&type);
  if (status.IsError()) return status;
  PromptHandlerConfiguration handler;
  status = GetPromptHandlerConfiguration(session->unhandled_prompt_behavior,
                                         type, &handler);
  if (status.IsError()) return status;
  if (handler.type != PromptHandlerType::kIgnore) {
    status = web_view->AnswerDialog(handler.type == PromptHandlerType::kAccept,
                                    session->prompt_text);
    if (status.IsError()) return status;
  }
  if (handler.notify)
    return CommandStatus(kUnexpectedAlertOpen,
                         "{Alert text : " + message + "}");
  return CommandStatus();
}

CommandStatus AwaitNavigations(Session* session, WebView* web_view,
                               const Deadline& outer) {
  Deadline deadline(session->page_load_timeout, &outer);
  return web_view->AwaitPendingNavigations(session->GetCurrentFrameId(),
                                           deadline, true);
}

enum class AttemptOutcome { kRetry, kDone, kReturnNow, kFail };

// What the frame does after one run of the command.
AttemptOutcome ClassifyAttempt(const CommandStatus& status, WebView* web_view,
                               const Deadline& outer, CommandStatus* failure) {
  const int32_t code = status.code();
  if (IsRetryCode(code) || code == kTimeout) return AttemptOutcome::kRetry;
  if (code == kUnknownError && web_view->DoesNotWaitForLoads() &&
      status.message().find("Inspected target navigated or closed") !=
          std::string::npos)
    return AttemptOutcome::kRetry;
  if (code == kDisconnected || code == kTargetDetached)
    return AttemptOutcome::kReturnNow;
  if (status.IsOk()) return AttemptOutcome::kDone;
  bool pending = false;
  CommandStatus pending_status = web_view->HasPendingNavigation(outer, &pending);
  if (pending_status.IsError()) {
    *failure = pending_status;
    return AttemptOutcome::kFail;
  }
  return pending ? AttemptOutcome::kRetry : AttemptOutcome::kDone;
}

}  // namespace

CommandStatus RunWindowCommand(const WindowCommand& command, Session* session,
                               const base::DictValue& params,
                               std::unique_ptr<base::Value>* value) {
  Deadline outer;
  WebView* web_view = nullptr;
  CommandStatus status = session->GetTargetWindow(&web_view);
  if (status.IsError()) return status;
  std::unique_ptr<WebViewLock> lock = web_view->MakeViewLock();

  status = web_view->PumpPendingEvents();
  if (status.IsError()) return status;
  status = HandleOpenDialog(session, web_view);
  if (status.IsError()) return status;

  CommandStatus command_status;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The last run targets the top-level document.
    if (attempt == 2) session->SwitchToTopFrame();
    status = AwaitNavigations(session, web_view, outer);
    if (status.IsError()) return status;
    command_status = command.Run(session, web_view, params, value, &outer);
    CommandStatus failure;
    AttemptOutcome outcome =
        ClassifyAttempt(command_status, web_view, outer, &failure);
    if (outcome == AttemptOutcome::kReturnNow) return command_status;
    if (outcome == AttemptOutcome::kFail) return failure;
    if (outcome == AttemptOutcome::kDone) break;
  }

  CommandStatus navigation_status = AwaitNavigations(session, web_view, outer);
  if (command_status.IsOk() && navigation_status.IsError() &&
      navigation_status.code() != kUnexpectedAlertOpen)
    return navigation_status;
  if (command_status.code() == kUnexpectedAlertOpen) return CommandStatus();
  // A command saw a dialog open while it ran, and leaves it open.
  if (command_status.code() == 105)
    return CommandStatus(kUnexpectedAlertOpen, command_status.message());
  if (IsRetryCode(command_status.code()))
    return CommandStatus(kTimeout, command_status);
  return command_status;
}

CommandStatus ReadDocumentUrl(WebView* web_view, const std::string& frame,
                              std::string* url) {
  std::unique_ptr<base::Value> result;
  CommandStatus status = web_view->RunFunction(
      frame, std::string(js::kDocumentUrl), base::ListValue(), &result);
  if (status.IsError()) return status;
  const std::string* text = result ? base::ValueGetIfString(*result) : nullptr;
  if (!text)
    return CommandStatus(kUnknownError, "javascript failed to return the url");
  *url = *text;
  return CommandStatus();
}

std::string XPathStringLiteral(const std::string& text) {
  if (text.find('"') == std::string::npos) return "\"" + text + "\"";
  if (text.find('\'') == std::string::npos) return "'" + text + "'";
  // XPath 1.0 literals have no escapes: join the pieces between the double
  // quotes with '"'.
  std::string literal = "concat(";
  size_t start = 0;
  while (true) {
    size_t quote = text.find('"', start);
    literal += "\"" + text.substr(start, quote - start) + "\"";
    if (quote == std::string::npos) break;
    literal += ", '\"', ";
    start = quote + 1;
  }
  return literal + ")";
}

// ---------------------------------------------------------------------------
// Navigation, window and frames.

namespace {

constexpr char kErrorPageUrl[] = "vellum-error://vellumwebdata/";
constexpr char kErrorPageDataUrl[] = "data:text/html,vellumwebdata";
constexpr char kFrameXPathBase[] = "(/html/body//iframe|/html/frameset//frame)";

// Gives the outer deadline the page-load time-out; a retried run finds it
// already set.
void StartPageLoadDeadline(Session* session, Deadline* deadline) {
  if (!deadline->HasLimit()) deadline->ApplyDuration(session->page_load_timeout);
}

CommandStatus ResetFrameOnSuccess(Session* session, CommandStatus status) {
  if (status.IsOk()) session->SwitchToTopFrame();
  return status;
}

}  // namespace

CommandStatus ExecuteNavigate(Session* session, WebView* web_view,
                              const base::DictValue& params,
                              std::unique_ptr<base::Value>*,
                              Deadline* deadline) {
  StartPageLoadDeadline(session, deadline);
  const std::string* url = base::DictFindString(params, "url");
  if (!url) return InvalidArgument("'url' must be a string");
  return ResetFrameOnSuccess(session, web_view->Navigate(*url, *deadline));
}

CommandStatus ExecuteGoBack(Session* session, WebView* web_view,
                            const base::DictValue&,
                            std::unique_ptr<base::Value>*, Deadline* deadline) {
  StartPageLoadDeadline(session, deadline);
  return ResetFrameOnSuccess(session, web_view->StepHistory(-1, *deadline));
}

CommandStatus ExecuteGoForward(Session* session, WebView* web_view,
                               const base::DictValue&,
                               std::unique_ptr<base::Value>*,
                               Deadline* deadline) {
  StartPageLoadDeadline(session, deadline);
  return ResetFrameOnSuccess(session, web_view->StepHistory(1, *deadline));
}

CommandStatus ExecuteRefresh(Session* session, WebView* web_view,
                             const base::DictValue&,
                             std::unique_ptr<base::Value>*,
                             Deadline* deadline) {
  StartPageLoadDeadline(session, deadline);
  return ResetFrameOnSuccess(session, web_view->ReloadPage(*deadline));
}

CommandStatus ExecuteFreeze(Session* session, WebView* web_view,
                            const base::DictValue&,
                            std::unique_ptr<base::Value>*, Deadline* deadline) {
  StartPageLoadDeadline(session, deadline);
  return web_view->FreezePage(*deadline);
}

CommandStatus ExecuteResume(Session* session, WebView* web_view,
                            const base::DictValue&,
                            std::unique_ptr<base::Value>*, Deadline* deadline) {
  StartPageLoadDeadline(session, deadline);
  return web_view->ThawPage(*deadline);
}

CommandStatus ExecuteGetUrl(Session*, WebView* web_view,
                            const base::DictValue&,
                            std::unique_ptr<base::Value>* value, Deadline*) {
  std::string url;
  CommandStatus status = ReadDocumentUrl(web_view, std::string(), &url);
  if (status.IsError()) return status;
  // The browser's network-error page: report the URL that failed to load.
  if (url == kErrorPageUrl || url == kErrorPageDataUrl) {
    status = web_view->CurrentUrl(&url);
    if (status.IsError()) return status;
  }
  SetResult(value, base::ValueFromString(std::move(url)));
  return CommandStatus();
}

CommandStatus ExecuteGetTitle(Session*, WebView* web_view,
                              const base::DictValue&,
                              std::unique_ptr<base::Value>* value, Deadline*) {
  return web_view->RunFunction(std::string(), std::string(js::kDocumentTitle),
                               base::ListValue(), value);
}

CommandStatus ExecuteGetSource(Session* session, WebView* web_view,
                               const base::DictValue&,
                               std::unique_ptr<base::Value>* value, Deadline*) {
  return web_view->EvalScript(session->GetCurrentFrameId(),
                              std::string(js::kPageSource), true, value);
}

CommandStatus ExecuteNewWindow(Session* session, WebView*,
                               const base::DictValue& params,
                               std::unique_ptr<base::Value>* value, Deadline*) {
  const base::Value* type = base::DictFind(params, "type");
  if (type && type->kind() != base::ValueKind::kNone &&
      !base::ValueIsString(*type))
    return InvalidArgument("missing or invalid 'type'");
  const bool window = type && base::ValueIsString(*type) &&
                      base::ValueGetString(*type) == "window";
  std::string handle;
  CommandStatus status = session->browser->OpenWindow(
      session->window, !window, true, session->w3c_compliant, &handle);
  if (status.IsError()) return status;
  SetResult(value, base::ValueFromDict(
                       base::DictValue()
                           .SetString("handle", std::move(handle))
                           .SetCString("type", window ? "window" : "tab")));
  return CommandStatus();
}

namespace {

// The function and arguments that find the frame element `id` names.
CommandStatus ChooseFrameLocator(Session* session, WebView* web_view,
                                 const base::Value& id, std::string* function,
                                 base::ListValue* args) {
  std::string xpath;
  switch (id.kind()) {
    case base::ValueKind::kDict: {
      const base::DictValue& reference = base::ValueGetDict(id);
      const std::string* element_id = base::DictFindString(
          reference, ElementKey(session->w3c_compliant));
      if (!element_id) return InvalidArgument("missing 'ELEMENT'");
      bool displayed = false;
      CommandStatus status = CheckElementDisplayed(session, web_view,
                                                   *element_id, true,
                                                   &displayed);
      if (status.IsError()) return status;
      *function = std::string(js::kReturnElement);
      args->AppendDict(base::DictClone(reference));
      return CommandStatus();
    }
    case base::ValueKind::kInt: {
      const int32_t index = base::ValueGetInt(id);
      if (index < 0 || index > 65535) return InvalidArgument("'id' out of range");
      xpath = std::string(kFrameXPathBase) + "[" + std::to_string(index + 1) +
              "]";
      break;
    }
    case base::ValueKind::kString: {
      if (session->w3c_compliant)
        return InvalidArgument("'id' can not be string");
      // The id is the client's text: quoted as an XPath literal so that it
      // cannot change the expression.
      const std::string literal = XPathStringLiteral(base::ValueGetString(id));
      xpath = std::string(kFrameXPathBase) + "[@name=" + literal +
              " or @id=" + literal + "]";
      break;
    }
    default:
      return InvalidArgument("invalid 'id'");
  }
  *function = std::string(js::kFindFrameByXpath);
  args->AppendString(std::move(xpath));
  return CommandStatus();
}

}  // namespace

CommandStatus ExecuteSwitchToFrame(Session* session, WebView* web_view,
                                   const base::DictValue& params,
                                   std::unique_ptr<base::Value>*, Deadline*) {
  const base::Value* id = base::DictFind(params, "id");
  if (!id) return InvalidArgument("missing 'id'");
  if (id->kind() == base::ValueKind::kNone) {
    session->SwitchToTopFrame();
    return CommandStatus();
  }
  std::string function;
  base::ListValue args;
  CommandStatus status =
      ChooseFrameLocator(session, web_view, *id, &function, &args);
  if (status.IsError()) return status;

  const std::string frame = session->GetCurrentFrameId();
  std::string child_frame;
  status = web_view->GetFrameByFunction(frame, function, args, &child_frame);
  if (status.IsError()) return status;
  std::unique_ptr<base::Value> element;
  status = web_view->RunFunction(frame, function, args, &element);
  if (status.IsError()) return status;
  if (!element || !base::ValueGetIfDict(*element))
    return CommandStatus(kUnknownError, "fail to locate the sub frame element");

  const std::string marker = MakeSessionId();
  base::ListValue mark_args;
  base::ListAppend(mark_args, base::ValueClone(*element));
  mark_args.AppendString(marker);
  std::unique_ptr<base::Value> ignored;
  status = web_view->RunFunction(frame, std::string(js::kMarkFrame), mark_args,
                                 &ignored);
  if (status.IsError()) return status;
  session->SwitchToSubFrame(child_frame, marker);
  return CommandStatus();
}

CommandStatus ExecuteSwitchToParentFrame(Session* session, WebView*,
                                         const base::DictValue&,
                                         std::unique_ptr<base::Value>*,
                                         Deadline*) {
  session->SwitchToParentFrame();
  return CommandStatus();
}

// The document-wide searches.
constexpr int kFindIntervalMs = 50;

CommandStatus ExecuteFindElement(Session* session, WebView* web_view,
                                 const base::DictValue& params,
                                 std::unique_ptr<base::Value>* value,
                                 Deadline*) {
  return SearchElements(kFindIntervalMs, true, std::nullopt, session,
                        web_view, params, value, false);
}

CommandStatus ExecuteFindElements(Session* session, WebView* web_view,
                                  const base::DictValue& params,
                                  std::unique_ptr<base::Value>* value,
                                  Deadline*) {
  return SearchElements(kFindIntervalMs, false, std::nullopt, session,
                        web_view, params, value, false);
}

// ---------------------------------------------------------------------------
// Scripts.

namespace {

// A line comment at the end of the body would swallow the wrapper's closing
// brace.
std::string GuardTrailingComment(const std::string& script) {
  return script.find("//") == std::string::npos ? script : script + "\n";
}

CommandStatus ReadScriptParams(const base::DictValue& params,
                               const std::string** script,
                               const base::ListValue** args) {
  *script = base::DictFindString(params, "script");
  if (!*script) return InvalidArgument("'script' must be a string");
  *args = base::DictFindList(params, "args");
  if (!*args) return InvalidArgument("'args' must be a list");
  return CommandStatus();
}

}  // namespace

CommandStatus ExecuteExecuteScript(Session* session, WebView* web_view,
                                   const base::DictValue& params,
                                   std::unique_ptr<base::Value>* value,
                                   Deadline*) {
  const std::string* script = base::DictFindString(params, "script");
  if (!script) return InvalidArgument("'script' must be a string");
  if (*script == ":startProfile") return web_view->BeginCpuProfile();
  if (*script == ":endProfile") return web_view->FinishCpuProfile(value);
  if (*script == ":takeHeapSnapshot")
    return web_view->CollectHeapSnapshot(value);
  const base::ListValue* args = nullptr;
  CommandStatus status = ReadScriptParams(params, &script, &args);
  if (status.IsError()) return status;
  status = web_view->RunUserScript(session->GetCurrentFrameId(),
                                   GuardTrailingComment(*script), *args,
                                   session->script_timeout, value);
  if (status.code() == kTargetDetached || status.code() == kTimeout)
    return CommandStatus(kScriptTimeout);
  return status;
}

CommandStatus ExecuteExecuteAsyncScript(Session* session, WebView* web_view,
                                        const base::DictValue& params,
                                        std::unique_ptr<base::Value>* value,
                                        Deadline*) {
  const std::string* script = nullptr;
  const base::ListValue* args = nullptr;
  CommandStatus status = ReadScriptParams(params, &script, &args);
  if (status.IsError()) return status;
  status = web_view->RunAsyncFunction(
      session->GetCurrentFrameId(),
      "async function(){" + GuardTrailingComment(*script) + "}", *args,
      session->script_timeout, value);
  if (status.code() == kAbortedByNavigation || status.code() == kTimeout)
    return CommandStatus(kScriptTimeout);
  return status;
}

// ---------------------------------------------------------------------------
// Actions.

namespace {

// One press to undo on release: the source and the event that undoes it.
struct ReleaseEntry {
  enum class Kind { kMouse, kTouch, kKey };
  ReleaseEntry(std::string source_id, Kind kind)
      : source_id(std::move(source_id)), kind(kind) {}

  std::string source_id;
  Kind kind;
  MouseEvent mouse{kReleasedMouseEventType, kNoneMouseButton, 0, 0, 0, 0, 0};
  TouchEvent touch{kTouchEnd, 0, 0};
  KeyEvent key;
};

// The presses of each session (by session id) not yet released. A session
// lives on a thread of its own, so the list is per thread.
std::vector<ReleaseEntry>& ReleaseListFor(const Session* session) {
  thread_local std::map<std::string, std::vector<ReleaseEntry>> lists;
  return lists[session->id];
}

void DropReleaseList(const Session* session) {
  ReleaseListFor(session).clear();
}

// The per-command state of one source.
struct SourceRun {
  PointerSourceState pointer;
  bool finger_down = false;
};

class ActionRunner {
 public:
  ActionRunner(Session* session, WebView* web_view,
               const std::vector<base::ListValue>& sequences)
      : session_(session), web_view_(web_view), sequences_(sequences) {}

  CommandStatus Run() {
    const size_t ticks = CountTicks(sequences_);
    for (size_t tick = 0; tick < ticks; ++tick) {
      CommandStatus status = RunTick(tick);
      if (status.IsError()) return status;
    }
    return CommandStatus();
  }

 private:
  CommandStatus RunTick(size_t tick) {
    std::vector<const base::DictValue*> actions;
    for (const base::ListValue& sequence : sequences_)
      actions.push_back(tick < sequence.size()
                            ? base::ValueGetIfDict(base::ListAt(sequence, tick))
                            : nullptr);
    const TickPlan plan = PlanTick(actions);
    touches_.clear();
    for (size_t i = 0; i < actions.size(); ++i) {
      if (!actions[i]) continue;
      CommandStatus status =
          RunAction(tick, static_cast<int>(i), *actions[i], plan);
      if (status.IsError()) return status;
    }
    const int32_t duration = TickDuration(actions);
    if (duration > 0)
      base::SleepFor(base::TimeDelta::FromMilliseconds(duration));
    return CommandStatus();
  }

  static const std::string& Text(const base::DictValue& action,
                                 const char* key) {
    static const std::string kEmpty;
    const std::string* text = base::DictFindString(action, key);
    return text ? *text : kEmpty;
  }

  CommandStatus RunAction(size_t tick, int index,
                          const base::DictValue& action, const TickPlan& plan) {
    const std::string& id = Text(action, "id");
    const std::string& type = Text(action, "type");
    base::DictValue* state =
        base::DictFindDict(session_->input_state_table, id);
    if (!state) return CommandStatus(kUnknownError, "missing input state");
    if (tick == 0) {
      CommandStatus status = StartSource(id, type, action, *state);
      if (status.IsError()) return status;
    }
    if (type == "none") return CommandStatus();
    const bool async = IsAsyncDispatch(plan, index, action);
    if (type == "key") return RunKeyAction(id, action, state, async);

    SourceRun& source = sources_[id];
    const std::string& subtype = Text(action, "subtype");
    if (subtype == "pointerMove" || subtype == "scroll") {
      CommandStatus status = MoveSource(action, &source);
      if (status.IsError()) return status;
    }
    CommandStatus status;
    if (type == "wheel") {
      if (subtype == "scroll") status = Scroll(action, source, async);
    } else if (Text(action, "pointerType") == "touch") {
      status = RunTouchAction(index, id, action, plan, async, state, &source);
    } else {
      status = RunMouseAction(id, action, async, state, &source);
    }
    base::DictSetInt(*state, "x", source.pointer.x);
    base::DictSetInt(*state, "y", source.pointer.y);
    return status;
  }

  CommandStatus StartSource(const std::string& id, const std::string& type,
                            const base::DictValue& action,
                            const base::DictValue& state) {
    if (!seen_.insert(id).second)
      return InvalidArgument("'id' already exists");
    if (type != "pointer" && type != "wheel") return CommandStatus();
    std::unique_ptr<base::Value> size;
    CommandStatus status = web_view_->RunFunction(
        std::string(), kViewportSizeScript, base::ListValue(), &size);
    if (status.IsError()) return status;
    const base::DictValue* dict = size ? base::ValueGetIfDict(*size) : nullptr;
    if (dict) {
      viewport_width_ = static_cast<int32_t>(
          base::DictFindDouble(*dict, "view_width").value_or(0));
      viewport_height_ = static_cast<int32_t>(
          base::DictFindDouble(*dict, "view_height").value_or(0));
    }
    SourceRun& source = sources_[id];
    source.pointer = StartPointerSource(state);
    if (type == "wheel" || Text(action, "pointerType") == "touch") {
      // Only mouse and pen sources carry held buttons into a command.
      source.pointer.buttons = 0;
      source.pointer.last_pressed_button_bit = 0;
    }
    source.finger_down = false;
    return CommandStatus();
  }

  CommandStatus MoveSource(const base::DictValue& action, SourceRun* source) {
    double origin_x = 0, origin_y = 0;
    const base::Value* origin = base::DictFind(action, "origin");
    if (const base::DictValue* element =
            origin ? base::ValueGetIfDict(*origin) : nullptr) {
      const std::string* element_id =
          base::DictFindString(*element, ElementKey(session_->w3c_compliant));
      Point center;
      CommandStatus status = ComputeInViewCenter(
          session_, web_view_, element_id ? *element_id : std::string(),
          &center);
      if (status.IsError()) return status;
      origin_x = static_cast<int32_t>(center.x);
      origin_y = static_cast<int32_t>(center.y);
    } else if (origin && base::ValueIsString(*origin) &&
               base::ValueGetString(*origin) == "pointer") {
      origin_x = source->pointer.x;
      origin_y = source->pointer.y;
    }
    return ComputeMoveTarget(action, origin_x, origin_y, viewport_width_,
                             viewport_height_, &source->pointer.x,
                             &source->pointer.y);
  }

  CommandStatus Scroll(const base::DictValue& action, const SourceRun& source,
                       bool async) {
    MouseEvent event(kWheelMouseEventType,
                     MouseButtonForName(source.pointer.last_button),
                     source.pointer.x, source.pointer.y,
                     session_->sticky_modifiers, source.pointer.buttons, 0);
    event.delta_x = base::DictFindInt(action, "deltaX").value_or(0);
    event.delta_y = base::DictFindInt(action, "deltaY").value_or(0);
    session_->mouse_position = Point(event.x, event.y);
    return web_view_->SendMouseEvents({event}, session_->GetCurrentFrameId(),
                                      async);
  }

  static void CopyPointerProperties(const base::DictValue& action,
                                    double* tangential_pressure,
                                    int32_t* tilt_x, int32_t* tilt_y,
                                    int32_t* twist) {
    *tangential_pressure =
        base::DictFindDouble(action, "tangentialPressure").value_or(0);
    *tilt_x = base::DictFindInt(action, "tiltX").value_or(0);
    *tilt_y = base::DictFindInt(action, "tiltY").value_or(0);
    *twist = base::DictFindInt(action, "twist").value_or(0);
  }

  CommandStatus RunMouseAction(const std::string& id,
                               const base::DictValue& action, bool async,
                               base::DictValue* state, SourceRun* source) {
    ClickHistory history{session_->click_count,
                         session_->mouse_click_timestamp,
                         session_->mouse_position.x,
                         session_->mouse_position.y};
    const MouseEventPlan plan = PlanMouseAction(action, base::MonotonicNow(),
                                                &source->pointer, state,
                                                &history);
    session_->click_count = history.click_count;
    session_->mouse_click_timestamp = history.last_click_time;
    session_->mouse_position = Point(history.x, history.y);
    if (!plan.send) return CommandStatus();

    MouseEvent event(plan.type, plan.button, plan.x, plan.y,
                     session_->sticky_modifiers, plan.buttons,
                     plan.click_count);
    event.force = plan.force;
    CopyPointerProperties(action, &event.tangential_pressure, &event.tilt_x,
                          &event.tilt_y, &event.twist);
    event.pointer_type =
        Text(action, "pointerType") == "pen" ? kPenPointer : kMousePointer;
    if (plan.records_release) {
      ReleaseEntry entry(id, ReleaseEntry::Kind::kMouse);
      entry.mouse = event;
      entry.mouse.type = kReleasedMouseEventType;
      ReleaseListFor(session_).push_back(entry);
    }
    return web_view_->SendMouseEvents({event}, session_->GetCurrentFrameId(),
                                      async);
  }

  CommandStatus RunTouchAction(int index, const std::string& id,
                               const base::DictValue& action,
                               const TickPlan& plan, bool async,
                               base::DictValue* state, SourceRun* source) {
    const std::string& subtype = Text(action, "subtype");
    if (subtype == "pointerDown") source->finger_down = true;
    int32_t type = kTouchMove;
    if (subtype == "pointerDown") type = kTouchStart;
    if (subtype == "pointerUp") type = kTouchEnd;
    if (subtype == "pointerCancel") type = kTouchCancel;
    TouchEvent event(type, source->pointer.x, source->pointer.y);
    event.radius_x = base::DictFindDouble(action, "width").value_or(1) / 2;
    event.radius_y = base::DictFindDouble(action, "height").value_or(1) / 2;
    event.force = base::DictFindDouble(action, "pressure").value_or(0.5);
    CopyPointerProperties(action, &event.tangential_pressure, &event.tilt_x,
                          &event.tilt_y, &event.twist);
    event.id = index;
    if (subtype == "pointerUp") base::DictSetInt(*state, "pressed", 0);
    if (subtype == "pointerDown") {
      ReleaseEntry entry(id, ReleaseEntry::Kind::kTouch);
      entry.touch = event;
      entry.touch.type = kTouchEnd;
      ReleaseListFor(session_).push_back(entry);
      base::DictSetInt(*state, "pressed", 1);
    }
    if (source->finger_down) touches_.push_back(event);
    CommandStatus status;
    if (index == plan.last_touch_source && !touches_.empty())
      status = web_view_->SendMultiTouchEvent(touches_, async);
    if (subtype == "pointerUp") source->finger_down = false;
    return status;
  }

  CommandStatus RunKeyAction(const std::string& id,
                             const base::DictValue& action,
                             base::DictValue* state, bool async) {
    const std::string& subtype = Text(action, "subtype");
    if (subtype == "pause") return CommandStatus();
    const bool key_down = subtype == "keyDown";
    std::vector<KeyEvent> events;
    CommandStatus status =
        KeyActionToKeyEvent(action, state, key_down, &events);
    if (status.IsError()) return status;
    if (events.empty()) return CommandStatus();
    const int32_t modifier = ModifierBitForKey(events.front().key);
    if (key_down) {
      ReleaseEntry entry(id, ReleaseEntry::Kind::kKey);
      entry.key = events.front();
      entry.key.type = KeyEvent::kKeyUp;
      ReleaseListFor(session_).push_back(entry);
      session_->sticky_modifiers |= modifier;
    } else {
      session_->sticky_modifiers &= ~modifier;
    }
    return web_view_->SendKeyEvents(events, async);
  }

  Session* const session_;
  WebView* const web_view_;
  const std::vector<base::ListValue>& sequences_;
  std::map<std::string, SourceRun> sources_;
  std::set<std::string> seen_;
  std::vector<TouchEvent> touches_;
  int32_t viewport_width_ = 0;
  int32_t viewport_height_ = 0;
};

void ReleaseEntryIfHeld(Session* session, WebView* web_view,
                        const ReleaseEntry& entry) {
  base::DictValue* state =
      base::DictFindDict(session->input_state_table, entry.source_id);
  if (!state) return;
  switch (entry.kind) {
    case ReleaseEntry::Kind::kKey: {
      base::DictValue* pressed = base::DictFindDict(*state, "pressed");
      if (!pressed || !base::DictContains(*pressed, entry.key.key)) return;
      web_view->SendKeyEvents({entry.key}, false);
      base::DictRemove(*pressed, entry.key.key);
      return;
    }
    case ReleaseEntry::Kind::kMouse: {
      const int32_t held = base::DictFindInt(*state, "pressed").value_or(0);
      if (entry.mouse.button >= kNoneMouseButton) return;
      const int32_t bit = 1 << entry.mouse.button;
      if (!(held & bit)) return;
      web_view->SendMouseEvents({entry.mouse}, session->GetCurrentFrameId(),
                                false);
      base::DictSetInt(*state, "pressed", held & ~bit);
      return;
    }
    case ReleaseEntry::Kind::kTouch: {
      if (base::DictFindInt(*state, "pressed").value_or(0) == 0) return;
      web_view->SendTouchEvents({entry.touch}, false);
      base::DictSetInt(*state, "pressed", 0);
      return;
    }
  }
}

}  // namespace

CommandStatus ExecutePerformActions(Session* session, WebView* web_view,
                                    const base::DictValue& params,
                                    std::unique_ptr<base::Value>*, Deadline*) {
  const base::ListValue* actions = base::DictFindList(params, "actions");
  if (!actions) return InvalidArgument("'actions' must be a list");
  std::vector<base::ListValue> sequences;
  for (const base::Value& entry : *actions) {
    const base::DictValue* sequence = base::ValueGetIfDict(entry);
    if (!sequence) return InvalidArgument("each argument must be a dictionary");
    base::ListValue normalized;
    CommandStatus status =
        NormalizeActionSequence(session, *sequence, &normalized);
    if (status.IsError()) return CommandStatus(kInvalidArgument, status);
    sequences.push_back(std::move(normalized));
  }
  return ActionRunner(session, web_view, sequences).Run();
}

CommandStatus ExecuteReleaseActions(Session* session, WebView* web_view,
                                    const base::DictValue&,
                                    std::unique_ptr<base::Value>*, Deadline*) {
  std::vector<ReleaseEntry>& entries = ReleaseListFor(session);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    ReleaseEntryIfHeld(session, web_view, *it);
  DropReleaseList(session);
  base::DictClear(session->input_state_table);
  base::ListClear(session->active_input_sources);
  session->mouse_position = Point(0, 0);
  session->click_count = 0;
  session->mouse_click_timestamp = base::MonotonicNow();
  session->sticky_modifiers = 0;
  return CommandStatus();
}

// ---------------------------------------------------------------------------
// Passthrough and forwarding.

namespace {

CommandStatus ReadProtocolCommand(const base::DictValue& params,
                                  const char* method_key,
                                  const std::string** method,
                                  const base::DictValue** command_params) {
  *method = base::DictFindString(params, method_key);
  if (!*method) return InvalidArgument("command not passed");
  *command_params = base::DictFindDict(params, "params");
  if (!*command_params) return InvalidArgument("params not passed");
  return CommandStatus();
}

}  // namespace

CommandStatus ExecuteSendCommand(Session*, WebView* web_view,
                                 const base::DictValue& params,
                                 std::unique_ptr<base::Value>*, Deadline*) {
  const std::string* method = nullptr;
  const base::DictValue* command_params = nullptr;
  CommandStatus status =
      ReadProtocolCommand(params, "cmd", &method, &command_params);
  if (status.IsError()) return status;
  return web_view->IssueCommand(*method, *command_params);
}

CommandStatus ExecuteSendCommandAndGetResult(
    Session*, WebView* web_view, const base::DictValue& params,
    std::unique_ptr<base::Value>* value, Deadline*) {
  const std::string* method = nullptr;
  const base::DictValue* command_params = nullptr;
  CommandStatus status =
      ReadProtocolCommand(params, "cmd", &method, &command_params);
  if (status.IsError()) return status;
  return web_view->IssueCommandForResult(*method, *command_params, value);
}

CommandStatus ExecuteSendCommandFromWebSocket(Session*, WebView* web_view,
                                              const base::DictValue& params,
                                              std::unique_ptr<base::Value>*,
                                              Deadline*) {
  const std::string* method = nullptr;
  const base::DictValue* command_params = nullptr;
  CommandStatus status =
      ReadProtocolCommand(params, "method", &method, &command_params);
  if (status.IsError()) return status;
  const base::Value* id = base::DictFind(params, "id");
  if (!id || id->kind() != base::ValueKind::kInt || base::ValueGetInt(*id) >= 0)
    return InvalidArgument("command id must be negative");
  return web_view->IssueCommandForSocketClient(*method, *command_params,
                                               base::ValueGetInt(*id));
}

CommandStatus ExecuteGetActiveElement(Session* session, WebView* web_view,
                                      const base::DictValue&,
                                      std::unique_ptr<base::Value>* value,
                                      Deadline*) {
  return LookUpActiveElement(session, web_view, value);
}

CommandStatus ExecuteSendKeysOnWindow(Session* session, WebView* web_view,
                                      const base::DictValue& params,
                                      std::unique_ptr<base::Value>*,
                                      Deadline*) {
  const base::ListValue* keys = base::DictFindList(params, "value");
  if (!keys) return InvalidArgument("'value' must be a list");
  return SendKeysToPage(web_view, *keys, false, &session->sticky_modifiers);
}

CommandStatus ExecuteHeapSnapshot(Session*, WebView* web_view,
                                  const base::DictValue&,
                                  std::unique_ptr<base::Value>* value,
                                  Deadline*) {
  return web_view->CollectHeapSnapshot(value);
}

// ---------------------------------------------------------------------------
// Web storage.

namespace {

std::string FillStorageName(std::string_view script_template,
                            const char* storage) {
  std::string script(script_template);
  const size_t slot = script.find("%s");
  if (slot != std::string::npos) script.replace(slot, 2, storage);
  return script;
}

CommandStatus RunStorageFunction(const char* storage, Session* session,
                                 WebView* web_view, std::string_view script,
                                 base::ListValue args,
                                 std::unique_ptr<base::Value>* value) {
  return web_view->RunFunction(session->GetCurrentFrameId(),
                               FillStorageName(script, storage), args, value);
}

CommandStatus EvalStorageExpression(const char* storage, Session* session,
                                    WebView* web_view, std::string_view script,
                                    std::unique_ptr<base::Value>* value) {
  return web_view->EvalScript(session->GetCurrentFrameId(),
                              FillStorageName(script, storage), false, value);
}

}  // namespace

CommandStatus ExecuteGetStorageKeys(const char* storage, Session* session,
                                    WebView* web_view, const base::DictValue&,
                                    std::unique_ptr<base::Value>* value,
                                    Deadline*) {
  return EvalStorageExpression(storage, session, web_view, js::kStorageKeys,
                               value);
}

CommandStatus ExecuteSetStorageItem(const char* storage, Session* session,
                                    WebView* web_view,
                                    const base::DictValue& params,
                                    std::unique_ptr<base::Value>* value,
                                    Deadline*) {
  const std::string* key = base::DictFindString(params, "key");
  if (!key) return InvalidArgument("'key' must be a string");
  const std::string* item = base::DictFindString(params, "value");
  if (!item) return InvalidArgument("'value' must be a string");
  base::ListValue args;
  args.AppendString(*key);
  args.AppendString(*item);
  return RunStorageFunction(storage, session, web_view, js::kStorageSetItem,
                            std::move(args), value);
}

CommandStatus ExecuteClearStorage(const char* storage, Session* session,
                                  WebView* web_view, const base::DictValue&,
                                  std::unique_ptr<base::Value>* value,
                                  Deadline*) {
  return EvalStorageExpression(storage, session, web_view, js::kStorageClear,
                               value);
}

CommandStatus ExecuteGetStorageItem(const char* storage, Session* session,
                                    WebView* web_view,
                                    const base::DictValue& params,
                                    std::unique_ptr<base::Value>* value,
                                    Deadline*) {
  const std::string* key = base::DictFindString(params, "key");
  if (!key) return InvalidArgument("'key' must be a string");
  base::ListValue args;
  args.AppendString(*key);
  return RunStorageFunction(storage, session, web_view, js::kStorageGetItem,
                            std::move(args), value);
}

CommandStatus ExecuteRemoveStorageItem(const char* storage, Session* session,
                                       WebView* web_view,
                                       const base::DictValue& params,
                                       std::unique_ptr<base::Value>* value,
                                       Deadline*) {
  const std::string* key = base::DictFindString(params, "key");
  if (!key) return InvalidArgument("'key' must be a string");
  base::ListValue args;
  args.AppendString(*key);
  return RunStorageFunction(storage, session, web_view,
                            js::kStorageRemoveItem, std::move(args), value);
}

CommandStatus ExecuteGetStorageSize(const char* storage, Session* session,
                                    WebView* web_view, const base::DictValue&,
                                    std::unique_ptr<base::Value>* value,
                                    Deadline*) {
  return EvalStorageExpression(storage, session, web_view, js::kStorageSize,
                               value);
}

// ---------------------------------------------------------------------------
// Screenshots and printing.

namespace {

// Code 105 tells the command frame that a dialog opened during the capture.
constexpr int32_t kDialogOpenedDuringCommand = 105;

CommandStatus CaptureWithRetry(WebView* web_view, std::string* image) {
  CommandStatus status = web_view->TakeScreenshot(base::DictValue(), image);
  if (status.IsOk()) return status;
  if (status.code() == kUnexpectedAlertOpen) {
    LOG(WARNING) << status.message() << ", cancelling screenshot";
    return CommandStatus(kDialogOpenedDuringCommand);
  }
  LOG(WARNING) << "screenshot failed, retrying " << status.message();
  return web_view->TakeScreenshot(base::DictValue(), image);
}

// The whole-number ceiling of contentSize.<name> of the layout metrics.
CommandStatus ReadContentSize(const base::DictValue& metrics,
                              const std::string& name, int32_t* size) {
  std::optional<double> number =
      base::DictFindDoubleByPath(metrics, "contentSize." + name);
  if (!number) return CommandStatus(kUnknownError, "invalid " + name + " type");
  const double rounded = std::ceil(*number);
  if (!(rounded >= std::numeric_limits<int32_t>::min() &&
        rounded <= std::numeric_limits<int32_t>::max()))
    return CommandStatus(kUnknownError, "invalid " + name + " type");
  *size = static_cast<int32_t>(rounded);
  if (*size == 0) return CommandStatus(kUnknownError, "invalid " + name + " 0");
  return CommandStatus();
}

const DeviceMetrics* EmulatedDeviceMetrics(WebView* web_view) {
  DeviceEmulationApplier* applier = web_view->DeviceEmulation();
  return applier ? applier->DeviceMetricsOrNull() : nullptr;
}

// Puts the page's own viewport (or its emulated device) back.
CommandStatus RestoreViewport(WebView* web_view, bool had_device) {
  if (had_device) return web_view->DeviceEmulation()->ApplyOverride();
  std::unique_ptr<base::Value> ignored;
  return web_view->IssueCommandForResult("Emulation.clearDeviceMetricsOverride",
                                         base::DictValue(), &ignored);
}

}  // namespace

CommandStatus ExecuteScreenshot(Session* session, WebView* web_view,
                                const base::DictValue&,
                                std::unique_ptr<base::Value>* value,
                                Deadline*) {
  CommandStatus status = session->browser->BringToFront(web_view->IdText());
  if (status.IsError()) return status;
  std::string image;
  status = CaptureWithRetry(web_view, &image);
  if (status.IsError()) return status;
  SetResult(value, base::ValueFromString(std::move(image)));
  return CommandStatus();
}

CommandStatus ExecuteFullPageScreenshot(Session* session, WebView* web_view,
                                        const base::DictValue&,
                                        std::unique_ptr<base::Value>* value,
                                        Deadline*) {
  CommandStatus status = session->browser->BringToFront(web_view->IdText());
  if (status.IsError()) return status;
  std::unique_ptr<base::Value> metrics;
  status = web_view->IssueCommandForResult("Page.getLayoutMetrics",
                                           base::DictValue(), &metrics);
  if (status.IsError()) return status;
  static const base::DictValue kNoMetrics;
  const base::DictValue* metrics_dict =
      metrics ? base::ValueGetIfDict(*metrics) : nullptr;
  if (!metrics_dict) metrics_dict = &kNoMetrics;
  int32_t width = 0, height = 0;
  status = ReadContentSize(*metrics_dict, "width", &width);
  if (status.IsError()) return status;
  status = ReadContentSize(*metrics_dict, "height", &height);
  if (status.IsError()) return status;

  const DeviceMetrics* device = EmulatedDeviceMetrics(web_view);
  base::DictValue override_params;
  base::DictSetInt(override_params, "width", width);
  base::DictSetInt(override_params, "height", height);
  if (device) {
    base::DictSetDouble(override_params, "deviceScaleFactor",
                        device->device_scale_factor);
    base::DictSetBool(override_params, "mobile", device->mobile);
  } else {
    base::DictSetInt(override_params, "deviceScaleFactor", 1);
    base::DictSetBool(override_params, "mobile", false);
  }
  std::unique_ptr<base::Value> ignored;
  status = web_view->IssueCommandForResult(
      "Emulation.setDeviceMetricsOverride", override_params, &ignored);
  if (status.IsError()) return status;

  std::string image;
  status = CaptureWithRetry(web_view, &image);
  if (status.IsError()) {
    // The page keeps its own size even when the capture failed; the
    // capture's error is the one to report.
    RestoreViewport(web_view, device != nullptr);
    return status;
  }
  SetResult(value, base::ValueFromString(std::move(image)));
  return RestoreViewport(web_view, device != nullptr);
}

CommandStatus ExecutePrint(Session*, WebView* web_view,
                           const base::DictValue& params,
                           std::unique_ptr<base::Value>* value, Deadline*) {
  PrintOptions options;
  CommandStatus status = ParsePrintOptions(params, &options);
  if (status.IsError()) return status;
  std::string pdf;
  status = web_view->RenderPdf(MakePrintParams(options), &pdf);
  if (status.IsError()) return status;
  SetResult(value, base::ValueFromString(std::move(pdf)));
  return CommandStatus();
}

// ---------------------------------------------------------------------------
// Cookies.

namespace {

CommandStatus GetVisibleCookies(Session* session, WebView* web_view,
                                std::vector<BrowserCookie>* cookies) {
  std::string url;
  CommandStatus status =
      ReadDocumentUrl(web_view, session->GetCurrentFrameId(), &url);
  if (status.IsError()) return status;
  std::unique_ptr<base::Value> list;
  status = web_view->ListCookies(&list, url);
  if (status.IsError()) return status;
  const base::ListValue* entries = list ? base::ValueGetIfList(*list) : nullptr;
  if (!entries)
    return CommandStatus(kUnknownError, "DizIrire returns no cookie list");
  return ParseBrowserCookies(*entries, cookies);
}

}  // namespace

CommandStatus ExecuteGetCookies(Session* session, WebView* web_view,
                                const base::DictValue&,
                                std::unique_ptr<base::Value>* value,
                                Deadline*) {
  std::vector<BrowserCookie> cookies;
  CommandStatus status = GetVisibleCookies(session, web_view, &cookies);
  if (status.IsError()) return status;
  base::ListValue list;
  for (const BrowserCookie& cookie : cookies)
    list.AppendDict(MakeCookieDict(cookie));
  SetResult(value, base::ValueFromList(std::move(list)));
  return CommandStatus();
}

CommandStatus ExecuteGetNamedCookie(Session* session, WebView* web_view,
                                    const base::DictValue& params,
                                    std::unique_ptr<base::Value>* value,
                                    Deadline*) {
  const std::string* name = base::DictFindString(params, "name");
  if (!name) return InvalidArgument("missing 'cookie name'");
  std::vector<BrowserCookie> cookies;
  CommandStatus status = GetVisibleCookies(session, web_view, &cookies);
  if (status.IsError()) return status;
  const BrowserCookie* cookie = FindCookieByName(cookies, *name);
  if (!cookie) return CommandStatus(kNoSuchCookie);
  SetResult(value, base::ValueFromDict(MakeCookieDict(*cookie)));
  return CommandStatus();
}

CommandStatus ExecuteAddCookie(Session* session, WebView* web_view,
                               const base::DictValue& params,
                               std::unique_ptr<base::Value>*, Deadline*) {
  const base::DictValue* cookie = nullptr;
  CommandStatus status = ReadCookieParameter(params, &cookie);
  if (status.IsError()) return status;
  std::string url;
  status = ReadDocumentUrl(web_view, session->GetCurrentFrameId(), &url);
  if (status.IsError()) return status;
  CookieToAdd add;
  status = BuildCookieToAdd(*cookie, url, session->w3c_compliant,
                            base::WallClockNow(), &add);
  if (status.IsError()) return status;
  return web_view->PutCookie(add.name, url, add.value, add.domain, add.path,
                             add.same_site, add.secure, add.http_only,
                             add.expiry);
}

CommandStatus ExecuteDeleteCookie(Session* session, WebView* web_view,
                                  const base::DictValue& params,
                                  std::unique_ptr<base::Value>*, Deadline*) {
  const std::string* name = base::DictFindString(params, "name");
  if (!name) return InvalidArgument("missing 'name'");
  std::string url;
  CommandStatus status =
      ReadDocumentUrl(web_view, session->GetCurrentFrameId(), &url);
  if (status.IsError()) return status;
  std::vector<BrowserCookie> cookies;
  status = GetVisibleCookies(session, web_view, &cookies);
  if (status.IsError()) return status;
  for (const BrowserCookie& cookie : cookies) {
    if (cookie.name != *name) continue;
    status = web_view->RemoveCookie(cookie.name, url, cookie.domain,
                                    cookie.path);
    if (status.IsError()) return status;
  }
  return CommandStatus();
}

CommandStatus ExecuteDeleteAllCookies(Session* session, WebView* web_view,
                                      const base::DictValue&,
                                      std::unique_ptr<base::Value>*,
                                      Deadline*) {
  std::vector<BrowserCookie> cookies;
  CommandStatus status = GetVisibleCookies(session, web_view, &cookies);
  if (status.IsError() || cookies.empty()) return status;
  std::string url;
  status = ReadDocumentUrl(web_view, session->GetCurrentFrameId(), &url);
  if (status.IsError()) return status;
  for (const BrowserCookie& cookie : cookies) {
    status = web_view->RemoveCookie(cookie.name, url, cookie.domain,
                                    cookie.path);
    if (status.IsError()) return status;
  }
  return CommandStatus();
}

// ---------------------------------------------------------------------------
// Window rect and state.

CommandStatus ExecuteGetWindowRect(Session* session, WebView*,
                                   const base::DictValue&,
                                   std::unique_ptr<base::Value>* value,
                                   Deadline*) {
  WindowRect rect;
  CommandStatus status = session->browser->WindowBounds(session->window, &rect);
  if (status.IsError()) return status;
  SetResult(value, base::ValueFromDict(MakeWindowRectValue(
                       rect.x, rect.y, rect.width, rect.height)));
  return CommandStatus();
}

CommandStatus ExecuteSetWindowRect(Session* session, WebView* web_view,
                                   const base::DictValue& params,
                                   std::unique_ptr<base::Value>* value,
                                   Deadline* deadline) {
  base::DictValue bounds;
  CommandStatus status = ParseWindowRectRequest(params, &bounds);
  if (status.IsError()) return status;
  status = session->browser->SetWindowBounds(session->window, bounds);
  if (status.IsError()) return status;
  return ExecuteGetWindowRect(session, web_view, params, value, deadline);
}

namespace {

CommandStatus ChangeWindowState(CommandStatus (Browser::*change)(
                                    const std::string&),
                                Session* session, WebView* web_view,
                                const base::DictValue& params,
                                std::unique_ptr<base::Value>* value,
                                Deadline* deadline) {
  CommandStatus status = (session->browser.get()->*change)(session->window);
  if (status.IsError()) return status;
  return ExecuteGetWindowRect(session, web_view, params, value, deadline);
}

}  // namespace

CommandStatus ExecuteMaximizeWindow(Session* session, WebView* web_view,
                                    const base::DictValue& params,
                                    std::unique_ptr<base::Value>* value,
                                    Deadline* deadline) {
  return ChangeWindowState(&Browser::Maximize, session, web_view, params,
                           value, deadline);
}

CommandStatus ExecuteMinimizeWindow(Session* session, WebView* web_view,
                                    const base::DictValue& params,
                                    std::unique_ptr<base::Value>* value,
                                    Deadline* deadline) {
  return ChangeWindowState(&Browser::Minimize, session, web_view, params,
                           value, deadline);
}

CommandStatus ExecuteFullscreenWindow(Session* session, WebView* web_view,
                                      const base::DictValue& params,
                                      std::unique_ptr<base::Value>* value,
                                      Deadline* deadline) {
  return ChangeWindowState(&Browser::MakeFullscreen, session, web_view, params,
                           value, deadline);
}

// ---------------------------------------------------------------------------
// Emulation, permissions and browser features.

namespace {

bool IsNumber(const base::Value* value) {
  return value && (value->kind() == base::ValueKind::kInt ||
                   value->kind() == base::ValueKind::kDouble);
}

CommandStatus ReadNetworkConditions(const base::DictValue& params,
                                    NetworkConditions* conditions) {
  const base::DictValue* given =
      base::DictFindDict(params, "network_conditions");
  if (!given)
    return InvalidArgument(
        "either 'network_conditions' or 'network_name' must be supplied");
  const base::Value* latency = base::DictFind(*given, "latency");
  if (!IsNumber(latency))
    return InvalidArgument("invalid 'network_conditions' is missing 'latency'");
  conditions->latency = *base::ValueGetIfDouble(*latency);
  const base::Value* throughput = base::DictFind(*given, "throughput");
  const base::Value* download = base::DictFind(*given, "download_throughput");
  const base::Value* upload = base::DictFind(*given, "upload_throughput");
  if (throughput) {
    if (!IsNumber(throughput)) return InvalidArgument("invalid 'throughput'");
    conditions->download_throughput = *base::ValueGetIfDouble(*throughput);
    conditions->upload_throughput = conditions->download_throughput;
  } else if (download && upload) {
    if (!IsNumber(download) || !IsNumber(upload))
      return InvalidArgument(
          "invalid 'download_throughput' or 'upload_throughput'");
    conditions->download_throughput = *base::ValueGetIfDouble(*download);
    conditions->upload_throughput = *base::ValueGetIfDouble(*upload);
  } else {
    return InvalidArgument(
        "invalid 'network_conditions' is missing 'throughput' or "
        "'download_throughput'/'upload_throughput' pair");
  }
  conditions->offline = false;
  if (!ReadOptionalBool(*given, "offline", &conditions->offline))
    return InvalidArgument("invalid 'offline'");
  return CommandStatus();
}

CommandStatus IssueWithParams(const char* method, WebView* web_view,
                              const base::DictValue& params) {
  return web_view->IssueCommand(method, params);
}

}  // namespace

CommandStatus ExecuteSetGeolocation(Session* session, WebView* web_view,
                                    const base::DictValue& params,
                                    std::unique_ptr<base::Value>*, Deadline*) {
  const base::DictValue* location = base::DictFindDict(params, "location");
  if (!location) return InvalidArgument("missing or invalid 'location'");
  const base::Value* latitude = base::DictFind(*location, "latitude");
  if (!IsNumber(latitude))
    return InvalidArgument("missing or invalid 'location.latitude'");
  const base::Value* longitude = base::DictFind(*location, "longitude");
  if (!IsNumber(longitude))
    return InvalidArgument("missing or invalid 'location.longitude'");
  Geoposition position;
  position.latitude = *base::ValueGetIfDouble(*latitude);
  position.longitude = *base::ValueGetIfDouble(*longitude);
  position.accuracy = 100.0;
  if (const base::Value* accuracy = base::DictFind(*location, "accuracy")) {
    if (!IsNumber(accuracy)) return InvalidArgument("invalid 'accuracy'");
    position.accuracy = *base::ValueGetIfDouble(*accuracy);
  }
  CommandStatus status = web_view->PinGeolocation(position);
  if (status.IsError()) return status;
  session->overridden_geoposition = std::make_unique<Geoposition>(position);
  return CommandStatus();
}

CommandStatus ExecuteSetNetworkConditions(Session* session, WebView* web_view,
                                          const base::DictValue& params,
                                          std::unique_ptr<base::Value>*,
                                          Deadline*) {
  NetworkConditions conditions;
  CommandStatus status;
  if (const std::string* name = base::DictFindString(params, "network_name"))
    status = FindNetworkConditions(*name, &conditions);
  else
    status = ReadNetworkConditions(params, &conditions);
  if (status.IsError()) return status;
  // Only conditions the page accepted count as in force.
  status = web_view->ApplyNetworkThrottle(conditions);
  if (status.IsError()) return status;
  session->overridden_network_conditions =
      std::make_unique<NetworkConditions>(conditions);
  return CommandStatus();
}

CommandStatus ExecuteDeleteNetworkConditions(Session* session,
                                             WebView* web_view,
                                             const base::DictValue&,
                                             std::unique_ptr<base::Value>*,
                                             Deadline*) {
  NetworkConditions conditions;
  CommandStatus status = FindNetworkConditions("No throttling", &conditions);
  if (status.IsError()) return status;
  status = web_view->ApplyNetworkThrottle(conditions);
  if (status.IsError()) return status;
  session->overridden_network_conditions.reset();
  return CommandStatus();
}

CommandStatus ExecuteSetPermission(Session* session, WebView* web_view,
                                   const base::DictValue& params,
                                   std::unique_ptr<base::Value>*, Deadline*) {
  const base::DictValue* descriptor = base::DictFindDict(params, "descriptor");
  if (!descriptor) return InvalidArgument("no descriptor dictionary");
  if (!base::DictFindString(*descriptor, "name"))
    return InvalidArgument("no name in descriptor");
  const std::string* state = base::DictFindString(params, "state");
  if (!state) return InvalidArgument("no permission state");
  PermissionState permission;
  if (*state == "granted")
    permission = PermissionState::kGranted;
  else if (*state == "denied")
    permission = PermissionState::kDenied;
  else if (*state == "prompt")
    permission = PermissionState::kPrompt;
  else
    return InvalidArgument("unrecognized permission state");
  return session->browser->GrantPermission(base::DictClone(*descriptor),
                                           permission, web_view,
                                           session->GetCurrentFrameId());
}

CommandStatus ExecuteSetDevicePosture(Session*, WebView* web_view,
                                      const base::DictValue& params,
                                      std::unique_ptr<base::Value>*,
                                      Deadline*) {
  const std::string* posture = base::DictFindString(params, "posture");
  if (!posture) return InvalidArgument("'posture' must be a string");
  base::DictValue command;
  base::DictSetDict(command, "posture",
                    base::DictValue().SetString("type", *posture));
  return web_view->IssueCommand("Emulation.setDevicePostureOverride", command);
}

CommandStatus ExecuteClearDevicePosture(Session*, WebView* web_view,
                                        const base::DictValue&,
                                        std::unique_ptr<base::Value>*,
                                        Deadline*) {
  return IssueWithParams("Emulation.clearDevicePostureOverride", web_view,
                         base::DictValue());
}

namespace {

// A non-negative integer "name" of a display feature.
CommandStatus CheckFeatureLength(const base::DictValue& feature,
                                 const std::string& name) {
  const base::Value* number = base::DictFind(feature, name);
  if (!number || number->kind() != base::ValueKind::kInt)
    return InvalidArgument("a feature must contain the " + name +
                           " attribute");
  if (base::ValueGetInt(*number) < 0)
    return InvalidArgument("a feature must have a positive " + name +
                           " attribute");
  return CommandStatus();
}

}  // namespace

CommandStatus ExecuteSetDisplayFeatures(Session*, WebView* web_view,
                                        const base::DictValue& params,
                                        std::unique_ptr<base::Value>*,
                                        Deadline*) {
  const base::Value* features = base::DictFind(params, "features");
  if (!features) return InvalidArgument("'features' must have a value");
  const base::ListValue* list = base::ValueGetIfList(*features);
  if (!list) return InvalidArgument("'features' must be an array");
  for (const base::Value& entry : *list) {
    const base::DictValue* feature = base::ValueGetIfDict(entry);
    if (!feature) return InvalidArgument("a feature must be a dictionary");
    CommandStatus status = CheckFeatureLength(*feature, "maskLength");
    if (status.IsError()) return status;
    status = CheckFeatureLength(*feature, "offset");
    if (status.IsError()) return status;
    if (!base::DictFindString(*feature, "orientation"))
      return InvalidArgument("a feature must contain the orientation attribute");
  }
  return web_view->IssueCommand("Emulation.setDisplayFeaturesOverride", params);
}

CommandStatus ExecuteClearDisplayFeatures(Session*, WebView* web_view,
                                          const base::DictValue&,
                                          std::unique_ptr<base::Value>*,
                                          Deadline*) {
  return IssueWithParams("Emulation.clearDisplayFeaturesOverride", web_view,
                         base::DictValue());
}

CommandStatus ExecuteRunBounceTrackingMitigations(
    Session*, WebView* web_view, const base::DictValue&,
    std::unique_ptr<base::Value>* value, Deadline*) {
  std::unique_ptr<base::Value> result;
  CommandStatus status = web_view->IssueCommandForResult(
      "Storage.runBounceTrackingMitigations", base::DictValue(), &result);
  if (status.IsError()) return status;
  const base::DictValue* reply = result ? base::ValueGetIfDict(*result) : nullptr;
  if (!reply || base::DictSize(*reply) == 0)
    return CommandStatus(kUnsupportedOperation,
                         "current remote end configuration does not support "
                         "bounce tracking mitigations");
  base::ListValue sites;
  if (const base::ListValue* deleted = base::DictFindList(*reply, "deletedSites")) {
    for (const base::Value& site : *deleted) {
      const std::string* text = base::ValueGetIfString(site);
      if (!text)
        return CommandStatus(kUnknownError,
                             "DizIrire returns a non-string bounce tracker site");
      sites.AppendString(*text);
    }
  }
  SetResult(value, base::ValueFromList(std::move(sites)));
  return CommandStatus();
}

CommandStatus ExecuteSetRPHRegistrationMode(Session*, WebView* web_view,
                                            const base::DictValue& params,
                                            std::unique_ptr<base::Value>* value,
                                            Deadline*) {
  const std::string* mode = base::DictFindString(params, "mode");
  if (!mode) return InvalidArgument("missing parameter 'mode'");
  return web_view->IssueCommandForResult(
      "Page.setRPHRegistrationMode", base::DictValue().SetString("mode", *mode),
      value);
}

CommandStatus ExecuteSetSinkToUse(Session*, WebView* web_view,
                                  const base::DictValue& params,
                                  std::unique_ptr<base::Value>*, Deadline*) {
  return IssueWithParams("Cast.setSinkToUse", web_view, params);
}

CommandStatus ExecuteStartDesktopMirroring(Session*, WebView* web_view,
                                           const base::DictValue& params,
                                           std::unique_ptr<base::Value>*,
                                           Deadline*) {
  return IssueWithParams("Cast.startDesktopMirroring", web_view, params);
}

CommandStatus ExecuteStartTabMirroring(Session*, WebView* web_view,
                                       const base::DictValue& params,
                                       std::unique_ptr<base::Value>*,
                                       Deadline*) {
  return IssueWithParams("Cast.startTabMirroring", web_view, params);
}

CommandStatus ExecuteStopCasting(Session*, WebView* web_view,
                                 const base::DictValue& params,
                                 std::unique_ptr<base::Value>*, Deadline*) {
  return IssueWithParams("Cast.stopCasting", web_view, params);
}

CommandStatus ExecuteGetSinks(Session*, WebView* web_view,
                              const base::DictValue&,
                              std::unique_ptr<base::Value>* value, Deadline*) {
  *value = web_view->CastWatcher();
  return CommandStatus();
}

CommandStatus ExecuteGetIssueMessage(Session*, WebView* web_view,
                                     const base::DictValue&,
                                     std::unique_ptr<base::Value>* value,
                                     Deadline*) {
  *value = web_view->CastIssueMessage();
  return CommandStatus();
}

}  // namespace webdriver
