// How the block-file store empties its lists: a trim to size against
// emptying the store, and the stamp of the first eviction.

#include <memory>
#include <string>

#include "base/files/scoped_temp_dir.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/blockfile/backend_impl.h"
#include "net/disk_cache/blockfile/entry_impl.h"
#include "net/disk_cache/blockfile/eviction.h"
#include "net/disk_cache/disk_cache_test_support.h"

namespace disk_cache {
namespace {

using test::ResultWaiter;

class EvictionTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    backend_ = BackendImpl::CreateWithOwnThread(dir_.GetPath(), kDiskCacheKind);
    // At 1 MiB the eviction target is 0 bytes: every idle entry goes.
    ASSERT_TRUE(backend_->SetMaxSize(1024 * 1024));
    ResultWaiter<int> waiter;
    ASSERT_EQ(net::OK, waiter.Get(backend_->Init(waiter.callback()),
                                  [](int v) { return v == net::ERR_IO_PENDING; }));
  }
  EntryOpenResult Get(bool create, const std::string& key) {
    ResultWaiter<EntryOpenResult> waiter;
    auto pending = [](const EntryOpenResult& e) {
      return e.net_error() == net::ERR_IO_PENDING;
    };
    return create ? waiter.Get(backend_->CreateEntry(key, {}, waiter.callback()), pending)
                  : waiter.Get(backend_->OpenEntry(key, {}, waiter.callback()), pending);
  }
  template <typename F>
  void OnCacheThread(F task) {
    backend_->RunOnCacheThreadForTesting(
        base::BindSingleUse([b = backend_.get(), task] { task(b); }));
  }
  // The sizes of lists 0, 1, 2 and 4.
  std::string Sizes() {
    std::string sizes;
    OnCacheThread([&sizes](BackendImpl* b) {
      for (int list : {0, 1, 2, 4}) {
        sizes += std::to_string(b->header().lru_size(list)) + (list == 4 ? "" : " ");
      }
    });
    return sizes;
  }
  void Trim(bool empty) {
    OnCacheThread([empty](BackendImpl* b) { b->eviction()->TrimCache(empty); });
    env_.RunUntilIdle();
  }

  test::CacheTaskEnvironment env_;
  base::ScopedTempDir dir_;
  std::unique_ptr<BackendImpl> backend_;
};

TEST_F(EvictionTest, EmptyingClearsEveryListButKeepsEntriesInUse) {
  ASSERT_EQ(net::OK, Get(true, "never").net_error());
  ASSERT_EQ(net::OK, Get(true, "once").net_error());
  ASSERT_EQ(net::OK, Get(false, "once").net_error());
  ASSERT_EQ(net::OK, Get(true, "often").net_error());
  for (int i = 0; i < 10; ++i) ASSERT_EQ(net::OK, Get(false, "often").net_error());
  ASSERT_EQ(net::OK, Get(true, "gone").net_error());
  ResultWaiter<int> doom;
  ASSERT_EQ(net::OK, doom.Get(backend_->DoomEntry("gone", {}, doom.callback()),
                              [](int v) { return v == net::ERR_IO_PENDING; }));
  EntryOpenResult held = Get(true, "held");
  ASSERT_EQ(net::OK, held.net_error());
  env_.RunUntilIdle();
  ASSERT_EQ("2 1 1 0", Sizes()) << "the doomed entry left at once";

  Trim(false);
  EXPECT_EQ("1 1 1 1", Sizes())
      << "a trim to size works on one list and passes over the open entry";
  Trim(true);
  EXPECT_EQ("0 0 0 1", Sizes())
      << "emptying takes the open entry too; its node goes with its last user";
  held = EntryOpenResult();
  env_.RunUntilIdle();
  EXPECT_EQ("0 0 0 0", Sizes());
  for (const char* key : {"never", "once", "often", "held"}) {
    EXPECT_EQ(net::ERR_FAILED, Get(false, key).net_error()) << key;
  }
}

TEST_F(EvictionTest, TheFirstEvictionOfAStoreWithoutBirthTimeStampsIt) {
  OnCacheThread([](BackendImpl* b) {
    b->header().set_create_time(base::WallTime());
    b->header().set_lru_filled(0);
  });
  ASSERT_EQ(net::OK, Get(true, "old").net_error());
  env_.RunUntilIdle();
  Trim(false);
  OnCacheThread([](BackendImpl* b) {
    EXPECT_EQ(1, b->header().lru_filled());
    // 2012-07-01 00:00 UTC in microseconds since 1601.
    EXPECT_EQ(12985574400000000, b->header().create_time().ToMicroseconds());
  });
}

}  // namespace
}  // namespace disk_cache
