// The eviction lists as the block-file store keeps them: node links, walks
// that outlive a removal, and list changes cut short by a crash.

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/base/scoped_log_capture_for_testing.h"
#include "net/disk_cache/blockfile/backend_impl.h"
#include "net/disk_cache/blockfile/rankings.h"
#include "net/disk_cache/disk_cache_test_support.h"

namespace disk_cache {
namespace {

using test::ResultWaiter;

class RankingsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    Open();
  }
  void Open() {
    backend_ = BackendImpl::CreateWithOwnThread(dir_.GetPath(), kDiskCacheKind);
    ASSERT_TRUE(backend_->SetMaxSize(8 * 1024 * 1024));
    ResultWaiter<int> waiter;
    ASSERT_EQ(net::OK, waiter.Get(backend_->Init(waiter.callback()),
                                  [](int v) { return v == net::ERR_IO_PENDING; }));
  }
  void Close() {
    backend_.reset();
    env_.RunUntilIdle();
  }
  void Create(const std::string& key) {
    ResultWaiter<EntryOpenResult> waiter;
    EntryOpenResult r =
        waiter.Get(backend_->CreateEntry(key, {}, waiter.callback()),
                   [](const EntryOpenResult& e) {
                     return e.net_error() == net::ERR_IO_PENDING;
                   });
    ASSERT_EQ(net::OK, r.net_error()) << key;
  }
  // Runs `task` with the backend on the cache thread.
  template <typename F>
  void OnCacheThread(F task) {
    backend_->RunOnCacheThreadForTesting(
        base::BindSingleUse([b = backend_.get(), task] { task(b); }));
  }
  // The list head, its size and the pending operation, as one line.
  std::string ListState(int list) {
    std::string state;
    OnCacheThread([&state, list](BackendImpl* b) {
      const IndexHeaderView h = b->header();
      state = "size " + std::to_string(h.lru_size(list)) +
              (h.lru_head(list).is_initialized() ? " head" : " no head") +
              (h.lru_transaction().is_initialized() ? " pending" : " idle");
    });
    return state;
  }

  test::CacheTaskEnvironment env_;
  base::ScopedTempDir dir_;
  // Outlives the backend, which may be handed it.
  test::ManualWallClock clock_{base::WallTime::UnixEpoch() + base::TimeDelta::FromDays(20000)};
  std::unique_ptr<BackendImpl> backend_;
};

bool LoadNode(BackendImpl* b, CacheAddress address, RankingsBlock* node) {
  node->LazyInit(b->GetBlockFile(address), address);
  return node->Load();
}

TEST_F(RankingsTest, ALoneNodeLinksToItself) {
  Create("only");
  OnCacheThread([](BackendImpl* b) {
    const IndexHeaderView h = b->header();
    ASSERT_EQ(1, h.lru_size(kNeverReused));
    ASSERT_EQ(h.lru_head(kNeverReused), h.lru_tail(kNeverReused));
    RankingsBlock node;
    ASSERT_TRUE(LoadNode(b, h.lru_head(kNeverReused), &node));
    EXPECT_EQ(node.address(), node.node().next());
    EXPECT_EQ(node.address(), node.node().prev());
  });
}

TEST_F(RankingsTest, AWalkContinuesAcrossTheRemovalOfItsNextNode) {
  // Newest first: c, b, a.
  for (const char* key : {"a", "b", "c"}) Create(key);
  std::string walked;
  OnCacheThread([&walked](BackendImpl* b) {
    Rankings* rankings = b->rankings();
    std::unique_ptr<RankingsBlock> node = rankings->NextNode(nullptr, kNeverReused);
    ASSERT_TRUE(node);
    // "b" leaves the list while the walk stands on "c".
    ASSERT_EQ(net::OK, b->SyncDoomEntry("b"));
    while (node) {
      walked += std::to_string(node->address().value() & 0xffff) + ",";
      std::unique_ptr<RankingsBlock> next = rankings->NextNode(node.get(), kNeverReused);
      rankings->ReleaseBlock(node.get());
      node = std::move(next);
    }
    // Two nodes remain and the walk visits both, never the removed one.
    int count = 0;
    for (size_t at = 0; (at = walked.find(',', at)) != std::string::npos; ++at) ++count;
    EXPECT_EQ(2, count) << walked;
    EXPECT_EQ(2, b->header().lru_size(kNeverReused));
  });
}

TEST_F(RankingsTest, APendingInsertIsFinishedAtStart) {
  Create("inserted");
  // The crash came after the node was written but before the list head.
  OnCacheThread([](BackendImpl* b) {
    IndexHeaderView h = b->header();
    const CacheAddress node = h.lru_head(kNeverReused);
    h.set_lru_head(kNeverReused, CacheAddress());
    h.set_lru_tail(kNeverReused, CacheAddress());
    h.set_lru_size(kNeverReused, 0);
    h.set_lru_transaction(node);
    h.set_lru_operation(Rankings::kInsert);
    h.set_lru_operation_list(kNeverReused);
  });
  Close();
  Open();
  EXPECT_EQ("size 1 head idle", ListState(kNeverReused));
}

TEST_F(RankingsTest, APendingRemovalIsUndoneAtStart) {
  Create("removed");
  // The crash came after the list forgot the node, which still links to itself.
  OnCacheThread([](BackendImpl* b) {
    IndexHeaderView h = b->header();
    const CacheAddress node = h.lru_head(kNeverReused);
    h.set_lru_head(kNeverReused, CacheAddress());
    h.set_lru_tail(kNeverReused, CacheAddress());
    h.set_lru_transaction(node);
    h.set_lru_operation(Rankings::kRemove);
    h.set_lru_operation_list(kNeverReused);
  });
  Close();
  Open();
  EXPECT_EQ("size 1 head idle", ListState(kNeverReused));
}


// A node with half its links gone is refused with a log line; one with no
// links is silently left alone; removing the only node empties the list.
// The list count never drops below 0.
TEST_F(RankingsTest, RemovalRefusesBrokenLinksAndEmptiesALoneList) {
  Create("only");
  OnCacheThread([](BackendImpl* b) {
    Rankings* rankings = b->rankings();
    IndexHeaderView h = b->header();
    const CacheAddress head = h.lru_head(kNeverReused);
    RankingsBlock node;
    ASSERT_TRUE(LoadNode(b, head, &node));
    node.DetachData();
    const CacheAddress next = node.node().next();
    {
      net::ScopedLogCapture capture;
      node.node().set_next(CacheAddress());
      rankings->Remove(&node, kNeverReused, true);
      EXPECT_EQ((std::vector<std::string>{"Invalid rankings info."}), capture.messages());
      node.node().set_prev(CacheAddress());
      rankings->Remove(&node, kNeverReused, true);
      EXPECT_EQ(1u, capture.messages().size()) << "no links: nothing logged";
    }
    EXPECT_EQ(head, h.lru_head(kNeverReused));
    EXPECT_EQ(1, h.lru_size(kNeverReused));

    RankingsBlock whole;
    ASSERT_TRUE(LoadNode(b, head, &whole));
    ASSERT_EQ(next, whole.node().next());
    h.set_lru_size(kNeverReused, 0);
    rankings->Remove(&whole, kNeverReused, true);
    EXPECT_FALSE(h.lru_head(kNeverReused).is_initialized());
    EXPECT_FALSE(h.lru_tail(kNeverReused).is_initialized());
    EXPECT_EQ(0, h.lru_size(kNeverReused));
    EXPECT_FALSE(h.lru_transaction().is_initialized());
    EXPECT_EQ(nullptr, rankings->NextNode(nullptr, kNeverReused));
    EXPECT_EQ(nullptr, rankings->PreviousNode(nullptr, kNeverReused));
    EXPECT_FALSE(whole.node().next().is_initialized());
    EXPECT_FALSE(whole.node().prev().is_initialized());
    // Back in, with the count at its ceiling: it stays there.
    h.set_lru_size(kNeverReused, std::numeric_limits<int32_t>::max());
    rankings->Insert(&whole, true, kNeverReused);
    EXPECT_EQ(std::numeric_limits<int32_t>::max(), h.lru_size(kNeverReused));
    EXPECT_EQ(head, h.lru_head(kNeverReused));
    EXPECT_EQ(head, h.lru_tail(kNeverReused));
    h.set_lru_size(kNeverReused, 1);
  });
}

// Moving the head to the head only stamps the times; any other node is
// unlinked and comes back first.
TEST_F(RankingsTest, MovingToTheHead) {
  backend_->SetClockForTesting(&clock_);
  for (const char* key : {"old", "new"}) Create(key);
  clock_.Advance(base::TimeDelta::FromSeconds(30));
  OnCacheThread([this](BackendImpl* b) {
    Rankings* rankings = b->rankings();
    IndexHeaderView h = b->header();
    const CacheAddress first = h.lru_head(kNeverReused);
    const CacheAddress last = h.lru_tail(kNeverReused);
    {
      RankingsBlock node;
      ASSERT_TRUE(LoadNode(b, first, &node));
      rankings->MoveToHead(&node, kNeverReused);
      EXPECT_EQ(clock_.Now().ToMicroseconds(), node.node().used());
    }  // stored because it was marked modified
    RankingsBlock reread;
    ASSERT_TRUE(LoadNode(b, first, &reread));
    EXPECT_EQ(clock_.Now().ToMicroseconds(), reread.node().used());
    EXPECT_EQ(first, h.lru_head(kNeverReused));

    RankingsBlock tail;
    ASSERT_TRUE(LoadNode(b, last, &tail));
    rankings->MoveToHead(&tail, kNeverReused);
    EXPECT_EQ(last, h.lru_head(kNeverReused));
    EXPECT_EQ(first, h.lru_tail(kNeverReused));
    EXPECT_EQ(2, h.lru_size(kNeverReused));
  });
}

}  // namespace
}  // namespace disk_cache
