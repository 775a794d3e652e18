/*
 * Checks that the default clocks are single shared objects and that their readings agree with the
 * system functions they wrap.
 */
#include "base/time/clock_source.h"

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(DefaultClocksTest, ReadTheSystemClocks) {
  WallClockSource* wall = DefaultClocks::Get<WallClockSource>();
  MonotonicClockSource* monotonic = DefaultClocks::Get<MonotonicClockSource>();
  ASSERT_NE(wall, nullptr);
  ASSERT_NE(monotonic, nullptr);
  EXPECT_EQ(wall, DefaultClocks::Get<WallClockSource>());
  EXPECT_EQ(monotonic, DefaultClocks::Get<MonotonicClockSource>());

  const WallTime before = WallClockNow();
  const WallTime read = wall->Now();
  // Allows five seconds either way, since the wall clock can be adjusted between the two reads.
  EXPECT_LE((read - before).InSeconds(), 5);
  EXPECT_GE((read - before).InSeconds(), -5);

  const MonotonicTime m_before = MonotonicNow();
  const MonotonicTime m_read = monotonic->Now();
  // A monotonic clock does not go back, so the reading must lie exactly between two direct ones.
  EXPECT_LE(m_before, m_read);
  EXPECT_LE(m_read, MonotonicNow());
}

}  // namespace
}  // namespace base
