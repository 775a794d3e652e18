#include "net/server/receive_budget.h"

#include <cstdint>
#include <utility>

#include "gtest/gtest.h"

namespace net {
namespace {

// Reservations grow and shrink with what their connections hold; the
// budget's total never passes its bound.
TEST(ReceiveBudgetTest, ReservationsFollowWhatIsHeldWithinTheBound) {
  ReceiveBudget budget(100);
  ReceiveBudget::Reservation first;
  ASSERT_TRUE(first.TryResize(&budget, 10));
  ASSERT_TRUE(first.TryResize(&budget, 60));
  EXPECT_EQ(60u, budget.reserved());

  ReceiveBudget::Reservation second;
  ASSERT_TRUE(second.TryResize(&budget, 40));
  EXPECT_EQ(100u, budget.reserved());
  // Growing past the bound changes nothing, here or in the budget.
  EXPECT_FALSE(second.TryResize(&budget, 41));
  EXPECT_EQ(40u, second.bytes());
  EXPECT_EQ(100u, budget.reserved());

  // Shrinking gives the difference back, and makes room for the other.
  ASSERT_TRUE(first.TryResize(&budget, 20));
  EXPECT_EQ(60u, budget.reserved());
  EXPECT_TRUE(second.TryResize(&budget, 80));
  EXPECT_EQ(100u, budget.reserved());
  EXPECT_FALSE(first.TryResize(&budget, 21));

  {
    // A moved reservation is given back once, by its new holder.
    ReceiveBudget::Reservation moved = std::move(second);
    EXPECT_EQ(0u, second.bytes());
    second.Release();
    EXPECT_EQ(100u, budget.reserved());
  }
  // Gone with its scope.
  EXPECT_EQ(20u, budget.reserved());

  ASSERT_TRUE(first.TryResize(&budget, 0));
  EXPECT_EQ(0u, budget.reserved());
  first.Release();
  EXPECT_EQ(0u, budget.reserved());

  // More than the whole bound never fits, however much is free.
  ReceiveBudget::Reservation huge;
  EXPECT_FALSE(huge.TryResize(&budget, 101));
  EXPECT_FALSE(huge.TryResize(&budget, UINT64_MAX));
  EXPECT_EQ(0u, budget.reserved());
}

TEST(ReceiveBudgetTest, TheProcessWideBudgetHasTheDefaultBound) {
  EXPECT_EQ(ReceiveBudget::kDefaultLimit,
            ReceiveBudget::ProcessWide()->limit());
  EXPECT_EQ(ReceiveBudget::ProcessWide(), ReceiveBudget::ProcessWide());
}

}  // namespace
}  // namespace net
