/*
 * Sends Perform Actions and Release Actions requests as JSON to a test page and reads back the
 * mouse, touch and key events it recorded. The fixture reports a viewport of 800 by 600, on which
 * the move limits rest. Several tests run more than one command on one session, because held
 * buttons, the pointer position and the cancel list must survive between commands. Recorded events
 * pile up too, so a test either clears them or counts on from the earlier ones.
 */
#include "webdriver/action_commands.h"

#include "gtest/gtest.h"
#include "webdriver/window_commands_test_support_for_testing.h"

namespace webdriver {
namespace {

using namespace window_commands_testing;

class ActionsTest : public WindowCommandsTest {
 protected:
  ActionsTest() {
    // Only a script that mentions innerWidth gets a value; any other script succeeds and leaves
    // the value untouched.
    page_->answer = [](const std::string& script,
                       std::unique_ptr<base::Value>* value) {
      if (script.find("innerWidth") != std::string::npos)
        *value = base::ValueNewOnHeap(
            Parse(R"({"view_width": 800, "view_height": 600})"));
      return CommandStatus();
    };
  }

  CommandStatus Perform(const std::string& actions_json) {
    // The caller passes just the list, so a request whose "actions" is malformed goes through Run
    // directly, as in RequestErrors.
    return Run(&ExecutePerformActions,
               std::string(R"({"actions": )") + actions_json + "}");
  }
};

TEST_F(ActionsTest, ClicksCountUpToThreeAndMovesStayInTheViewport) {
  const std::string click =
      R"({"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0})";
  ASSERT_TRUE(Perform(R"([{"type": "pointer", "id": "m", "actions": [
      {"type": "pointerMove", "x": 10.7, "y": 20}, )" +
                      click + "," + click + "," + click + "," + click + "]}]")
                  .IsOk());
  // One move plus four clicks of two events each: 1 + 4 * 2 = 9.
  ASSERT_EQ(9u, page_->mouse.size());
  EXPECT_EQ(kMovedMouseEventType, page_->mouse[0].type);
  EXPECT_EQ(10, page_->mouse[0].x);
  std::vector<int32_t> press_counts;
  for (const MouseEvent& event : page_->mouse) {
    if (event.type == kPressedMouseEventType) {
      press_counts.push_back(event.click_count);
      // The press event already counts its own button as held: 1 is the DOM bit of the left
      // button.
      EXPECT_EQ(1, event.buttons);
      EXPECT_EQ(kLeftMouseButton, event.button);
    }
  }
  // The four presses hit the same spot in quick succession, so the count climbs to its limit of 3
  // and the fourth press starts over.
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 1}), press_counts);

  // The viewport's edge is inside; one pixel beyond is not.
  EXPECT_TRUE(Perform(R"([{"type": "pointer", "id": "m", "actions": [
      {"type": "pointerMove", "x": 800, "y": 600}]}])")
                  .IsOk());
  EXPECT_EQ(kMoveTargetOutOfBounds,
            Perform(R"([{"type": "pointer", "id": "m", "actions": [
      {"type": "pointerMove", "x": 801, "y": 0}]}])")
                .code());
  // Relative to the pointer, from where the last move left it.
  page_->mouse.clear();
  // The second move adds its offsets to the end of the first: 100 - 5 = 95 and 100 + 7 = 107.
  ASSERT_TRUE(Perform(R"([{"type": "pointer", "id": "m", "actions": [
      {"type": "pointerMove", "x": 100, "y": 100},
      {"type": "pointerMove", "x": -5, "y": 7, "origin": "pointer"}]}])")
                  .IsOk());
  ASSERT_EQ(2u, page_->mouse.size());
  EXPECT_EQ(95, page_->mouse[1].x);
  EXPECT_EQ(107, page_->mouse[1].y);
}

TEST_F(ActionsTest, KeysAndPointerShareTicksAndModifiers) {
  // Three ticks: tick 0 has the key down and the move, tick 1 the key source's pause and the right
  // press, tick 2 just the key up. The pause keeps Shift held while the button goes down.
  ASSERT_TRUE(Perform(R"([
      {"type": "key", "id": "k", "actions": [
          {"type": "keyDown", "value": "\uE008"}, {"type": "pause"},
          {"type": "keyUp", "value": "\uE008"}]},
      {"type": "pointer", "id": "m", "actions": [
          {"type": "pointerMove", "x": 5, "y": 5},
          {"type": "pointerDown", "button": 2}]}])")
                  .IsOk());
  ASSERT_EQ(2u, page_->mouse.size());
  EXPECT_EQ(kPressedMouseEventType, page_->mouse[1].type);
  EXPECT_EQ(kRightMouseButton, page_->mouse[1].button);
  EXPECT_EQ(2, page_->mouse[1].buttons);  // the DOM bit of the right button
  EXPECT_EQ(8, page_->mouse[1].modifiers);  // Shift held since tick 0
  ASSERT_FALSE(page_->keys.empty());
  EXPECT_EQ("Shift", page_->keys.front().key);
  EXPECT_EQ(KeyEvent::kKeyUp, page_->keys.back().type);
  // The key up in tick 2 has taken the Shift bit out again.
  EXPECT_EQ(0, session_.sticky_modifiers);
  // Tick 0: the key is dispatched without waiting, the move (the last
  // non-pause action) waits.
  ASSERT_GE(page_->async_flags.size(), 2u);
  EXPECT_TRUE(page_->async_flags[0]);
  EXPECT_FALSE(page_->async_flags[1]);

  // The right button, still held, is carried into the next command as the
  // right button, and released once.
  page_->mouse.clear();
  ASSERT_TRUE(Perform(R"([{"type": "pointer", "id": "m", "actions": [
      {"type": "pointerMove", "x": 6, "y": 6}]}])")
                  .IsOk());
  ASSERT_EQ(1u, page_->mouse.size());
  // The stored "pressed" value is 4 (bit 2 for button 2). Passed on unconverted it would read as
  // the middle button here.
  EXPECT_EQ(2, page_->mouse[0].buttons);
  page_->mouse.clear();
  // The session remembers every press, in order, until release: the Shift
  // (already let go, so not released again) and the right button.
  ASSERT_EQ(2u, session_.input_cancel_list.size());
  ASSERT_NE(nullptr, session_.input_cancel_list[0].key_event());
  EXPECT_EQ("Shift", session_.input_cancel_list[0].key_event()->key);
  ASSERT_NE(nullptr, session_.input_cancel_list[1].mouse_event());
  ASSERT_TRUE(Run(&ExecuteReleaseActions).IsOk());
  EXPECT_TRUE(session_.input_cancel_list.empty());
  ASSERT_EQ(1u, page_->mouse.size());
  EXPECT_EQ(kReleasedMouseEventType, page_->mouse[0].type);
  EXPECT_EQ(kRightMouseButton, page_->mouse[0].button);
  // Lifted where the pointer moved to, with no button left held.
  EXPECT_EQ(6, page_->mouse[0].x);
  EXPECT_EQ(6, page_->mouse[0].y);
  EXPECT_EQ(0, page_->mouse[0].buttons);
  EXPECT_EQ(0.0, page_->mouse[0].force);
  EXPECT_EQ(0u, base::DictSize(session_.input_state_table));
  // A second release finds the list empty, so the page still holds just the one event from before.
  ASSERT_TRUE(Run(&ExecuteReleaseActions).IsOk());
  EXPECT_EQ(1u, page_->mouse.size());
}

TEST_F(ActionsTest, ReleaseLiftsEachHeldButtonWhereThePointerIs) {
  // The presses happen at (10, 10) and the pointer then moves off, so a release that merely
  // replayed the stored press would show the wrong place, buttons and force.
  ASSERT_TRUE(Perform(R"([{"type": "pointer", "id": "m", "actions": [
      {"type": "pointerMove", "x": 10, "y": 10},
      {"type": "pointerDown", "button": 0, "pressure": 0.8},
      {"type": "pointerDown", "button": 2},
      {"type": "pointerMove", "x": 20, "y": 30}]}])")
                  .IsOk());
  page_->mouse.clear();
  ASSERT_TRUE(Run(&ExecuteReleaseActions).IsOk());
  ASSERT_EQ(2u, page_->mouse.size());
  // The last press first: the left button is still held after it.
  EXPECT_EQ(kRightMouseButton, page_->mouse[0].button);
  // With both buttons held the mask is 1 | 2 = 3; lifting right leaves 1, lifting left leaves 0.
  EXPECT_EQ(1, page_->mouse[0].buttons);
  EXPECT_EQ(kLeftMouseButton, page_->mouse[1].button);
  EXPECT_EQ(0, page_->mouse[1].buttons);
  EXPECT_EQ(0.0, page_->mouse[1].force);
  for (const MouseEvent& event : page_->mouse) {
    EXPECT_EQ(kReleasedMouseEventType, event.type);
    EXPECT_EQ(20, event.x);
    EXPECT_EQ(30, event.y);
  }
}

TEST_F(ActionsTest, CancelIsNoPressAndReleaseUndoesOnlyHeldInput) {
  // A cancel taken for a press would show up twice: as an event here and as an entry for the
  // release below to undo.
  ASSERT_TRUE(Perform(R"([{"type": "pointer", "id": "m", "actions": [
      {"type": "pointerCancel"}]}])")
                  .IsOk());
  EXPECT_TRUE(page_->mouse.empty());
  ASSERT_TRUE(Run(&ExecuteReleaseActions).IsOk());
  EXPECT_TRUE(page_->mouse.empty());

  // Touch: a move before the finger is down sends nothing; a press is ended
  // by the release.
  ASSERT_TRUE(Perform(R"([{"type": "pointer", "id": "t",
      "parameters": {"pointerType": "touch"}, "actions": [
      {"type": "pointerMove", "x": 3, "y": 4},
      {"type": "pointerDown"},
      {"type": "pointerMove", "x": 30, "y": 40, "width": 4}]}])")
                  .IsOk());
  // Two events for three actions: the first move only sets the place, which the touch start then
  // reports.
  ASSERT_EQ(2u, page_->touches.size());
  EXPECT_EQ(kTouchStart, page_->touches[0][0].type);
  EXPECT_EQ(3, page_->touches[0][0].x);
  EXPECT_EQ(kTouchMove, page_->touches[1][0].type);
  // The radius is half the given width: 4 / 2 = 2.
  EXPECT_EQ(2.0, page_->touches[1][0].radius_x);
  ASSERT_TRUE(Run(&ExecuteReleaseActions).IsOk());
  ASSERT_EQ(3u, page_->touches.size());
  EXPECT_EQ(kTouchEnd, page_->touches[2][0].type);
}

TEST_F(ActionsTest, RequestErrors) {
  struct Case {
    const char* params;
    const char* message;
  } cases[] = {
      {R"({"actions": {}})", "invalid argument: 'actions' must be a list"},
      {R"({"actions": [1]})", "invalid argument: each argument must be a dictionary"},
      {R"({"actions": [{"type": "mouse", "id": "x", "actions": []}]})",
       "invalid argument\nfrom invalid argument: 'type' must be one of the "
       "strings 'key', 'pointer', 'wheel' or 'none'"},
      {R"({"actions": [
          {"type": "key", "id": "k", "actions": [{"type": "keyDown", "value": "a"}]},
          {"type": "key", "id": "k", "actions": [{"type": "keyUp", "value": "a"}]}]})",
       "invalid argument: 'id' already exists"},
  };
  // The cases share one page, but only the last one contains key actions, so a recorded key event
  // can come from nowhere else.
  for (const Case& c : cases)
    EXPECT_EQ(c.message, Run(&ExecutePerformActions, c.params).message());
  // The first sequence's tick-0 action went out before the duplicate failed.
  EXPECT_FALSE(page_->keys.empty());
}

TEST_F(ActionsTest, WheelScrollsFromThePointerPosition) {
  ASSERT_TRUE(Perform(R"([{"type": "wheel", "id": "w", "actions": [
      {"type": "scroll", "x": 10, "y": 20, "deltaX": 3, "deltaY": -4}]}])")
                  .IsOk());
  ASSERT_EQ(1u, page_->mouse.size());
  const MouseEvent& event = page_->mouse[0];
  EXPECT_EQ(kWheelMouseEventType, event.type);
  EXPECT_EQ(10, event.x);
  EXPECT_EQ(20, event.y);
  EXPECT_EQ(3, event.delta_x);
  EXPECT_EQ(-4, event.delta_y);
  // The scroll also leaves its own position behind as the session's mouse position.
  EXPECT_EQ(10, session_.mouse_position.x);
}

}  // namespace
}  // namespace webdriver
