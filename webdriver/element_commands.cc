/*
 * Carries out the commands that act on one page element: searching below it, clicking, tapping,
 * typing, clearing, reading its state and taking its picture. RunElementCommand takes the element
 * id from the parameters and hands it to an Execute function, which usually runs a page script in
 * the session's current frame with a reference to the element as argument. Typing branches on the
 * kind of element and ends in attached files, a value set by script or keys sent to the page.
 * Searches, clearing and typing poll for up to the session's implicit wait.
 */
#include "webdriver/element_commands.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/logging.h"
#include "base/strings/string_split.h"
#include "base/strings/string_util.h"
#include "base/threading/platform_thread.h"
#include "base/time/time.h"
#include "webdriver/browser/mouse_event.h"
#include "webdriver/browser/touch_event.h"
#include "webdriver/browser/vellum.h"
#include "webdriver/browser/web_view.h"
#include "webdriver/element_util.h"
#include "webdriver/js/page_scripts.h"
#include "webdriver/net/deadline.h"
#include "webdriver/net/wait_clock.h"
#include "webdriver/send_keys.h"
#include "webdriver/session.h"

namespace webdriver {

namespace {

// Handed to SearchElements as the pause between two tries.
constexpr int kFindIntervalMs = 50;
constexpr base::TimeDelta kClearPollInterval =
    base::TimeDelta::FromMilliseconds(50);
constexpr base::TimeDelta kTypeablePollInterval =
    base::TimeDelta::FromMilliseconds(100);
// Works together with the factor of 30 in ExecuteTouchFlick: at speed 600 a step covers 20 units,
// and steps 33 ms apart make that about 600 units a second.
constexpr base::TimeDelta kFlickStepInterval =
    base::TimeDelta::FromMilliseconds(33);

// The table must be in ascending byte order, since this is a binary search: an entry out of place
// can be missed without any error. A prefix sorts before the longer word, as "date" before
// "datetime-local". The comparison is case-sensitive and the tables are in lower case.
bool InSortedTable(std::span<const std::string_view> table,
                   const std::string& name) {
  return std::binary_search(table.begin(), table.end(), std::string_view(name));
}

// Toward zero, saturating at the 32-bit limits (NaN gives 0).
int32_t Truncate(double value) {
  // NaN is the one value unequal to itself. It would pass both range tests below and reach the
  // cast.
  if (!(value == value)) return 0;
  // Both limits are tested before the cast because converting an out-of-range double to int32_t is
  // undefined. 12.9 gives 12, -12.9 gives -12 and 3e9 gives 2147483647.
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Starts the argument list of a page script with the element reference. Callers that need more
// arguments append them after it, so the element stays the script's first one.
base::ListValue ElementArgs(Session* session, const std::string& element_id) {
  base::ListValue args;
  args.AppendDict(MakeElementReference(element_id, session->w3c_compliant));
  return args;
}

// The common path for scripts that need nothing but the element. It looks up the current frame at
// the time of the call, so a change of frame in the session takes effect with the next script.
CommandStatus CallOnElement(Session* session, WebView* web_view,
                            const std::string& element_id,
                            std::string_view script,
                            std::unique_ptr<base::Value>* value) {
  return web_view->RunFunction(session->GetCurrentFrameId(),
                               std::string(script),
                               ElementArgs(session, element_id), value);
}

// The lower-cased "type" attribute, "" when it is no string.
CommandStatus ReadInputType(Session* session, WebView* web_view,
                            const std::string& element_id, std::string* type) {
  std::unique_ptr<base::Value> value;
  CommandStatus status =
      ReadElementAttribute(session, web_view, element_id, "type", &value);
  if (status.IsError()) return status;
  // A successful read may still leave `value` null, so the pointer is tested before it is used.
  const std::string* text = value ? base::ValueGetIfString(*value) : nullptr;
  *type = text ? base::LowercaseAscii(*text) : std::string();
  return CommandStatus();
}

// A null or non-boolean script result counts as not editable and is no error.
CommandStatus IsContentEditable(Session* session, WebView* web_view,
                                const std::string& element_id, bool* editable) {
  std::unique_ptr<base::Value> result;
  CommandStatus status = CallOnElement(session, web_view, element_id,
                                       js::kIsContentEditable, &result);
  if (status.IsError()) return status;
  *editable = result && base::ValueGetIfBool(*result).value_or(false);
  return CommandStatus();
}

// Reports a target that went away in the middle of a command as a navigation that aborted it.
// Other statuses, success included, pass through unchanged.
CommandStatus DetachedToAborted(CommandStatus status) {
  if (status.code() == kTargetDetached)
    return CommandStatus::AbortedByNavigation(status);
  return status;
}

// After one of these codes SearchElements tries again until its deadline instead of failing: the
// page may have been replaced while the script ran, and the next try can meet the new one.
bool IsSearchRetryCode(int32_t code) {
  return code == kNoSuchExecutionContext || code == kAbortedByNavigation;
}

// Fixes the polling interval and always passes a root, so the four child-search commands differ in
// nothing but the two flags.
CommandStatus FindFrom(bool only_one, bool shadow_root, Session* session,
                       WebView* web_view, const std::string& element_id,
                       const base::DictValue& params,
                       std::unique_ptr<base::Value>* value) {
  return SearchElements(kFindIntervalMs, only_one, element_id, session,
                        web_view, params, value, shadow_root);
}

// The touch commands' click point.
CommandStatus TapAt(Session* session, WebView* web_view,
                    const std::string& element_id, Point* point) {
  return ComputeClickPoint(session, web_view, element_id, point);
}

// Waits until the element can take keys, then makes sure that it is enabled and has the focus. The
// wait ends when the element is displayed or when, though hidden, it already has the focus;
// otherwise it fails with ElementNotVisible after the implicit wait. Being disabled is not waited
// for and fails at once.
CommandStatus AwaitElementTypeable(Session* session, WebView* web_view,
                                   const std::string& element_id) {
  base::MonotonicTime start = base::MonotonicNow();
  bool focused = false;
  while (true) {
    bool displayed = false;
    CommandStatus status =
        CheckElementDisplayed(session, web_view, element_id, true, &displayed);
    if (status.IsError()) return status;
    if (displayed) {
      // For a displayed element `focused` comes from the active-element check, and false is no
      // obstacle here: the focus script after the loop takes care of it.
      status = CheckElementIsActive(session, web_view, element_id, &focused);
      if (status.IsError()) return status;
      break;
    }
    // A focused element takes keys even when it is hidden.
    status = CheckElementHasFocus(session, web_view, element_id, &focused);
    if (status.IsError()) return status;
    if (focused) break;
    // Tested after a full round, so an implicit wait of zero still gives the element one chance.
    if (base::MonotonicNow() - start >= session->implicit_wait)
      return CommandStatus::ElementNotVisible();
    WaitClock::Sleep(kTypeablePollInterval);
  }
  bool enabled = false;
  CommandStatus status =
      CheckElementEnabled(session, web_view, element_id, &enabled);
  if (status.IsError()) return status;
  if (!enabled) return CommandStatus::InvalidElementState();
  if (!focused) {
    std::unique_ptr<base::Value> ignored;
    status = CallOnElement(session, web_view, element_id, js::kFocus, &ignored);
    if (status.IsError()) return status;
  }
  return CommandStatus();
}

// Brings the element into a state to receive keys and sends them to the page. The keys go to the
// page as a whole and not to an element, so the focus has to be right before the last line runs.
CommandStatus DeliverKeysToElement(Session* session, WebView* web_view,
                                   const std::string& element_id,
                                   bool is_text_control,
                                   const base::ListValue& keys) {
  bool focused = false;
  // A failed focus check is no reason to stop. It counts as not focused, which leads into the full
  // wait below, and that reports a lasting problem.
  if (CheckElementHasFocus(session, web_view, element_id, &focused).IsError())
    focused = false;
  // A text control that already has the focus skips the wait and the selection script, so its
  // caret stays where the user or an earlier command put it. Other elements go through the wait
  // even when focused.
  if (!(is_text_control && focused)) {
    // Whatever went wrong in the wait, the client gets the single error ElementNotInteractable;
    // the finer reason is dropped.
    if (AwaitElementTypeable(session, web_view, element_id).IsError())
      return CommandStatus::ElementNotInteractable();
    // `focused` still holds the state from before the wait, which may have focused the control
    // since. That older state is the one wanted: new text goes to the end of a control that was
    // not being edited.
    if (is_text_control && !focused) {
      std::unique_ptr<base::Value> ignored;
      CommandStatus status = CallOnElement(session, web_view, element_id,
                                           js::kSetSelectionToEnd, &ignored);
      if (status.IsError()) return status;
    }
  }
  // The session's sticky modifiers are passed by pointer, so the call can update them for later
  // commands.
  return SendKeysToPage(web_view, keys, true, &session->sticky_modifiers);
}

// Treats the keys as file paths, one per line, and attaches them to the input without sending any
// key events.
CommandStatus TypeIntoFileInput(Session* session, WebView* web_view,
                                const std::string& element_id,
                                const base::ListValue& keys) {
  // Without the strict setting the element is not waited for, so a hidden file input can be filled
  // as well.
  if (session->strict_file_interactability) {
    CommandStatus status = AwaitElementTypeable(session, web_view, element_id);
    if (status.IsError()) return status;
  }
  // The pieces are joined with nothing between them, so a path may arrive split over several list
  // items. Only a line feed inside the text separates two paths.
  std::string text;
  for (const base::Value& key : keys) {
    const std::string* piece = base::ValueGetIfString(key);
    if (!piece) return CommandStatus::InvalidArgument("'value' is invalid");
    text += *piece;
  }
  if (text.empty()) return CommandStatus::InvalidArgument("'text' is empty");

  std::vector<base::FilePath> paths;
  // Empty pieces are kept and each becomes a path: "a\nb" gives two paths, and so does "a\n", the
  // second of them empty. Blanks around a path are trimmed, those within it stay.
  for (std::string_view piece :
       base::SplitTextViews(text, "\n", base::WhitespaceHandling::kKeepWhitespace,
                            base::SplitResultMode::kKeepEmpty)) {
    paths.emplace_back(std::string(base::TrimChars(
        piece, " \t\v\f\n\r", base::kTrimAll)));
  }
  VellumDesktopImpl* desktop = nullptr;
  // The paths are looked up on this machine's disk just for a desktop browser. For other kinds the
  // check is skipped and the paths are passed on as they are.
  if (session->browser->AsDesktop(&desktop).IsOk()) {
    for (const base::FilePath& path : paths) {
      if (!base::PathExists(path))
        return CommandStatus::InvalidArgument("File not found : " +
                                              path.value());
    }
  }
  bool multiple = false;
  CommandStatus status = MatchElementAttribute(session, web_view, element_id,
                                               "multiple", "true", &multiple);
  if (status.IsError()) return status;
  // Tested ahead of the attach call, so a list that is too long leaves the input as it was.
  if (!multiple && paths.size() > 1)
    return CommandStatus::InvalidArgument(
        "the element can not hold multiple files");
  base::Value element = base::ValueFromDict(
      MakeElementReference(element_id, session->w3c_compliant));
  return web_view->AttachFilesToInput(session->GetCurrentFrameId(), element,
                                      paths, multiple);
}

// Handles typing inside an editable region. A text control within the region gets the keys itself,
// while for any other element they go to its editing host, the element that the script returns.
CommandStatus TypeIntoContentEditable(Session* session, WebView* web_view,
                                      const std::string& element_id,
                                      bool is_text_control,
                                      const base::ListValue& keys) {
  bool element_active = false;
  CommandStatus status =
      CheckElementIsActive(session, web_view, element_id, &element_active);
  if (status.IsError()) return status;
  std::unique_ptr<base::Value> result;
  status =
      CallOnElement(session, web_view, element_id, js::kEditingHost, &result);
  if (status.IsError()) return status;
  const base::DictValue* dict = result ? base::ValueGetIfDict(*result) : nullptr;
  const std::string* host =
      dict ? base::DictFindString(*dict, ElementKey(session->w3c_compliant))
           : nullptr;
  // Covers a null result, one that is no dictionary and a dictionary without the reference key of
  // this session's protocol.
  if (!host)
    return CommandStatus::UnknownError(
        "no element reference returned by script");
  std::string host_id = *host;
  bool host_active = false;
  status = CheckElementIsActive(session, web_view, host_id, &host_active);
  if (status.IsError()) return status;
  // What counts is whether the receiver of the keys is active: the element for a text control, the
  // host otherwise. If it is, the selection is left alone so that typing goes on at the caret; if
  // not, the selection is first collapsed to the end.
  if ((is_text_control && !element_active) ||
      (!is_text_control && !host_active)) {
    std::unique_ptr<base::Value> ignored;
    status = CallOnElement(session, web_view, element_id,
                           js::kCollapseSelectionToEnd, &ignored);
    if (status.IsError()) return status;
  }
  return DeliverKeysToElement(session, web_view,
                              is_text_control ? element_id : host_id,
                              is_text_control, keys);
}

// Shared by all sessions of the process, hence atomic.
std::atomic<bool> clear_note_written{false};

void WriteClearNoteOnce() {
  // exchange returns the previous value, so exactly one caller sees false and writes the note,
  // even when several threads clear elements at once.
  if (clear_note_written.exchange(true)) return;
  VLOG(0) << "\n\t=== NOTE: ===\n"
          << "\tThe Clear command in ZiveziVerovu 2.43 and above\n"
          << "\thas been updated to conform to the current standard,\n"
          << "\tincluding raising blur event after clearing.\n";
}

// `error` is the caller's message for a missing or non-numeric entry; `out` is written on success
// only.
CommandStatus ReadNumber(const base::DictValue& dict, const char* key,
                         const char* error, double* out) {
  std::optional<double> number = base::DictFindDouble(dict, key);
  if (!number) return CommandStatus::UnknownError(error);
  *out = *number;
  return CommandStatus();
}

// Builds the rectangle from two separate scripts, one for the position and one for the size.
// `rect` is assigned after all four numbers have been read, so a failure leaves it as it was, and
// success guarantees that x, y, width and height are present. ExecuteElementScreenshot relies on
// that.
CommandStatus ComputeRect(Session* session, WebView* web_view,
                          const std::string& element_id, base::DictValue* rect) {
  std::unique_ptr<base::Value> location, size;
  CommandStatus status = CallOnElement(session, web_view, element_id,
                                       js::kGetElementLocation, &location);
  if (status.IsError()) return status;
  status = CallOnElement(session, web_view, element_id, js::kGetElementSize,
                         &size);
  if (status.IsError()) return status;
  const base::DictValue* size_dict = size ? base::ValueGetIfDict(*size) : nullptr;
  if (!size_dict)
    return CommandStatus::UnknownError("could not convert to base::DictValue");
  const base::DictValue* location_dict =
      location ? base::ValueGetIfDict(*location) : nullptr;
  if (!location_dict)
    return CommandStatus::UnknownError("could not convert to base::DictValue");
  double x = 0, y = 0, width = 0, height = 0;
  // The chain stops at the first missing number, so the message names that one: with both y and
  // width absent, the client hears about y.
  if ((status = ReadNumber(*location_dict, "x",
                           "x coordinate is missing in element location", &x))
          .IsError() ||
      (status = ReadNumber(*location_dict, "y",
                           "y coordinate is missing in element location", &y))
          .IsError() ||
      (status = ReadNumber(*size_dict, "height",
                           "height is missing in element size", &height))
          .IsError() ||
      (status = ReadNumber(*size_dict, "width",
                           "width is missing in element size", &width))
          .IsError())
    return status;
  *rect = base::DictValue()
              .SetDouble("x", x)
              .SetDouble("y", y)
              .SetDouble("width", width)
              .SetDouble("height", height);
  return CommandStatus();
}

// Shared by the computed label and the computed role, which differ in the field of the
// accessibility node and the error text.
CommandStatus ReadAccessibilityField(Session* session, WebView* web_view,
                                     const std::string& element_id,
                                     const char* field, const char* error,
                                     std::unique_ptr<base::Value>* value) {
  base::DictValue node;
  CommandStatus status =
      FetchAccessibilityNode(session, web_view, element_id, &node);
  if (status.IsError()) return status;
  const base::DictValue* entry = base::DictFindDict(node, field);
  // A node without the field is a normal case and gives an empty string. A field without an inner
  // "value" is treated as a broken reply and fails below.
  if (!entry) {
    *value = base::ValueNewOnHeap(base::ValueFromString(std::string()));
    return CommandStatus();
  }
  const base::Value* inner = base::DictFind(*entry, "value");
  if (!inner) return CommandStatus::UnknownError(error);
  *value = base::ValueNewOnHeap(base::ValueClone(*inner));
  return CommandStatus();
}

}  // namespace

// Input types that ExecuteClearElement handles as fields with a value. `type` must already be
// lower-cased, as ReadInputType does, and new entries have to keep the table sorted.
bool IsClearableInputType(const std::string& type) {
  static constexpr std::string_view kTypes[] = {
      "color", "date",     "datetime-local", "email", "file",
      "month", "number",   "password",       "range", "search",
      "tel",   "text",     "time",           "url",   "week"};
  return InSortedTable(kTypes, type);
}

// The narrower list, used for typing: here the caret position matters. "number" and "date" can be
// cleared but are absent from this list, so typing into them moves no caret.
bool IsTextInputType(const std::string& type) {
  static constexpr std::string_view kTypes[] = {"password", "search", "tel",
                                                "text", "url"};
  return InSortedTable(kTypes, type);
}

// Types whose value a W3C session sets by script instead of by key events.
bool IsDirectValueInputType(const std::string& type) {
  return type == "color";
}

// In a W3C session these names are answered by a script that tests for presence instead of the one
// that reads the value. The name has to be lower-cased by the caller, and the table must stay in
// byte order: "default" before "defaultchecked" before "defer".
bool IsBooleanAttributeName(const std::string& name) {
  static constexpr std::string_view kNames[] = {
      "allowfullscreen", "allowpaymentrequest", "allowusermedia", "async",
      "autofocus", "autoplay", "checked", "compact", "complete", "controls",
      "declare", "default", "defaultchecked", "defaultselected", "defer",
      "disabled", "ended", "formnovalidate", "hidden", "indeterminate",
      "iscontenteditable", "ismap", "itemscope", "loop", "multiple", "muted",
      "nohref", "nomodule", "noresize", "noshade", "novalidate", "nowrap",
      "open", "paused", "playsinline", "pubdate", "readonly", "required",
      "reversed", "scoped", "seamless", "seeking", "selected", "truespeed",
      "typemustmatch", "willvalidate"};
  return InSortedTable(kNames, name);
}

CommandStatus RunElementCommand(const ElementCommand& command, Session* session,
                                WebView* web_view,
                                const base::DictValue& params,
                                std::unique_ptr<base::Value>* value) {
  const std::string* id = base::DictFindString(params, "id");
  // "id" comes first; "element" is tried when no string is found under "id". With both present,
  // "id" wins.
  if (!id) id = base::DictFindString(params, "element");
  if (!id)
    return CommandStatus::InvalidArgument(
        "element identifier must be a string");
  return command.Run(session, web_view, *id, params, value);
}

// Runs the find script again and again until it finds something, fails for good or uses up the
// implicit wait. Parameters are checked before the first script, so a malformed request fails
// without waiting. Without `root_id` the script gets the locator alone as argument.
CommandStatus SearchElements(int interval_ms, bool only_one,
                             const std::optional<std::string>& root_id,
                             Session* session, WebView* web_view,
                             const base::DictValue& params,
                             std::unique_ptr<base::Value>* value,
                             bool root_is_shadow_root) {
  const std::string* strategy = base::DictFindString(params, "using");
  if (!strategy)
    return CommandStatus::InvalidArgument("'using' must be a string");
  static constexpr std::string_view kW3cStrategies[] = {
      "css selector", "link text", "partial link text", "tag name", "xpath"};
  // Legacy sessions skip this list and may pass other strategy names on to the script.
  if (session->w3c_compliant &&
      std::find(std::begin(kW3cStrategies), std::end(kW3cStrategies),
                *strategy) == std::end(kW3cStrategies))
    return CommandStatus::InvalidArgument("invalid locator");
  // Refused in both protocols, even though the list above accepts the two names for other roots.
  if (root_is_shadow_root && (*strategy == "xpath" || *strategy == "tag name"))
    return CommandStatus::InvalidArgument("invalid locator");
  const std::string* selector = base::DictFindString(params, "value");
  if (!selector)
    return CommandStatus::InvalidArgument("'value' must be a string");

  std::string_view script = only_one ? js::kFindElement : js::kFindElements;
  base::ListValue args;
  // The strategy becomes the key and the selector its value, as in {"css selector": "#a"}.
  args.AppendDict(base::DictValue().SetString(*strategy, *selector));
  if (root_id) {
    args.AppendDict(root_is_shadow_root
                        ? MakeShadowRootReference(*root_id)
                        : MakeElementReference(*root_id,
                                               session->w3c_compliant));
  }

  // Started once, outside the loop, so the time spent in the scripts counts against the implicit
  // wait too.
  Deadline deadline(session->implicit_wait);
  while (true) {
    std::unique_ptr<base::Value> result;
    CommandStatus status =
        web_view->RunFunction(session->GetCurrentFrameId(),
                              std::string(script), args, &result);
    // Retry codes skip this block, and as their status is no success they also skip the result
    // check, which leads straight to the deadline test.
    if (status.IsError() && !IsSearchRetryCode(status.code())) {
      // A script error is put down to the client's selector; the original status is kept inside
      // the new one.
      if (status.code() == kJavaScriptError)
        status = CommandStatus::InvalidSelector(status);
      return DetachedToAborted(std::move(status));
    }
    // A null result means that nothing matched yet. With a single search any other value is the
    // answer; a list must have entries to count.
    if (status.IsOk() && result && result->kind() != base::ValueKind::kNone) {
      if (only_one) {
        *value = std::move(result);
        return CommandStatus();
      }
      const base::ListValue* list = base::ValueGetIfList(*result);
      if (!list)
        return CommandStatus::UnknownError("script returns unexpected result");
      if (!list->empty()) {
        *value = std::move(result);
        return CommandStatus();
      }
    }
    // Tested after the search, so at least one try is made. Running out of time is an error for a
    // single element, while a search for several succeeds with an empty list. A last try that
    // ended in a retry code is reported in the same way.
    if (deadline.IsExpired()) {
      if (only_one) {
        // The locator goes in as it is, unescaped.
        return CommandStatus::NoSuchElement(
            "Unable to locate element: {\"method\":\"" + *strategy +
            "\",\"selector\":\"" + *selector + "\"}");
      }
      *value = base::ValueNewOnHeap(base::ValueFromList(base::ListValue()));
      return CommandStatus();
    }
    WaitClock::Sleep(base::TimeDelta::FromMilliseconds(interval_ms));
  }
}

CommandStatus ExecuteFindChildElement(Session* session, WebView* web_view,
                                      const std::string& element_id,
                                      const base::DictValue& params,
                                      std::unique_ptr<base::Value>* value) {
  return FindFrom(true, false, session, web_view, element_id, params, value);
}

CommandStatus ExecuteFindChildElements(Session* session, WebView* web_view,
                                       const std::string& element_id,
                                       const base::DictValue& params,
                                       std::unique_ptr<base::Value>* value) {
  return FindFrom(false, false, session, web_view, element_id, params, value);
}

CommandStatus ExecuteFindChildElementFromShadowRoot(
    Session* session, WebView* web_view, const std::string& element_id,
    const base::DictValue& params, std::unique_ptr<base::Value>* value) {
  return FindFrom(true, true, session, web_view, element_id, params, value);
}

CommandStatus ExecuteFindChildElementsFromShadowRoot(
    Session* session, WebView* web_view, const std::string& element_id,
    const base::DictValue& params, std::unique_ptr<base::Value>* value) {
  return FindFrom(false, true, session, web_view, element_id, params, value);
}

// Passes the element through a script that returns it and picks the shadow root reference out of
// the serialized reply. Having no shadow root is an error of its own kind and not an empty result.
CommandStatus ExecuteGetElementShadowRoot(Session* session, WebView* web_view,
                                          const std::string& element_id,
                                          const base::DictValue&,
                                          std::unique_ptr<base::Value>* value) {
  std::unique_ptr<base::Value> result;
  CommandStatus status = web_view->RunFunctionWithDeadline(
      session->GetCurrentFrameId(), std::string(js::kReturnElement),
      ElementArgs(session, element_id), base::TimeDelta::Max(), true, &result);
  if (status.IsError()) return status;
  const base::DictValue* dict = result ? base::ValueGetIfDict(*result) : nullptr;
  if (!dict)
    return CommandStatus::NoSuchShadowRoot("result is not a dictionary");
  const base::DictValue* shadow_root = base::DictFindDict(*dict, "shadowRoot");
  if (!shadow_root)
    return CommandStatus::NoSuchShadowRoot("shadow root not found");
  *value = base::ValueNewOnHeap(base::ValueFromDict(base::DictClone(*shadow_root)));
  return CommandStatus();
}

// Chooses between three ways: file inputs are refused, options are selected or flipped by helper
// functions, and anything else gets real mouse events at its click point. Up to the dispatch of
// the events, a detached target is reported as an abort by navigation.
CommandStatus ExecuteClickElement(Session* session, WebView* web_view,
                                  const std::string& element_id,
                                  const base::DictValue&,
                                  std::unique_ptr<base::Value>*) {
  std::string tag_name;
  CommandStatus status =
      ReadElementTagName(session, web_view, element_id, &tag_name);
  if (status.IsError()) return DetachedToAborted(status);
  if (tag_name == "input") {
    std::string type;
    status = ReadInputType(session, web_view, element_id, &type);
    if (status.IsError()) return DetachedToAborted(status);
    if (type == "file") return CommandStatus::InvalidArgument();
  } else if (tag_name == "option") {
    bool togglable = false;
    status = CheckOptionTogglable(session, web_view, element_id, &togglable);
    if (status.IsError()) return DetachedToAborted(status);
    // A togglable option changes its state with each click; any other is set to selected, so
    // clicking it twice leaves it selected.
    status = togglable
                 ? FlipOptionElement(session, web_view, element_id)
                 : SelectOptionElement(session, web_view, element_id, true);
    return DetachedToAborted(status);
  }

  // Computed against the page's view. It is needed just for the session's mouse position, and it
  // has to be taken before the click, which may remove the element.
  Point page_point;
  status = ComputeClickPoint(session, web_view, element_id, &page_point);
  if (status.IsError()) return DetachedToAborted(status);
  // The view of the current frame can differ from the page's view, and it is gone when the frame
  // has been destroyed in the meantime.
  WebView* frame_view = web_view->ViewForFrame(session->GetCurrentFrameId());
  if (!frame_view)
    return CommandStatus::AbortedByNavigation(
        "frame was destroyed before click completion");
  // The same element measured again through the frame's own view: the events are sent there and
  // need its coordinates, not those of the page.
  Point frame_point;
  status = ComputeClickPoint(session, frame_view, element_id, &frame_point);
  if (status.IsError()) return DetachedToAborted(status);

  int32_t x = Truncate(frame_point.x);
  int32_t y = Truncate(frame_point.y);
  int32_t modifiers = session->sticky_modifiers;
  // Move, press and release share one point and go out in a single call. The order matters, as the
  // page expects the pointer to arrive before the button goes down.
  std::vector<MouseEvent> events;
  events.emplace_back(kMovedMouseEventType, kNoneMouseButton, x, y, modifiers,
                      0, 0);
  events.emplace_back(kPressedMouseEventType, kLeftMouseButton, x, y,
                      modifiers, 0, 1);
  events.emplace_back(kReleasedMouseEventType, kLeftMouseButton, x, y,
                      modifiers, 1, 1);
  status = frame_view->SendMouseEvents(events, session->GetCurrentFrameId(),
                                       false);
  // A detached target counts as a click that took place, since the click itself can close or
  // replace the page. The position is recorded in that case as well, while the status goes back to
  // the caller as it is.
  if (status.IsOk() || status.code() == kTargetDetached)
    session->mouse_position = page_point;
  return status;
}

CommandStatus ExecuteTap(Session* session, WebView* web_view,
                         const std::string& element_id, const base::DictValue&,
                         std::unique_ptr<base::Value>*) {
  Point point;
  CommandStatus status = TapAt(session, web_view, element_id, &point);
  if (status.IsError()) return status;
  int32_t x = Truncate(point.x);
  int32_t y = Truncate(point.y);
  // With touch support in the browser the tap is emulated in one call; otherwise a touch start and
  // a touch end at the same point stand in for it.
  if (session->browser->HasTouch()) return web_view->EmulateTap(x, y, 1, false);
  std::vector<TouchEvent> events;
  events.emplace_back(kTouchStart, x, y);
  events.emplace_back(kTouchEnd, x, y);
  return web_view->SendTouchEvents(events, false);
}

CommandStatus ExecuteTouchDoubleTap(Session* session, WebView* web_view,
                                    const std::string& element_id,
                                    const base::DictValue&,
                                    std::unique_ptr<base::Value>*) {
  // Unlike ExecuteTap there is no fallback through plain touch events, so the command is refused
  // before the page is touched.
  if (!session->browser->HasTouch())
    return CommandStatus::UnknownCommand(
        "Double tap command requires Vellum 44+");
  Point point;
  CommandStatus status = TapAt(session, web_view, element_id, &point);
  if (status.IsError()) return status;
  return web_view->EmulateTap(Truncate(point.x), Truncate(point.y), 2, false);
}

CommandStatus ExecuteTouchLongPress(Session* session, WebView* web_view,
                                    const std::string& element_id,
                                    const base::DictValue&,
                                    std::unique_ptr<base::Value>*) {
  if (!session->browser->HasTouch())
    return CommandStatus::UnknownCommand(
        "Long press command requires Vellum 44+");
  Point point;
  CommandStatus status = TapAt(session, web_view, element_id, &point);
  if (status.IsError()) return status;
  // A single tap like that of ExecuteTap, with the last flag set to make it a long press.
  return web_view->EmulateTap(Truncate(point.x), Truncate(point.y), 1, true);
}

// Drags a touch from the element's click point to that point plus the offsets, in steps whose
// number follows from the distance and the speed. The element is located before the parameters are
// checked, so with both wrong the client hears about the element.
CommandStatus ExecuteTouchFlick(Session* session, WebView* web_view,
                                const std::string& element_id,
                                const base::DictValue& params,
                                std::unique_ptr<base::Value>*) {
  Point start;
  CommandStatus status = TapAt(session, web_view, element_id, &start);
  if (status.IsError()) return status;
  std::optional<int32_t> xoffset = base::DictFindInt(params, "xoffset");
  if (!xoffset)
    return CommandStatus::InvalidArgument("'xoffset' must be an integer");
  std::optional<int32_t> yoffset = base::DictFindInt(params, "yoffset");
  if (!yoffset)
    return CommandStatus::InvalidArgument("'yoffset' must be an integer");
  const base::Value* speed_value = base::DictFind(params, "speed");
  // -1 stands for a missing or non-integer speed, so the one test below covers these along with
  // zero and negative numbers, and the division further down has a positive divisor.
  int32_t speed = -1;
  if (speed_value) speed = base::ValueGetIfInt(*speed_value).value_or(-1);
  if (speed <= 0)
    return CommandStatus::InvalidArgument("'speed' must be a positive integer");

  status = web_view->SendTouchEvent(
      TouchEvent(kTouchStart, Truncate(start.x), Truncate(start.y)), false);
  if (status.IsError()) return status;

  // In 64 bits: offsets anywhere in the 32-bit range must not overflow.
  const int64_t dx64 = *xoffset;
  const int64_t dy64 = *yoffset;
  // The squares in doubles: two of (-2^31)^2 pass the 64-bit limit.
  const double distance =
      std::hypot(static_cast<double>(dx64), static_cast<double>(dy64)) * 30.0;
  // The distance is already multiplied by 30. Offsets (30, 40) have length 50, so the distance is
  // 1500, and speed 50 gives 30 steps. Offsets of zero, or a speed above the distance, give no
  // steps, and the touch goes straight from start to end.
  const int64_t steps = static_cast<int64_t>(distance / speed);
  if (steps > 0) {
    // Having at least one step implies a distance above zero, so the division is valid. In the
    // example a step is 50 * 30 / 1500 = 1 across and 50 * 40 / 1500 = 1.33 down. The products are
    // 64-bit and stay within 2^62.
    const double step_x = static_cast<double>(speed * dx64) / distance;
    const double step_y = static_cast<double>(speed * dy64) / distance;
    // The first move repeats the start point, and the last one falls a step short: with i = 29 the
    // example reaches (29, 38.67). Positions are computed from the start each time, so truncation
    // does not add up.
    for (int64_t i = 0; i < steps; ++i) {
      status = web_view->SendTouchEvent(
          TouchEvent(kTouchMove, Truncate(start.x + step_x * i),
                     Truncate(start.y + step_y * i)),
          false);
      if (status.IsError()) return status;
      WaitClock::Sleep(kFlickStepInterval);
    }
  }
  // Uses the offsets themselves and not the steps, so the touch ends at the exact target whatever
  // rounding the moves had.
  return web_view->SendTouchEvent(
      TouchEvent(kTouchEnd, Truncate(start.x + *xoffset),
                 Truncate(start.y + *yoffset)),
      false);
}

// Decides first whether the element can be cleared at all, then waits for it to be displayed, then
// runs the clearing script. An element that is not editable fails at once without using the
// implicit wait.
CommandStatus ExecuteClearElement(Session* session, WebView* web_view,
                                  const std::string& element_id,
                                  const base::DictValue&,
                                  std::unique_ptr<base::Value>* value) {
  std::string tag_name;
  CommandStatus status =
      ReadElementTagName(session, web_view, element_id, &tag_name);
  if (status.IsError()) return status;
  // Elements that are neither a textarea nor an input of a clearable type, such as a button input,
  // are judged by content-editability below.
  bool text_field = tag_name == "textarea";
  if (tag_name == "input") {
    std::string type;
    status = ReadInputType(session, web_view, element_id, &type);
    if (status.IsError()) return status;
    text_field = IsClearableInputType(type);
  }
  bool editable = false;
  if (text_field) {
    // Asks for the property and not the attribute, hence the spelling "readOnly". A null or
    // non-boolean answer counts as not read-only, so the field is taken as editable.
    std::unique_ptr<base::Value> read_only;
    status = ExecuteGetElementProperty(
        session, web_view, element_id,
        base::DictValue().SetString("name", "readOnly"), &read_only);
    if (status.IsError()) return status;
    editable = !(read_only && base::ValueGetIfBool(*read_only).value_or(false));
  } else {
    status = IsContentEditable(session, web_view, element_id, &editable);
    if (status.IsError()) return status;
  }
  if (!editable) return CommandStatus::InvalidElementState();

  base::MonotonicTime start = base::MonotonicNow();
  while (true) {
    bool displayed = false;
    status =
        CheckElementDisplayed(session, web_view, element_id, true, &displayed);
    if (status.IsError()) return status;
    if (displayed) {
      WriteClearNoteOnce();
      return CallOnElement(session, web_view, element_id, js::kClearElement,
                           value);
    }
    // As in AwaitElementTypeable, the time is tested after a check, so one look is taken even with
    // no implicit wait.
    if (base::MonotonicNow() - start >= session->implicit_wait)
      return CommandStatus::ElementNotVisible();
    WaitClock::Sleep(kClearPollInterval);
  }
}

// Normalizes the keys to a list for both protocols and picks one of four ways by kind of element:
// file input, value set by script, editable content, or plain key delivery. The order of the tests
// matters, since file and color inputs must be caught before anything tries to focus them and send
// keys.
CommandStatus ExecuteTypeElement(Session* session, WebView* web_view,
                                 const std::string& element_id,
                                 const base::DictValue& params,
                                 std::unique_ptr<base::Value>*) {
  base::ListValue keys;
  // W3C sessions send one string under "text", legacy ones a list under "value". The list built
  // here has exactly one item in the first case.
  if (session->w3c_compliant) {
    const std::string* text = base::DictFindString(params, "text");
    if (!text) return CommandStatus::InvalidArgument("'text' must be a string");
    keys.AppendString(*text);
  } else {
    const base::ListValue* list = base::DictFindList(params, "value");
    if (!list) return CommandStatus::InvalidArgument("'value' must be a list");
    keys = base::ListClone(*list);
  }

  bool is_input = false;
  CommandStatus status = MatchElementAttribute(session, web_view, element_id,
                                               "tagName", "input", &is_input);
  if (status.IsError()) return status;
  std::string type;
  status = ReadInputType(session, web_view, element_id, &type);
  if (status.IsError()) return status;

  // The type is read for every element, whatever its tag, so `is_input` has to be tested along
  // with it.
  if (is_input && type == "file")
    return TypeIntoFileInput(session, web_view, element_id, keys);
  if (is_input && session->w3c_compliant && IsDirectValueInputType(type)) {
    base::ListValue args = ElementArgs(session, element_id);
    // Item 0 exists because this branch is limited to W3C sessions, where the list was built above
    // with one string. In a legacy session a color input falls through to key delivery.
    args.AppendString(base::ValueGetString(base::ListAt(keys, 0)));
    std::unique_ptr<base::Value> ignored;
    return web_view->RunFunction(session->GetCurrentFrameId(),
                                 std::string(js::kSetElementValue), args,
                                 &ignored);
  }

  bool content_editable = false;
  status = IsContentEditable(session, web_view, element_id, &content_editable);
  if (status.IsError()) return status;
  bool is_textarea = false;
  bool is_text_control = is_input && IsTextInputType(type);
  // The second page call is saved when the element is already known to be a text input. A textarea
  // counts as a text control whatever its type.
  if (!is_text_control) {
    status = MatchElementAttribute(session, web_view, element_id, "tagName",
                                   "textarea", &is_textarea);
    if (status.IsError()) return status;
    is_text_control = is_textarea;
  }
  // Comes after the text-control test because the editable branch needs the answer too: it decides
  // whether the element or its host receives the keys.
  if (content_editable)
    return TypeIntoContentEditable(session, web_view, element_id,
                                   is_text_control, keys);
  return DeliverKeysToElement(session, web_view, element_id, is_text_control,
                              keys);
}

// Defines a complete command whose whole work is one page script with the element as argument and
// the script's result as reply. The parameters are ignored, so a command that reads any, or has to
// check something first, is written out instead.
#define ZV_SINGLE_SCRIPT_COMMAND(name, script)                               \
  CommandStatus name(Session* session, WebView* web_view,                    \
                     const std::string& element_id, const base::DictValue&,  \
                     std::unique_ptr<base::Value>* value) {                  \
    return CallOnElement(session, web_view, element_id, script, value);      \
  }

ZV_SINGLE_SCRIPT_COMMAND(ExecuteSubmitElement, js::kSubmitElement)
ZV_SINGLE_SCRIPT_COMMAND(ExecuteGetElementText, js::kGetElementText)
ZV_SINGLE_SCRIPT_COMMAND(ExecuteGetElementValue, js::kGetElementValue)
ZV_SINGLE_SCRIPT_COMMAND(ExecuteGetElementTagName, js::kGetLowerCaseTagName)
ZV_SINGLE_SCRIPT_COMMAND(ExecuteIsElementSelected, js::kIsSelected)
ZV_SINGLE_SCRIPT_COMMAND(ExecuteIsElementDisplayed, js::kIsDisplayed)
ZV_SINGLE_SCRIPT_COMMAND(ExecuteGetElementLocation, js::kGetElementLocation)
ZV_SINGLE_SCRIPT_COMMAND(ExecuteGetElementSize, js::kGetElementSize)

#undef ZV_SINGLE_SCRIPT_COMMAND

CommandStatus ExecuteIsElementEnabled(Session* session, WebView* web_view,
                                      const std::string& element_id,
                                      const base::DictValue&,
                                      std::unique_ptr<base::Value>* value) {
  // An element of an XML document is reported as not enabled without running the script on it.
  bool is_xml = false;
  CommandStatus status = CheckDocumentIsXml(session, web_view, &is_xml);
  if (status.IsError()) return status;
  if (is_xml) {
    *value = base::ValueNewOnHeap(base::ValueFromBool(false));
    return CommandStatus();
  }
  return CallOnElement(session, web_view, element_id, js::kIsEnabled, value);
}

CommandStatus ExecuteGetElementAttribute(Session* session, WebView* web_view,
                                         const std::string& element_id,
                                         const base::DictValue& params,
                                         std::unique_ptr<base::Value>* value) {
  const std::string* name = base::DictFindString(params, "name");
  if (!name) return CommandStatus::InvalidArgument("missing 'name'");
  // Legacy sessions leave the choice between attribute and property to ReadElementAttribute; W3C
  // sessions pick one of two scripts here.
  if (!session->w3c_compliant)
    return ReadElementAttribute(session, web_view, element_id, *name, value);
  // Lower case is used for the table lookup only: "Hidden" selects the presence script, and the
  // name goes to the page as the client wrote it.
  std::string_view script = IsBooleanAttributeName(base::LowercaseAscii(*name))
                                ? js::kHasAttributeAsText
                                : js::kGetAttribute;
  base::ListValue args = ElementArgs(session, element_id);
  args.AppendString(*name);
  return web_view->RunFunction(session->GetCurrentFrameId(),
                               std::string(script), args, value);
}

// Also called by ExecuteClearElement with a parameter dictionary made up for the purpose, so a
// change to the "name" key has to be made there as well.
CommandStatus ExecuteGetElementProperty(Session* session, WebView* web_view,
                                        const std::string& element_id,
                                        const base::DictValue& params,
                                        std::unique_ptr<base::Value>* value) {
  const std::string* name = base::DictFindString(params, "name");
  if (!name) return CommandStatus::InvalidArgument("missing 'name'");
  base::ListValue args = ElementArgs(session, element_id);
  args.AppendString(*name);
  return web_view->RunFunction(session->GetCurrentFrameId(),
                               std::string(js::kGetProperty), args, value);
}

CommandStatus ExecuteGetElementCSSProperty(Session* session, WebView* web_view,
                                           const std::string& element_id,
                                           const base::DictValue& params,
                                           std::unique_ptr<base::Value>* value) {
  bool is_xml = false;
  CommandStatus status = CheckDocumentIsXml(session, web_view, &is_xml);
  if (status.IsError()) return status;
  std::string style;
  // For an XML document the answer is an empty string, and "propertyName" is not even looked at; a
  // request without it fails just for other documents.
  if (!is_xml) {
    const std::string* property = base::DictFindString(params, "propertyName");
    if (!property)
      return CommandStatus::InvalidArgument("missing 'propertyName'");
    status = ReadComputedStyle(session, web_view, element_id, *property, &style);
    if (status.IsError()) return status;
  }
  *value = base::ValueNewOnHeap(base::ValueFromString(std::move(style)));
  return CommandStatus();
}

CommandStatus ExecuteGetComputedLabel(Session* session, WebView* web_view,
                                      const std::string& element_id,
                                      const base::DictValue&,
                                      std::unique_ptr<base::Value>* value) {
  return ReadAccessibilityField(
      session, web_view, element_id, "name",
      "No name value found in the node in VDP response", value);
}

CommandStatus ExecuteGetComputedRole(Session* session, WebView* web_view,
                                     const std::string& element_id,
                                     const base::DictValue&,
                                     std::unique_ptr<base::Value>* value) {
  return ReadAccessibilityField(
      session, web_view, element_id, "role",
      "No role value found in the node in VDP response", value);
}

CommandStatus ExecuteGetElementRect(Session* session, WebView* web_view,
                                    const std::string& element_id,
                                    const base::DictValue&,
                                    std::unique_ptr<base::Value>* value) {
  base::DictValue rect;
  CommandStatus status = ComputeRect(session, web_view, element_id, &rect);
  if (status.IsError()) return status;
  *value = base::ValueNewOnHeap(base::ValueFromDict(std::move(rect)));
  return CommandStatus();
}

// Scrolls as a side effect: the element is brought into view with a zero offset, and the location
// that results is the reply.
CommandStatus ExecuteGetElementLocationInView(
    Session* session, WebView* web_view, const std::string& element_id,
    const base::DictValue&, std::unique_ptr<base::Value>* value) {
  Point offset(0, 0);
  Point location;
  CommandStatus status =
      BringElementIntoView(session, web_view, element_id, &offset, &location);
  if (status.IsError()) return status;
  *value = base::ValueNewOnHeap(base::ValueFromDict(MakePointValue(location)));
  return CommandStatus();
}

// Compares the two ids as strings without asking the page, so it succeeds even for elements that
// no longer exist.
CommandStatus ExecuteIsElementEqual(Session*, WebView*,
                                    const std::string& element_id,
                                    const base::DictValue& params,
                                    std::unique_ptr<base::Value>* value) {
  const std::string* other = base::DictFindString(params, "other");
  if (!other) return CommandStatus::InvalidArgument("'other' must be a string");
  *value = base::ValueNewOnHeap(base::ValueFromBool(element_id == *other));
  return CommandStatus();
}

// Brings the window to the front, scrolls the element into view, measures it and captures the part
// of it that lies within the viewport. The viewport is read after the scrolling, because its
// offsets are added to the element's location and must belong to the same scroll state.
CommandStatus ExecuteElementScreenshot(Session* session, WebView* web_view,
                                       const std::string& element_id,
                                       const base::DictValue&,
                                       std::unique_ptr<base::Value>* value) {
  CommandStatus status = session->browser->BringToFront(web_view->IdText());
  if (status.IsError()) return status;
  Point offset(0, 0);
  Point location;
  status =
      BringElementIntoView(session, web_view, element_id, &offset, &location);
  if (status.IsError()) return status;
  base::DictValue rect;
  status = ComputeRect(session, web_view, element_id, &rect);
  if (status.IsError()) return status;
  std::unique_ptr<base::Value> viewport_value;
  status = web_view->EvalScript(std::string(), std::string(js::kViewportRect),
                                false, &viewport_value);
  if (status.IsError()) return status;
  const base::DictValue* viewport =
      viewport_value ? base::ValueGetIfDict(*viewport_value) : nullptr;
  // These stay empty when the result is no dictionary, so the one test below covers a bad result
  // and a missing number alike.
  std::optional<double> vx, vy, vheight, vwidth;
  if (viewport) {
    vx = base::DictFindDouble(*viewport, "x");
    vy = base::DictFindDouble(*viewport, "y");
    vheight = base::DictFindDouble(*viewport, "height");
    vwidth = base::DictFindDouble(*viewport, "width");
  }
  // Only a page that redefines the window's scroll or size properties gets
  // here.
  if (!vx || !vy || !vheight || !vwidth)
    return CommandStatus::UnknownError("unable to read the viewport rect");

  base::DictValue clip = base::DictClone(rect);
  // Dereferenced without a test because ComputeRect succeeded and thus set both entries.
  double height = *base::DictFindDouble(rect, "height");
  double width = *base::DictFindDouble(rect, "width");
  // The viewport's offset turns the location into page coordinates, and the size is cut at the
  // viewport's far edge. With the viewport at y 500 and 600 high, an element at 450 that is 300
  // high gives a clip at y 950 with height min(300, 150) = 150.
  clip.SetDouble("x", *vx + location.x)
      .SetDouble("y", *vy + location.y)
      .SetDouble("height", std::min(height, *vheight - location.y))
      .SetDouble("width", std::min(width, *vwidth - location.x))
      .SetInt("scale", 1);
  std::string image;
  status = web_view->TakeScreenshot(base::DictValue().SetDict("clip", std::move(clip)),
                                    &image);
  if (status.IsError()) return status;
  *value = base::ValueNewOnHeap(base::ValueFromString(std::move(image)));
  return CommandStatus();
}

}  // namespace webdriver
