// The network context's HTTP cache rows over a request context whose
// transaction factory is an HTTP cache with an in-memory store: clearing
// (with and without logical clears), flushing the store and external hits.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/disk_cache.h"
#include "net/disk_cache/memory/mem_backend_impl.h"
#include "net/http/cache/http_cache.h"
#include "net/http/http_transaction_factory.h"
#include "net/http/url_clear_filter.h"
#include "services/network/cors/record_conversions.h"
#include "services/network/network_context/network_context.h"
#include "services/network/network_context/network_context_test_fixture.h"
#include "services/network/public/bindings/record_read_checks.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace network {
namespace {

using base::TimeDelta;
using base::WallTime;

// What the cache asked of its store beyond entries.
struct StoreCalls {
  int flushes = 0;
  std::vector<std::string> external_hits;
};

// An in-memory store that also notes flushes and external hits.
class NotingBackend : public disk_cache::DiskCacheBackend {
 public:
  explicit NotingBackend(StoreCalls* calls)
      : DiskCacheBackend(disk_cache::kMemoryCacheKind),
        store_(disk_cache::MemBackendImpl::CreateBackend(1 << 20, nullptr)),
        calls_(calls) {}

  int32_t CountEntries(net::NetCompletionCallback callback) override {
    return store_->CountEntries(std::move(callback));
  }
  disk_cache::EntryOpenResult OpenOrCreateEntry(
      const std::string& key, net::NetRequestPriority priority,
      disk_cache::EntryOpenResultCallback callback) override {
    return store_->OpenOrCreateEntry(key, priority, std::move(callback));
  }
  disk_cache::EntryOpenResult OpenEntry(
      const std::string& key, net::NetRequestPriority priority,
      disk_cache::EntryOpenResultCallback callback) override {
    return store_->OpenEntry(key, priority, std::move(callback));
  }
  disk_cache::EntryOpenResult CreateEntry(
      const std::string& key, net::NetRequestPriority priority,
      disk_cache::EntryOpenResultCallback callback) override {
    return store_->CreateEntry(key, priority, std::move(callback));
  }
  int DoomEntry(const std::string& key, net::NetRequestPriority priority,
                net::NetCompletionCallback callback) override {
    return store_->DoomEntry(key, priority, std::move(callback));
  }
  int DoomAllEntries(net::NetCompletionCallback callback) override {
    return store_->DoomAllEntries(std::move(callback));
  }
  int DoomEntriesBetween(WallTime initial, WallTime end,
                         net::NetCompletionCallback callback) override {
    return store_->DoomEntriesBetween(initial, end, std::move(callback));
  }
  int DoomEntriesSince(WallTime initial,
                       net::NetCompletionCallback callback) override {
    return store_->DoomEntriesSince(initial, std::move(callback));
  }
  int64_t CalculateSizeOfAllEntries(
      disk_cache::SizeCompletionCallback callback) override {
    return store_->CalculateSizeOfAllEntries(std::move(callback));
  }
  int64_t SizeOfEntriesBetween(
      WallTime initial, WallTime end,
      disk_cache::SizeCompletionCallback callback) override {
    return store_->SizeOfEntriesBetween(initial, end, std::move(callback));
  }
  std::unique_ptr<disk_cache::EntryIterator> NewEntryIterator() override {
    return store_->NewEntryIterator();
  }
  void ReportStats(
      std::vector<std::pair<std::string, std::string>>* stats) override {
    store_->ReportStats(stats);
  }
  void OnExternalCacheHit(const std::string& key) override {
    calls_->external_hits.push_back(key);
    store_->OnExternalCacheHit(key);
  }
  int64_t MaxEntryFileSize() const override {
    return store_->MaxEntryFileSize();
  }
  void FlushPendingWork() override { ++calls_->flushes; }

 private:
  std::unique_ptr<disk_cache::MemBackendImpl> store_;
  StoreCalls* const calls_;
};

class NotingBackendFactory : public net::HttpCacheBackendFactory {
 public:
  explicit NotingBackendFactory(StoreCalls* calls)
      : HttpCacheBackendFactory(disk_cache::kMemoryCacheKind,
                                disk_cache::BackendChoice::kDefault, nullptr,
                                base::FilePath(), 0, false),
        calls_(calls) {}
  disk_cache::BackendCreationResult CreateBackend(
      net::NetLog*, disk_cache::BackendCreationCallback) override {
    return disk_cache::BackendCreationResult::Made(
        std::make_unique<NotingBackend>(calls_));
  }

 private:
  StoreCalls* const calls_;
};

class FixedWallClock : public base::WallClockSource {
 public:
  WallTime Now() override { return now; }
  WallTime now;
};

constexpr char kKeyOfA[] = "1/0/https://a.test/1";
constexpr char kKeyOfB[] = "1/0/https://b.test/2";

class NetworkContextCacheRowsTest : public NetworkContextOverServerStackTest {
 protected:
  // The server's network layer under an HTTP cache over the noting store.
  void ConfigureBuilder(net::RequestContextBuilder& builder) override {
    builder.set_network_layer_wrapper(base::BindSingleUse(
        [](StoreCalls* calls,
           std::unique_ptr<net::HttpTransactionFactory> network_layer)
            -> std::unique_ptr<net::HttpTransactionFactory> {
          return std::make_unique<net::HttpCache>(
              std::move(network_layer),
              std::make_unique<NotingBackendFactory>(calls));
        },
        &calls_));
  }

  net::HttpCache* cache() {
    return request_context_->http_transaction_factory()->Cache();
  }

  // The cache's store, made now if it was not there yet.
  disk_cache::DiskCacheBackend* Backend() {
    disk_cache::DiskCacheBackend* backend = nullptr;
    cache()->GetBackend(base::BindSingleUse(
        [](disk_cache::DiskCacheBackend** out, int result,
           disk_cache::DiskCacheBackend* made) {
          EXPECT_EQ(result, net::OK);
          *out = made;
        },
        &backend));
    Settle();
    return backend;
  }

  void Store(const std::string& key, WallTime last_used) {
    disk_cache::EntryOpenResult result = Backend()->CreateEntry(
        key, net::NetRequestPriority::MEDIUM, nullptr);
    ASSERT_EQ(result.net_error(), net::OK);
    disk_cache::DiskCacheEntry* entry = result.ReleaseEntry();
    entry->SetLastUsedTime(last_used);
    entry->CloseEntry();
  }
  // The entry's last use, or nothing when it is not stored.
  std::optional<WallTime> LastUsed(const std::string& key) {
    disk_cache::EntryOpenResult result =
        Backend()->OpenEntry(key, net::NetRequestPriority::MEDIUM, nullptr);
    if (result.net_error() != net::OK) return std::nullopt;
    disk_cache::DiskCacheEntry* entry = result.ReleaseEntry();
    const WallTime used = entry->LastUsedTime();
    entry->CloseEntry();
    return used;
  }

  // Runs until a row sent before this call has been handled.
  void Flush() {
    bool done = false;
    (*remote_)->ClearBadProxies(
        base::BindSingleUse([](bool* done) { *done = true; }, &done));
    SettleUntil(done);
  }

  StoreCalls calls_;
};

TEST_F(NetworkContextCacheRowsTest, FlushReachesOnlyAStoreThatExists) {
  // No store yet: nothing is flushed, and none is made for it.
  (*remote_)->FlushHttpCacheBackend();
  Flush();
  EXPECT_EQ(calls_.flushes, 0);
  EXPECT_EQ(cache()->HttpCacheCurrentBackend(), nullptr);

  ASSERT_NE(Backend(), nullptr);
  (*remote_)->FlushHttpCacheBackend();
  (*remote_)->FlushHttpCacheBackend();
  Flush();
  EXPECT_EQ(calls_.flushes, 2);
}

// With the cache split by isolation key, the store is told the key the
// cache would use for the request: the isolation key's sites go into it and
// the stored entry's last use moves. The empty key is transient: it names
// no entry and nothing is told.
TEST_F(NetworkContextCacheRowsTest, ExternalHitsReachTheEntryOfTheirKey) {
  base::ScopedFeatureStateForTesting split("SplitCacheByNetworkIsolationKey",
                                           true);
  const WallTime long_ago = WallTime::FromMicroseconds(1000);
  const std::string isolated_key =
      "1/0/_dk_https://top.test https://top.test https://a.test/1";
  Store(isolated_key, long_ago);
  lumom::IsolationKeyData parts;
  parts.top_frame_site.site =
      lumom::OriginToRecord(url::SecurityOrigin(url::CanonicalURL("https://top.test")));
  parts.frame_site.site = parts.top_frame_site.site;
  (*remote_)->NotifyExternalCacheHit({"https://a.test/1"}, "GET",
                                     lumom::EmptyKeyMarker{}, true);
  (*remote_)->NotifyExternalCacheHit({"https://a.test/1"}, "GET", parts, true);
  Flush();
  EXPECT_EQ(calls_.external_hits, std::vector<std::string>{isolated_key});
  ASSERT_TRUE(LastUsed(isolated_key).has_value());
  EXPECT_GT(*LastUsed(isolated_key), long_ago);
}

// Without logical clears the reply waits for the removal; with them it
// comes at once while the removal goes on, and the removal still happens.
TEST_F(NetworkContextCacheRowsTest, LogicalClearsReplyBeforeTheRemoval) {
  for (bool logical : {false, true}) {
    SCOPED_TRACE(logical);
    base::ScopedFeatureStateForTesting feature("LogicalClearHttpCache", logical);
    Store(kKeyOfA, WallTime::FromMicroseconds(5000));
    bool replied = false;
    context_->ClearHttpCache(
        {0}, {std::numeric_limits<int64_t>::max()}, std::nullopt,
        base::BindSingleUse([](bool* replied) { *replied = true; }, &replied));
    EXPECT_EQ(replied, logical);
    EXPECT_EQ(context_->http_cache_data_remover_count(), 1u);
    Settle();
    EXPECT_TRUE(replied);
    EXPECT_EQ(context_->http_cache_data_remover_count(), 0u);
    EXPECT_FALSE(LastUsed(kKeyOfA).has_value());
  }
}

TEST_F(NetworkContextCacheRowsTest, TheLogicalClearRecordEndsNoLaterThanNow) {
  FixedWallClock clock;
  clock.now = WallTime::FromMicroseconds(20'000'000);
  context_->set_wall_clock_for_testing(&clock);
  const WallTime begin = WallTime::FromMicroseconds(1'000'000);

  // No filter: everything in the range, the end cut to now.
  net::HttpCache::LogicalClearRecord record = context_->LogicalClearRecordFor(
      begin, WallTime::FromMicroseconds(90'000'000), std::nullopt);
  EXPECT_EQ(record.delete_begin, begin);
  EXPECT_EQ(record.delete_end, clock.now);
  EXPECT_EQ(record.filter_mode, 1u);
  EXPECT_TRUE(record.origins.empty());
  EXPECT_TRUE(record.domains.empty());

  // A filter's type and lists are copied; an end before now is kept.
  lumom::ClearDataFilter filter;
  filter.type = 0;
  filter.domains = {"b.test"};
  filter.origins = {lumom::OriginToRecord(
      url::SecurityOrigin(url::CanonicalURL("https://a.test")))};
  record = context_->LogicalClearRecordFor(
      begin, WallTime::FromMicroseconds(3'000'000), filter);
  EXPECT_EQ(record.delete_end, WallTime::FromMicroseconds(3'000'000));
  EXPECT_EQ(record.filter_mode, 0u);
  EXPECT_EQ(record.domains, std::vector<std::string>{"b.test"});
  ASSERT_EQ(record.origins.size(), 1u);
  EXPECT_EQ(record.origins[0].Serialize(), "https://a.test");
}

// The cache binary-searches the record's lists, so every listed origin and
// domain must be found whatever order the caller listed them in.
TEST_F(NetworkContextCacheRowsTest, TheLogicalClearRecordFindsEveryListedUrl) {
  lumom::ClearDataFilter filter;
  filter.type = 0;
  filter.domains = {"z.test", "a.test", "m.test", "a.test"};
  for (const char* origin :
       {"https://z.test", "https://a.test", "https://m.test", "http://a.test:10",
        "http://a.test:9", "https://z.test"}) {
    filter.origins.push_back(lumom::OriginToRecord(
        url::SecurityOrigin(url::CanonicalURL(std::string_view(origin)))));
  }
  const net::HttpCache::LogicalClearRecord record =
      context_->LogicalClearRecordFor(
          WallTime::FromMicroseconds(0),
          WallTime::FromMicroseconds(3'000'000), filter);
  EXPECT_EQ(record.origins.size(), 5u);
  EXPECT_EQ(record.domains.size(), 3u);
  for (const char* url :
       {"https://z.test/x", "https://a.test/x", "https://m.test/x",
        "http://a.test:10/x", "http://a.test:9/x", "https://www.z.test/",
        "http://www.a.test/", "https://www.m.test/"}) {
    EXPECT_TRUE(net::UrlMatchesClearFilter(
        0, record.origins, record.domains,
        url::CanonicalURL(std::string_view(url))))
        << url;
  }
  EXPECT_FALSE(net::UrlMatchesClearFilter(0, record.origins, record.domains,
                                          url::CanonicalURL("https://b.test/")));
}

// With a filter only its entries go, logical clear or not.
TEST_F(NetworkContextCacheRowsTest, AFilteredClearKeepsTheOtherEntries) {
  base::ScopedFeatureStateForTesting feature("LogicalClearHttpCache", true);
  Store(kKeyOfA, WallTime::FromMicroseconds(5000));
  Store(kKeyOfB, WallTime::FromMicroseconds(5000));
  lumom::ClearDataFilter filter;
  filter.type = 0;
  filter.domains = {"b.test"};
  bool replied = false;
  (*remote_)->ClearHttpCache(
      {0}, {std::numeric_limits<int64_t>::max()}, filter,
      base::BindSingleUse([](bool* replied) { *replied = true; }, &replied));
  SettleUntil(replied);
  Settle();
  EXPECT_TRUE(LastUsed(kKeyOfA).has_value());
  EXPECT_FALSE(LastUsed(kKeyOfB).has_value());
}

}  // namespace
}  // namespace network
