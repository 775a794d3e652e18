/*
 * Answers first-party-set queries in two stages, each of which can put a query on hold. The
 * delegate first waits for its context's configuration and cache filter, then hands the site to
 * the manager, which may in turn wait for the process-wide sets. An answer that is available at
 * once is returned and the callback is not run; otherwise the return value is empty and the
 * callback delivers the answer later. MarkReady empties the delegate's queue and SetCompleteSets
 * the manager's, both in arrival order.
 */
#include "services/network/cookies/first_party_sets_access_delegate.h"

#include <utility>
#include <vector>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/task/sequenced_task_runner.h"
#include "services/network/loader/request_setup.h"

namespace network {

namespace {

constexpr base::Feature kWaitForFirstPartySetsInit{
    "WaitForFirstPartySetsInit", base::FEATURE_DISABLED_BY_DEFAULT};

net::SchemefulSite SiteFromRecord(const lumom::SiteRecord& record) {
  return net::SchemefulSite(OriginFromRecord(record.site));
}

net::FirstPartySetMember MemberFromRecord(const lumom::FirstPartySetEntryRecord& entry) {
  return net::FirstPartySetMember(SiteFromRecord(entry.primary),
                                  static_cast<net::FirstPartySiteType>(entry.site_type));
}

net::FirstPartySetAnswer EmptyAnswer() {
  return {net::FirstPartySetMetadata(), FirstPartySetsCacheFilterMatch()};
}

}  // namespace

net::FirstPartySetOverrides OverridesFromConfig(
    const lumom::FirstPartySetsConfigRecord& config) {
  std::vector<net::FirstPartySetOverrides::Override> overrides;
  for (const auto& [site, entry] : config.entries)
    overrides.emplace_back(SiteFromRecord(site), MemberFromRecord(entry));
  for (const auto& [alias, canonical] : config.aliases) {
    // An alias gets a copy of its canonical site's entry. If member.test has primary.test as its
    // primary and alt.test is an alias of member.test, both sites end up as members under
    // primary.test. An alias whose canonical site has no entry is skipped.
    const auto entry = config.entries.find(canonical);
    if (entry != config.entries.end())
      overrides.emplace_back(SiteFromRecord(alias), MemberFromRecord(entry->second));
  }
  // If Create yields no value, the whole configuration falls back to empty overrides; no part of
  // it is kept.
  return net::FirstPartySetOverrides::Create(std::move(overrides), {})
      .value_or(net::FirstPartySetOverrides());
}

net::FirstPartySetClearFilter ClearFilterFromRecord(
    const lumom::FirstPartySetsCacheFilterRecord& record) {
  // Entries without the browser run they belong to cannot be matched.
  if (!record.browser_run_id) return net::FirstPartySetClearFilter();
  std::vector<net::FirstPartySetClearFilter::Entry> entries;
  for (const auto& [site, run] : record.filter)
    entries.emplace_back(SiteFromRecord(site), run);
  return net::FirstPartySetClearFilter(std::move(entries), record.browser_run_id);
}

FirstPartySetsManager::FirstPartySetsManager(bool enabled, bool sets_expected)
    : enabled_(enabled), sets_expected_(sets_expected) {}

FirstPartySetsManager::~FirstPartySetsManager() = default;

std::optional<net::FirstPartySetMetadata> FirstPartySetsManager::ComputeMetadata(
    const net::SchemefulSite& site,
    const std::optional<net::SchemefulSite>& top_frame_site,
    const net::FirstPartySetOverrides& config, MetadataCallback callback) {
  // Once the sets are known the answer is returned directly and `callback` is dropped unrun, so a
  // caller must use the return value.
  if (sets_) {
    return net::ComputeFirstPartySetMetadata(site, top_frame_site, *sets_, &config);
  }
  if (!sets_expected_) return net::FirstPartySetMetadata();
  pending_.push_back(base::BindSingleUse(&FirstPartySetsManager::ComputeQueued,
                                         weak_factory_.GetWeakHandle(), site,
                                         top_frame_site, config, std::move(callback)));
  return std::nullopt;
}

// Runs from SetCompleteSets with the arguments saved by ComputeMetadata, the overrides included,
// and computes against whatever sets have just arrived.
void FirstPartySetsManager::ComputeQueued(
    const net::SchemefulSite& site,
    const std::optional<net::SchemefulSite>& top_frame_site,
    const net::FirstPartySetOverrides& config, MetadataCallback callback) {
  CHECK(sets_) << "a queued first-party-set query runs once the sets are known";
  std::move(callback).Run(
      net::ComputeFirstPartySetMetadata(site, top_frame_site, *sets_, &config));
}

void FirstPartySetsManager::SetCompleteSets(net::FirstPartySetDirectory sets) {
  // The sets must be stored before the queue runs, because ComputeQueued checks for them. A
  // callback that asks a new query is then answered at once instead of being queued again.
  sets_ = std::move(sets);
  std::deque<base::SingleUseClosure> pending = std::move(pending_);
  // A moved-from deque is valid but its contents are unspecified, so it is cleared explicitly.
  pending_.clear();
  for (base::SingleUseClosure& closure : pending) std::move(closure).Run();
}

FirstPartySetsAccessDelegate::FirstPartySetsAccessDelegate(
    lumo::PendingReceiverHandle receiver,
    std::optional<FirstPartySetsAccessDelegateParams> params,
    FirstPartySetsManager* manager, std::optional<bool> wait_for_init)
    : manager_(manager),
      enabled_(params ? params->enabled : true),
      wait_for_init_(wait_for_init.value_or(
          base::IsFeatureEnabled(kWaitForFirstPartySetsInit))) {
  // A null manager is accepted only together with an invalid receiver. The next condition relies
  // on this: it reaches manager_->is_enabled() only when the receiver is valid.
  CHECK(!receiver.is_valid() || manager_)
      << "a first-party-sets delegate with a client needs a manager";
  // Three starting states result. Without a client, or with a disabled manager, the delegate is
  // ready with an empty configuration. With waiting on, a queue exists until MarkReady. Otherwise
  // both ready_ and pending_ are unset, and queries get the empty answer until the record arrives.
  if (!receiver.is_valid() || !manager_->is_enabled()) {
    ready_ = Ready{};
  } else if (wait_for_init_) {
    pending_ = std::make_unique<std::deque<base::SingleUseClosure>>();
  }
  if (receiver.is_valid()) {
    receiver_ = std::make_unique<lumom::FirstPartySetsAccessDelegateReceiver>(
        this, receiver.PassPipe(), base::GetCurrentSequencedTaskRunner());
  }
}

FirstPartySetsAccessDelegate::~FirstPartySetsAccessDelegate() = default;

std::optional<net::FirstPartySetAnswer> FirstPartySetsAccessDelegate::ComputeMetadata(
    const net::SchemefulSite& site,
    const std::optional<net::SchemefulSite>& top_frame_site,
    net::FirstPartySetCallback callback) {
  // Being disabled takes precedence over readiness and waiting, so a disabled delegate neither
  // queues a query nor asks the manager.
  if (!enabled_) return EmptyAnswer();
  if (ready_) return ComputeWhenReady(site, top_frame_site, std::move(callback));
  if (!pending_) return EmptyAnswer();
  // pending_ owns the waiting closures, so a delegate destroyed before it is ready drops them
  // without running their callbacks.
  pending_->push_back(base::BindSingleUse(
      [](FirstPartySetsAccessDelegate* self, const net::SchemefulSite& site,
         const std::optional<net::SchemefulSite>& top_frame_site,
         net::FirstPartySetCallback callback) {
        CHECK(self->ready_) << "queued first-party-set queries run once ready";
        // The callback is split: the delegate runs it when the answer comes
        // at once, the manager when it comes later.
        auto shared = std::make_shared<net::FirstPartySetCallback>(std::move(callback));
        std::optional<net::FirstPartySetAnswer> answer = self->ComputeWhenReady(
            site, top_frame_site,
            base::BindSingleUse(
                [](std::shared_ptr<net::FirstPartySetCallback> shared,
                   net::FirstPartySetMetadata metadata,
                   FirstPartySetsCacheFilterMatch match) {
                  std::move(*shared).Run(std::move(metadata), std::move(match));
                },
                shared));
        // No answer here means the manager has kept the wrapper above and will run the shared
        // callback itself. Running it now as well would answer the query twice.
        if (answer)
          std::move(*shared).Run(std::move(answer->first), std::move(answer->second));
      },
      this, site, top_frame_site, std::move(callback)));
  return std::nullopt;
}

std::optional<net::FirstPartySetAnswer> FirstPartySetsAccessDelegate::ComputeWhenReady(
    const net::SchemefulSite& site,
    const std::optional<net::SchemefulSite>& top_frame_site,
    net::FirstPartySetCallback callback) {
  // Ready without a manager (how the network context builds it): no sets
  // to look in.
  if (!manager_) return EmptyAnswer();
  // The match depends only on the delegate's own filter, so it is taken up front. It is needed on
  // both paths: bound into the callback for a late answer, and paired with the metadata for an
  // immediate one.
  const FirstPartySetsCacheFilterMatch match = ready_->cache_filter.MatchFor(site);
  std::optional<net::FirstPartySetMetadata> metadata = manager_->ComputeMetadata(
      site, top_frame_site, ready_->config,
      base::BindSingleUse(
          [](FirstPartySetsCacheFilterMatch match, net::FirstPartySetCallback callback,
             net::FirstPartySetMetadata metadata) {
            std::move(callback).Run(std::move(metadata), match);
          },
          match, std::move(callback)));
  if (!metadata) return std::nullopt;
  return net::FirstPartySetAnswer(std::move(*metadata), match);
}

void FirstPartySetsAccessDelegate::MarkReady(FirstPartySetsReadyRecord record) {
  // This also covers a delegate that was built ready: it keeps its empty configuration whatever
  // record its client sends.
  if (ready_) return;
  // Both conversions read `record`, so they come before it is moved into Ready.
  net::FirstPartySetOverrides config = OverridesFromConfig(record.config);
  net::FirstPartySetClearFilter cache_filter = ClearFilterFromRecord(record.cache_filter);
  // ready_ must be set before the queue runs, since each closure checks it. A query made from
  // inside a callback then takes the ready path too.
  ready_ = Ready{std::move(record), std::move(config), std::move(cache_filter)};
  if (!wait_for_init_ || !pending_) return;
  // Taking the queue leaves pending_ null, so pending_count() is 0 from here on, even while the
  // closures run.
  std::unique_ptr<std::deque<base::SingleUseClosure>> pending = std::move(pending_);
  for (base::SingleUseClosure& closure : *pending) std::move(closure).Run();
}

void FirstPartySetsAccessDelegate::DeliverSetsData(
    const lumom::FirstPartySetsDataRecord& sets_data) {
  MarkReady(sets_data);
}

void FirstPartySetsAccessDelegate::SetAccessEnabled(bool enabled) {
  SetEnabled(enabled);
}

}  // namespace network
