/*
 * Tests both budgets: the shared one against its limit from one thread and from several, the
 * single-sequence one through reservations that are filled, moved and destroyed. Nested scopes
 * decide which of budget and reservation dies first, so moving a declaration changes what is
 * tested.
 */
#include "net/disk_cache/sql/sql_buffer_budget.h"

#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace disk_cache {
namespace {

TEST(SqlBufferBudgetTest, SharedBudgetStopsAtItsLimit) {
  base::TaskRunnerRef<SharedBufferBudget> budget(new SharedBufferBudget(10));
  EXPECT_TRUE(budget->TryAcquire(10));
  EXPECT_FALSE(budget->TryAcquire(1));
  EXPECT_EQ(budget->in_use(), 10);
  budget->Release(1);
  EXPECT_TRUE(budget->TryAcquire(1));
}

TEST(SqlBufferBudgetTest, ConcurrentAcquiresNeverPassTheLimit) {
  base::TaskRunnerRef<SharedBufferBudget> budget(new SharedBufferBudget(1000));
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // Eight threads ask 1000 times each, far more often than the limit can grant, so the budget
      // is sure to fill.
      for (int i = 0; i < 1000; ++i) {
        if (budget->TryAcquire(3)) granted += 3;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 333 grants of 3 bytes make 999; the one byte left is too little for another grant.
  EXPECT_EQ(granted.load(), 999);
  EXPECT_EQ(budget->in_use(), 999);
}

TEST(SqlBufferBudgetTest, ReservationsGiveTheirBytesBack) {
  BufferBudget budget(10);
  {
    BufferBudgetReservation reservation;
    EXPECT_TRUE(budget.TryReserve(4, reservation));
    EXPECT_TRUE(budget.TryReserve(6, reservation));
    EXPECT_EQ(budget.used(), 10);
    BufferBudgetReservation empty;
    EXPECT_TRUE(budget.TryReserve(0, empty));  // Fits, binds nothing.
    EXPECT_FALSE(budget.TryReserve(1, empty));
    EXPECT_EQ(empty.size(), 0);
    BufferBudgetReservation moved(std::move(reservation));
    // Reading the moved-from object is intended: the move must leave it with no bytes, or they
    // would be given back twice.
    EXPECT_EQ(reservation.size(), 0);
    EXPECT_EQ(moved.size(), 10);
  }
  EXPECT_EQ(budget.used(), 0);
}

TEST(SqlBufferBudgetTest, AReservationOutlivingItsBudgetIsHarmless) {
  BufferBudgetReservation reservation;
  {
    BufferBudget gone(10);
    EXPECT_TRUE(gone.TryReserve(8, reservation));
  }
  EXPECT_EQ(reservation.size(), 8);
  {
    // Charged again elsewhere, it owes the new budget only its new bytes.
    BufferBudget next(10);
    EXPECT_TRUE(next.TryReserve(3, reservation));
    // The 8 bytes of the destroyed budget are dropped, so the size is 3 and not 11.
    EXPECT_EQ(reservation.size(), 3);
    {
      BufferBudgetReservation taken(std::move(reservation));
      EXPECT_EQ(next.used(), 3);
    }
    EXPECT_EQ(next.used(), 0);
    EXPECT_TRUE(next.TryReserve(2, reservation));
  }
  // Destroyed after its budget: nothing happens.
}

}  // namespace
}  // namespace disk_cache
