#include "webdriver/action_commands.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/threading/platform_thread.h"
#include "base/time/time.h"
#include "webdriver/action_dispatch.h"
#include "webdriver/browser/mouse_event.h"
#include "webdriver/browser/touch_event.h"
#include "webdriver/browser/web_view.h"
#include "webdriver/common/session_utils.h"
#include "webdriver/element_util.h"
#include "webdriver/input_cancel_entry.h"
#include "webdriver/input_source.h"
#include "webdriver/js/page_scripts.h"
#include "webdriver/key_converter.h"
#include "webdriver/net/wait_clock.h"
#include "webdriver/session.h"
#include "webdriver/window_command_util.h"

namespace webdriver {

namespace {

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
      WaitClock::Sleep(base::TimeDelta::FromMilliseconds(duration));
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
    if (!state) return CommandStatus::UnknownError("missing input state");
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
      return CommandStatus::InvalidArgument("'id' already exists");
    if (type != "pointer" && type != "wheel") return CommandStatus();
    std::unique_ptr<base::Value> size;
    CommandStatus status = web_view_->RunFunction(
        std::string(), std::string(js::kViewportSize), base::ListValue(), &size);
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
      session_->input_cancel_list.emplace_back(id, &event, nullptr, nullptr);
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
      session_->input_cancel_list.emplace_back(id, nullptr, &event, nullptr);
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
      session_->input_cancel_list.emplace_back(id, nullptr, nullptr,
                                               &events.front());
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
                        const InputCancelEntry& entry) {
  base::DictValue* state =
      base::DictFindDict(session->input_state_table, entry.source_id());
  if (!state) return;
  if (const KeyEvent* key = entry.key_event()) {
    base::DictValue* pressed = base::DictFindDict(*state, "pressed");
    if (!pressed || !base::DictContains(*pressed, key->key)) return;
    // Releasing is best effort: the input state forgets the key either way.
    std::ignore = web_view->SendKeyEvents({*key}, false);
    base::DictRemove(*pressed, key->key);
  } else if (const MouseEvent* mouse = entry.mouse_event()) {
    const int32_t held = base::DictFindInt(*state, "pressed").value_or(0);
    if (mouse->button >= kNoneMouseButton) return;
    const int32_t bit = 1 << mouse->button;
    if (!(held & bit)) return;
    // The button is lifted where the pointer is now, with no pressure,
    // and the buttons still held after it.
    MouseEvent release = *mouse;
    release.x = base::DictFindInt(*state, "x").value_or(release.x);
    release.y = base::DictFindInt(*state, "y").value_or(release.y);
    release.buttons = ButtonsMaskFromPressedButtons(held & ~bit);
    release.force = 0;
    // Releasing is best effort: the input state forgets the button either
    // way.
    std::ignore = web_view->SendMouseEvents(
        {release}, session->GetCurrentFrameId(), false);
    base::DictSetInt(*state, "pressed", held & ~bit);
  } else if (const TouchEvent* touch = entry.touch_event()) {
    if (base::DictFindInt(*state, "pressed").value_or(0) == 0) return;
    // Releasing is best effort: the input state forgets the touch either way.
    std::ignore = web_view->SendTouchEvents({*touch}, false);
    base::DictSetInt(*state, "pressed", 0);
  }
}

}  // namespace

CommandStatus ExecutePerformActions(Session* session, WebView* web_view,
                                    const base::DictValue& params,
                                    std::unique_ptr<base::Value>*, Deadline*) {
  const base::ListValue* actions = base::DictFindList(params, "actions");
  if (!actions)
    return CommandStatus::InvalidArgument("'actions' must be a list");
  std::vector<base::ListValue> sequences;
  for (const base::Value& entry : *actions) {
    const base::DictValue* sequence = base::ValueGetIfDict(entry);
    if (!sequence)
      return CommandStatus::InvalidArgument(
          "each argument must be a dictionary");
    base::ListValue normalized;
    CommandStatus status =
        NormalizeActionSequence(session, *sequence, &normalized);
    if (status.IsError()) return CommandStatus::InvalidArgument(status);
    sequences.push_back(std::move(normalized));
  }
  return ActionRunner(session, web_view, sequences).Run();
}

CommandStatus ExecuteReleaseActions(Session* session, WebView* web_view,
                                    const base::DictValue&,
                                    std::unique_ptr<base::Value>*, Deadline*) {
  std::vector<InputCancelEntry>& entries = session->input_cancel_list;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    ReleaseEntryIfHeld(session, web_view, *it);
  entries.clear();
  base::DictClear(session->input_state_table);
  base::ListClear(session->active_input_sources);
  session->mouse_position = Point(0, 0);
  session->click_count = 0;
  session->mouse_click_timestamp = base::MonotonicNow();
  session->sticky_modifiers = 0;
  return CommandStatus();
}

}  // namespace webdriver
