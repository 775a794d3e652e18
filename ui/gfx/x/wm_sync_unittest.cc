#include "ui/gfx/x/wm_sync.h"

#include <memory>

#include "base/functional/bind.h"
#include "gtest/gtest.h"
#include "ui/gfx/x/xvfb_for_testing.h"

namespace x11 {
namespace {

base::SingleUseClosure Count(int* runs) {
  return base::BindSingleUse([](int* runs) { ++*runs; }, runs);
}

using WmSyncTest = X11ServerTest;

TEST_F(WmSyncTest, CompletesOnAnEventAboutItsWindow) {
  int runs = 0;
  const uint32_t before = NextSequence();
  WmSync sync(connection_.get(), Count(&runs));
  // CreateWindow, ChangeWindowAttributes (the selection), ConfigureWindow.
  EXPECT_EQ(NextSequence(), before + 4);
  const Window window = sync.window();
  ASSERT_NE(window, 0u);
  EXPECT_EQ(EventMaskOf(window), kPropertyChangeMask | kStructureNotifyMask);

  // An event whose event field, not window field, names it does not count.
  X11Event about_child = ConfigureNotifyForTesting(window, window + 1);
  sync.OnEvent(about_child);
  EXPECT_EQ(runs, 0);
  X11Event property = PropertyNotifyForTesting(window + 1, 1, 0);
  sync.OnEvent(property);
  EXPECT_EQ(runs, 0);

  X11Event configured = ConfigureNotifyForTesting(window + 1, window);
  sync.OnEvent(configured);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(sync.window(), 0u);
  EXPECT_EQ(EventMaskOf(window), std::nullopt);  // destroyed

  // Later events are ignored.
  sync.OnEvent(configured);
  EXPECT_EQ(runs, 1);
}

TEST_F(WmSyncTest, DestroyingItWhileWaitingNeverRunsTheCallback) {
  int runs = 0;
  auto sync = std::make_unique<WmSync>(connection_.get(), Count(&runs));
  const Window window = sync->window();
  ASSERT_TRUE(EventMaskOf(window).has_value());
  sync.reset();
  EXPECT_EQ(EventMaskOf(window), std::nullopt);
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace x11
