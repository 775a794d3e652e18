/*
 * Checks who closes an entry as result records are created, moved, overwritten, released and
 * destroyed, and which values the range records carry. A fake entry counts CloseEntry calls
 * instead of deleting itself. In the ownership test the counts carry on from block to block, so
 * later expectations depend on the blocks before them.
 */
#include "net/disk_cache/disk_cache.h"

#include <utility>

#include "gtest/gtest.h"
#include "net/base/net_errors.h"

namespace disk_cache {
namespace {

// Counts the references given back.
class CountingEntry : public DiskCacheEntry {
 public:
  CountingEntry() = default;
  // Public here, though protected in the base, so that tests can put entries on the stack.
  ~CountingEntry() override = default;

  void DoomThisEntry() override {}
  void CloseEntry() override { ++closes; }
  std::string EntryKey() const override { return "k"; }
  base::WallTime LastUsedTime() const override { return {}; }
  int32_t StreamSize(int) const override { return 0; }
  int ReadData(int, int64_t, net::NetBuffer*, int,
               net::NetCompletionCallback) override {
    return 0;
  }
  int WriteData(int, int64_t, net::NetBuffer*, int, net::NetCompletionCallback,
                bool) override {
    return 0;
  }
  int ReadSparseData(int64_t, net::NetBuffer*, int,
                     net::NetCompletionCallback) override {
    return 0;
  }
  int WriteSparseData(int64_t, net::NetBuffer*, int,
                      net::NetCompletionCallback) override {
    return 0;
  }
  AvailableRange GetAvailableRange(int64_t, int,
                                   AvailableRangeCallback) override {
    return {};
  }
  bool SupportsSparse() const override { return false; }
  void CancelSparseIO() override {}
  int ReadyForSparseIO(net::NetCompletionCallback) override { return 0; }
  void SetLastUsedTime(base::WallTime) override {}

  int closes = 0;
};

TEST(EntryOpenResultTest, ClosesWhatItHoldsExactlyOnce) {
  CountingEntry a;
  CountingEntry b;
  {
    EntryOpenResult result = EntryOpenResult::MakeOpened(&a);
    EXPECT_EQ(net::OK, result.net_error());
    EXPECT_TRUE(result.opened());
  }
  EXPECT_EQ(1, a.closes);

  {
    EntryOpenResult result = EntryOpenResult::MakeCreated(&a);
    EXPECT_FALSE(result.opened());
    // Releasing empties the record, so leaving this block must not add to the one close counted
    // above.
    DiskCacheEntry* released = result.ReleaseEntry();
    EXPECT_EQ(&a, released);
    EXPECT_EQ(net::ERR_FAILED, result.net_error());
    EXPECT_EQ(nullptr, result.entry());
  }
  EXPECT_EQ(1, a.closes) << "a released entry is the caller's";

  {
    EntryOpenResult target = EntryOpenResult::MakeOpened(&a);
    EntryOpenResult source = EntryOpenResult::MakeCreated(&b);
    // Here a goes from one close to two, while b's reference only changes hands and stays at zero
    // closes.
    target = std::move(source);
    EXPECT_EQ(2, a.closes) << "the overwritten entry is closed";
    EXPECT_EQ(&b, target.entry());
    EXPECT_FALSE(target.opened());
    EXPECT_EQ(nullptr, source.entry());
    EXPECT_EQ(net::ERR_FAILED, source.net_error());
    // After this second move only this record holds b; source and target are empty, so the end of
    // the block closes b once.
    EntryOpenResult moved(std::move(target));
    EXPECT_EQ(&b, moved.entry());
    EXPECT_EQ(0, b.closes);
  }
  EXPECT_EQ(1, b.closes);

  // An error record holds no entry, so its destructor closes nothing.
  EntryOpenResult error = EntryOpenResult::MakeError(net::ERR_IO_PENDING);
  EXPECT_EQ(net::ERR_IO_PENDING, error.net_error());
  EXPECT_EQ(nullptr, error.entry());
  EXPECT_EQ(net::ERR_FAILED, EntryOpenResult().net_error());
}

TEST(AvailableRangeTest, Forms) {
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((AvailableRange{-4, -1, 0}), AvailableRange::Error(-4));
  EXPECT_EQ((AvailableRange{0, 7, 3}), AvailableRange::Found(7, 3));
}

}  // namespace
}  // namespace disk_cache
