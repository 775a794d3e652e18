#ifndef WEBDRIVER_ACTION_DISPATCH_H_
#define WEBDRIVER_ACTION_DISPATCH_H_

// The page-independent part of carrying out normalised W3C actions tick by
// tick: which source of a tick is dispatched synchronously, how long a tick
// lasts, where a move lands, and what a mouse or pen action does to the
// buttons, the click count and the source's state. The actions command
// turns the results into page input events.

#include <cstdint>
#include <string>
#include <vector>

#include "base/time/time.h"
#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

// Mouse event types of the page object.
inline constexpr int32_t kMousePressed = 0;
inline constexpr int32_t kMouseReleased = 1;
inline constexpr int32_t kMouseMoved = 2;
inline constexpr int32_t kMouseWheel = 3;
inline constexpr int32_t kNoMouseButton = 5;

// "pointerDown" 0, "pointerUp" 1, "pointerMove" 2, "scroll" 3, "pause" 4,
// anything else 0.
int32_t ActionKindForSubtype(const std::string& subtype);
// "left" 0 ... "forward" 4, anything else 5 (none).
int32_t MouseButtonForName(const std::string& name);
// The DOM "buttons" bit: left 1, right 2, middle 4, back 8, forward 16.
int32_t ButtonsBitForName(const std::string& name);
// "Alt" 1, "Control" 2, "Meta" 4, "Shift" 8, anything else 0.
int32_t ModifierBitForKey(const std::string& key);
// A source state's "pressed" (bit n while button n is held) as DOM buttons.
int32_t ButtonsMaskFromPressedButtons(int32_t pressed);

// The number of ticks: the length of the longest sequence.
size_t CountTicks(const std::vector<base::ListValue>& sequences);

// One tick: the n-th record of every sequence (null where a sequence has
// ended).
struct TickPlan {
  // The last source whose action is not a pause and not of a "none" source;
  // its dispatch waits for the browser unless it asks otherwise. -1: none.
  int synchronous_source = -1;
  // The last touch source: the tick's touch points go out with it. -1: none.
  int last_touch_source = -1;
};
TickPlan PlanTick(const std::vector<const base::DictValue*>& actions);

// Whether the action of source `index` is dispatched without waiting.
bool IsAsyncDispatch(const TickPlan& plan, int index,
                     const base::DictValue& action);

// The longest "duration" among the tick's actions, 0 when none has one.
int32_t TickDuration(const std::vector<const base::DictValue*>& actions);

// The target of a pointerMove or scroll: the action's "x"/"y" (0 when
// absent) plus the origin's position; code 34 when it lies outside
// [0, width] x [0, height]. The target is truncated to integers.
CommandStatus ComputeMoveTarget(const base::DictValue& action, double origin_x,
                                double origin_y, int32_t viewport_width,
                                int32_t viewport_height, int32_t* x,
                                int32_t* y);

// What the session remembers of the last click, for counting clicks.
struct ClickHistory {
  int32_t click_count = 0;
  base::MonotonicTime last_click_time;
  double x = 0;
  double y = 0;
};

// The click count of a press at (x, y): one more than the last one when it
// follows it closely in time and place with the same button (up to 3),
// else 1.
int32_t NextClickCount(const ClickHistory& history, base::MonotonicTime now,
                       double x, double y, int32_t last_pressed_button_bit,
                       int32_t button_bit);

// A mouse or pen source within one actions command.
struct PointerSourceState {
  int32_t x = 0;
  int32_t y = 0;
  int32_t buttons = 0;  // DOM bits
  int32_t last_pressed_button_bit = 0;
  std::string last_button;
};

// The state at tick 0: the position and the held buttons of the source's
// input state.
PointerSourceState StartPointerSource(const base::DictValue& input_state);

// The mouse event one mouse or pen action sends.
struct MouseEventPlan {
  bool send = false;
  int32_t type = kMouseMoved;
  int32_t button = kNoMouseButton;
  int32_t x = 0;
  int32_t y = 0;
  int32_t buttons = 0;
  int32_t click_count = 0;
  double force = 0;
  // A press: the release list gets this event turned into a release.
  bool records_release = false;
};

// Applies a mouse or pen action (its move target already taken) to the
// source, the source's input state ("pressed", and "x"/"y" from the
// source's position) and the click history.
// Pauses and cancels send nothing: a cancel is no press.
MouseEventPlan PlanMouseAction(const base::DictValue& action,
                               base::MonotonicTime now,
                               PointerSourceState* source,
                               base::DictValue* input_state,
                               ClickHistory* history);

}  // namespace webdriver

#endif  // WEBDRIVER_ACTION_DISPATCH_H_
