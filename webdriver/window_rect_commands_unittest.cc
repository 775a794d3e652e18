/*
 * Runs the set, maximise and minimise commands against a test browser that records the bounds and
 * state changes it is given, and checks both that record and the rect answered.
 */
#include "webdriver/window_rect_commands.h"

#include "gtest/gtest.h"
#include "webdriver/window_commands_test_support_for_testing.h"

namespace webdriver {
namespace {

using namespace window_commands_testing;

TEST_F(WindowCommandsTest, WindowRectCommandsAnswerTheNewRect) {
  ASSERT_TRUE(Run(&ExecuteSetWindowRect,
                  R"({"x": 10, "y": 20, "width": 800.7, "height": 600.2})")
                  .IsOk());
  // Fractions are already gone when the browser is asked: 800.7 by 600.2 arrives as 800 by 600.
  ASSERT_EQ(1u, browser_->set_bounds.size());
  EXPECT_EQ(R"({"height":600,"width":800,"x":10,"y":20})",
            ToJson(browser_->set_bounds[0]));
  EXPECT_EQ(R"({"height":600,"width":800,"x":10,"y":20})", ValueJson());
  EXPECT_EQ("invalid argument: 'x' out of range",
            Run(&ExecuteSetWindowRect, R"({"x": 2147483648, "y": 0})").message());
  // Still the one request from above: the refused x never reached the browser.
  EXPECT_EQ(1u, browser_->set_bounds.size());

  ASSERT_TRUE(Run(&ExecuteMaximizeWindow).IsOk());
  EXPECT_EQ((std::vector<std::string>{"maximize page"}), browser_->state_changes);
  EXPECT_EQ(R"({"height":600,"width":800,"x":10,"y":20})", ValueJson());
  // A state change that fails must give the client its error instead of a rect.
  EXPECT_EQ(kUnknownError, Run(&ExecuteMinimizeWindow).code());
}

}  // namespace
}  // namespace webdriver
