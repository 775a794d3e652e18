/*
 * Queues three closures on one hash and lets the first begin that hash again, so a single Complete
 * shows the order, the early erase and the survival of the new list.
 */
#include "net/disk_cache/simple/simple_doom_waiter_table.h"

#include <vector>

#include "base/functional/bind.h"
#include "gtest/gtest.h"

namespace disk_cache {
namespace {

TEST(DoomWaiterTableTest, CompleteRunsWaitersInOrderAfterErasingTheHash) {
  DoomWaiterTableRef table(new DoomWaiterTable());
  EXPECT_EQ(nullptr, table->Find(7)) << "never begun";
  table->Begin(7);
  std::vector<int> order;
  // Starts true so that the test also fails if the first closure never runs.
  bool found_inside = true;
  table->Find(7)->push_back(base::BindSingleUse([&] {
    found_inside = table->Find(7) != nullptr;
    order.push_back(1);
    table->Begin(7);  // a new doom of the same hash may start here
  }));
  table->Find(7)->push_back(base::BindSingleUse([&] { order.push_back(2); }));
  table->Find(7)->push_back(base::BindSingleUse([&] { order.push_back(3); }));
  table->Complete(7);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), order);
  EXPECT_FALSE(found_inside);
  EXPECT_NE(nullptr, table->Find(7));
}

}  // namespace
}  // namespace disk_cache
