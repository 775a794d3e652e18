// The network-quality preferences: for each network seen, the name of the
// effective connection type last estimated for it, kept as a dictionary
// that a preferences delegate stores, so that a later start can begin
// from the remembered quality. NetworkQualityPrefsManager keeps the
// dictionary up to date; NetworkQualityPrefsHolder is what a network
// context would own. Nothing in this program creates either.

#ifndef SERVICES_NETWORK_NETWORK_QUALITY_NETWORK_QUALITY_PREFS_H_
#define SERVICES_NETWORK_NETWORK_QUALITY_NETWORK_QUALITY_PREFS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/values.h"
#include "net/device_bound_sessions/network_id_key.h"
#include "net/nqe/effective_connection_type.h"
#include "net/nqe/network_quality_estimator.h"

namespace network {

// What the estimator remembers of one network.
struct CachedNetworkQuality {
  net::EffectiveConnectionType effective_connection_type =
      net::EffectiveConnectionType::kUnknown;
};

// Persists the dictionary; the manager hands it over after each change.
class NetworkQualityPrefsDelegate {
 public:
  virtual ~NetworkQualityPrefsDelegate() = default;
  virtual void SetDictionaryValue(const base::DictValue& value) = 0;
};

class NetworkQualityPrefsManager
    : public net::NetworkQualityEstimator::QualitiesCacheObserver {
 public:
  // At most this many networks are remembered.
  static constexpr size_t kMaxEntries = 20;
  // Draws a whole number in [min, max].
  using RandomSource = base::ReusableCallback<int32_t(int32_t, int32_t)>;

  // `delegate` may be null. With an `estimator` (which outlives the
  // manager) the manager watches its store of cached qualities.
  // `random` (null: the process's random source) picks evicted entries.
  NetworkQualityPrefsManager(
      std::unique_ptr<NetworkQualityPrefsDelegate> delegate,
      net::NetworkQualityEstimator* estimator = nullptr,
      RandomSource random = RandomSource());
  NetworkQualityPrefsManager(const NetworkQualityPrefsManager&) = delete;
  NetworkQualityPrefsManager& operator=(const NetworkQualityPrefsManager&) =
      delete;
  // Destroys the delegate, then leaves the estimator's observers.
  ~NetworkQualityPrefsManager() override;

  // Remembers `quality` for `network`; past kMaxEntries networks, one other
  // network, drawn at random, is forgotten.
  virtual void OnCachedQualityChanged(const net::nqe::NetworkID& network,
                                      const CachedNetworkQuality& quality);

  // Records the dictionary's size in "NQE.PrefsSizeOnClearing" and empties
  // it.
  void ClearPrefs();

  const base::DictValue& prefs() const { return prefs_; }

 private:
  void HandOver();

  std::unique_ptr<NetworkQualityPrefsDelegate> delegate_;
  base::DictValue prefs_;
  net::NetworkQualityEstimator* estimator_;
  // Only destroyed here: nothing fills it in this program.
  std::map<std::string, CachedNetworkQuality> cached_qualities_;
  RandomSource random_;
};

class NetworkQualityPrefsHolder {
 public:
  explicit NetworkQualityPrefsHolder(
      std::unique_ptr<NetworkQualityPrefsDelegate> delegate,
      net::NetworkQualityEstimator* estimator = nullptr);
  NetworkQualityPrefsHolder(const NetworkQualityPrefsHolder&) = delete;
  NetworkQualityPrefsHolder& operator=(const NetworkQualityPrefsHolder&) =
      delete;
  // Weak handles go first, then the manager.
  ~NetworkQualityPrefsHolder();

  void ClearPrefs() { manager_.ClearPrefs(); }
  NetworkQualityPrefsManager& manager() { return manager_; }

 private:
  NetworkQualityPrefsManager manager_;
  // Kept for an owner that would watch the holder; nothing sets it.
  const void* observer_ = nullptr;
  base::WeakHandleFactory<NetworkQualityPrefsHolder> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_NETWORK_QUALITY_NETWORK_QUALITY_PREFS_H_
