// The network context's gate to first-party-set information. Its client
// tells it, through "network.lumom.FirstPartySetsAccessDelegate", when the
// context's first-party-set data is ready and whether sets are used at
// all; the cookie store asks it for the metadata of the sites it handles.
// The process-wide FirstPartySetsManager holds the sets and computes the
// metadata. One sequence; no locks.

#ifndef SERVICES_NETWORK_COOKIES_FIRST_PARTY_SETS_ACCESS_DELEGATE_H_
#define SERVICES_NETWORK_COOKIES_FIRST_PARTY_SETS_ACCESS_DELEGATE_H_

#include <deque>
#include <memory>
#include <optional>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "lumo/bindings/pending_handles.h"
#include "net/base/schemeful_site.h"
#include "net/cookies/first_party_set_lookup.h"
#include "net/cookies/first_party_set_records.h"
#include "services/network/public/bindings/first_party_sets.lumom.h"

namespace network {

// The context's first-party-set configuration and cache filter, as its
// client delivers them.
using FirstPartySetsReadyRecord = lumom::FirstPartySetsDataRecord;
using FirstPartySetsCacheFilterMatch = net::ClearFilterMatch;

// The context's configuration as overrides of the global sets: one member
// per configured site, aliases taking their canonical site's entry.
net::FirstPartySetOverrides OverridesFromConfig(
    const lumom::FirstPartySetsConfigRecord& config);
net::FirstPartySetClearFilter ClearFilterFromRecord(
    const lumom::FirstPartySetsCacheFilterRecord& record);

class FirstPartySetsManager {
 public:
  using MetadataCallback =
      base::SingleUseCallback<void(net::FirstPartySetMetadata)>;

  // `sets_expected` false: a query before the sets arrive is answered at
  // once with empty metadata.
  FirstPartySetsManager(bool enabled, bool sets_expected);
  FirstPartySetsManager(const FirstPartySetsManager&) = delete;
  FirstPartySetsManager& operator=(const FirstPartySetsManager&) = delete;
  ~FirstPartySetsManager();

  // The metadata at once, or none now and `callback` once the sets are
  // there.
  std::optional<net::FirstPartySetMetadata> ComputeMetadata(
      const net::SchemefulSite& site,
      const std::optional<net::SchemefulSite>& top_frame_site,
      const net::FirstPartySetOverrides& config, MetadataCallback callback);

  // Keeps the process-wide sets and answers the queries that waited for
  // them, in arrival order. Later calls replace the sets.
  void SetCompleteSets(net::FirstPartySetDirectory sets);

  bool is_enabled() const { return enabled_; }
  size_t pending_count() const { return pending_.size(); }

 private:
  void ComputeQueued(const net::SchemefulSite& site,
                     const std::optional<net::SchemefulSite>& top_frame_site,
                     const net::FirstPartySetOverrides& config,
                     MetadataCallback callback);

  std::optional<net::FirstPartySetDirectory> sets_;
  const bool enabled_;
  const bool sets_expected_;
  std::deque<base::SingleUseClosure> pending_;
  base::WeakHandleFactory<FirstPartySetsManager> weak_factory_{this};
};

struct FirstPartySetsAccessDelegateParams {
  bool enabled = true;
};

class FirstPartySetsAccessDelegate : public lumom::FirstPartySetsAccessDelegate {
 public:
  // `receiver` may be invalid; a valid one needs a `manager`, which must
  // outlive the delegate. `wait_for_init` is the feature
  // "WaitForFirstPartySetsInit" unless given.
  FirstPartySetsAccessDelegate(
      lumo::PendingReceiverHandle receiver,
      std::optional<FirstPartySetsAccessDelegateParams> params,
      FirstPartySetsManager* manager,
      std::optional<bool> wait_for_init = std::nullopt);
  FirstPartySetsAccessDelegate(const FirstPartySetsAccessDelegate&) = delete;
  FirstPartySetsAccessDelegate& operator=(const FirstPartySetsAccessDelegate&) =
      delete;
  ~FirstPartySetsAccessDelegate() override;

  // The metadata and the cache-filter match of `site`: at once, or none
  // now and `callback` later. Disabled, not ready without waiting, or
  // without a manager: empty metadata and a default match at once.
  std::optional<net::FirstPartySetAnswer> ComputeMetadata(
      const net::SchemefulSite& site,
      const std::optional<net::SchemefulSite>& top_frame_site,
      net::FirstPartySetCallback callback);

  // The first record makes the delegate ready and answers the queued
  // queries in order; later ones are ignored.
  void MarkReady(FirstPartySetsReadyRecord record);
  void SetEnabled(bool enabled) { enabled_ = enabled; }

  // lumom::FirstPartySetsAccessDelegate: MarkReady and SetEnabled.
  void DeliverSetsData(const lumom::FirstPartySetsDataRecord& sets_data) override;
  void SetAccessEnabled(bool enabled) override;

  bool is_ready() const { return ready_.has_value(); }
  bool is_enabled() const { return enabled_; }
  size_t pending_count() const { return pending_ ? pending_->size() : 0; }

 private:
  struct Ready {
    FirstPartySetsReadyRecord record;
    net::FirstPartySetOverrides config;
    net::FirstPartySetClearFilter cache_filter;
  };

  // Step 2 of a query, once ready.
  std::optional<net::FirstPartySetAnswer> ComputeWhenReady(
      const net::SchemefulSite& site,
      const std::optional<net::SchemefulSite>& top_frame_site,
      net::FirstPartySetCallback callback);

  FirstPartySetsManager* const manager_;
  bool enabled_;
  const bool wait_for_init_;
  std::optional<Ready> ready_;
  std::unique_ptr<std::deque<base::SingleUseClosure>> pending_;
  std::unique_ptr<lumom::FirstPartySetsAccessDelegateReceiver> receiver_;
  base::WeakHandleFactory<FirstPartySetsAccessDelegate> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_COOKIES_FIRST_PARTY_SETS_ACCESS_DELEGATE_H_
