/*
 * Batches cookie-access reports behind a one-shot timer, remembers accesses already recorded,
 * keeps two counters in shared memory, and forwards cookie changes that pass the access checks.
 * The first queued report starts the timer, and the flush sends the whole batch in one call. The
 * counters are written through a private mapping and handed out only as read-only duplicates of
 * the region. A watcher puts each change from the store through the cookie's own inclusion rules
 * and then the cookie settings before its listener hears of it.
 */
#include "services/network/cookies/cookie_access_reports.h"

#include <atomic>
#include <utility>

#include "base/feature_list.h"
#include "base/feature_list_params.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "net/cookies/cookie_semantics_delegate.h"
#include "services/network/cookies/cookie_manager.h"

namespace network {

constinit const base::Feature kIncreaseCookieAccessCacheSize{
    "IncreaseCookieAccessCacheSize", base::FEATURE_ENABLED_BY_DEFAULT};

namespace {

// Room for two 64-bit counters, at offsets 0 and 8.
constexpr size_t kVersionBytes = 16;

// An unchanged cookie whose verdict or effective mode differs from last time counts as a new
// access.
bool SameOutcome(const net::CookieAccessOutcome& a, const net::CookieAccessOutcome& b) {
  return a.verdict == b.verdict && a.effective_same_site == b.effective_same_site &&
         a.same_site_legacy_mode == b.same_site_legacy_mode &&
         a.binding_legacy_mode == b.binding_legacy_mode &&
         a.may_read_secure == b.may_read_secure;
}

// Every data member of the two cookies is equal.
bool HasEquivalentDataMembers(const net::StoredCookie& a, const net::StoredCookie& b) {
  // The time fields take part, so a cookie whose last_access has moved no longer equals its
  // recorded copy, even with the same value.
  return a.name == b.name && a.value.Equals(b.value) && a.domain == b.domain &&
         a.path == b.path && a.creation == b.creation && a.expiry == b.expiry &&
         a.last_access == b.last_access && a.last_update == b.last_update &&
         a.secure == b.secure && a.httponly == b.httponly &&
         a.same_site == b.same_site && a.priority == b.priority &&
         a.partition_key == b.partition_key && a.source_scheme == b.source_scheme &&
         a.source_port == b.source_port && a.source_kind == b.source_kind;
}

}  // namespace

CookieAccessReportQueue::CookieAccessReportQueue(
    lumo::PendingRemoteHandle observer,
    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
    base::MonotonicClockSource* tick_clock)
    : timer_(tick_clock) {
  if (task_runner) timer_.SetTaskRunner(task_runner);
  if (observer.is_valid()) {
    // The remote is bound to the sequence that constructs the queue; task_runner affects only the
    // timer. With an invalid handle observer_ stays null, which is what QueueAccessReport and
    // FlushAccessReports test.
    observer_ = std::make_unique<lumom::CookieAccessObserverRemote>(
        observer.PassPipe(), base::GetCurrentSequencedTaskRunner());
  }
}

CookieAccessReportQueue::~CookieAccessReportQueue() {
  // A running timer means a batch is waiting, since the first report starts it and a flush stops
  // it. Flushing here, while the observer still exists, keeps those reports from being lost.
  if (timer_.IsRunning()) FlushAccessReports();
}

void CookieAccessReportQueue::QueueAccessReport(CookieAccessReport report) {
  if (!observer_) return;
  pending_.push_back(std::move(report));
  // Later reports join the open window without extending it: with reports at 0 ms and 60 ms, both
  // go out at about 100 ms.
  if (timer_.IsRunning()) return;
  // The closure holds a bare this. The timer belongs to the same object, and the destructor's
  // flush stops it if it is still running.
  timer_.Start(base::SourceLocation("RestrictedCookieManager", __FILE__, __LINE__),
               kAccessReportDelay,
               base::BindSingleUse(&CookieAccessReportQueue::FlushAccessReports,
                                   this));
}

void CookieAccessReportQueue::FlushAccessReports() {
  // A direct call closes the window as well, so the next report opens a fresh one with the full
  // delay.
  timer_.Stop();
  if (pending_.empty() || !observer_) return;
  // The batch is taken out before the observer is called, so pending_ is already empty and ready
  // for new reports. The clear() is needed because a moved-from vector has no guaranteed content.
  std::vector<CookieAccessReport> reports = std::move(pending_);
  pending_.clear();
  (*observer_)->OnCookiesAccessed(reports);
}

size_t CookieAccessCache::DefaultSize() {
  if (!base::IsFeatureEnabled(kIncreaseCookieAccessCacheSize)) return 32;
  // The lower bound is applied before the cast: a parameter of -5 gives 1, where casting it
  // directly would give a huge size_t.
  return static_cast<size_t>(std::max(
      1, base::ReadFeatureParamInt(kIncreaseCookieAccessCacheSize,
                                   "cookie-access-cache-size", 100)));
}

CookieAccessCache::CookieAccessCache(size_t size) : size_(size) {}
CookieAccessCache::~CookieAccessCache() = default;

// The value and the times are not part of the key, so a cookie that got a new value finds its old
// entry and replaces it. The same name from another source port is a separate entry.
CookieAccessCache::CookieIdentity CookieAccessCache::IdentityOf(
    const net::StoredCookie& cookie) {
  return {cookie.partition_key,
          cookie.name,
          cookie.domain,
          cookie.path,
          static_cast<int32_t>(cookie.source_scheme),
          cookie.source_port};
}

bool CookieAccessCache::SameAccess(const net::CookieWithOutcome& a,
                                   const net::CookieWithOutcome& b) {
  return HasEquivalentDataMembers(a.cookie, b.cookie) && SameOutcome(a.outcome, b.outcome);
}

CookieAccessCache::Entries& CookieAccessCache::EntriesFor(
    const url::CanonicalURL& url, const net::SiteForCookies& site_for_cookies) {
  // Creates an empty set on first use. References to std::map elements survive later insertions,
  // so the returned set stays valid when other URLs are added. The size limit applies to each set
  // separately.
  return entries_[{url.spec(), site_for_cookies}];
}

bool CookieAccessCache::RecordAccess(Entries& entries,
                                     const net::CookieWithOutcome& access) {
  const CookieIdentity identity = IdentityOf(access.cookie);
  const auto it = entries.find(identity);
  if (it != entries.end()) {
    if (SameAccess(it->second, access)) return true;
    // Replacing in place leaves the set's size alone, so a changed cookie never causes the set to
    // be emptied.
    it->second = access;
    return false;
  }
  // With a size of 32, the 33rd distinct identity empties the set and becomes its only entry. The
  // cookies dropped this way answer false once more on their next access.
  if (entries.size() >= size_) entries.clear();
  entries.emplace(identity, access);
  return false;
}

SharedCookieVersion::SharedCookieVersion() { CreateVersion(); }

void SharedCookieVersion::CreateVersion() {
  base::ReadOnlyRegionAndMapping created =
      base::ReadOnlySharedMemoryRegion::Create(kVersionBytes);
  // The size is checked too, because Counter(8) reaches up to byte 15 of the mapping.
  valid_ = created.region.IsValid() && created.mapping.IsValid() &&
           created.mapping.size() >= kVersionBytes;
  // Recorded before the early return, so failures are counted as well as successes.
  base::RecordHistogramBoolean("Lumo.SharedMemoryVersion.SharedMemoryAllocationSucceeded",
                               valid_);
  if (!valid_) return;
  // Both members must be in place before Counter is used, as it reads mapping_. Plain writes are
  // enough for the zeroes, since no duplicate of the region has been handed out yet.
  region_ = std::move(created.region);
  mapping_ = std::move(created.mapping);
  *Counter(0) = 0;
  *Counter(8) = 0;
  // Takes the version from 0 to 1, which sets a working region apart from a failed one, where
  // ReadVersion gives 0.
  BumpVersion();
}

SharedCookieVersion::~SharedCookieVersion() = default;

// Checks nothing itself: callers test valid_ first and pass 0 or 8, which keeps both counters
// aligned and inside the region.
uint64_t* SharedCookieVersion::Counter(size_t offset) const {
  return reinterpret_cast<uint64_t*>(mapping_.bytes().data() + offset);
}

void SharedCookieVersion::BumpVersion() {
  if (!valid_) return;
  // Relaxed order makes the increment atomic but orders no other memory: a reader that sees the
  // new version can't conclude that other writes are visible to it.
  std::atomic_ref<uint64_t>(*Counter(0)).fetch_add(1, std::memory_order_relaxed);
}

void SharedCookieVersion::BumpWriteCount() {
  if (!valid_) return;
  std::atomic_ref<uint64_t>(*Counter(8)).fetch_add(1, std::memory_order_relaxed);
}

uint64_t SharedCookieVersion::ReadVersion() const {
  return valid_ ? std::atomic_ref<uint64_t>(*Counter(0)).load(std::memory_order_relaxed)
                : 0;
}

uint64_t SharedCookieVersion::ReadWriteCount() const {
  return valid_ ? std::atomic_ref<uint64_t>(*Counter(8)).load(std::memory_order_relaxed)
                : 0;
}

base::ReadOnlySharedMemoryRegion SharedCookieVersion::DuplicateReadOnly() const {
  return valid_ ? region_.Duplicate() : base::ReadOnlySharedMemoryRegion();
}

// A storage_access_status of 1 adds OVERRIDE_STORAGE_ACCESS_API to the caller's overrides; other
// values leave them as given. The resulting set is fixed for the watcher's life.
CookieChangeWatcher::CookieChangeWatcher(
    net::CookieJar* store, const CookieSettings* settings, const url::CanonicalURL& url,
    const net::SiteForCookies& site_for_cookies,
    const url::SecurityOrigin& top_frame_origin, int32_t storage_access_status,
    const std::optional<net::CookiePartitionKey>& partition_key,
    const net::CookieAccessOptions& options, const net::FirstPartySetMetadata& metadata,
    CookieSettingOverrides overrides, lumo::PendingRemoteHandle listener,
    base::SingleUseClosure on_disconnect)
    : store_(store),
      settings_(settings),
      url_(url),
      site_for_cookies_(site_for_cookies),
      top_frame_origin_(top_frame_origin),
      storage_access_status_(storage_access_status),
      options_(options),
      metadata_(metadata),
      overrides_(overrides |
                 (storage_access_status == 1 ? OVERRIDE_STORAGE_ACCESS_API : 0)),
      listener_(std::make_unique<lumom::CookieChangeListenerRemote>(
          listener.PassPipe(), base::GetCurrentSequencedTaskRunner())) {
  // The handler runs inside the listener's own client. Posting on_disconnect lets it destroy this
  // watcher without deleting that client in the middle of its call.
  listener_->client()->set_connection_error_handler(base::BindSingleUse(
      [](base::SingleUseClosure on_disconnect) {
        base::GetCurrentSequencedTaskRunner()->PostTask(FROM_HERE,
                                                        std::move(on_disconnect));
      },
      std::move(on_disconnect)));
  // The callback uses a bare this and listener_. subscription_ is set last here and declared last
  // in the class, so it is destroyed before the members the callback needs.
  subscription_ = store_->GetChangeNotifier().AddCallbackForUrl(
      url_, partition_key,
      [this](const net::CookieChange& change) { OnCookieChange(change); });
}

CookieChangeWatcher::~CookieChangeWatcher() = default;

void CookieChangeWatcher::OnCookieChange(const net::CookieChange& change) {
  const net::CookieSemanticsDelegate* delegate = store_->cookie_semantics_delegate();
  net::CookieAccessTerms terms;
  // The legacy modes are taken from the change's outcome rather than worked out again for url_.
  terms.same_site_legacy_mode = change.outcome.same_site_legacy_mode;
  terms.binding_legacy_mode = change.outcome.binding_legacy_mode;
  // The delegate is fetched on each change because the manager can remove it from the store;
  // without one the URL counts as not trustworthy.
  terms.url_is_trustworthy = delegate && delegate->ShouldTreatUrlAsTrustworthy(url_);
  if (!change.cookie.IncludeForRequestUrl(url_, options_, terms).verdict.IsInclude())
    return;
  // Asked anew for each change, so a settings update reaches existing watchers without a new
  // subscription.
  if (!settings_->IsCookieAccessAllowed(change.cookie, url_, site_for_cookies_,
                                        &top_frame_origin_, metadata_, overrides_,
                                        nullptr)) {
    return;
  }
  (*listener_)->OnCookieChange(CookieChangeToRecord(change));
}

}  // namespace network
