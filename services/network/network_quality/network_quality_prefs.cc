#include "services/network/network_quality/network_quality_prefs.h"

#include <utility>

#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/rand_util.h"

namespace network {

namespace {

// Destroys the preferences: every entry, last to first, then the storage
// that held them.
void DictDestroy(base::DictValue& dict) {
  base::DictClear(dict);
  dict = base::DictValue();
}

}  // namespace

NetworkQualityPrefsManager::NetworkQualityPrefsManager(
    std::unique_ptr<NetworkQualityPrefsDelegate> delegate,
    net::NetworkQualityEstimator* estimator, RandomSource random)
    : delegate_(std::move(delegate)),
      estimator_(estimator),
      random_(random.is_null() ? RandomSource(base::BindReusable(
                                     [](int32_t min, int32_t max) {
                                       return base::RandIntInRange(min, max);
                                     }))
                               : std::move(random)) {
  if (estimator_) estimator_->AddQualitiesCacheObserver(this);
}

NetworkQualityPrefsManager::~NetworkQualityPrefsManager() {
  delegate_.reset();
  if (estimator_) estimator_->RemoveQualitiesCacheObserver(this);
  cached_qualities_.clear();
  estimator_ = nullptr;
  DictDestroy(prefs_);
}

void NetworkQualityPrefsManager::OnCachedQualityChanged(
    const net::nqe::NetworkID& network, const CachedNetworkQuality& quality) {
  const std::string key = network.ToString();
  // Keys with dots would read as paths.
  if (key.find('.') != std::string::npos) return;
  base::DictSetStringView(
      prefs_, key,
      net::EffectiveConnectionTypeName(quality.effective_connection_type));
  if (base::DictSize(prefs_) > kMaxEntries) {
    // Any network but the one just written.
    const int32_t pick =
        random_.Run(0, static_cast<int32_t>(kMaxEntries) - 1);
    int32_t seen = 0;
    std::string doomed;
    for (const auto& [entry_key, value] : prefs_) {
      if (net::nqe::NetworkID::FromString(entry_key) == network) continue;
      if (seen++ == pick) {
        doomed = entry_key;
        break;
      }
    }
    if (!doomed.empty()) base::DictRemove(prefs_, doomed);
  }
  HandOver();
}

void NetworkQualityPrefsManager::ClearPrefs() {
  base::RecordHistogramCustomCounts(
      "NQE.PrefsSizeOnClearing", static_cast<int32_t>(base::DictSize(prefs_)),
      1, 100, 50);
  base::DictClear(prefs_);
  HandOver();
}

void NetworkQualityPrefsManager::HandOver() {
  if (delegate_) delegate_->SetDictionaryValue(prefs_);
}

NetworkQualityPrefsHolder::NetworkQualityPrefsHolder(
    std::unique_ptr<NetworkQualityPrefsDelegate> delegate,
    net::NetworkQualityEstimator* estimator)
    : manager_(std::move(delegate), estimator) {}

NetworkQualityPrefsHolder::~NetworkQualityPrefsHolder() {
  weak_factory_.InvalidateAll();
  observer_ = nullptr;
}

}  // namespace network
