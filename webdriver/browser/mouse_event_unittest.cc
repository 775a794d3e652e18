#include "webdriver/browser/mouse_event.h"

#include "gtest/gtest.h"

namespace webdriver {
namespace {

// Commands build records with the seven-value constructor only; whatever
// it leaves out is sent as is, so it must be a neutral mouse value.
TEST(MouseEventTest, ConstructorKeepsItsValuesAndNeutralDefaults) {
  MouseEvent event(kReleasedMouseEventType, kRightMouseButton, -3, 70000,
                   /*modifiers=*/8, /*buttons=*/2, /*click_count=*/2);
  EXPECT_EQ(kReleasedMouseEventType, event.type);
  EXPECT_EQ(kRightMouseButton, event.button);
  EXPECT_EQ(-3, event.x);
  EXPECT_EQ(70000, event.y);
  EXPECT_EQ(8, event.modifiers);
  EXPECT_EQ(2, event.buttons);
  EXPECT_EQ(2, event.click_count);
  EXPECT_EQ(0, event.delta_x);
  EXPECT_EQ(0, event.delta_y);
  EXPECT_EQ(0.0, event.force);
  EXPECT_EQ(0.0, event.tangential_pressure);
  EXPECT_EQ(0, event.tilt_x);
  EXPECT_EQ(0, event.tilt_y);
  EXPECT_EQ(0, event.twist);
  EXPECT_EQ(kMousePointer, event.pointer_type);
}

// The numbers are the positions of the protocol words in the page's tables.
TEST(MouseEventTest, NumberedValuesMatchTheProtocolTables) {
  EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3}),
            (std::vector<int32_t>{kPressedMouseEventType, kReleasedMouseEventType,
                                  kMovedMouseEventType, kWheelMouseEventType}));
  EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3, 4, 5}),
            (std::vector<int32_t>{kLeftMouseButton, kMiddleMouseButton,
                                  kRightMouseButton, kBackMouseButton,
                                  kForwardMouseButton, kNoneMouseButton}));
  EXPECT_EQ((std::vector<int32_t>{0, 1}),
            (std::vector<int32_t>{kMousePointer, kPenPointer}));
}

}  // namespace
}  // namespace webdriver
