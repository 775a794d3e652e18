/*
 * Checks that a window's mask follows the selections as selectors come, move and go. The first two
 * tests work with real windows on a test server; the death test uses registries without a
 * connection, which count but send nothing and so need no server.
 */
#include "ui/gfx/x/event_mask_registry.h"

#include <memory>

#include "gtest/gtest.h"
#include "ui/gfx/x/xvfb_for_testing.h"

namespace x11 {
namespace {

// Bit 22 alone; the next constant adds bit 17.
constexpr uint32_t kProperty = 0x400000;
constexpr uint32_t kPropertyAndStructure = 0x420000;

using EventMaskRegistryTest = X11ServerTest;

TEST_F(EventMaskRegistryTest, ServerMaskIsTheUnionOfSelections) {
  const Window window = CreateTestWindow();
  EventMaskRegistry* registry = connection_->event_mask_registry();
  auto first = std::make_unique<ScopedEventSelector>(registry, window, kProperty);
  EXPECT_EQ(EventMaskOf(window), kProperty);
  auto second = std::make_unique<ScopedEventSelector>(registry, window,
                                                      kPropertyAndStructure);
  EXPECT_EQ(EventMaskOf(window), kPropertyAndStructure);

  // Bits already counted, and an empty mask, send nothing.
  uint32_t before = NextSequence();
  // The count of bit 22 rises from 2 to 3 and falls back, and a mask of 0 is not counted, so the
  // union stays the same throughout.
  ScopedEventSelector again(registry, window, kProperty);
  ScopedEventSelector empty(registry, window, 0);
  again.Reset();
  EXPECT_EQ(NextSequence(), before + 1);

  second.reset();
  EXPECT_EQ(EventMaskOf(window), kProperty);
  EXPECT_TRUE(registry->HasEntry(window));
  first.reset();
  EXPECT_EQ(EventMaskOf(window), 0u);
  // The empty selector still counts nothing, so the entry is gone.
  EXPECT_FALSE(registry->HasEntry(window));

  // Only the 25 defined bits count.
  ScopedEventSelector high(registry, window, 0xFE000001);
  // 0xFE000001 is bits 25 to 31 and bit 0; only bit 0 is counted.
  EXPECT_EQ(EventMaskOf(window), 1u);
  EXPECT_EQ(registry->MaskOf(window), 1u);
}

TEST_F(EventMaskRegistryTest, MovesAndDestructionReleaseSelections) {
  const Window window = CreateTestWindow();
  const Window other = CreateTestWindow();
  EventMaskRegistry* registry = connection_->event_mask_registry();
  ScopedEventSelector selector(registry, window, kProperty);
  ScopedEventSelector moved(std::move(selector));
  EXPECT_EQ(EventMaskOf(window), kProperty);
  // The temporary selects on other first; the assignment then releases the old selection on
  // window.
  moved = ScopedEventSelector(registry, other, kPropertyAndStructure);
  EXPECT_EQ(EventMaskOf(window), 0u);
  EXPECT_EQ(EventMaskOf(other), kPropertyAndStructure);
  moved.Reset();
  EXPECT_EQ(EventMaskOf(other), 0u);

  // A registry that goes away clears the masks it still holds.
  auto own = std::make_unique<EventMaskRegistry>(connection_.get());
  // This registry has its own counts; the shared one holds nothing on window by now, so the two do
  // not overwrite each other's mask.
  own->AddMask(window, kPropertyAndStructure);
  EXPECT_EQ(EventMaskOf(window), kPropertyAndStructure);
  own.reset();
  EXPECT_EQ(EventMaskOf(window), 0u);
}

TEST(EventMaskRegistryDeathTest, RemovingWhatIsNotHeldIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        EventMaskRegistry registry(nullptr);
        registry.RemoveMask(5, 1);
      },
      "no selection on window 5");
  // The entry exists through bit 0, so the window check passes and the count of bit 1, which is 0,
  // stops the process.
  EXPECT_DEATH(
      {
        EventMaskRegistry registry(nullptr);
        registry.AddMask(5, 1);
        registry.RemoveMask(5, 2);
      },
      "event-mask bit 1 not selected");
}

}  // namespace
}  // namespace x11
