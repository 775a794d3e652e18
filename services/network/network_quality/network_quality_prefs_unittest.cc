/*
 * Checks how network quality prefs are stored, evicted, cleared and unhooked from the estimator.
 * The tests drive the manager or the holder through OnCachedQualityChanged and then look at two
 * places: the dictionary returned by prefs() and the sizes that a recording delegate notes at the
 * hand-over. Random picks are replaced by a callback with a fixed answer, so an eviction is
 * predictable. The histogram of sizes at clearing outlives a single clear, so it is compared
 * before and after.
 */
#include "services/network/network_quality/network_quality_prefs.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include <gtest/gtest.h>

namespace network {
namespace {

// Keeps every dictionary it is handed.
class RecordingDelegate : public NetworkQualityPrefsDelegate {
 public:
  // The delegate belongs to the manager or holder under test while the vector belongs to the test,
  // so the vector has to be declared first and thereby outlive them.
  explicit RecordingDelegate(std::vector<size_t>* sizes) : sizes_(sizes) {}
  void SetDictionaryValue(const base::DictValue& value) override {
    sizes_->push_back(base::DictSize(value));
  }

 private:
  std::vector<size_t>* const sizes_;
};

// Only the name varies with i, so two calls with the same i give equal IDs and update one entry,
// while different values of i give different networks.
net::nqe::NetworkID Network(int i) {
  return net::nqe::NetworkID{2, "wifi-" + std::to_string(i), -50};
}

CachedNetworkQuality Quality(net::EffectiveConnectionType type) {
  return CachedNetworkQuality{type};
}

// Samples gathered since `before` was taken, by bucket. Counts add up over the life of the
// process, so an absolute check would depend on what ran earlier: with 3 samples before and 4 now,
// the bucket is reported with 1. Buckets without a gain are left out so that the result can be
// compared with a map of just the expected ones.
std::map<int64_t, int64_t> Added(const std::map<int64_t, int64_t>& before) {
  std::map<int64_t, int64_t> added;
  for (const auto& [bucket, count] :
       base::GetHistogramSamplesForTesting("NQE.PrefsSizeOnClearing")) {
    auto it = before.find(bucket);
    const int64_t gained = count - (it == before.end() ? 0 : it->second);
    if (gained) added[bucket] = gained;
  }
  return added;
}

TEST(NetworkQualityPrefsManagerTest, StoresTheTypeNameUnderTheNetworksText) {
  using T = net::EffectiveConnectionType;
  std::vector<size_t> handed;
  NetworkQualityPrefsManager manager(
      std::make_unique<RecordingDelegate>(&handed));
  const std::pair<T, const char*> names[] = {
      {T::kUnknown, "Unknown"}, {T::kOffline, "Offline"}, {T::kSlow2G, "Slow-2G"},
      {T::k2G, "2G"},           {T::k3G, "3G"},           {T::k4G, "4G"}};
  for (const auto& [type, name] : names) {
    manager.OnCachedQualityChanged(Network(1), Quality(type));
    // The pointer refers into the manager's dictionary, so it is fetched anew after the change in
    // this round.
    const std::string* stored =
        base::DictFindString(manager.prefs(), Network(1).ToString());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(*stored, name);
  }
  // Every change is handed over; updating a network adds nothing.
  EXPECT_EQ(handed, std::vector<size_t>(6, 1));
  // The dictionary key has to parse back to the same ID, or a stored entry could not be matched to
  // its network again.
  EXPECT_EQ(net::nqe::NetworkID::FromString(Network(1).ToString()), Network(1));
}

TEST(NetworkQualityPrefsManagerTest, The21stNetworkEvictsOneOfTheOthers) {
  // First, inner and last index of the 20 candidates, so that an eviction off by one at either end
  // shows.
  for (int32_t pick : {0, 7, 19}) {
    std::vector<int32_t> asked;
    std::vector<size_t> handed;
    NetworkQualityPrefsManager manager(
        std::make_unique<RecordingDelegate>(&handed), nullptr,
        base::BindReusable(
            [](std::vector<int32_t>* asked, int32_t pick, int32_t min,
               int32_t max) {
              asked->push_back(min);
              asked->push_back(max);
              return pick;
            },
            &asked, pick));
    for (int i = 0; i < 20; ++i) {
      manager.OnCachedQualityChanged(Network(i),
                                     Quality(net::EffectiveConnectionType::k3G));
    }
    // Updating one of the 20 evicts nothing.
    manager.OnCachedQualityChanged(Network(4),
                                   Quality(net::EffectiveConnectionType::k4G));
    // No random number was drawn while the dictionary filled up to 20 entries or when network 4
    // was updated at the limit.
    EXPECT_TRUE(asked.empty());
    ASSERT_EQ(base::DictSize(manager.prefs()), 20u);

    // The keys in dictionary order, without the new network's.
    std::vector<std::string> others;
    for (const auto& [key, value] : manager.prefs()) others.push_back(key);
    const std::string fresh = Network(20).ToString();
    manager.OnCachedQualityChanged(Network(20),
                                   Quality(net::EffectiveConnectionType::k2G));
    // A single draw took place, with both bounds inclusive: 0 to 19 covers the 20 older networks
    // and leaves the new one out of the choice.
    EXPECT_EQ(asked, (std::vector<int32_t>{0, 19}));
    EXPECT_EQ(base::DictSize(manager.prefs()), 20u);
    EXPECT_NE(base::DictFind(manager.prefs(), fresh), nullptr);
    // Exactly the pick-th of the others went.
    std::vector<std::string> left;
    for (const std::string& key : others) {
      if (base::DictFind(manager.prefs(), key)) left.push_back(key);
    }
    ASSERT_EQ(left.size(), 19u) << pick;
    EXPECT_EQ(base::DictFind(manager.prefs(), others[pick]), nullptr) << pick;
    // The delegate last saw 20 entries, that is the dictionary after both the eviction and the
    // insertion, not 19 or 21 from halfway.
    EXPECT_EQ(handed.back(), 20u);
  }
}

TEST(NetworkQualityPrefsHolderTest, ClearingRecordsTheSizeAndEmpties) {
  std::vector<size_t> handed;
  NetworkQualityPrefsHolder holder(std::make_unique<RecordingDelegate>(&handed));
  // The steps share one holder: the first clears prefs that were never filled, the second a full
  // set of 20, and the third shows that nothing of the second is left to be counted.
  struct Step {
    int networks;
    int64_t sample;
  } steps[] = {{0, 0}, {20, 20}, {0, 0}};
  for (const Step& step : steps) {
    for (int i = 0; i < step.networks; ++i) {
      holder.manager().OnCachedQualityChanged(
          Network(i), Quality(net::EffectiveConnectionType::k4G));
    }
    const auto before =
        base::GetHistogramSamplesForTesting("NQE.PrefsSizeOnClearing");
    holder.ClearPrefs();
    // 0 lies below the minimum: the underflow bucket.
    EXPECT_EQ(Added(before), (std::map<int64_t, int64_t>{{step.sample, 1}}))
        << step.networks;
    EXPECT_EQ(base::DictSize(holder.manager().prefs()), 0u);
    // Clearing hands the empty dictionary over too, even in the first step, where there was
    // nothing to remove.
    EXPECT_EQ(handed.back(), 0u);
  }
}

TEST(NetworkQualityPrefsManagerTest, LeavesTheEstimatorsObserversWhenDestroyed) {
  // Declared outside the inner block so that it outlives the holder and its observer count can
  // still be read after the holder is gone.
  net::NetworkQualityEstimator estimator;
  {
    NetworkQualityPrefsHolder holder(nullptr, &estimator);
    EXPECT_EQ(estimator.qualities_cache_observer_count(), 1u);
    // Without a delegate changes are kept but handed to no one.
    holder.manager().OnCachedQualityChanged(
        Network(1), Quality(net::EffectiveConnectionType::k2G));
    EXPECT_EQ(base::DictSize(holder.manager().prefs()), 1u);
  }
  EXPECT_EQ(estimator.qualities_cache_observer_count(), 0u);
  // Without an estimator nothing is registered or left.
  { NetworkQualityPrefsManager manager(nullptr); }
  EXPECT_EQ(estimator.qualities_cache_observer_count(), 0u);
}

}  // namespace
}  // namespace network
