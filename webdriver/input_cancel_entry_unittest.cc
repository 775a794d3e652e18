#include "webdriver/input_cancel_entry.h"

#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace webdriver {
namespace {

TEST(InputCancelEntryTest, KeepsTheReleasedFormOfTheFirstEventGiven) {
  MouseEvent press(0, 2, 10, 20, 8, 4, 1);  // right button pressed
  TouchEvent start(0, 3, 4);
  KeyEvent down;
  down.type = KeyEvent::kKeyDown;
  down.key = "a";

  InputCancelEntry mouse("m", &press, &start, &down);
  ASSERT_NE(mouse.mouse_event(), nullptr);
  EXPECT_EQ(mouse.touch_event(), nullptr);
  EXPECT_EQ(mouse.key_event(), nullptr);
  EXPECT_EQ(mouse.mouse_event()->type, kReleasedMouseEventType);
  EXPECT_EQ(mouse.mouse_event()->button, 2);
  EXPECT_EQ(mouse.mouse_event()->x, 10);
  EXPECT_EQ(press.type, 0);  // a copy: the caller's event is untouched

  InputCancelEntry touch("t", nullptr, &start, &down);
  ASSERT_NE(touch.touch_event(), nullptr);
  EXPECT_EQ(touch.key_event(), nullptr);
  EXPECT_EQ(touch.touch_event()->type, kTouchEnd);
  EXPECT_EQ(touch.touch_event()->x, 3);

  InputCancelEntry key("k", nullptr, nullptr, &down);
  ASSERT_NE(key.key_event(), nullptr);
  EXPECT_EQ(key.key_event()->type, KeyEvent::kKeyUp);
  EXPECT_EQ(key.key_event()->key, "a");
  EXPECT_EQ(key.source_id(), "k");

  // Entries move, keeping their event.
  std::vector<InputCancelEntry> list;
  list.push_back(std::move(key));
  ASSERT_NE(list[0].key_event(), nullptr);
  EXPECT_EQ(list[0].key_event()->key, "a");
}

}  // namespace
}  // namespace webdriver
