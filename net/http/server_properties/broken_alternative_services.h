// BrokenAlternativeServices: which alternative services failed and for how
// long they are avoided. Each break of a service lasts twice the previous
// one (from the initial delay, capped at 48 hours) until a success
// confirms it; some breaks last only until the default network changes.
// One expiry timer on the injected tick clock tells the delegate when a
// break ends.

#ifndef NET_HTTP_SERVER_PROPERTIES_BROKEN_ALTERNATIVE_SERVICES_H_
#define NET_HTTP_SERVER_PROPERTIES_BROKEN_ALTERNATIVE_SERVICES_H_

#include <list>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "net/base/network_anonymization_key.h"
#include "net/http/server_properties/alternative_service.h"
#include "net/http/server_properties/recency_map.h"

namespace net {

struct BrokenAlternativeService {
  BrokenAlternativeService() = default;
  // The anonymization key is kept only while `use_network_anonymization_key`.
  BrokenAlternativeService(const AlternativeService& service,
                           const NetworkAnonymizationKey& key,
                           bool use_network_anonymization_key)
      : alternative_service(service),
        network_anonymization_key(use_network_anonymization_key
                                      ? key
                                      : NetworkAnonymizationKey()) {}

  friend bool operator<(const BrokenAlternativeService& a,
                        const BrokenAlternativeService& b) {
    if (a.alternative_service < b.alternative_service) return true;
    if (b.alternative_service < a.alternative_service) return false;
    return a.network_anonymization_key < b.network_anonymization_key;
  }
  friend bool operator==(const BrokenAlternativeService& a,
                         const BrokenAlternativeService& b) {
    return a.alternative_service == b.alternative_service &&
           a.network_anonymization_key == b.network_anonymization_key;
  }

  AlternativeService alternative_service;
  NetworkAnonymizationKey network_anonymization_key;
};

// Earliest expiration first; equal expirations in the order of marking.
using BrokenAlternativeServiceList =
    std::list<std::pair<BrokenAlternativeService, base::MonotonicTime>>;
// Key to the number of breaks.
using RecentlyBrokenAlternativeServices =
    RecencyMap<BrokenAlternativeService, int>;

class BrokenAlternativeServices {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void OnExpireBrokenAlternativeService(
        const AlternativeService& service,
        const NetworkAnonymizationKey& network_anonymization_key) = 0;
  };

  static constexpr base::TimeDelta kDefaultInitialDelay =
      base::TimeDelta::FromSeconds(300);
  static constexpr base::TimeDelta kMaxDelay =
      base::TimeDelta::FromSeconds(172800);

  BrokenAlternativeServices(size_t max_recently_broken, Delegate* delegate,
                            base::MonotonicClockSource* tick_clock);
  BrokenAlternativeServices(const BrokenAlternativeServices&) = delete;
  BrokenAlternativeServices& operator=(const BrokenAlternativeServices&) =
      delete;
  ~BrokenAlternativeServices();

  void MarkBroken(const BrokenAlternativeService& key);
  void MarkBrokenUntilDefaultNetworkChanges(
      const BrokenAlternativeService& key);
  // Remembers a failure without avoiding the service.
  void MarkRecentlyBroken(const BrokenAlternativeService& key);
  bool IsBroken(const BrokenAlternativeService& key) const;
  bool IsBroken(const BrokenAlternativeService& key,
                base::MonotonicTime* expiration) const;
  bool WasRecentlyBroken(const BrokenAlternativeService& key);
  // Forgets everything about `key`; true when it was to be confirmed on a
  // network change.
  bool Confirm(const BrokenAlternativeService& key);
  // Confirms the services broken until the default network changes; true
  // when there were any.
  bool OnDefaultNetworkChanged();
  void SetDelayParams(std::optional<base::TimeDelta> initial_delay,
                      std::optional<bool> exponential_backoff_on_initial_delay);
  // Merges loaded state: loaded counts and expirations win.
  void SetBrokenAndRecentlyBrokenAlternativeServices(
      BrokenAlternativeServiceList loaded_list,
      RecentlyBrokenAlternativeServices loaded_cache);
  // Forgets the broken and recently broken services; the set of services
  // to confirm on a network change is kept.
  void Clear();

  const BrokenAlternativeServiceList& broken_alternative_service_list() const {
    return broken_list_;
  }
  const RecentlyBrokenAlternativeServices&
  recently_broken_alternative_services() const {
    return recently_broken_;
  }

 private:
  void MarkBrokenImpl(const BrokenAlternativeService& key);
  // False when `key` is already broken.
  bool AddToBrokenListAndMap(const BrokenAlternativeService& key,
                             base::MonotonicTime expiration,
                             BrokenAlternativeServiceList::iterator* it);
  void EraseFromBroken(const BrokenAlternativeService& key);
  void ScheduleBrokenAlternateProtocolMappingsExpiration();
  void ExpireBrokenAlternateProtocolMappings();

  Delegate* const delegate_;
  base::MonotonicClockSource* const tick_clock_;
  BrokenAlternativeServiceList broken_list_;
  std::map<BrokenAlternativeService, BrokenAlternativeServiceList::iterator>
      broken_map_;
  std::set<BrokenAlternativeService> broken_until_network_change_;
  RecentlyBrokenAlternativeServices recently_broken_;
  base::OneShotTimer expiration_timer_;
  base::TimeDelta initial_delay_ = kDefaultInitialDelay;
  bool exponential_backoff_on_initial_delay_ = true;
  base::WeakHandleFactory<BrokenAlternativeServices> weak_factory_{this};
};

}  // namespace net

#endif  // NET_HTTP_SERVER_PROPERTIES_BROKEN_ALTERNATIVE_SERVICES_H_
