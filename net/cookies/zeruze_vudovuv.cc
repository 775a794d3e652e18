/*
 * Keeps a cookie jar in memory over an optional backing store: unpartitioned cookies live in one
 * multimap and partitioned ones in a multimap per partition key, both indexed by the key
 * CookieKeyForDomain derives. The asynchronous entry points hold their work back until the backing
 * store has loaded the one key or the whole jar they need, then run it through the set, read or
 * delete paths. Those paths share a few insert and remove functions that keep the counters,
 * backing store, net log and change notifier in step. While iterators into the maps are live, a
 * hold delays the notifier, because a callback may change the store. Sets are followed by
 * eviction, and a domain that turns legacy has its cookies collapsed to one per legacy key.
 */
#include "net/cookies/zeruze_vudovuv.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/sequenced_task_runner.h"
#include "base/trace_event/trace_event.h"
#include "net/base/registry_controlled_domains/registry_controlled_domain.h"
#include "net/base/url_util.h"
#include "net/cookies/cookie_metrics_sampling.h"
#include "net/cookies/cookie_rules.h"
#include "net/cookies/cookie_semantics_delegate.h"
#include "url/canon_component.h"

namespace net {

namespace {

using V = CookieInclusionVerdict;
using CookieIt = std::multimap<std::string, StoredCookie>::iterator;

// Off by default. When on, a domain cookie shadowed by a host cookie of the same name is excluded
// from a read instead of drawing a warning, and eviction becomes origin-bound unless
// origin_bound_eviction_ is set.
constexpr base::Feature kEnableSchemeBoundCookies{
    "EnableSchemeBoundCookies", base::FEATURE_DISABLED_BY_DEFAULT};
// Off by default. It affects eviction through OriginBoundMode and not the shadowing rule, which
// asks the scheme switch alone.
constexpr base::Feature kEnablePortBoundCookies{
    "EnablePortBoundCookies", base::FEATURE_DISABLED_BY_DEFAULT};

bool SchemeBoundCookiesEnabled() {
  return base::IsFeatureEnabled(kEnableSchemeBoundCookies);
}

// Either binding switch makes eviction origin-bound.
bool OriginBoundMode() {
  return SchemeBoundCookiesEnabled() ||
         base::IsFeatureEnabled(kEnablePortBoundCookies);
}

// Least recently used first; for equal access times, older first.
bool LruOrder(const CookieIt& a, const CookieIt& b) {
  if (a->second.last_access != b->second.last_access)
    return a->second.last_access < b->second.last_access;
  return a->second.creation < b->second.creation;
}

// How many cookies of one priority a per-key eviction pass must leave: a pass does nothing while
// the priority holds this many or fewer. The quotas add up to 150, so a key with each priority
// over its quota cannot be taken below 150 cookies by the passes.
size_t PriorityQuota(CookiePriority priority) {
  switch (priority) {
    case CookiePriority::kLow:
      return 30;
    case CookiePriority::kMedium:
      return 50;
    case CookiePriority::kHigh:
      return 70;
  }
  return 0;
}

// Name and value bytes, without attributes. The partition byte counters add this on insertion and
// subtract it on removal, so a change to the measure has to apply to both sides or the counters
// drift.
size_t CookieSize(const StoredCookie& cookie) {
  return cookie.name.size() + cookie.value.size();
}

// Longer paths first; for equal lengths, older first.
bool HeaderOrder(const StoredCookie* a, const StoredCookie* b) {
  if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
  return a->creation < b->creation;
}

bool HasCookieableScheme(const url::CanonicalURL& url,
                         const std::vector<std::string>& schemes) {
  for (const std::string& scheme : schemes) {
    if (url.HasScheme(scheme)) return true;
  }
  return false;
}

bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    // A plain char may be signed, in which case a byte such as 0xE9 would compare as negative and
    // pass for a control character. The cast keeps bytes from 0x80 up out of the result; tab and
    // NUL do count.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// The group order of duplicate trimming: key kind, partition key (absent
// first), name, domain, path, source scheme and source port (absent first).
struct CookieKeyLess {
  bool operator()(const CookieKey& a, const CookieKey& b) const {
    return std::tie(a.kind, a.partition_key, a.name, a.domain, a.path,
                    a.source_scheme, a.source_port) <
           std::tie(b.kind, b.partition_key, b.name, b.domain, b.path,
                    b.source_scheme, b.source_port);
  }
};

// Saturates instead of wrapping: 3000000000 becomes 2147483647, where a bare cast would give a
// negative sample.
int32_t ClampToInt32(uint64_t value) {
  return static_cast<int32_t>(
      std::min<uint64_t>(value, std::numeric_limits<int32_t>::max()));
}

// The sample is clamped before it reaches the histogram, which takes 32-bit samples, so a huge
// byte total lands in the top bucket and not in a wrong one.
void RecordCounts(const char* name, uint64_t sample, int32_t maximum = 100000) {
  base::RecordHistogramCustomCounts(name, ClampToInt32(sample), 1, maximum, 50);
}

// Same-port code of a read: how the cookie's source port relates to the
// request URL's effective port.
int SamePortCode(const StoredCookie& cookie, const url::CanonicalURL& url) {
  if (cookie.source_port == kPortUnspecified) return 0;
  if (cookie.source_port == kPortInvalid) return 1;
  const int port = url.PortOrDefault();
  if (cookie.source_port == port) return 4;
  // Code 3 means both ports are defaults, but of different schemes. A secure cookie set from port
  // 443 and read at http port 80 gives 3; one set from port 8443 and read at port 80 gives 2,
  // since 8443 is not the default of its scheme; read at the very port it was set from, it gives
  // 4.
  const bool url_on_default =
      port == url::DefaultPortForScheme(url.ComponentView(url::SCHEME));
  const int source_default = url::DefaultPortForScheme(
      cookie.source_scheme == CookieSourceScheme::kSecure ? "https" : "http");
  return url_on_default && cookie.source_port == source_default ? 3 : 2;
}

void RecordReadPortMetrics(const StoredCookie& cookie,
                           const url::CanonicalURL& url) {
  const bool localhost = IsLocalhostUrl(url);
  base::RecordHistogramExactLinear(
      localhost ? "Cookie.Port.Read.Localhost.Subsampled"
                : "Cookie.Port.Read.RemoteHost.Subsampled",
      ReducePortForMetrics(url.PortOrDefault()), 91);
  const int code = SamePortCode(cookie, url);
  base::RecordHistogramExactLinear(
      localhost ? "Cookie.Port.ReadDiffersFromSet.Localhost.Subsampled"
                : "Cookie.Port.ReadDiffersFromSet.RemoteHost.Subsampled",
      code, 5);
  // A domain cookie is counted a second time in a histogram of its own, whichever host kind the
  // read was for.
  if (cookie.IsDomainCookie()) {
    base::RecordHistogramExactLinear(
        "Cookie.Port.ReadDiffersFromSet.DomainSet.Subsampled", code, 5);
  }
}

}  // namespace

// Maps the store's detailed reason for a removal to the coarser kind that watchers and the net log
// see. Trimmed duplicates report as explicit, and the various limits, control characters and
// legacy collapse all report as evictions. There is no default label, so a new cause has to be
// given a kind here or it reaches the CHECK.
CookieChangeKind ChangeKindForDeletionCause(CookieDeletionCause cause) {
  switch (cause) {
    case CookieDeletionCause::kExplicit:
    case CookieDeletionCause::kDuplicateInStore:
      return CookieChangeKind::kExplicit;
    case CookieDeletionCause::kOverwrite:
      return CookieChangeKind::kOverwrite;
    case CookieDeletionCause::kExpired:
      return CookieChangeKind::kExpired;
    case CookieDeletionCause::kEvictedDomain:
    case CookieDeletionCause::kEvictedGlobal:
    case CookieDeletionCause::kControlCharacter:
    case CookieDeletionCause::kEvictedPartitionKey:
    case CookieDeletionCause::kLegacyCollapse:
      return CookieChangeKind::kEvicted;
    case CookieDeletionCause::kExpiredOverwrite:
      return CookieChangeKind::kExpiredOverwrite;
  }
  CHECK(false) << "cookie deletion cause " << static_cast<int32_t>(cause);
  return CookieChangeKind::kUnknown;
}

// False for the two causes by which the store tidies up cookies that had a surviving twin. The
// change is still dispatched for those, with the global flag off.
bool DeletionCauseNotifiesGlobal(CookieDeletionCause cause) {
  return cause != CookieDeletionCause::kDuplicateInStore &&
         cause != CookieDeletionCause::kLegacyCollapse;
}

// Starts no load: the first asynchronous operation does that, which leaves time for
// SetCookieSchemes to take effect. Without a net log the sourced log is unbound, and without a
// backing store operations run at once, since there is nothing to wait for.
ZeruzeVudovuv::ZeruzeVudovuv(
    std::shared_ptr<CookieBackingStore> backing_store, NetLog* net_log,
    std::unique_ptr<LegacyBindingObserver> legacy_binding_observer)
    : change_notifier_(this),
      net_log_(net_log),
      sourced_net_log_(
          net_log ? SourcedNetLog::Make(net_log, NetLogSourceType::COOKIE_STORE)
                  : SourcedNetLog::Unbound()),
      legacy_binding_observer_(std::move(legacy_binding_observer)),
      backing_store_(std::move(backing_store)),
      last_statistics_time_(CookieClockNow()),
      tick_clock_(base::DefaultClocks::Get<base::MonotonicClockSource>()) {
  if (net_log_ && net_log_->IsCapturing()) {
    sourced_net_log_.AddEntryWithBoolParams(
        NetLogEventType::COOKIE_STORE_ALIVE, NetLogEventPhase::BEGIN,
        "persistent_store", backing_store_ != nullptr);
  }
}

ZeruzeVudovuv::~ZeruzeVudovuv() {
  if (net_log_ && net_log_->IsCapturing())
    sourced_net_log_.EndEvent(NetLogEventType::COOKIE_STORE_ALIVE);
}

// Returns before touching the builder when nobody is capturing, so callers can pass lambdas that
// build costly parameters. These lambdas capture by reference, so the entry must be made while the
// cookies they name are still in place.
template <typename Builder>
void ZeruzeVudovuv::Log(NetLogEventType type, Builder&& builder) {
  if (!net_log_ || !net_log_->IsCapturing()) return;
  net_log_->AddEntry(type, sourced_net_log_.source(), NetLogEventPhase::NONE,
                     std::forward<Builder>(builder));
}

std::string ZeruzeVudovuv::CookieKeyForDomain(std::string_view domain) {
  std::string key = RegistryControlledDomains::GetDomainAndRegistry(
      domain, RegistryControlledDomains::IncludePrivate);
  // A host without a registrable domain, such as "localhost" or an IP address, serves as its own
  // key.
  if (key.empty()) key = std::string(domain);
  return std::string(StripLeadingDot(key));
}

// Null puts the default monotonic clock back. Only durations and queueing times are measured with
// this clock; cookie expiry and access times come from CookieClockNow.
void ZeruzeVudovuv::SetTickClockForTesting(base::MonotonicClockSource* clock) {
  tick_clock_ =
      clock ? clock : base::DefaultClocks::Get<base::MonotonicClockSource>();
}

base::MonotonicTime ZeruzeVudovuv::TickNow() const {
  return tick_clock_->Now();
}

size_t ZeruzeVudovuv::cookie_count() const {
  return cookies_.size() + partitioned_count_;
}

// Recounts from the maps what the insert and remove functions maintain step by step. It also
// demands that no two cookies under one key share an identity and that no partition is left empty.
bool ZeruzeVudovuv::InvariantsHoldForTesting() const {
  auto unique_identities = [](const CookieMap& map) {
    for (auto it = map.begin(); it != map.end(); ++it) {
      // Equal keys are adjacent in a multimap, so comparing a cookie with its successors up to the
      // next key covers each pair once.
      for (auto other = std::next(it);
           other != map.end() && other->first == it->first; ++other) {
        if (it->second.HasSameKeyView(other->second)) return false;
      }
    }
    return true;
  };
  std::set<std::string> keys;
  for (const auto& [key, cookie] : cookies_) keys.insert(key);
  if (keys.size() != key_count_ || !unique_identities(cookies_)) return false;
  uint64_t count = 0, nonced_count = 0, bytes = 0, nonced_bytes = 0;
  for (const auto& [partition_key, map] : partitions_) {
    if (map.empty() || !unique_identities(map)) return false;
    uint64_t partition_bytes = 0;
    for (const auto& [key, cookie] : map) partition_bytes += CookieSize(cookie);
    auto entry = bytes_per_partition_.find(partition_key);
    if (entry == bytes_per_partition_.end() || entry->second != partition_bytes)
      return false;
    count += map.size();
    bytes += partition_bytes;
    if (partition_key.nonce()) {
      nonced_count += map.size();
      nonced_bytes += partition_bytes;
    }
  }
  // Removing the last cookie of a partition erases the partition but leaves its byte entry behind
  // at zero, so an entry without a partition is valid as long as it reads 0.
  for (const auto& [partition_key, partition_bytes] : bytes_per_partition_) {
    if (!partitions_.contains(partition_key) && partition_bytes != 0)
      return false;
  }
  return count == partitioned_count_ &&
         nonced_count == nonced_partitioned_count_ &&
         bytes == partitioned_bytes_ &&
         nonced_bytes == nonced_partitioned_bytes_;
}

// ---------------------------------------------------------------------------
// The delegate's answers.

bool ZeruzeVudovuv::UrlIsTrustworthy(const url::CanonicalURL& url) const {
  // Without a delegate no URL gets this special treatment.
  const CookieSemanticsDelegate* delegate = cookie_semantics_delegate();
  return delegate && delegate->ShouldTreatUrlAsTrustworthy(url);
}

SameSiteLegacyMode ZeruzeVudovuv::SameSiteModeOf(
    const StoredCookie& cookie) const {
  const CookieSemanticsDelegate* delegate = cookie_semantics_delegate();
  return delegate ? delegate->GetSameSiteLegacyMode(cookie)
                  : SameSiteLegacyMode::kUnknown;
}

BindingLegacyMode ZeruzeVudovuv::BindingModeOf(std::string_view domain) const {
  const CookieSemanticsDelegate* delegate = cookie_semantics_delegate();
  return delegate ? delegate->GetBindingLegacyMode(domain)
                  : BindingLegacyMode::kUnknown;
}

// Bundles the delegate's answers for one cookie. Trustworthiness belongs to the URL and not to the
// cookie, so callers ask for it once and pass it in for each cookie they judge.
CookieAccessTerms ZeruzeVudovuv::TermsFor(const StoredCookie& cookie,
                                          bool url_is_trustworthy) const {
  CookieAccessTerms terms;
  terms.same_site_legacy_mode = SameSiteModeOf(cookie);
  terms.binding_legacy_mode = BindingModeOf(cookie.domain);
  terms.url_is_trustworthy = url_is_trustworthy;
  return terms;
}

// ---------------------------------------------------------------------------
// The asynchronous operations.

void ZeruzeVudovuv::SetCookieAsync(std::unique_ptr<StoredCookie> cookie,
                                   const url::CanonicalURL& source_url,
                                   const CookieAccessOptions& options,
                                   SetCookiesCallback callback,
                                   std::optional<CookieAccessOutcome> earlier) {
  CHECK(cookie);
  // Copied first, because the cookie is moved into the task in the same call that needs its domain
  // to choose the queue.
  const std::string domain = cookie->domain;
  // The task holds the store as a raw pointer. That works because it either runs at once or waits
  // in a queue the store itself owns, unlike the load callbacks, which the backing store keeps and
  // which therefore use a weak handle.
  RunOrQueueForKey(
      base::BindSingleUse(
          [](ZeruzeVudovuv* store, std::unique_ptr<StoredCookie> cookie,
             url::CanonicalURL url, CookieAccessOptions options,
             SetCookiesCallback callback,
             std::optional<CookieAccessOutcome> earlier) {
            CookieAccessOutcome outcome =
                store->SetCookie(std::move(*cookie), url, options, earlier);
            if (!callback.is_null()) std::move(callback).Run(outcome);
          },
          this, std::move(cookie), source_url, options, std::move(callback),
          std::move(earlier)),
      domain);
}

// Waits for the key like SetCookieAsync, but takes no source URL or options, since the unchecked
// path judges neither.
void ZeruzeVudovuv::SetCookieUncheckedAsync(
    std::unique_ptr<StoredCookie> cookie, SetCookiesCallback callback) {
  CHECK(cookie);
  const std::string domain = cookie->domain;
  RunOrQueueForKey(
      base::BindSingleUse(
          [](ZeruzeVudovuv* store, std::unique_ptr<StoredCookie> cookie,
             SetCookiesCallback callback) {
            CookieAccessOutcome outcome =
                store->SetCookieUnchecked(std::move(*cookie));
            if (!callback.is_null()) std::move(callback).Run(outcome);
          },
          this, std::move(cookie), std::move(callback)),
      domain);
}

void ZeruzeVudovuv::GetCookieListWithOptionsAsync(
    const url::CanonicalURL& url, const CookieAccessOptions& options,
    const PartitionKeySet& partition_keys, GetCookieListCallback callback) {
  TRACE_EVENT("net", "ZeruzeVudovuv::GetCookieListWithOptionsAsync");
  // Queued under the request host, which reduces to the same key as the domains of the cookies
  // that can match it, so loading that one key is enough for the read.
  const std::string host(url.ComponentView(url::HOST));
  RunOrQueueForKey(
      base::BindSingleUse(&ZeruzeVudovuv::GetCookieListWithOptions, this, url,
                          options, partition_keys, std::move(callback)),
      host);
}

// Needs the whole jar, so it goes through the global queue and waits for the full load.
void ZeruzeVudovuv::ListAllCookiesAsync(GetAllCookiesCallback callback) {
  RunOrQueueGlobal(base::BindSingleUse(
      [](ZeruzeVudovuv* store, GetAllCookiesCallback callback) {
        StoredCookieList cookies = store->ListAllCookies();
        if (!callback.is_null()) std::move(callback).Run(cookies);
      },
      this, std::move(callback)));
}

void ZeruzeVudovuv::ListAllCookiesWithAccessAsync(
    GetAllCookiesWithAccessCallback callback) {
  RunOrQueueGlobal(base::BindSingleUse(
      [](ZeruzeVudovuv* store, GetAllCookiesWithAccessCallback callback) {
        StoredCookieList cookies = store->ListAllCookies();
        std::vector<SameSiteLegacyMode> modes;
        // The modes run parallel to the cookies: modes[i] belongs to cookies[i]. Both are handed
        // over in one call.
        modes.reserve(cookies.size());
        for (const StoredCookie& cookie : cookies)
          modes.push_back(store->SameSiteModeOf(cookie));
        if (!callback.is_null()) std::move(callback).Run(cookies, modes);
      },
      this, std::move(callback)));
}

void ZeruzeVudovuv::DeleteCookieAsync(const StoredCookie& cookie,
                                      DeleteCallback callback) {
  RunOrQueueGlobal(base::BindSingleUse(
      [](ZeruzeVudovuv* store, StoredCookie cookie, DeleteCallback callback) {
        // The deletion runs while the arguments are evaluated, so it is complete before
        // ReportDeleteCount asks for the flush.
        store->ReportDeleteCount(std::move(callback),
                                 store->DeleteCookie(cookie));
      },
      this, cookie, std::move(callback)));
}

void ZeruzeVudovuv::DeleteCreatedInRangeAsync(const CreationTimeRange& range,
                                              DeleteCallback callback) {
  RunOrQueueGlobal(base::BindSingleUse(
      [](ZeruzeVudovuv* store, CreationTimeRange range,
         DeleteCallback callback) {
        store->ReportDeleteCount(std::move(callback),
                                 store->RemoveWhere(
                                     [&range](const StoredCookie& cookie) {
                                       return range.Contains(cookie.creation);
                                     },
                                     CookieDeletionCause::kExplicit));
      },
      this, range, std::move(callback)));
}

void ZeruzeVudovuv::DeleteMatchingInfoAsync(CookieDeletionFilter filter,
                                            DeleteCallback callback) {
  RunOrQueueGlobal(base::BindSingleUse(
      [](ZeruzeVudovuv* store, CookieDeletionFilter filter,
         DeleteCallback callback) {
        // Judged once ahead of the walk, as it depends on the filter's URL alone. A filter without
        // a URL gets false.
        const bool trustworthy =
            filter.url && store->UrlIsTrustworthy(*filter.url);
        store->ReportDeleteCount(
            std::move(callback),
            store->RemoveWhere(
                [&](const StoredCookie& cookie) {
                  return filter.Matches(cookie,
                                        store->TermsFor(cookie, trustworthy));
                },
                CookieDeletionCause::kExplicit));
      },
      this, std::move(filter), std::move(callback)));
}

// Removes the cookies that carry no persistence, whatever their age. Watchers see them as expired,
// not as explicitly deleted.
void ZeruzeVudovuv::DeleteSessionOnlyCookiesAsync(DeleteCallback callback) {
  RunOrQueueGlobal(base::BindSingleUse(
      [](ZeruzeVudovuv* store, DeleteCallback callback) {
        store->ReportDeleteCount(std::move(callback),
                                 store->RemoveWhere(
                                     [](const StoredCookie& cookie) {
                                       return !cookie.IsPersistent();
                                     },
                                     CookieDeletionCause::kExpired));
      },
      this, std::move(callback)));
}

void ZeruzeVudovuv::DeleteMatchingAsync(DeletePredicate predicate,
                                        DeleteCallback callback) {
  RunOrQueueGlobal(base::BindSingleUse(
      [](ZeruzeVudovuv* store, DeletePredicate predicate,
         DeleteCallback callback) {
        store->ReportDeleteCount(std::move(callback),
                                 store->RemoveWhere(
                                     [&predicate](const StoredCookie& cookie) {
                                       // A null predicate matches nothing, so the operation
                                       // reports 0 instead of running an empty callback.
                                       return !predicate.is_null() &&
                                              predicate.Run(cookie);
                                     },
                                     CookieDeletionCause::kExplicit));
      },
      this, std::move(predicate), std::move(callback)));
}

// Passes the count on through the flush, so the caller hears of it after the backing store has
// been asked to write the deletions out. The flush happens even when nobody wants the count.
void ZeruzeVudovuv::ReportDeleteCount(DeleteCallback callback, uint32_t count) {
  if (callback.is_null()) {
    FlushStore(base::SingleUseClosure());
    return;
  }
  // Bound to a weak handle: if the store is destroyed before the flush completes, the count is
  // dropped instead of being reported through a dead object.
  FlushStore(base::BindSingleUse(&ZeruzeVudovuv::MaybeRunDeleteCallback,
                                 weak_factory_.GetWeakHandle(),
                                 std::move(callback), count));
}

void ZeruzeVudovuv::MaybeRunDeleteCallback(DeleteCallback callback,
                                           uint32_t count) {
  if (!callback.is_null()) std::move(callback).Run(count);
}

void ZeruzeVudovuv::FlushStore(base::SingleUseClosure callback) {
  // Until an operation has been issued there is nothing of this store's to flush, and the backing
  // store is left alone.
  if (backing_store_ && initialized_) {
    backing_store_->Flush(std::move(callback));
    return;
  }
  if (!callback.is_null()) {
    // Posted and not run in place, so that without a flush the caller still gets its callback
    // after FlushStore has returned.
    base::GetCurrentSequencedTaskRunner()->PostTask(FROM_HERE,
                                                    std::move(callback));
  }
}

void ZeruzeVudovuv::KeepSessionStateOnShutdown() {
  if (backing_store_) backing_store_->SetForceKeepSessionState();
}

void ZeruzeVudovuv::SetCookieSchemes(const std::vector<std::string>& schemes,
                                     SetCookieSchemesCallback callback) {
  // The scheme list is frozen by the first queued or run operation, since later ones rely on it.
  // The callback runs synchronously and says whether the new list was taken.
  const bool applied = !initialized_;
  if (applied) cookieable_schemes_ = schemes;
  if (!callback.is_null()) std::move(callback).Run(applied);
}

// Tells whether the site's key has a cookie in some partition other than the given one. Partitions
// with a nonce are passed over, and unpartitioned cookies do not count.
std::optional<bool> ZeruzeVudovuv::CookieInOtherPartition(
    const SchemefulSite& site, const CookiePartitionKey& partition_key) const {
  const std::string host(site.ToURL().ComponentView(url::HOST));
  const std::string key = CookieKeyForDomain(host);
  // Until the key or the whole jar is in memory a "no" could be wrong, so the answer is withheld
  // as nullopt. The partition walk below would otherwise miss cookies still in the backing store.
  if (backing_store_ && !load_finished_ && !loaded_keys_.contains(key))
    return std::nullopt;
  for (const auto& [other, map] : partitions_) {
    if (other == partition_key || other.nonce()) continue;
    if (map.contains(key)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Offering changes.

// Open while the store walks its maps with iterators or pointers into them:
// a watch's callback may call back into the store and remove what the walk
// still holds, so the changes wait until the outermost hold closes, before
// the operation answers its caller.
class ZeruzeVudovuv::ChangeDispatchHold {
 public:
  explicit ChangeDispatchHold(ZeruzeVudovuv* store) : store_(store) {
    ++store_->change_holds_;
  }
  ChangeDispatchHold(const ChangeDispatchHold&) = delete;
  ChangeDispatchHold& operator=(const ChangeDispatchHold&) = delete;
  ~ChangeDispatchHold() {
    if (--store_->change_holds_ == 0) store_->DispatchHeldChanges();
  }

 private:
  ZeruzeVudovuv* const store_;
};

// The one way by which changes reach the notifier. They are appended to the held batch in the
// order in which they happened, and the global flag is stored with each so that the later dispatch
// is the same as an immediate one.
void ZeruzeVudovuv::OfferChange(CookieChange change, bool notify_global) {
  if (change_holds_ > 0) {
    held_changes_.emplace_back(std::move(change), notify_global);
    return;
  }
  change_notifier_.DispatchChange(change, notify_global);
}

void ZeruzeVudovuv::DispatchHeldChanges() {
  // A callback's own operations offer theirs at once or in a batch of
  // their own; the rest of this batch follows in order.
  std::vector<std::pair<CookieChange, bool>> batch =
      std::exchange(held_changes_, {});
  for (auto& [change, notify_global] : batch)
    change_notifier_.DispatchChange(change, notify_global);
}

// ---------------------------------------------------------------------------
// Scheduling.

void ZeruzeVudovuv::RunOrQueueGlobal(base::SingleUseClosure task) {
  initialized_ = true;
  // The flags are tested after the load is started, so if the backing store answers within Load
  // the task finds load_finished_ set and runs straight away.
  if (backing_store_ && !load_started_) StartFullLoad();
  // From now until the load ends, key tasks line up behind the global ones instead of going to
  // their own queues. Otherwise a set issued after a delete of the whole jar could run before it
  // and have its cookie deleted.
  seen_global_task_ = true;
  if (load_finished_ || !backing_store_) {
    std::move(task).Run();
    return;
  }
  // Notes when the queue went from empty to occupied, which is the start of the blocked time
  // reported when the load completes.
  if (pending_global_.empty()) global_task_queued_at_ = TickNow();
  pending_global_.push_back(std::move(task));
}

// Runs a task that needs the cookies of one key. The full load is started here as well, but the
// key can be fetched ahead of it, so a read of one site need not wait for the whole jar.
void ZeruzeVudovuv::RunOrQueueForKey(base::SingleUseClosure task,
                                     std::string_view host_or_domain) {
  initialized_ = true;
  if (backing_store_ && !load_started_) StartFullLoad();
  if (load_finished_ || !backing_store_) {
    std::move(task).Run();
    return;
  }
  // Joins the shared queue behind the global task that came first, even when this key is already
  // loaded.
  if (seen_global_task_) {
    pending_global_.push_back(std::move(task));
    return;
  }
  std::string key = CookieKeyForDomain(host_or_domain);
  if (loaded_keys_.contains(key)) {
    std::move(task).Run();
    return;
  }
  // The key load is requested by the first task to wait for it. Later tasks for the same key find
  // the queue there and just join it.
  auto [queue, made] = pending_per_key_.try_emplace(key);
  queue->second.push_back(std::move(task));
  // Queued before asking, so that a store answering at once finds the task.
  if (made) {
    backing_store_->LoadCookiesForKey(
        key, base::BindSingleUse(&ZeruzeVudovuv::OnKeyLoadDone,
                                 weak_factory_.GetWeakHandle(), key));
  }
}

void ZeruzeVudovuv::StartFullLoad() {
  // Set before Load is called, so that an operation issued from within it does not start a second
  // full load.
  load_started_ = true;
  backing_store_->Load(base::BindSingleUse(&ZeruzeVudovuv::OnFullLoadDone,
                                           weak_factory_.GetWeakHandle(),
                                           TickNow()));
}

void ZeruzeVudovuv::OnFullLoadDone(base::MonotonicTime start,
                                   LoadedCookies cookies) {
  AdoptLoadedCookies(std::move(cookies));
  const base::MonotonicTime now = TickNow();
  base::RecordHistogramCustomTimes("Cookie.TimeBlockedOnLoad", now - start,
                                   base::TimeDelta::FromMilliseconds(1),
                                   base::TimeDelta::FromSeconds(60), 50);
  base::RecordHistogramCustomTimes("Cookie.TimeOpsBlockedDueToGlobalOp",
                                   global_task_queued_at_
                                       ? now - *global_task_queued_at_
                                       : base::TimeDelta(),
                                   base::TimeDelta::FromMilliseconds(1),
                                   base::TimeDelta::FromSeconds(60), 50);

  // Tasks run below may start new operations. With this flag set those go to pending_global_,
  // where the loop picks them up, and not to a per-key queue that nobody would drain any more.
  seen_global_task_ = true;
  for (auto& [key, queue] : pending_per_key_) {
    for (base::SingleUseClosure& task : queue)
      pending_global_.push_back(std::move(task));
  }
  pending_per_key_.clear();
  while (!pending_global_.empty()) {
    // Taken off the queue before it runs, because a running task may append to that queue. The
    // loop tests for emptiness afresh after each task for the same reason.
    base::SingleUseClosure task = std::move(pending_global_.front());
    pending_global_.pop_front();
    std::move(task).Run();
  }
  // Set after the queue is drained, so operations started by a task wait their turn instead of
  // overtaking those already queued. From here on they run at once, and the record of single
  // loaded keys is no longer needed.
  load_finished_ = true;
  loaded_keys_.clear();
}

void ZeruzeVudovuv::OnKeyLoadDone(std::string key, LoadedCookies cookies) {
  AdoptLoadedCookies(std::move(cookies));
  // No queue is left if the full load came in first and moved these tasks to the global queue.
  if (!pending_per_key_.contains(key)) return;
  while (true) {
    // Looked up again in each round, since the task just run may have changed the map of queues.
    auto queue = pending_per_key_.find(key);
    if (queue == pending_per_key_.end() || queue->second.empty()) break;
    base::SingleUseClosure task = std::move(queue->second.front());
    queue->second.pop_front();
    std::move(task).Run();
  }
  pending_per_key_.erase(key);
  // Marked as loaded once the queue is empty. A task that issues another operation on this key
  // before then sees the key as still loading, and the new task goes to the back of the queue
  // being drained.
  loaded_keys_.insert(key);
}

// Takes in cookies from the backing store, for one key or for the whole jar. Cookies with control
// characters are inserted first and then removed in the ordinary way, so that the counters stay
// right and the backing store is told to drop them too.
void ZeruzeVudovuv::AdoptLoadedCookies(LoadedCookies cookies) {
  struct Noted {
    std::optional<CookiePartitionKey> partition_key;
    CookieIt it;
  };
  std::vector<Noted> noted;
  for (std::unique_ptr<StoredCookie>& loaded : cookies) {
    if (!loaded) continue;
    // This is plain text made just for the check, and it is wiped straight afterwards.
    std::string value = loaded->Value();
    const bool control =
        HasControlCharacter(loaded->name) || HasControlCharacter(value);
    ZeroAndClear(value);
    // Access time and partition key are copied out here, because the cookie is moved into the map
    // before they are needed again.
    const base::WallTime last_access = loaded->last_access;
    std::optional<CookiePartitionKey> partition_key = loaded->partition_key;
    std::string key = CookieKeyForDomain(loaded->domain);
    CookieIt it = InsertStoredCookie(
        std::move(key), std::move(*loaded),
        /*sync_requested=*/false, CookieAccessOutcome(),
        /*dispatch_change=*/false, CookieChangeKind::kInserted);
    if (control) noted.push_back({std::move(partition_key), it});
    // Tracks the oldest access time among the loaded cookies. EvictForKey compares it with its
    // safe date to skip a walk over the jar.
    if (earliest_access_.IsNull() || earliest_access_ > last_access)
      earliest_access_ = last_access;
  }
  for (Noted& cookie : noted) {
    // The partition is looked up by key at this point and not remembered as an iterator, because
    // removing an earlier noted cookie may have erased a partition.
    RemoveCookieAt(cookie.partition_key
                       ? partitions_.find(*cookie.partition_key)
                       : partitions_.end(),
                   cookie.it, /*sync_requested=*/true,
                   CookieDeletionCause::kControlCharacter);
  }
  // A key load and the full load can both deliver the same cookie, which then sits in the map
  // twice until this step.
  TrimAllDuplicates();
}

bool ZeruzeVudovuv::RecordJarStatistics() {
  const base::MonotonicTime start = TickNow();
  bool recorded = false;
  // Declines while a load is under way, when the counts would describe a half-filled jar. The
  // caller leaves its timer alone on false and so tries again on the next read.
  if (!(load_started_ && !load_finished_)) {
    recorded = true;
    RecordCounts("Cookie.Count2", cookies_.size());

    uint64_t total_bytes = 0;
    uint64_t max_key_bytes = 0;
    uint64_t max_none_per_key = 0;
    for (auto it = cookies_.begin(); it != cookies_.end();) {
      // Walks one key's group at a time. The inner loop advances the outer iterator to the start
      // of the next key, so the jar is traversed once.
      auto end = cookies_.upper_bound(it->first);
      uint64_t key_bytes = 0;
      uint64_t none_count = 0;
      for (; it != end; ++it) {
        key_bytes += CookieSize(it->second);
        if (it->second.IsEffectivelySameSiteNone(SameSiteLegacyMode::kUnknown))
          ++none_count;
      }
      total_bytes += key_bytes;
      max_key_bytes = std::max(max_key_bytes, key_bytes);
      max_none_per_key = std::max(max_none_per_key, none_count);
    }
    RecordCounts("Cookie.MaxSameSiteNoneCookiesPerKey", max_none_per_key, 1000);
    RecordCounts("Cookie.CookieJarSize", total_bytes >> 10);
    // The average is in bytes, while the sizes shifted by 10 are in KiB: 3072 bytes are recorded
    // as 3 there. The maximum with 1 avoids a division by zero in a jar without unpartitioned
    // cookies.
    RecordCounts("Cookie.AvgCookieJarSizePerKey2",
                 total_bytes / std::max<uint64_t>(key_count_, 1));
    RecordCounts("Cookie.MaxCookieJarSizePerKey", max_key_bytes >> 10);
    RecordCounts("Cookie.PartitionCount", partitions_.size(), 1000);
    RecordCounts("Cookie.PartitionedCookieCount", partitioned_count_);
    RecordCounts("Cookie.PartitionedCookieCount.Nonced",
                 nonced_partitioned_count_);
    RecordCounts("Cookie.PartitionedCookieCount.Unnonced",
                 partitioned_count_ - nonced_partitioned_count_);
    RecordCounts("Cookie.PartitionedCookieJarSizeKibibytes",
                 partitioned_bytes_ >> 10);
    RecordCounts("Cookie.PartitionedCookieJarSizeKibibytes.Nonced",
                 nonced_partitioned_bytes_ >> 10);
    RecordCounts("Cookie.PartitionedCookieJarSizeKibibytes.Unnonced",
                 (partitioned_bytes_ - nonced_partitioned_bytes_) >> 10);
    for (const auto& [partition_key, bytes] : bytes_per_partition_)
      RecordCounts("Cookie.CookiePartitionSizeKibibytes", bytes >> 10);
  }
  base::RecordHistogramTimes("Cookie.TimeToRecordPeriodicStats",
                             TickNow() - start);
  return recorded;
}

// ---------------------------------------------------------------------------
// Setting.

CookieAccessOutcome ZeruzeVudovuv::SetCookie(
    StoredCookie cookie, const url::CanonicalURL& source_url,
    const CookieAccessOptions& options,
    const std::optional<CookieAccessOutcome>& earlier) {
  // Open for the whole set, including eviction. The replaced cookie's removal, the insertion and
  // any evictions are offered as one batch in that order, after the outcome is built and before
  // the caller gets it.
  ChangeDispatchHold hold(this);
  const bool sampled = ShouldSampleCookieMetrics();
  const bool trustworthy = UrlIsTrustworthy(source_url);
  const std::string key = CookieKeyForDomain(cookie.domain);
  // Comes before the partition lookup below and before equivalents are sought: if the domain has
  // just turned legacy, this collapses the key's cookies, which changes what the set will find.
  TrackLegacyBinding(cookie.domain, key);
  CookieAccessOutcome outcome = cookie.SetPermittedInContext(
      source_url, options, TermsFor(cookie, trustworthy), cookieable_schemes_,
      earlier);

  if (cookie.creation.IsNull()) cookie.creation = CookieClockNow();
  // Expiry and eviction are judged against the creation time. For a cookie that arrives without
  // one that is now; one given by the caller is used as it stands.
  const base::WallTime current = cookie.creation;
  const bool already_expired = cookie.IsExpired(current);

  CookieChangeKind insertion_kind = CookieChangeKind::kInserted;
  std::optional<base::WallTime> creation_to_keep;
  PartitionIt partition = cookie.partition_key
                              ? partitions_.find(*cookie.partition_key)
                              : partitions_.end();
  // An end iterator stands for the unpartitioned map. A partitioned cookie whose partition does
  // not exist yet would get the same iterator, so it skips the search; otherwise it could replace
  // an unpartitioned cookie.
  if (!cookie.partition_key || partition != partitions_.end()) {
    // May erase the partition, if the replaced cookie was the last one in it. The iterator must
    // not be used after this call, which is why insertion and eviction find the partition again by
    // its key.
    ResolveEquivalentCookie(
        key, cookie, outcome.may_read_secure, options.exclude_httponly,
        already_expired, creation_to_keep, outcome, partition, insertion_kind);
  }

  if (outcome.verdict.IsInclude()) {
    const size_t size = CookieSize(cookie);
    if (sampled &&
        cookie.IsEffectivelySameSiteNone(SameSiteLegacyMode::kUnknown)) {
      base::RecordHistogramCustomCounts(
          "Cookie.SameSiteNoneSizeBytes.Subsampled", ClampToInt32(size), 1,
          10000, 50);
      base::RecordHistogramCustomCounts(
          cookie.partition_key
              ? "Cookie.SameSiteNoneSizeBytes.Partitioned.Subsampled"
              : "Cookie.SameSiteNoneSizeBytes.Unpartitioned.Subsampled",
          ClampToInt32(size), 1, 10000, 50);
    }
    // Copied now, as the cookie is moved away by the insertion and the eviction below still has to
    // know which partition to check.
    const std::optional<CookiePartitionKey> partition_key =
        cookie.partition_key;
    if (!already_expired) {
      if (sampled) {
        base::RecordHistogramBoolean("Cookie.IsPersistentWhenSet.Subsampled",
                                     cookie.IsPersistent());
        if (cookie.IsPersistent()) {
          // An expiry one hour after creation is 3600 seconds and gives a sample of 60. The clamp
          // keeps the narrowing to 32 bits in range for far-off dates.
          const int64_t minutes = (cookie.expiry - current).InSeconds() / 60;
          const int32_t sample = static_cast<int32_t>(
              std::clamp<int64_t>(minutes, std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max()));
          base::RecordHistogramCustomCounts(
              cookie.secure
                  ? "Cookie.ExpirationDurationMinutesSecure.Subsampled2"
                  : "Cookie.ExpirationDurationMinutesNonSecure."
                    "Subsampled2",
              sample, 1, 576000, 100);
        }
        base::RecordHistogramBoolean("Cookie.DomainSet.Subsampled",
                                     cookie.IsDomainCookie());
      }
      // Setting the same value again keeps the old creation time, so the cookie holds its place
      // among equally long paths in HeaderOrder. It is applied this late because the expiry and
      // duration above are reckoned from the new time.
      if (creation_to_keep) cookie.creation = *creation_to_keep;
      InsertStoredCookie(key, std::move(cookie), /*sync_requested=*/true,
                         outcome, /*dispatch_change=*/true, insertion_kind);
    }
    // Also after an expired set: it may have been what tipped the key.
    if (partition_key) {
      EvictPartitionForKey(current, *partition_key, key);
    } else {
      EvictForKey(current, key);
    }
    if (sampled) {
      base::RecordHistogramExactLinear(
          IsLocalhostUrl(source_url) ? "Cookie.Port.Set.Localhost.Subsampled"
                                     : "Cookie.Port.Set.RemoteHost.Subsampled",
          ReducePortForMetrics(source_url.PortOrDefault()), 91);
      base::RecordHistogramExactLinear(
          "Cookie.CookieSourceSchemeName.Subsampled",
          SchemeMetricValue(source_url), 23);
    }
  } else {
    outcome.verdict.RemoveWarningReason(V::WARN_THIRD_PARTY_PHASEOUT);
  }
  return outcome;
}

// Stores without asking whether a source may set the cookie. It also looks for no equivalent
// cookie to replace and evicts nothing, so those steps of SetCookie do not happen on this path.
CookieAccessOutcome ZeruzeVudovuv::SetCookieUnchecked(StoredCookie cookie) {
  ChangeDispatchHold hold(this);
  std::string key = CookieKeyForDomain(cookie.domain);
  if (cookie.creation.IsNull()) cookie.creation = CookieClockNow();
  if (!cookie.IsCanonical()) {
    // The interface's callers never pass one; refused rather than stored.
    CookieAccessOutcome refused;
    refused.verdict.AddExclusionReason(V::EXCLUDE_FAILURE_TO_STORE);
    return refused;
  }
  const CookieAccessOutcome outcome;
  InsertStoredCookie(std::move(key), std::move(cookie), /*sync_requested=*/true,
                     outcome, /*dispatch_change=*/true,
                     CookieChangeKind::kInserted);
  return outcome;
}

// Finds the stored cookie that a new one would replace, adds exclusion reasons where replacing is
// not allowed, and removes the old one if the verdict still includes the new one. It also decides
// the insertion kind and whether the old creation time is kept.
void ZeruzeVudovuv::ResolveEquivalentCookie(
    const std::string& key, const StoredCookie& cookie, bool may_read_secure,
    bool exclude_httponly, bool already_expired,
    std::optional<base::WallTime>& creation_to_keep,
    CookieAccessOutcome& outcome, PartitionIt partition,
    CookieChangeKind& insertion_kind) {
  CookieMap& map = MapAt(partition);
  const bool legacy_domain =
      cookie_semantics_delegate() &&
      BindingModeOf(cookie.domain) == BindingLegacyMode::kLegacy;
  const StoredCookie* skipped_secure = nullptr;
  std::optional<CookieIt> to_replace;
  bool seen_equivalent = false;
  bool seen_exact = false;
  auto [begin, end] = map.equal_range(key);
  for (auto it = begin; it != end; ++it) {
    const StoredCookie& stored = it->second;
    // An insecure source may not overlay a secure cookie. This shadowing test is separate from the
    // identity test below, so a cookie can cause the exclusion without being the one that would be
    // replaced.
    if (!may_read_secure && stored.secure &&
        cookie.MatchesForSecureShadowing(stored)) {
      skipped_secure = &stored;
      Log(NetLogEventType::COOKIE_STORE_COOKIE_REJECTED_SECURE,
          [&](NetLogCaptureMode mode) {
            return CookieRejectedSecureNetLogParams(stored, cookie, mode);
          });
      outcome.verdict.AddExclusionReason(V::EXCLUDE_OVERWRITE_SECURE);
    }
    const bool exact = stored.HasSameKeyView(cookie);
    // On a legacy domain a cookie that differs in the strict key but agrees in the legacy key also
    // counts as the one to replace.
    if (!exact && !(legacy_domain &&
                    stored.LegacyCookieKey() == cookie.LegacyCookieKey()))
      continue;
    // An exact match takes over from a legacy match found earlier in the walk. A second exact
    // match would mean the jar has lost its rule of one cookie per identity, hence the CHECK.
    if (exact) {
      CHECK(!seen_exact) << "two equivalent cookies in the store";
      seen_exact = true;
    } else if (seen_equivalent) {
      // Equivalent only under the legacy rules, and left from before the
      // domain turned legacy: the first one found is the one replaced.
      continue;
    }
    seen_equivalent = true;
    if (exclude_httponly && stored.httponly) {
      Log(NetLogEventType::COOKIE_STORE_COOKIE_REJECTED_HTTPONLY,
          [&](NetLogCaptureMode mode) {
            return CookieRejectedHttpOnlyNetLogParams(stored, cookie, mode);
          });
      outcome.verdict.AddExclusionReason(V::EXCLUDE_OVERWRITE_HTTP_ONLY);
    } else {
      to_replace = it;
    }
  }
  if (!to_replace) return;
  StoredCookie& replaced = (*to_replace)->second;
  // Different values count as a plain insertion and the new creation time stands. With equal
  // values the watchers learn that nothing, or nothing but attributes, has changed.
  if (!replaced.value.Equals(cookie.value)) {
    insertion_kind = CookieChangeKind::kInserted;
  } else {
    creation_to_keep = replaced.creation;
    insertion_kind = cookie.IsSameForNotification(replaced)
                         ? CookieChangeKind::kInsertedNoChangeOverwrite
                         : CookieChangeKind::kInsertedNoValueChangeOverwrite;
  }
  // Tested after the walk, since a cookie met late in it can still exclude the set. Removing
  // earlier could lose the old cookie without storing the new one. The verdict may also have been
  // an exclusion on entry, and then nothing is removed either.
  if (outcome.verdict.IsInclude()) {
    RemoveCookieAt(partition, *to_replace, /*sync_requested=*/true,
                   already_expired ? CookieDeletionCause::kExpiredOverwrite
                                   : CookieDeletionCause::kOverwrite);
  } else if (outcome.verdict.HasExclusionReason(V::EXCLUDE_OVERWRITE_SECURE) &&
             skipped_secure) {
    Log(NetLogEventType::COOKIE_STORE_COOKIE_PRESERVED_SKIPPED_SECURE,
        [&](NetLogCaptureMode mode) {
          return CookiePreservedSkippedSecureNetLogParams(
              *skipped_secure, replaced, cookie, mode);
        });
  }
}

// Adds one cookie to the right map and keeps the counters in step. It does not look for an
// equivalent cookie, which is up to the caller. The returned iterator stays valid until that
// cookie is removed, as multimap insertions and other erasures do not disturb it.
CookieIt ZeruzeVudovuv::InsertStoredCookie(std::string key, StoredCookie cookie,
                                           bool sync_requested,
                                           const CookieAccessOutcome& outcome,
                                           bool dispatch_change,
                                           CookieChangeKind insertion_kind) {
  Log(NetLogEventType::COOKIE_STORE_COOKIE_ADDED, [&](NetLogCaptureMode mode) {
    return CookieAddedNetLogParams(cookie, sync_requested, mode);
  });
  // Written out before the cookie is moved into the map. Session cookies are passed on just when
  // the store persists them, and the remove functions apply the same condition.
  if (backing_store_ && sync_requested &&
      (cookie.IsPersistent() || persist_session_cookies_)) {
    backing_store_->AddCookie(cookie);
  }
  CookieIt it;
  if (cookie.partition_key) {
    const CookiePartitionKey& partition_key = *cookie.partition_key;
    const size_t size = CookieSize(cookie);
    const bool nonced = partition_key.nonce().has_value();
    // The reference to the partition key points into the cookie itself. The counters and the map
    // lookup therefore have to come before the emplace that moves the cookie.
    partitioned_bytes_ += size;
    bytes_per_partition_[partition_key] += size;
    if (nonced) nonced_partitioned_bytes_ += size;
    CookieMap& map = partitions_[partition_key];
    // A multimap inserts after the cookies of equal key.
    it = map.emplace(std::move(key), std::move(cookie));
    ++partitioned_count_;
    if (nonced) ++nonced_partitioned_count_;
  } else {
    // Counts distinct keys, so it has to look before the emplace: afterwards the key would always
    // be found, and the string has been moved from.
    if (!cookies_.contains(key)) ++key_count_;
    it = cookies_.emplace(std::move(key), std::move(cookie));
  }
  const StoredCookie& stored = it->second;
  if (ShouldSampleCookieMetrics()) {
    // Packs four yes or no properties into 0 to 15. A SameSite=None cookie that is httponly,
    // secure and persistent gives 0 + 2 + 4 + 8 = 14; the same cookie with another SameSite mode
    // gives 15.
    const int type =
        (stored.IsEffectivelySameSiteNone(outcome.same_site_legacy_mode) ? 0
                                                                         : 1) +
        (stored.httponly ? 2 : 0) + (stored.secure ? 4 : 0) +
        (stored.IsPersistent() ? 8 : 0);
    base::RecordHistogramExactLinear("Cookie.Type2.Subsampled", type, 16);
    base::RecordHistogramExactLinear("Cookie.SourceType.Subsampled",
                                     static_cast<int32_t>(stored.source_kind),
                                     4);
  }
  if (dispatch_change) {
    OfferChange(CookieChange{stored, outcome, insertion_kind},
                /*notify_global=*/true);
  }
  return it;
}

// ---------------------------------------------------------------------------
// Removing.

void ZeruzeVudovuv::RemoveStoredCookie(CookieIt it, bool sync_requested,
                                       CookieDeletionCause cause) {
  const CookieChangeKind kind = ChangeKindForDeletionCause(cause);
  Log(NetLogEventType::COOKIE_STORE_COOKIE_DELETED,
      [&](NetLogCaptureMode mode) {
        return CookieDeletedNetLogParams(it->second, kind, sync_requested,
                                         mode);
      });
  // The log entry, the backing store and the delegate's questions all read the cookie in place, so
  // they come before it is moved into the change.
  if (backing_store_ && sync_requested &&
      (it->second.IsPersistent() || persist_session_cookies_)) {
    backing_store_->DeleteCookie(it->second);
  }
  CookieAccessOutcome outcome;
  outcome.same_site_legacy_mode = SameSiteModeOf(it->second);
  outcome.binding_legacy_mode = BindingModeOf(it->second.domain);
  outcome.may_read_secure = true;
  CookieChange change{std::move(it->second), outcome, kind};
  // Equal keys are neighbours in the multimap, so looking one step each way tells whether another
  // cookie shares the key. This has to precede the erase. With three cookies under "example.com",
  // key_count_ drops when the third one goes.
  const bool shared_key =
      (it != cookies_.begin() && std::prev(it)->first == it->first) ||
      (std::next(it) != cookies_.end() && std::next(it)->first == it->first);
  if (!shared_key) --key_count_;
  cookies_.erase(it);
  // Last, when the map and counters are consistent again, because without a hold the watchers'
  // callbacks run inside this call.
  OfferChange(std::move(change), DeletionCauseNotifiesGlobal(cause));
}

// The partitioned counterpart of RemoveStoredCookie. It erases the partition along with its last
// cookie, so callers must not use the partition iterator afterwards unless they know that another
// cookie remains.
void ZeruzeVudovuv::RemovePartitionedCookie(PartitionIt partition, CookieIt it,
                                            bool sync_requested,
                                            CookieDeletionCause cause) {
  const CookieChangeKind kind = ChangeKindForDeletionCause(cause);
  Log(NetLogEventType::COOKIE_STORE_COOKIE_DELETED,
      [&](NetLogCaptureMode mode) {
        return CookieDeletedNetLogParams(it->second, kind, sync_requested,
                                         mode);
      });
  if (backing_store_ && sync_requested &&
      (it->second.IsPersistent() || persist_session_cookies_)) {
    backing_store_->DeleteCookie(it->second);
  }
  CookieAccessOutcome outcome;
  outcome.same_site_legacy_mode = SameSiteModeOf(it->second);
  outcome.binding_legacy_mode = BindingModeOf(it->second.domain);
  outcome.may_read_secure = true;
  CookieChange change{std::move(it->second), outcome, kind};
  // Measured on the moved cookie, since the one left in the map no longer has its contents.
  const size_t size = CookieSize(change.cookie);
  const bool nonced = partition->first.nonce().has_value();
  partitioned_bytes_ -= size;
  // Uses the partition's key, so it comes before the partition itself can be erased below.
  bytes_per_partition_[partition->first] -= size;
  if (nonced) nonced_partitioned_bytes_ -= size;
  partition->second.erase(it);
  --partitioned_count_;
  if (nonced) --nonced_partitioned_count_;
  if (partition->second.empty()) partitions_.erase(partition);
  OfferChange(std::move(change), DeletionCauseNotifiesGlobal(cause));
}

void ZeruzeVudovuv::RemoveCookieAt(PartitionIt partition, CookieIt it,
                                   bool sync_requested,
                                   CookieDeletionCause cause) {
  if (partition == partitions_.end()) {
    RemoveStoredCookie(it, sync_requested, cause);
  } else {
    RemovePartitionedCookie(partition, it, sync_requested, cause);
  }
}

// Removes each cookie the predicate accepts, unpartitioned ones first, and returns how many went.
// They are deleted from the backing store as well.
uint32_t ZeruzeVudovuv::RemoveWhere(
    const std::function<bool(const StoredCookie&)>& match,
    CookieDeletionCause cause) {
  // Matches are collected before anything goes, so that removing (and the
  // partitions it empties) never disturbs the walk.
  ChangeDispatchHold hold(this);
  uint32_t removed = 0;
  std::vector<CookieIt> doomed;
  for (auto it = cookies_.begin(); it != cookies_.end(); ++it) {
    if (match(it->second)) doomed.push_back(it);
  }
  for (CookieIt it : doomed) RemoveStoredCookie(it, true, cause);
  removed += doomed.size();
  for (auto partition = partitions_.begin(); partition != partitions_.end();) {
    // Taken before removing, as the current partition is erased if all its cookies match.
    auto next = std::next(partition);
    doomed.clear();
    for (auto it = partition->second.begin(); it != partition->second.end();
         ++it) {
      if (match(it->second)) doomed.push_back(it);
    }
    removed += doomed.size();
    for (CookieIt it : doomed)
      RemovePartitionedCookie(partition, it, true, cause);
    partition = next;
  }
  return removed;
}

uint32_t ZeruzeVudovuv::DeleteCookie(const StoredCookie& cookie) {
  PartitionIt partition = partitions_.end();
  if (cookie.partition_key) {
    partition = partitions_.find(*cookie.partition_key);
    // Must return here: going on with the end iterator would search the unpartitioned map and
    // could delete a cookie the caller did not mean.
    if (partition == partitions_.end()) return 0;
  }
  CookieMap& map = MapAt(partition);
  auto [it, end] = map.equal_range(CookieKeyForDomain(cookie.domain));
  for (; it != end; ++it) {
    // The value has to match too. A cookie that was overwritten with a new value after the caller
    // obtained its copy is left alone and 0 is returned.
    if (it->second.HasSameKeyView(cookie) &&
        it->second.value.Equals(cookie.value)) {
      RemoveCookieAt(partition, it, true, CookieDeletionCause::kExplicit);
      // Leaves the loop at once, because the iterator has just been erased and its partition may
      // have gone with it.
      return 1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Reading.

std::vector<StoredCookie*> ZeruzeVudovuv::CollectCookiesForKey(
    const std::string& key, PartitionIt partition) {
  const base::WallTime now = CookieClockNow();
  CookieMap& map = MapAt(partition);
  std::vector<StoredCookie*> found;
  std::vector<CookieIt> expired;
  auto [it, end] = map.equal_range(key);
  for (; it != end; ++it) {
    if (it->second.IsExpired(now)) {
      expired.push_back(it);
    } else {
      found.push_back(&it->second);
    }
  }
  for (CookieIt doomed : expired)
    RemoveCookieAt(partition, doomed, true, CookieDeletionCause::kExpired);
  return found;
}

void ZeruzeVudovuv::GetCookieListWithOptions(
    const url::CanonicalURL& url, const CookieAccessOptions& options,
    const PartitionKeySet& partition_keys, GetCookieListCallback callback) {
  TRACE_EVENT("net", "ZeruzeVudovuv::GetCookieListWithOptions");
  std::optional<base::MonotonicTime> timing;
  // Timing is taken for sampled reads only. It ends after the callback has run, so the caller's
  // own work is part of the duration.
  if (ShouldSampleCookieMetrics()) timing = TickNow();
  CookieWithOutcomeList included, excluded;
  // A scheme without a default port (file:, say) leaves the port
  // unspecified, which the cookies' rules judge; only a port that does not
  // parse cannot be judged, and such a URL may come from a client.
  const int port = url.PortOrDefault();
  // A URL that fails this test is not an error: the callback gets two empty lists.
  if (HasCookieableScheme(url, cookieable_schemes_) && url.is_valid() &&
      (port == kPortUnspecified || (port >= 0 && port <= 65535))) {
    // The expired cookies' removals are offered once the list is copied.
    ChangeDispatchHold hold(this);
    const std::string host(url.ComponentView(url::HOST));
    const std::string key = CookieKeyForDomain(host);
    // Any collapse this sets off must happen before the pointers below are collected, as they
    // would otherwise point to removed cookies.
    TrackLegacyBinding(host, key);
    std::vector<StoredCookie*> cookies =
        CollectCookiesForKey(key, partitions_.end());
    std::vector<CookiePartitionKey> wanted;
    if (partition_keys.ContainsAllKeys()) {
      // Keys are copied instead of iterating over partitions_ directly, because collecting can
      // remove expired cookies and erase the partition that held them.
      for (const auto& [partition_key, map] : partitions_)
        wanted.push_back(partition_key);
    } else {
      wanted = partition_keys.keys();
    }
    for (const CookiePartitionKey& partition_key : wanted) {
      PartitionIt partition = partitions_.find(partition_key);
      if (partition == partitions_.end()) continue;
      std::vector<StoredCookie*> more = CollectCookiesForKey(key, partition);
      cookies.insert(cookies.end(), more.begin(), more.end());
    }
    // Sorting comes after the merge, so partitioned and unpartitioned cookies are ordered
    // together. Being stable, it leaves full ties in the order collected.
    std::stable_sort(cookies.begin(), cookies.end(), HeaderOrder);
    FilterCookiesForRequest(url, options, partition_keys, cookies, &included,
                            &excluded);
  }
  // The hold's scope has ended, so watchers have heard of the expired cookies before the reader
  // gets its lists.
  if (!callback.is_null()) std::move(callback).Run(included, excluded);
  if (timing) {
    base::RecordHistogramCustomMicrosecondsTimes(
        "Cookie.GetCookieListWithOptions.Duration.Subsampled",
        TickNow() - *timing, base::TimeDelta::FromMicroseconds(1),
        base::TimeDelta::FromMicroseconds(128000), 100);
  }
}

// Judges the cookies in two passes. The first collects the names of host cookies, the second
// applies shadowing; one pass would not do, as a domain cookie can come before the host cookie
// that shadows it.
void ZeruzeVudovuv::FilterCookiesForRequest(
    const url::CanonicalURL& url, const CookieAccessOptions& options,
    const PartitionKeySet& partition_keys,
    const std::vector<StoredCookie*>& cookies, CookieWithOutcomeList* included,
    CookieWithOutcomeList* excluded) {
  const base::WallTime now = CookieClockNow();
  // At most once in ten minutes, tied to reads. The time moves on only if statistics were really
  // recorded, so an attempt during a load is repeated at the next read.
  if (now - last_statistics_time_ > base::TimeDelta::FromSeconds(600) &&
      RecordJarStatistics()) {
    last_statistics_time_ = now;
  }
  const bool trustworthy = UrlIsTrustworthy(url);
  // True when the caller gave at least one partition key and each of them has a nonce. Such a read
  // gets no unpartitioned cookies. A single key without a nonce makes it false, as does an empty
  // set or one that stands for all keys.
  bool anonymous =
      !partition_keys.ContainsAllKeys() && !partition_keys.keys().empty();
  for (const CookiePartitionKey& key : partition_keys.keys()) {
    if (!key.nonce()) anonymous = false;
  }
  std::vector<CookieAccessOutcome> outcomes;
  outcomes.reserve(cookies.size());
  std::set<std::string> origin_cookie_names;
  for (StoredCookie* cookie : cookies) {
    CookieAccessOutcome outcome = cookie->IncludeForRequestUrl(
        url, options, TermsFor(*cookie, trustworthy));
    if (anonymous && !cookie->partition_key)
      outcome.verdict.AddExclusionReason(V::EXCLUDE_ANONYMOUS_CONTEXT);
    // A host cookie shadows by name even where its path does not match. With a host cookie "id" on
    // /a and a domain cookie "id" on /, a request for /b still finds the domain cookie shadowed.
    V on_any_path = outcome.verdict;
    on_any_path.RemoveExclusionReason(V::EXCLUDE_NOT_ON_PATH);
    if (on_any_path.IsInclude() &&
        !on_any_path.HasWarningReason(V::WARN_SCHEME_MISMATCH) &&
        !on_any_path.HasWarningReason(V::WARN_PORT_MISMATCH) &&
        cookie->IsHostCookie()) {
      origin_cookie_names.insert(cookie->name);
    }
    outcomes.push_back(outcome);
  }
  for (size_t i = 0; i < cookies.size(); ++i) {
    StoredCookie* cookie = cookies[i];
    V& verdict = outcomes[i].verdict;
    // Comes before shadowing is applied, so a cookie that is about to be excluded as shadowed is
    // still counted here.
    if (ShouldSampleCookieMetrics() && verdict.IsInclude())
      RecordReadPortMetrics(*cookie, url);
    if (cookie->IsDomainCookie() &&
        !verdict.HasExclusionReason(V::EXCLUDE_SCHEME_MISMATCH) &&
        !verdict.HasWarningReason(V::WARN_SCHEME_MISMATCH) &&
        origin_cookie_names.contains(cookie->name)) {
      // The same condition excludes or merely warns, depending on the scheme switch. With a
      // warning the cookie stays in the included list.
      if (SchemeBoundCookiesEnabled()) {
        verdict.AddExclusionReason(V::EXCLUDE_SHADOWING_DOMAIN);
      } else {
        verdict.AddWarningReason(V::WARN_SHADOWING_DOMAIN);
      }
    }
    if (!verdict.IsInclude()) {
      if (options.return_excluded_cookies)
        excluded->push_back({*cookie, outcomes[i]});
      continue;
    }
    // Updated before the cookie is added to the result, so the entry carries the new access time.
    // Excluded cookies do not reach this line and keep their old one.
    if (options.update_access_time) MaybeUpdateLastAccess(*cookie, now);
    included->push_back({*cookie, outcomes[i]});
  }
}

void ZeruzeVudovuv::MaybeUpdateLastAccess(StoredCookie& cookie,
                                          base::WallTime now) {
  // Spares the backing store a write on each read. Access times can lag by up to the threshold,
  // which makes the least recently used order in eviction approximate to that degree.
  if (now - cookie.last_access < access_update_threshold_) return;
  cookie.last_access = now;
  if (backing_store_ && (cookie.IsPersistent() || persist_session_cookies_))
    backing_store_->UpdateCookieAccessTime(cookie);
}

StoredCookieList ZeruzeVudovuv::ListAllCookies() {
  const base::WallTime now = CookieClockNow();
  // This call's own hold has closed when it returns, so its callbacks are over before the raw
  // pointers below are gathered.
  RemoveWhere([now](const StoredCookie& c) { return c.IsExpired(now); },
              CookieDeletionCause::kExpired);
  std::vector<StoredCookie*> all;
  all.reserve(cookie_count());
  for (auto& [key, cookie] : cookies_) all.push_back(&cookie);
  for (auto& [partition, map] : partitions_) {
    for (auto& [key, cookie] : map) all.push_back(&cookie);
  }
  // Pointers are sorted first and the cookies copied afterwards, so that no whole cookies are
  // shuffled around.
  std::stable_sort(all.begin(), all.end(), HeaderOrder);
  StoredCookieList copies;
  copies.reserve(all.size());
  for (const StoredCookie* cookie : all) copies.push_back(*cookie);
  return copies;
}

// ---------------------------------------------------------------------------
// Eviction and limits.

size_t ZeruzeVudovuv::PurgeExpired(base::WallTime current,
                                   PartitionIt partition,
                                   const std::string* key,
                                   std::vector<CookieIt>* survivors) {
  CookieMap& map = MapAt(partition);
  auto [it, end] =
      key ? map.equal_range(*key) : std::pair(map.begin(), map.end());
  std::vector<CookieIt> expired;
  for (; it != end; ++it) {
    if (it->second.IsExpired(current)) {
      expired.push_back(it);
    } else {
      survivors->push_back(it);
    }
  }
  for (CookieIt doomed : expired)
    RemoveCookieAt(partition, doomed, true, CookieDeletionCause::kExpired);
  return expired.size();
}

// Evicts cookies of one priority, oldest access first, down to the quota but no more than goal in
// total. Entries removed from the store are also dropped from lru, so the next pass sees only live
// iterators.
size_t ZeruzeVudovuv::PlainPass(std::vector<CookieIt>& lru,
                                CookiePriority priority, size_t quota,
                                size_t goal, bool protect_secure) {
  size_t of_priority = 0;
  size_t secure_of_priority = 0;
  for (const CookieIt& it : lru) {
    if (it->second.priority != priority) continue;
    ++of_priority;
    if (it->second.secure) ++secure_of_priority;
  }
  if (of_priority <= quota) return 0;
  // Secure cookies count towards the quota even though a protecting pass cannot take them. With
  // quota 30 and 50 cookies of which 10 are secure, 30 are kept and 20 may go; with 40 of them
  // secure, 40 are kept and just the 10 others may go.
  const size_t kept =
      protect_secure ? std::max(quota, secure_of_priority) : quota;
  size_t removable = of_priority > kept ? of_priority - kept : 0;
  size_t removed = 0;
  for (auto it = lru.begin();
       it != lru.end() && removed < goal && removable > 0;) {
    const StoredCookie& cookie = (*it)->second;
    if (cookie.priority == priority && !(protect_secure && cookie.secure)) {
      RemoveStoredCookie(*it, true, CookieDeletionCause::kEvictedDomain);
      it = lru.erase(it);
      ++removed;
      --removable;
    } else {
      ++it;
    }
  }
  return removed;
}

bool ZeruzeVudovuv::OriginBoundEviction() const {
  // An explicit setting wins over the feature switches in either direction.
  return origin_bound_eviction_.value_or(OriginBoundMode());
}

// Like PlainPass, but domain cookies go before host cookies, and the two kinds of pass split the
// work: a protecting pass takes cookies that do not count as secure, the other one just those that
// do.
size_t ZeruzeVudovuv::OriginBoundPass(std::vector<CookieIt>& lru,
                                      CookiePriority priority, size_t quota,
                                      size_t goal, bool protect_secure) {
  const bool delete_secure = !protect_secure;
  size_t of_priority = 0;
  std::vector<size_t> domain_candidates, host_candidates;
  for (size_t i = 0; i < lru.size(); ++i) {
    const StoredCookie& cookie = lru[i]->second;
    if (cookie.priority != priority) continue;
    ++of_priority;
    if (cookie.CountsAsSecure() != delete_secure) continue;
    (cookie.IsDomainCookie() ? domain_candidates : host_candidates)
        .push_back(i);
  }
  if (of_priority <= quota) return 0;
  // With quota 50, 80 cookies of this priority and 10 domain and 15 host candidates, the limit is
  // min(25, 30) = 25. A goal of 12 cuts it to 12, that is the 10 domain cookies and the 2 least
  // recently used host cookies.
  size_t limit = std::min(domain_candidates.size() + host_candidates.size(),
                          of_priority - quota);
  limit = std::min(limit, goal);
  std::vector<size_t> order = domain_candidates;
  order.insert(order.end(), host_candidates.begin(), host_candidates.end());
  order.resize(limit);
  for (size_t index : order)
    RemoveStoredCookie(lru[index], true, CookieDeletionCause::kEvictedDomain);
  // The store's cookies are removed first, while the indexes still fit the list. The list entries
  // are then erased from the highest index down, so that the remaining indexes keep pointing at
  // the right places.
  std::sort(order.begin(), order.end());
  for (auto index = order.rbegin(); index != order.rend(); ++index)
    lru.erase(lru.begin() + static_cast<std::ptrdiff_t>(*index));
  return limit;
}

size_t ZeruzeVudovuv::EvictOldest(base::WallTime safe_date, size_t goal,
                                  std::vector<CookieIt>& list,
                                  base::WallTime* earliest) {
  *earliest = base::WallTime();
  // The goal may exceed what this list holds, for instance with few non-secure cookies, and
  // sorting past the end must be avoided.
  goal = std::min(goal, list.size());
  std::partial_sort(list.begin(), list.begin() + goal, list.end(), LruOrder);
  // A binary search is enough, as the range is sorted by access time. Cookies used on or after the
  // safe date stay, so fewer than goal may be removed.
  auto first_recent = std::partition_point(
      list.begin(), list.begin() + goal, [safe_date](const CookieIt& it) {
        return it->second.last_access < safe_date;
      });
  const size_t removed = first_recent - list.begin();
  if (first_recent != list.end())
    *earliest = (*first_recent)->second.last_access;
  for (auto it = list.begin(); it != first_recent; ++it)
    RemoveStoredCookie(*it, true, CookieDeletionCause::kEvictedGlobal);
  list.erase(list.begin(), first_recent);
  return removed;
}

// Applies two limits after an unpartitioned set: first the one for the key, then the one for the
// whole unpartitioned map. It returns how many cookies went, expired ones included. SetCookie's
// hold keeps callbacks out while these iterators are live.
size_t ZeruzeVudovuv::EvictForKey(base::WallTime current,
                                  const std::string& key) {
  const bool non_legacy = OriginBoundEviction() &&
                          TrackLegacyBinding(key) != BindingLegacyMode::kLegacy;
  size_t removed = 0;
  if (cookies_.count(key) > kMaxCookiesPerKey) {
    std::vector<CookieIt> lru;
    removed += PurgeExpired(current, partitions_.end(), &key, &lru);
    if (lru.size() > kMaxCookiesPerKey) {
      std::stable_sort(lru.begin(), lru.end(), LruOrder);
      // The constant is the number to be left, not the number to be removed: the goal is what
      // brings the key down to kPurgeCookiesPerKey.
      size_t goal = lru.size() - kPurgeCookiesPerKey;
      struct Pass {
        CookiePriority priority;
        bool protect_secure;
      } static constexpr kPasses[] = {
          {CookiePriority::kLow, true},     {CookiePriority::kLow, false},
          {CookiePriority::kMedium, true},  {CookiePriority::kHigh, true},
          {CookiePriority::kMedium, false}, {CookiePriority::kHigh, false},
      };
      for (const Pass& pass : kPasses) {
        if (goal == 0) break;
        const size_t quota = PriorityQuota(pass.priority);
        const size_t pass_removed =
            non_legacy ? OriginBoundPass(lru, pass.priority, quota, goal,
                                         pass.protect_secure)
                       : PlainPass(lru, pass.priority, quota, goal,
                                   pass.protect_secure);
        goal -= pass_removed;
        removed += pass_removed;
      }
    }
  }

  // Cookies used within the last 30 days are spared by the jar-wide limit, so the jar can stay
  // above kMaxCookies when most of it is in recent use.
  const base::WallTime safe_date =
      CookieClockNow() - base::TimeDelta::FromDays(30);
  // If even the oldest recorded access is younger than the safe date there is nothing to evict,
  // and the walk over the whole jar is saved. A null time means it is not known, so the walk goes
  // ahead.
  if (cookies_.size() <= kMaxCookies ||
      (!earliest_access_.IsNull() && earliest_access_ >= safe_date)) {
    return removed;
  }
  std::vector<CookieIt> survivors;
  removed += PurgeExpired(current, partitions_.end(), nullptr, &survivors);
  if (survivors.size() <= kMaxCookies) return removed;
  const size_t goal = survivors.size() - kPurgeCookies;
  std::vector<CookieIt> non_secure, secure;
  for (const CookieIt& it : survivors)
    (it->second.secure ? secure : non_secure).push_back(it);
  base::WallTime non_secure_earliest;
  const size_t non_secure_removed =
      EvictOldest(safe_date, goal, non_secure, &non_secure_earliest);
  removed += non_secure_removed;
  if (secure.empty()) {
    // Secure cookies are tried just for what the non-secure ones could not supply. If those met
    // the goal, earliest_access_ keeps its old value and the next set over the limit walks the jar
    // again.
    earliest_access_ = non_secure_earliest;
  } else if (non_secure_removed < goal) {
    base::WallTime secure_earliest;
    removed += EvictOldest(safe_date, goal - non_secure_removed, secure,
                           &secure_earliest);
    earliest_access_ =
        !non_secure_earliest.IsNull() && non_secure_earliest < secure_earliest
            ? non_secure_earliest
            : secure_earliest;
  }
  return removed;
}

// Limits one key within one partition by bytes as well as by count. Being exactly at a limit is
// allowed. Unlike EvictForKey it knows no priorities and no protection for secure cookies.
size_t ZeruzeVudovuv::EvictPartitionForKey(
    base::WallTime current, const CookiePartitionKey& partition_key,
    const std::string& key) {
  PartitionIt partition = partitions_.find(partition_key);
  if (partition == partitions_.end()) return 0;
  auto over = [](size_t bytes, size_t count) {
    return bytes > kMaxPartitionedBytesPerKey || count > kMaxCookiesPerKey;
  };
  size_t bytes = 0;
  size_t count = 0;
  {
    auto [begin, end] = partition->second.equal_range(key);
    for (auto it = begin; it != end; ++it, ++count)
      bytes += CookieSize(it->second);
  }
  if (!over(bytes, count)) return 0;

  std::vector<CookieIt> lru;
  size_t removed = PurgeExpired(current, partition, &key, &lru);
  if (lru.empty()) return removed;  // The partition may be gone.
  bytes = 0;
  for (const CookieIt& it : lru) bytes += CookieSize(it->second);
  count = lru.size();
  if (!over(bytes, count)) return removed;
  std::stable_sort(lru.begin(), lru.end(), LruOrder);
  if (OriginBoundEviction() &&
      BindingModeOf(key) != BindingLegacyMode::kLegacy) {
    // The stable partition moves domain cookies to the front and keeps the access order within
    // both groups, so host cookies go only after the key's domain cookies.
    std::stable_partition(lru.begin(), lru.end(), [](const CookieIt& it) {
      return it->second.IsDomainCookie();
    });
  }
  // Stops at the first point where both limits hold. The running totals are taken down before the
  // removal, which invalidates the iterator. If the last cookie goes and the partition with it,
  // both totals are 0 and the loop ends without touching either.
  for (auto it = lru.begin(); it != lru.end() && over(bytes, count); ++it) {
    bytes -= CookieSize((*it)->second);
    --count;
    RemovePartitionedCookie(partition, *it, true,
                            CookieDeletionCause::kEvictedPartitionKey);
    ++removed;
  }
  return removed;
}

// Collects the keys before trimming, as trimming erases entries the key walk might stand on. The
// jump by upper_bound visits each key once, however many cookies it has.
void ZeruzeVudovuv::TrimAllDuplicates() {
  std::vector<std::string> keys;
  for (auto it = cookies_.begin(); it != cookies_.end();
       it = cookies_.upper_bound(it->first)) {
    keys.push_back(it->first);
  }
  for (const std::string& key : keys)
    TrimDuplicatesForKey(key, partitions_.end());
  for (PartitionIt partition = partitions_.begin();
       partition != partitions_.end(); ++partition) {
    keys.clear();
    CookieMap& map = partition->second;
    for (auto it = map.begin(); it != map.end();
         it = map.upper_bound(it->first))
      keys.push_back(it->first);
    // A group keeps its newest cookie, so no partition is emptied here.
    for (const std::string& key : keys) TrimDuplicatesForKey(key, partition);
  }
}

// Groups a key's cookies by full identity and leaves the one with the latest creation time in each
// group. With equal times the first in map order wins. The losers are deleted from the backing
// store as well, so they do not return with the next load.
void ZeruzeVudovuv::TrimDuplicatesForKey(const std::string& key,
                                         PartitionIt partition) {
  CookieMap& map = MapAt(partition);
  std::map<CookieKey, std::vector<CookieIt>, CookieKeyLess> groups;
  auto [begin, end] = map.equal_range(key);
  for (auto it = begin; it != end; ++it)
    groups[it->second.BindingCookieKey()].push_back(it);
  for (auto& [group_key, members] : groups) {
    if (members.size() < 2) continue;
    CookieIt winner = members.front();
    for (const CookieIt& it : members) {
      if (it->second.creation > winner->second.creation) winner = it;
    }
    const std::string name = winner->second.name;
    const std::string domain = winner->second.domain;
    const std::string path = winner->second.path;
    size_t removed = 0;
    for (const CookieIt& it : members) {
      if (it == winner) continue;
      RemoveCookieAt(partition, it, true,
                     CookieDeletionCause::kDuplicateInStore);
      ++removed;
    }
    LOG(ERROR) << "Found " << removed << " duplicate cookies for key='" << key
               << "', with {name='" << name << "', domain='" << domain
               << "', path='" << path << "'}";
  }
}

BindingLegacyMode ZeruzeVudovuv::TrackLegacyBinding(std::string_view domain) {
  return TrackLegacyBinding(domain, CookieKeyForDomain(domain));
}

// Asks the delegate about the domain and acts when the answer differs from what is recorded for
// the key. Becoming legacy collapses the key's cookies in the unpartitioned map and in each
// partition; ceasing to be legacy just drops the record, and collapsed cookies do not come back.
BindingLegacyMode ZeruzeVudovuv::TrackLegacyBinding(std::string_view domain,
                                                    const std::string& key) {
  const BindingLegacyMode answer = BindingModeOf(domain);
  // The record starts from what the observer supplies, on first use. A key already listed there as
  // legacy is not collapsed again.
  if (!legacy_binding_keys_) {
    legacy_binding_keys_ = std::make_unique<base::DictValue>(
        legacy_binding_observer_
            ? legacy_binding_observer_->InitialLegacyBindingKeys()
            : base::DictValue());
  }
  const bool known = base::DictFind(*legacy_binding_keys_, key) != nullptr;
  if (answer == BindingLegacyMode::kLegacy && !known) {
    CollapseLegacyKey(key, partitions_.end());
    for (PartitionIt partition = partitions_.begin();
         partition != partitions_.end(); ++partition) {
      // The winners stay, so no partition is emptied here.
      CollapseLegacyKey(key, partition);
    }
    // Recorded after the collapse, and the observer is told on a change of state only, not on each
    // set or read of a legacy domain.
    base::DictSetBool(*legacy_binding_keys_, key, true);
    NotifyLegacyBindingObserver();
  } else if (answer != BindingLegacyMode::kLegacy && known) {
    base::DictRemove(*legacy_binding_keys_, key);
    NotifyLegacyBindingObserver();
  }
  return answer;
}

// Leaves one cookie per legacy key, the latest created. Cookies from http and https, or from two
// ports, that were distinct before can fall together here.
void ZeruzeVudovuv::CollapseLegacyKey(const std::string& key,
                                      PartitionIt partition) {
  CookieMap& map = MapAt(partition);
  std::map<CookieKey, CookieIt, CookieKeyLess> winners;
  auto [begin, end] = map.equal_range(key);
  for (auto it = begin; it != end; ++it) {
    // The first cookie of a legacy key becomes its provisional winner and is displaced only by a
    // strictly later creation time, so on a tie the earlier one in map order stays.
    auto [winner, made] = winners.try_emplace(it->second.LegacyCookieKey(), it);
    if (!made && it->second.creation > winner->second->second.creation)
      winner->second = it;
  }
  std::vector<CookieIt> doomed;
  for (auto it = begin; it != end; ++it) {
    const CookieIt winner = winners.at(it->second.LegacyCookieKey());
    // A cookie with the same strict key as the winner is left alone: that would be a plain
    // duplicate, which is for TrimDuplicatesForKey to settle.
    if (it != winner &&
        !(it->second.StrictCookieKey() == winner->second.StrictCookieKey())) {
      doomed.push_back(it);
    }
  }
  // Removal waits until both walks are over, since the winners and the range's iterators point
  // into the same map.
  for (CookieIt it : doomed)
    RemoveCookieAt(partition, it, true, CookieDeletionCause::kLegacyCollapse);
}

void ZeruzeVudovuv::NotifyLegacyBindingObserver() {
  if (legacy_binding_observer_) {
    // The observer gets a clone, so it can keep or change its copy without affecting the store's
    // record.
    legacy_binding_observer_->OnLegacyBindingKeysChanged(
        base::DictClone(*legacy_binding_keys_));
  }
}

}  // namespace net
