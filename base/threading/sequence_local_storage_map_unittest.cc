/*
 * Tests the slot map with values that log their own destruction, so both the number and the order
 * of destructions can be checked. The log vector is declared before the map in each of these tests
 * and so outlives the values that write to it. The remaining tests cover the scopes that make a
 * map current and the fatal checks when none may be used.
 */
#include "base/threading/sequence_local_storage_map.h"

#include <string>
#include <vector>

#include "base/task/task_tags.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Records its destruction in a shared log.
class Tracked {
 public:
  Tracked(std::vector<std::string>* log, std::string name)
      : log_(log), name_(std::move(name)) {}
  ~Tracked() { log_->push_back(name_); }
  const std::string& name() const { return name_; }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

using Holder = SequenceLocalSlotMap::ValueHolder;

// Gives null both for an absent slot and for one that holds an empty holder, so use Has to tell
// them apart.
Tracked* TrackedAt(SequenceLocalSlotMap& map, int32_t id) {
  void** value = map.Get(id);
  return value ? static_cast<Tracked*>(*value) : nullptr;
}

TEST(SequenceLocalSlotMapTest, StoresLooksUpAndResetsBySlotId) {
  std::vector<std::string> destroyed;
  SequenceLocalSlotMap map;
  EXPECT_FALSE(map.Has(5));
  EXPECT_EQ(map.Get(5), nullptr);

  // Out of order on purpose: lookups must not depend on insertion order.
  for (int32_t id : {7, 2, 5, -3}) {
    // The entries end up as -3, 2, 5, 7, whatever the order of insertion.
    void* stored = map.Set(id, Holder::Create<Tracked>(&destroyed,
                                                       std::to_string(id)));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(static_cast<Tracked*>(stored)->name(), std::to_string(id));
  }
  for (int32_t id : {7, 2, 5, -3}) {
    ASSERT_TRUE(map.Has(id));
    EXPECT_EQ(TrackedAt(map, id)->name(), std::to_string(id));
  }
  EXPECT_FALSE(map.Has(3));

  // Removing 5 moves the entry of 7 down one place; the log shows that the move destroyed nothing
  // but "5".
  map.Reset(5);
  EXPECT_EQ(destroyed, std::vector<std::string>{"5"});
  EXPECT_FALSE(map.Has(5));
  EXPECT_TRUE(map.Has(7));
  map.Reset(42);  // Absent: nothing happens.
  EXPECT_EQ(destroyed.size(), 1u);
}

TEST(SequenceLocalSlotMapTest, ReplacingAValueDestroysTheOldOneOnce) {
  std::vector<std::string> destroyed;
  SequenceLocalSlotMap map;
  map.Set(1, Holder::Create<Tracked>(&destroyed, "old"));
  map.Set(1, Holder::Create<Tracked>(&destroyed, "new"));
  // Each value passes through several temporary holders on its way in, yet only the replaced one
  // is logged.
  EXPECT_EQ(destroyed, std::vector<std::string>{"old"});
  EXPECT_EQ(TrackedAt(map, 1)->name(), "new");

  EXPECT_EQ(map.Set(1, Holder()), nullptr);  // An empty holder stores null.
  EXPECT_EQ(destroyed, (std::vector<std::string>{"old", "new"}));
  // The slot stays present although its value is null; only Reset removes it.
  EXPECT_TRUE(map.Has(1));
}

TEST(SequenceLocalSlotMapTest, DestructionGoesFromTheLastSlotToTheFirst) {
  std::vector<std::string> destroyed;
  {
    SequenceLocalSlotMap map;
    // Inserted as 3, 1, 2 but sorted to 1, 2, 3, so destruction from the back logs 3, 2, 1 and
    // follows the ids, not the time of insertion.
    for (int32_t id : {3, 1, 2})
      map.Set(id, Holder::Create<Tracked>(&destroyed, std::to_string(id)));
  }
  EXPECT_EQ(destroyed, (std::vector<std::string>{"3", "2", "1"}));
}

TEST(SequenceLocalSlotMapTest, ScopesMakeAMapCurrentAndRestoreThePrevious) {
  EXPECT_FALSE(SequenceLocalSlotMap::IsSetForCurrentThread());
  SequenceLocalSlotMap outer;
  SequenceLocalSlotMap inner;
  {
    ScopedSetSequenceLocalSlotMap set_outer(&outer);
    EXPECT_EQ(&SequenceLocalSlotMap::Current(), &outer);
    {
      ScopedSetSequenceLocalSlotMap set_inner(&inner);
      EXPECT_EQ(&SequenceLocalSlotMap::Current(), &inner);
    }
    // Leaving the inner scope brings back the outer map, not null.
    EXPECT_EQ(&SequenceLocalSlotMap::Current(), &outer);
  }
  EXPECT_FALSE(SequenceLocalSlotMap::IsSetForCurrentThread());
}

TEST(SequenceLocalSlotMapDeathTest, CurrentIsRefusedWhereItCannotWork) {
  // Fatal because no map has been set on this thread yet.
  EXPECT_DEATH(SequenceLocalSlotMap::Current(), "");
  SequenceLocalSlotMap map;
  // With a map in place, the second death can come only from the check for a task that runs
  // synchronously.
  ScopedSetSequenceLocalSlotMap set(&map);
  EXPECT_DEATH(
      {
        TaskTagScope synchronous(SequenceTag::Create(),
                                 /*thread_bound=*/false,
                                 /*runs_synchronously=*/true);
        SequenceLocalSlotMap::Current();
      },
      "");
}

}  // namespace
}  // namespace base
