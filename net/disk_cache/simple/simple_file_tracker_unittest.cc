// The descriptor limiter: which idle files it closes, reopening on lease,
// deferred closes of leased slots and doom generations.

#include "net/disk_cache/simple/simple_file_tracker.h"

#include <dirent.h>

#include <map>
#include <memory>
#include <string>

#include "base/files/file.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/metrics/histogram_functions.h"
#include "gtest/gtest.h"

namespace disk_cache {
namespace {

// Plays the entry's part for the tracker. The paths are worked out from the current id on each
// call, so a doom generation written through mutable_id() counts for later paths.
class FakeOwner : public SimpleFileOwner {
 public:
  FakeOwner(base::FilePath dir, uint64_t hash) : dir_(std::move(dir)) {
    id_.entry_hash = hash;
  }
  const EntryFileId& entry_file_id() const override { return id_; }
  base::FilePath PathForSubFile(int slot) const override {
    return dir_.Append(slot == 2 ? GetSparseFilenameFromEntryFileKey(id_)
                                 : GetFilenameFromEntryFileKeyAndFileIndex(id_, slot));
  }
  EntryFileId* mutable_id() { return &id_; }

 private:
  base::FilePath dir_;
  EntryFileId id_;
};

// Descriptors open in this process.
int OpenDescriptors() {
  int count = 0;
  // The listing includes the dot entries and the descriptor opendir itself uses, so the count is
  // too high by a constant; the tests compare it with a baseline only.
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

std::map<int64_t, int64_t> Actions() {
  return base::GetHistogramSamplesForTesting(
      "SimpleCache.FileDescriptorLimiterAction");
}

// Samples add up over the whole process, so a test takes a snapshot first and looks at the growth.
// An action with no samples yet counts as 0.
int64_t Delta(const std::map<int64_t, int64_t>& before, int64_t action) {
  auto now = Actions();
  auto get = [action](const std::map<int64_t, int64_t>& m) {
    auto it = m.find(action);
    return it == m.end() ? 0 : it->second;
  };
  return get(now) - get(before);
}

class SimpleFileTrackerTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }

  std::unique_ptr<FakeOwner> MakeOwner(uint64_t hash) {
    return std::make_unique<FakeOwner>(dir_.GetPath(), hash);
  }
  // Creates the owner's file for `slot` and hands it to the tracker.
  void Register(FakeOwner* owner, int slot) {
    // Creating fails when the file exists, so a second owner of the same hash and generation has
    // to open the file itself and call AddFile.
    auto file = ops_->OpenFile(owner->PathForSubFile(slot),
                               base::File::FLAG_CREATE | base::File::FLAG_READ |
                                   base::File::FLAG_WRITE);
    ASSERT_TRUE(file->IsValid());
    tracker_.AddFile(owner, slot, std::move(file));
  }

  base::ScopedTempDir dir_;
  std::unique_ptr<CacheFileOperations> ops_ = MakeDefaultCacheFileOperations();
  // With a limit of 2, the third open file is the first to force a close.
  SimpleFileTracker tracker_{2};
};

TEST_F(SimpleFileTrackerTest, TheLimitClosesTheLeastRecentlyUsedIdleFile) {
  auto a = MakeOwner(1), b = MakeOwner(2), c = MakeOwner(3);
  const int baseline = OpenDescriptors();
  const auto before = Actions();
  Register(a.get(), 0);
  Register(b.get(), 0);
  EXPECT_EQ(0, Delta(before, 0));
  // The list is now c, b, a from the front, so a's file is the one to go and a leaves the list.
  Register(c.get(), 0);
  EXPECT_EQ(1, Delta(before, 0)) << "a's file closes";
  EXPECT_EQ(2, tracker_.open_files());
  EXPECT_EQ(baseline + 2, OpenDescriptors());

  {
    // Reopening a's file makes three open again. The order is a, c, b, and a is leased, so b's
    // file closes.
    TrackedFileLease lease = tracker_.Lease(ops_.get(), a.get(), 0);
    EXPECT_TRUE(lease.IsOK());
    EXPECT_EQ(3, lease->Write(0, "abc", 3));
    EXPECT_EQ(1, Delta(before, 1)) << "reopened";
    EXPECT_EQ(2, Delta(before, 0)) << "b's file closes in turn";
  }
  // The reopened file is the same file.
  char back[3];
  // The temporary lease lives to the end of the full expression, so the file stays lent out during
  // the read.
  EXPECT_EQ(3, tracker_.Lease(ops_.get(), a.get(), 0)->Read(0, back, 3));
  EXPECT_EQ(std::string("abc"), std::string(back, 3));
  EXPECT_EQ(baseline + 2, OpenDescriptors());

  // b's file is deleted while closed: its lease is not OK.
  ASSERT_TRUE(ops_->DeleteFile(b->PathForSubFile(0),
                              CacheFileOperations::DeleteMode::kDefault));
  // Lease opens without creating, so the missing file yields action 2 and no descriptor.
  EXPECT_FALSE(tracker_.Lease(ops_.get(), b.get(), 0).IsOK());
  EXPECT_EQ(1, Delta(before, 2));
}

TEST_F(SimpleFileTrackerTest, ALeasedSlotClosesWhenItsLeaseEnds) {
  auto a = MakeOwner(7);
  const int baseline = OpenDescriptors();
  Register(a.get(), 0);
  Register(a.get(), 1);
  {
    TrackedFileLease lease = tracker_.Lease(ops_.get(), a.get(), 0);
    // Only marks the slot, as the lease is still using the file; both descriptors stay open.
    tracker_.CloseSlot(a.get(), 0);
    EXPECT_EQ(baseline + 2, OpenDescriptors()) << "still leased";
    // Both lease objects are destroyed at the end of this block, but only the moved-to one has an
    // owner, so the slot is closed once.
    TrackedFileLease moved = std::move(lease);
    EXPECT_TRUE(moved.IsOK());
  }
  EXPECT_EQ(baseline + 1, OpenDescriptors());
  // Slot 1 is still registered and keeps the record alive.
  EXPECT_TRUE(tracker_.IsTracked(7));
  tracker_.CloseSlot(a.get(), 1);
  EXPECT_EQ(baseline, OpenDescriptors());
  EXPECT_EQ(0, tracker_.open_files());
  EXPECT_FALSE(tracker_.IsTracked(7)) << "the last slot takes the record";
}

TEST_F(SimpleFileTrackerTest, ReplacingAFileInItsSlotKeepsTheCount) {
  auto a = MakeOwner(9);
  Register(a.get(), 0);
  auto again = ops_->OpenFile(a->PathForSubFile(0),
                              base::File::FLAG_OPEN | base::File::FLAG_READ);
  // The count goes from 1 to 0 for the file replaced and back to 1 for the new one. Without the
  // decrement it would be 2, and the close below would leave 1.
  tracker_.AddFile(a.get(), 0, std::move(again));
  EXPECT_EQ(1, tracker_.open_files());
  tracker_.CloseSlot(a.get(), 0);
  EXPECT_EQ(0, tracker_.open_files());
}

TEST_F(SimpleFileTrackerTest, DoomGenerationsIncreasePerHash) {
  auto first = MakeOwner(5), second = MakeOwner(5), other = MakeOwner(6);
  Register(first.get(), 0);
  // The only record of the hash has generation 0, so the first doom gets 1.
  tracker_.NextDoomGeneration(first.get(), first->mutable_id());
  EXPECT_EQ(1u, first->entry_file_id().doom_generation);
  // A newer owner of the same hash (the files were not renamed here),
  // doomed while the first still exists.
  tracker_.AddFile(second.get(), 0,
                   ops_->OpenFile(second->PathForSubFile(0),
                                  base::File::FLAG_OPEN | base::File::FLAG_READ));
  // The records of hash 5 now hold generations 1 and 0; the largest plus one is 2, although this
  // owner was never doomed before.
  tracker_.NextDoomGeneration(second.get(), second->mutable_id());
  EXPECT_EQ(2u, second->entry_file_id().doom_generation);
  // Hash 6 has its own records, so its numbers start at 1 again. This third file also passes the
  // limit and closes the file of the first owner.
  Register(other.get(), 0);
  tracker_.NextDoomGeneration(other.get(), other->mutable_id());
  EXPECT_EQ(1u, other->entry_file_id().doom_generation);
  for (FakeOwner* owner : {first.get(), second.get(), other.get()}) {
    // Works for the first owner too, whose file is already closed: its record is still tracked,
    // and the count is not lowered a second time.
    tracker_.CloseSlot(owner, 0);
  }
  EXPECT_FALSE(tracker_.IsTracked(5));
}

}  // namespace
}  // namespace disk_cache
