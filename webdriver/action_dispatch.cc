/*
 * Works out what each tick of an actions command does, without touching the page. Lookups turn
 * names into button numbers, DOM bits and modifier bits, and tick helpers pick the source to wait
 * for and the duration. StartPointerSource rebuilds a pointer's state from the stored input state;
 * PlanMouseAction then carries both, and the click history, forward action by action. Held buttons
 * live in two encodings, "pressed" bits by button number and DOM bits, which must change in step.
 */
#include "webdriver/action_dispatch.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace webdriver {
namespace {

// Presses closer than this in time (and 2 pixels in place) count as one
// multi-click.
constexpr base::TimeDelta kDoubleClickInterval =
    base::TimeDelta::FromMicroseconds(501000);
constexpr float kDoubleClickDistance = 2.0f;
constexpr int32_t kMaxClickCount = 3;

// Returns a reference into dict or to fallback, so fallback must outlive the result; callers pass
// a static string, not a temporary.
const std::string& StringOr(const base::DictValue& dict, const char* key,
                            const std::string& fallback) {
  const std::string* value = base::DictFindString(dict, key);
  return value ? *value : fallback;
}

}  // namespace

int32_t ActionKindForSubtype(const std::string& subtype) {
  if (subtype == "pointerDown") return 0;
  if (subtype == "pointerUp") return 1;
  if (subtype == "pointerMove") return 2;
  if (subtype == "scroll") return 3;
  if (subtype == "pause") return 4;
  // An unknown subtype gets the same kind as a press, so PlanMouseAction returns on
  // "pointerCancel" before it asks for the kind.
  return 0;
}

int32_t MouseButtonForName(const std::string& name) {
  if (name == "left") return 0;
  if (name == "middle") return 1;
  if (name == "right") return 2;
  if (name == "back") return 3;
  if (name == "forward") return 4;
  return kNoMouseButton;
}

int32_t ButtonsBitForName(const std::string& name) {
  if (name == "left") return 1;
  if (name == "right") return 2;
  // Middle and right swap places against MouseButtonForName: middle is button 1 but bit 4, right
  // is button 2 and bit 2. So 1 << button is not the DOM bit.
  if (name == "middle") return 4;
  if (name == "back") return 8;
  if (name == "forward") return 16;
  return 0;
}

int32_t ModifierBitForKey(const std::string& key) {
  if (key == "Alt") return 1;
  if (key == "Control") return 2;
  if (key == "Meta") return 4;
  if (key == "Shift") return 8;
  return 0;
}

int32_t ButtonsMaskFromPressedButtons(int32_t pressed) {
  static constexpr const char* kNames[] = {"left", "middle", "right", "back",
                                           "forward"};
  int32_t mask = 0;
  // Goes through the name to get the swap right: pressed 3 (buttons 0 and 1) gives 1 | 4 = 5.
  for (int32_t button = 0; button < 5; ++button)
    if (pressed & (1 << button)) mask |= ButtonsBitForName(kNames[button]);
  return mask;
}

size_t CountTicks(const std::vector<base::ListValue>& sequences) {
  size_t ticks = 0;
  for (const base::ListValue& sequence : sequences)
    ticks = std::max(ticks, sequence.size());
  return ticks;
}

TickPlan PlanTick(const std::vector<const base::DictValue*>& actions) {
  static const std::string kEmpty;
  TickPlan plan;
  for (size_t i = 0; i < actions.size(); ++i) {
    // An ended sequence keeps its slot, so i stays the index of the source.
    if (!actions[i]) continue;
    const base::DictValue& action = *actions[i];
    const std::string& type = StringOr(action, "type", kEmpty);
    if (StringOr(action, "subtype", kEmpty) != "pause" && type != "none")
      plan.synchronous_source = static_cast<int>(i);
    // The subtype is not looked at, so a paused touch source counts here too.
    if (type == "pointer" && StringOr(action, "pointerType", kEmpty) == "touch")
      plan.last_touch_source = static_cast<int>(i);
  }
  return plan;
}

bool IsAsyncDispatch(const TickPlan& plan, int index,
                     const base::DictValue& action) {
  if (index != plan.synchronous_source) return true;
  return base::DictFindBool(action, "asyncDispatch").value_or(false);
}

int32_t TickDuration(const std::vector<const base::DictValue*>& actions) {
  // Pauses take part in the maximum, and a negative duration cannot bring it below 0.
  int32_t duration = 0;
  for (const base::DictValue* action : actions)
    if (action)
      duration =
          std::max(duration, base::DictFindInt(*action, "duration").value_or(0));
  return duration;
}

CommandStatus ComputeMoveTarget(const base::DictValue& action, double origin_x,
                                double origin_y, int32_t viewport_width,
                                int32_t viewport_height, int32_t* x,
                                int32_t* y) {
  const double target_x =
      base::DictFindDouble(action, "x").value_or(0) + origin_x;
  const double target_y =
      base::DictFindDouble(action, "y").value_or(0) + origin_y;
  // Tested on the doubles before truncation, since -0.5 would otherwise become 0 and pass. The
  // negated form also refuses NaN. On failure x and y keep their old values.
  if (!(target_x >= 0 && target_x <= viewport_width && target_y >= 0 &&
        target_y <= viewport_height))
    return CommandStatus::MoveTargetOutOfBounds();
  *x = static_cast<int32_t>(target_x);
  *y = static_cast<int32_t>(target_y);
  return CommandStatus();
}

int32_t NextClickCount(const ClickHistory& history, base::MonotonicTime now,
                       double x, double y, int32_t last_pressed_button_bit,
                       int32_t button_bit) {
  // Distance is taken per axis and 2 is still inside: from (10, 10), (12, 8) continues and (13,
  // 10) does not. The time limit is strict, so 500 ms continues and 501 ms does not. After a count
  // of 3 the next press gets 1.
  const bool continues =
      history.click_count != 0 &&
      now - history.last_click_time < kDoubleClickInterval &&
      std::fabs(static_cast<float>(x) - static_cast<float>(history.x)) <=
          kDoubleClickDistance &&
      std::fabs(static_cast<float>(y) - static_cast<float>(history.y)) <=
          kDoubleClickDistance &&
      last_pressed_button_bit == button_bit &&
      history.click_count < kMaxClickCount;
  return continues ? history.click_count + 1 : 1;
}

PointerSourceState StartPointerSource(const base::DictValue& input_state) {
  PointerSourceState source;
  source.x = base::DictFindInt(input_state, "x").value_or(0);
  source.y = base::DictFindInt(input_state, "y").value_or(0);
  source.buttons = ButtonsMaskFromPressedButtons(
      base::DictFindInt(input_state, "pressed").value_or(0));
  // This is the whole mask, so it matches a later press only if exactly that one button is held.
  // With nothing held it is 0, and the first press of a named button counts from 1 whatever the
  // history says.
  source.last_pressed_button_bit = source.buttons;
  return source;
}

MouseEventPlan PlanMouseAction(const base::DictValue& action,
                               base::MonotonicTime now,
                               PointerSourceState* source,
                               base::DictValue* input_state,
                               ClickHistory* history) {
  static const std::string kEmpty;
  const std::string& subtype = StringOr(action, "subtype", kEmpty);
  MouseEventPlan plan;
  // Written before the early return, so even a pause stores the position.
  base::DictSetInt(*input_state, "x", source->x);
  base::DictSetInt(*input_state, "y", source->y);
  if (subtype == "pause" || subtype == "pointerCancel") return plan;

  const bool press_or_release =
      subtype == "pointerDown" || subtype == "pointerUp";
  // A move while a button is held keeps the last button's name, so a drag still reports it; once
  // nothing is held, the next move clears it.
  if (press_or_release)
    source->last_button = StringOr(action, "button", kEmpty);
  else if (source->buttons == 0)
    source->last_button.clear();

  plan.send = true;
  plan.type = ActionKindForSubtype(subtype);
  plan.button = MouseButtonForName(source->last_button);
  plan.x = source->x;
  plan.y = source->y;
  const double pressure = base::DictFindDouble(action, "pressure").value_or(0);
  const int32_t held = base::DictFindInt(*input_state, "pressed").value_or(0);
  const int32_t button_bit = ButtonsBitForName(source->last_button);
  // Without a known button plan.button is 5, and shifting by it would set a bit that stands for no
  // button.
  const int32_t pressed_bit =
      plan.button < kNoMouseButton ? (1 << plan.button) : 0;

  switch (plan.type) {
    case kMouseMoved:
      plan.force = held != 0 ? pressure : 0;
      break;
    case kMouseReleased:
      // The release repeats the count of the latest press: both halves of a second click say 2.
      plan.click_count = history->click_count;
      source->buttons &= ~button_bit;
      base::DictSetInt(*input_state, "pressed", held & ~pressed_bit);
      break;
    case kMousePressed:
      // Must come before the history and the last button are overwritten below, or the press would
      // be compared with itself.
      plan.click_count = NextClickCount(*history, now, plan.x, plan.y,
                                        source->last_pressed_button_bit,
                                        button_bit);
      source->buttons |= button_bit;
      source->last_pressed_button_bit = button_bit;
      history->x = plan.x;
      history->y = plan.y;
      history->click_count = plan.click_count;
      history->last_click_time = now;
      base::DictSetInt(*input_state, "pressed", held | pressed_bit);
      plan.force = pressure;
      plan.records_release = true;
      break;
  }
  // A release carries the buttons still held after it.
  plan.buttons = source->buttons;
  return plan;
}

}  // namespace webdriver
