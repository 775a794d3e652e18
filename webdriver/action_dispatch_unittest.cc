/*
 * Checks tick planning, move targets and mouse state against tables of cases and a clock that the
 * tests set by hand. The free functions get plain inputs or short JSON records shaped like
 * normalised actions. The mouse tests share a fixture that keeps one source, one stored input
 * state and one click history, so each action builds on those before it and the order of calls
 * within a test matters.
 */
#include "webdriver/action_dispatch.h"

#include <string>
#include <vector>

#include "base/time/time.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/test_json_for_testing.h"

namespace webdriver {
namespace {

using test_json::Dict;

// Every name goes through all four lookups, so a row holds the fallback where a lookup does not
// know the name: kind 0, button 5, bit 0, modifier 0. Kind 0 for "left" is that fallback, not a
// press. Lower-case "shift" shows that case matters.
TEST(ActionDispatchTest, NameTables) {
  struct Case {
    const char* name;
    int32_t kind, button, buttons_bit, modifier;
  } cases[] = {
      {"pointerDown", 0, 5, 0, 0}, {"pointerUp", 1, 5, 0, 0},
      {"pointerMove", 2, 5, 0, 0}, {"scroll", 3, 5, 0, 0},
      {"pause", 4, 5, 0, 0},       {"left", 0, 0, 1, 0},
      {"middle", 0, 1, 4, 0},      {"right", 0, 2, 2, 0},
      {"back", 0, 3, 8, 0},        {"forward", 0, 4, 16, 0},
      {"Alt", 0, 5, 0, 1},         {"Control", 0, 5, 0, 2},
      {"Meta", 0, 5, 0, 4},        {"Shift", 0, 5, 0, 8},
      {"shift", 0, 5, 0, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(test.kind, ActionKindForSubtype(test.name));
    EXPECT_EQ(test.button, MouseButtonForName(test.name));
    EXPECT_EQ(test.buttons_bit, ButtonsBitForName(test.name));
    EXPECT_EQ(test.modifier, ModifierBitForKey(test.name));
  }
}

// The rows 2 to 4 and 4 to 2 pin the swap of middle and right; 6 maps to itself and would pass
// without it.
TEST(ActionDispatchTest, HeldButtonsKeepMiddleAndRightApart) {
  struct Case {
    int32_t pressed;  // bit n: button n
    int32_t buttons;  // DOM bits
  } cases[] = {{0, 0}, {1, 1}, {2, 4}, {4, 2}, {6, 6}, {8, 8}, {16, 16},
               {31, 31}, {3, 5}};
  for (const Case& test : cases)
    EXPECT_EQ(test.buttons, ButtonsMaskFromPressedButtons(test.pressed))
        << test.pressed;
}

TEST(ActionDispatchTest, TickPlans) {
  const char* kKeyDown =
      R"({"type": "key", "subtype": "keyDown", "value": "a"})";
  const char* kKeyPause = R"({"type": "key", "subtype": "pause"})";
  const char* kMove = R"({"type": "pointer", "subtype": "pointerMove",
                          "pointerType": "mouse", "duration": 100})";
  const char* kPointerPause = R"({"type": "pointer", "subtype": "pause",
                                  "pointerType": "mouse", "duration": 500})";
  const char* kTouch = R"({"type": "pointer", "subtype": "pointerDown",
                           "pointerType": "touch"})";
  const char* kNone = R"({"type": "none", "subtype": "pause",
                          "duration": 20})";
  const char* kAsync = R"({"type": "key", "subtype": "keyUp", "value": "a",
                           "asyncDispatch": true})";
  struct Case {
    std::vector<const char*> actions;  // null: the sequence has ended
    // Position decides, not type: with the move and the key down swapped, source 1 is still the
    // one waited for.
    int synchronous;
    int last_touch;
    // A pause can set it: in the third row the 500 comes from a source that is not the synchronous
    // one.
    int32_t duration;
    // May be shorter than actions: it stops before the first ended sequence, because the check
    // below dereferences each action it covers.
    std::vector<bool> async;
  } cases[] = {
      {{kKeyDown, kMove}, 1, -1, 100, {true, false}},
      {{kMove, kKeyDown}, 1, -1, 100, {true, false}},
      {{kKeyDown, kPointerPause}, 0, -1, 500, {false, true}},
      {{kKeyPause, kNone}, -1, -1, 20, {true, true}},
      {{kTouch, kKeyDown, kTouch, nullptr}, 2, 2, 0, {true, true, false}},
      {{kTouch, nullptr, kNone}, 0, 0, 20, {false}},
      {{kMove, kAsync}, 1, -1, 100, {true, true}},
  };
  for (const Case& test : cases) {
    std::vector<base::DictValue> storage;
    // The actions vector points into storage, which must not reallocate while it grows; without
    // the reserve, earlier pointers could dangle.
    storage.reserve(test.actions.size());
    std::vector<const base::DictValue*> actions;
    for (const char* json : test.actions) {
      storage.push_back(json ? Dict(json) : base::DictValue());
      actions.push_back(json ? &storage.back() : nullptr);
    }
    const TickPlan plan = PlanTick(actions);
    EXPECT_EQ(test.synchronous, plan.synchronous_source);
    EXPECT_EQ(test.last_touch, plan.last_touch_source);
    EXPECT_EQ(test.duration, TickDuration(actions));
    // In the last row source 1 is the synchronous one, but its own asyncDispatch wins, so nothing
    // in that tick waits.
    for (size_t i = 0; i < test.async.size(); ++i)
      EXPECT_EQ(test.async[i],
                IsAsyncDispatch(plan, static_cast<int>(i), *actions[i]))
          << i;
  }
}

TEST(ActionDispatchTest, TickCountIsLongestSequence) {
  std::vector<base::ListValue> sequences(3);
  sequences[0].AppendInt(1);
  for (int i = 0; i < 4; ++i) sequences[2].AppendInt(i);
  EXPECT_EQ(4u, CountTicks(sequences));
  EXPECT_EQ(0u, CountTicks({}));
}

// The sum of offset and origin is what must fit: -10 from 30 gives 20 and passes, 1 from 800 gives
// 801 and fails. 600.5 and -0.5 fail although truncation would bring them to 600 and 0.
TEST(ActionDispatchTest, MoveTargets) {
  struct Case {
    const char* action;
    double origin_x, origin_y;
    bool ok;
    int32_t x, y;
  } cases[] = {
      {R"({"x": 800, "y": 600})", 0, 0, true, 800, 600},
      {R"({"x": 801, "y": 0})", 0, 0, false, 0, 0},
      {R"({"x": 0, "y": 600.5})", 0, 0, false, 0, 0},
      {R"({"x": -0.5, "y": 0})", 0, 0, false, 0, 0},
      {R"({"x": 10.7, "y": 20.2})", 0, 0, true, 10, 20},
      {R"({"x": -10, "y": 5})", 30, 40, true, 20, 45},
      {R"({})", 15, 25, true, 15, 25},
      {R"({"x": 1, "y": 1})", 800, 0, false, 0, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.action);
    int32_t x = 0;
    int32_t y = 0;
    CommandStatus status = ComputeMoveTarget(
        Dict(test.action), test.origin_x, test.origin_y, 800, 600, &x, &y);
    EXPECT_EQ(test.ok, status.IsOk());
    if (!test.ok) {
      EXPECT_EQ(kMoveTargetOutOfBounds, status.code());
      EXPECT_EQ("move target out of bounds", status.message());
      continue;
    }
    EXPECT_EQ(test.x, x);
    EXPECT_EQ(test.y, y);
  }
}

// Presses and releases of a mouse source against a mock clock.
class MouseActionTest : public testing::Test {
 protected:
  // Sets the position first, because the planner takes it from the source and not from the action.
  // Every action carries pressure 0.5, so a force of 0 means the planner dropped it. An empty
  // button leaves the key out.
  MouseEventPlan Act(const std::string& subtype, const std::string& button,
                     int32_t x = 10, int32_t y = 10) {
    source_.x = x;
    source_.y = y;
    base::DictValue action;
    base::DictSetString(action, "subtype", subtype);
    base::DictSetDouble(action, "pressure", 0.5);
    if (!button.empty()) base::DictSetString(action, "button", button);
    return PlanMouseAction(action, now_, &source_, &state_, &history_);
  }
  int32_t Click(const std::string& button, int32_t x = 10, int32_t y = 10) {
    const int32_t count = Act("pointerDown", button, x, y).click_count;
    Act("pointerUp", button, x, y);
    return count;
  }
  // Time passes only through this call; two actions without a Wait between them share one instant.
  void Wait(int64_t ms) { now_ += base::TimeDelta::FromMilliseconds(ms); }
  int32_t Pressed() {
    return base::DictFindInt(state_, "pressed").value_or(-1);
  }

  base::MonotonicTime now_ = base::MonotonicTime::FromMicroseconds(1000000000);
  PointerSourceState source_;
  base::DictValue state_ = Dict(R"({"pressed": 0, "x": 0, "y": 0})");
  ClickHistory history_;
};

TEST_F(MouseActionTest, ClickCountsOneTwoThreeThenOne) {
  std::vector<int32_t> counts;
  for (int i = 0; i < 4; ++i) {
    counts.push_back(Click("left"));
    Wait(100);
  }
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 1}), counts);

  // After the interval, at another place or with another button: 1.
  Wait(600);
  // The loop's last 100 ms plus 600 make 700 since the last press, past the limit.
  EXPECT_EQ(1, Click("left"));
  Wait(100);
  // Each axis is exactly 2 away from (10, 10), which still counts as the same place; the next
  // press is 3 away from this one.
  EXPECT_EQ(2, Click("left", 12, 8));
  Wait(100);
  EXPECT_EQ(1, Click("left", 15, 8));
  Wait(100);
  EXPECT_EQ(1, Click("right", 15, 8));
  Wait(500);
  // 500 ms is just inside the limit, and the 501 ms that follow are just outside.
  EXPECT_EQ(2, Click("right", 15, 8));
  Wait(501);
  EXPECT_EQ(1, Click("right", 15, 8));
}

TEST_F(MouseActionTest, ButtonsAndPressedBits) {
  MouseEventPlan press = Act("pointerDown", "middle");
  EXPECT_TRUE(press.send);
  EXPECT_EQ(kMousePressed, press.type);
  EXPECT_EQ(1, press.button);
  EXPECT_EQ(4, press.buttons);
  EXPECT_TRUE(press.records_release);
  EXPECT_DOUBLE_EQ(0.5, press.force);
  // The stored value is 1 << 1 = 2 for button 1, where the DOM mask above has 4.
  EXPECT_EQ(2, Pressed());

  press = Act("pointerDown", "right");
  EXPECT_EQ(2, press.button);
  // The DOM mask is 4 | 2 and the stored bits are 2 | 4, so both read 6 by different routes.
  EXPECT_EQ(6, press.buttons);
  EXPECT_EQ(6, Pressed());

  // A move while buttons are held keeps the last button and the pressure.
  MouseEventPlan move = Act("pointerMove", "", 30, 40);
  EXPECT_EQ(kMouseMoved, move.type);
  EXPECT_EQ(2, move.button);
  EXPECT_EQ(30, move.x);
  EXPECT_EQ(40, move.y);
  EXPECT_DOUBLE_EQ(0.5, move.force);

  MouseEventPlan release = Act("pointerUp", "middle");
  EXPECT_EQ(kMouseReleased, release.type);
  // Lifting middle takes 4 out of the DOM mask and 2 out of the stored bits, which leaves 2 here
  // and 4 there.
  EXPECT_EQ(2, release.buttons);
  EXPECT_FALSE(release.records_release);
  EXPECT_DOUBLE_EQ(0, release.force);
  EXPECT_EQ(4, Pressed());

  // The next command starts from the held right button, not the middle.
  PointerSourceState next = StartPointerSource(state_);
  EXPECT_EQ(2, next.buttons);
  EXPECT_EQ(10, next.x);  // where the release happened

  // Continues with the fixture's own source; next was built beside it and changed nothing.
  Act("pointerUp", "right");
  EXPECT_EQ(0, Pressed());
  move = Act("pointerMove", "");
  // With no button held, the move loses both the last button and the pressure.
  EXPECT_EQ(kNoMouseButton, move.button);
  EXPECT_DOUBLE_EQ(0, move.force);
}

TEST_F(MouseActionTest, PauseAndCancelSendNothing) {
  // Both must return before the kind lookup, which would give 0, a press, for "pointerCancel".
  for (const char* subtype : {"pause", "pointerCancel"}) {
    SCOPED_TRACE(subtype);
    MouseEventPlan plan = Act(subtype, "");
    EXPECT_FALSE(plan.send);
    EXPECT_FALSE(plan.records_release);
    EXPECT_EQ(0, Pressed());
    EXPECT_EQ(0, history_.click_count);
  }
}

}  // namespace
}  // namespace webdriver
