#include "net/server/request_body_budget.h"

#include <utility>

#include "gtest/gtest.h"

namespace net {
namespace {

TEST(RequestBodyBudgetTest, ReservationsFitTheBoundAndGiveItBack) {
  RequestBodyBudget budget(100);
  RequestBodyBudget::Reservation first = budget.TryReserve(60);
  ASSERT_TRUE(first.is_held());
  // 60 + 41 is past the bound: nothing is taken.
  EXPECT_FALSE(budget.TryReserve(41).is_held());
  EXPECT_EQ(60u, budget.reserved());
  {
    RequestBodyBudget::Reservation rest = budget.TryReserve(40);
    EXPECT_TRUE(rest.is_held());
    EXPECT_EQ(100u, budget.reserved());
    EXPECT_TRUE(budget.TryReserve(0).is_held());
    EXPECT_FALSE(budget.TryReserve(1).is_held());
  }
  // Gone with its scope.
  EXPECT_EQ(60u, budget.reserved());

  // A moved reservation is given back once, by its new holder.
  RequestBodyBudget::Reservation moved = std::move(first);
  EXPECT_FALSE(first.is_held());
  EXPECT_EQ(60u, budget.reserved());
  moved.Release();
  moved.Release();
  EXPECT_FALSE(moved.is_held());
  EXPECT_EQ(0u, budget.reserved());

  // More than the whole bound never fits, whatever is free.
  EXPECT_FALSE(budget.TryReserve(101).is_held());
  EXPECT_FALSE(budget.TryReserve(UINT64_MAX).is_held());
  EXPECT_EQ(0u, budget.reserved());
}

TEST(RequestBodyBudgetTest, TheProcessWideBudgetHasTheDefaultBound) {
  EXPECT_EQ(RequestBodyBudget::kDefaultLimit,
            RequestBodyBudget::ProcessWide()->limit());
  EXPECT_EQ(RequestBodyBudget::ProcessWide(), RequestBodyBudget::ProcessWide());
}

}  // namespace
}  // namespace net
