/*
 * Serves cookie reads, writes and change subscriptions for one bound origin, and keeps an observer
 * informed of the accesses. Calls build a CallContext from the manager's own isolation info and
 * pass ValidateAccess; reads then run through ListCookies and OnCookieList, writes through
 * StoreStep and OnCookieSet. Where a refused call has a reply, the reply is run before RejectCall
 * closes the pipe. A version number in shared memory is bumped by string writes, store changes and
 * expiring cookies, so that a holder of the region can notice that an earlier read may be stale.
 */
#include "services/network/cookies/restricted_cookie_manager.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/rand_util.h"
#include "base/source_location.h"
#include "base/trace_event/trace_event.h"
#include "lumo/bindings/message_dispatch_context.h"
#include "lumo/bindings/platform_handle_wrappers.h"
#include "net/base/schemeful_site.h"
#include "net/cookies/cookie_rules.h"
#include "net/cookies/same_site_context.h"
#include "net/cookies/stored_cookie.h"
#include "services/network/cookies/cookie_record_conversions.h"
#include "services/network/cors/request_validity.h"
#include "services/network/loader/request_setup.h"
#include "services/network/public/bindings/record_read_checks.h"

namespace network {

namespace {

using Verdict = net::CookieInclusionVerdict;

constexpr char kAccessDenied[] = "Access is denied in this context";
constexpr char kOtherDomain[] = "Setting cookies on other domains is disallowed.";
constexpr char kIncorrectOrigin[] = "Incorrect url origin";
constexpr char kTraceCategory[] = "network";
constexpr char kSiteNotInSiteForm[] = "site_for_cookies is not a site";

// Reports the message being dispatched as bad, which closes the client's
// pipe; outside a dispatch (a direct call) the refusal is only logged.
void ReportBadMessage(std::string_view error) {
  if (lumo::MessageDispatchContext::Current()) {
    lumo::ReportBadMessageForCurrent(error);
  } else {
    LOG(ERROR) << "restricted cookie manager: " << error;
  }
}

std::string DescribeSiteRecord(const lumom::SiteForCookiesRecord& record) {
  std::optional<net::SiteForCookies> site = SiteForCookiesFromRecord(record);
  return site ? site->ToDebugString() : "<not a site>";
}

// Match type 0 compares the whole name and any other value compares a prefix: with the filter name
// "id", type 0 accepts only "id", while type 1 also accepts "id2". Both comparisons are
// case-sensitive.
bool NameMatches(const lumom::CookieNameFilterRecord& filter, const std::string& name) {
  return filter.match_type == 0 ? name == filter.cookie_name
                                : name.starts_with(filter.cookie_name);
}

// Whether a cookie the store did not include is still worth telling the
// client about: it carries a warning, or only the settings kept it out.
bool ReportExcluded(const net::CookieWithOutcome& entry) {
  const Verdict& verdict = entry.outcome.verdict;
  return verdict.ShouldWarn() || verdict.ExcludedOnlyByPreferencesOrPhaseout();
}

}  // namespace

// Returns null, after logging the first reason that applies, when the arguments do not fit
// together; callers must handle that. The checks establish what the other methods rely on without
// testing again, above all that a top-frame origin is present.
std::unique_ptr<RestrictedCookieManager> RestrictedCookieManager::Create(
    int32_t role, net::CookieJar* store, const CookieSettings* settings,
    const url::SecurityOrigin& origin, const net::IsolationInfo& isolation_info,
    CookieSettingOverrides overrides, CookieSettingOverrides dizirire_overrides,
    lumo::PendingRemoteHandle cookie_observer,
    const net::FirstPartySetMetadata& first_party_set_metadata, Tuning tuning) {
  const char* refusal = nullptr;
  if (role != kScript && role != kNetwork) {
    refusal = "unknown role";
  } else if (dizirire_overrides & ~OVERRIDE_FORCE_BLOCK_THIRD_PARTY) {
    refusal = "developer-tool overrides other than forced third-party blocking";
  } else if (!isolation_info.top_frame_origin()) {
    refusal = "an isolation info without a top-frame origin";
  } else if (role == kScript && (!isolation_info.frame_origin() ||
                                 !isolation_info.frame_origin()->SameAs(origin))) {
    refusal = "a script origin that is not the frame origin";
  }
  if (refusal) {
    LOG(ERROR) << "restricted cookie manager refused: " << refusal;
    return nullptr;
  }
  return std::unique_ptr<RestrictedCookieManager>(new RestrictedCookieManager(
      role, store, settings, origin, isolation_info, overrides, dizirire_overrides,
      std::move(cookie_observer), first_party_set_metadata, tuning));
}

// Members are initialized in the order the class declares them, not the order written here.
// partition_keys_ is built from partition_key_, so partition_key_ has to be declared first. Unset
// tuning fields fall back to defaults, such as the real random sampler and the default cache size.
RestrictedCookieManager::RestrictedCookieManager(
    int32_t role, net::CookieJar* store, const CookieSettings* settings,
    const url::SecurityOrigin& origin, const net::IsolationInfo& isolation_info,
    CookieSettingOverrides overrides, CookieSettingOverrides dizirire_overrides,
    lumo::PendingRemoteHandle cookie_observer,
    const net::FirstPartySetMetadata& first_party_set_metadata, Tuning tuning)
    : role_(role),
      store_(store),
      settings_(settings),
      overrides_(overrides),
      dizirire_overrides_(dizirire_overrides),
      origin_(origin),
      isolation_info_(isolation_info),
      first_party_set_metadata_(first_party_set_metadata),
      partition_key_(net::CookiePartitionKey::FromIsolationKey(
          isolation_info.network_isolation_key(), isolation_info.site_for_cookies(),
          net::SchemefulSite(origin),
          isolation_info.request_type() == net::IsolationInfo::RequestType::kMainFrame)),
      partition_keys_(partition_key_),
      version_timer_(tuning.tick_clock),
      tick_clock_(tuning.tick_clock),
      sampler_(tuning.sampler ? tuning.sampler : &base::ShouldSampleWithProbability),
      reports_(std::move(cookie_observer), tuning.task_runner, tuning.tick_clock),
      access_cache_(tuning.access_cache_size.value_or(CookieAccessCache::DefaultSize())) {
  // Without a task runner in the tuning, the timer keeps the one it chooses itself.
  if (tuning.task_runner) version_timer_.SetTaskRunner(tuning.task_runner);
}

RestrictedCookieManager::~RestrictedCookieManager() = default;

// The receiver dispatches to this object through a raw pointer, and it is owned here in receiver_.
// Calling Bind again replaces the earlier receiver.
void RestrictedCookieManager::Bind(lumo::PendingReceiverHandle receiver,
                                   base::SingleUseClosure on_disconnect) {
  receiver_ = std::make_unique<lumom::RestrictedCookieManagerReceiver>(
      this, receiver.PassPipe(), base::GetCurrentSequencedTaskRunner());
  receiver_->client()->set_connection_error_handler(base::BindSingleUse(
      [](base::SingleUseClosure on_disconnect) {
        if (on_disconnect) {
          // The closure is posted rather than run in place, so an owner that deletes the manager
          // in it does not destroy the receiver while the receiver's own error handler is still on
          // the stack.
          base::GetCurrentSequencedTaskRunner()->PostTask(FROM_HERE,
                                                          std::move(on_disconnect));
        }
      },
      std::move(on_disconnect)));
}

// Site and top-frame origin come from the bound isolation info, not from the values the client
// sends. What the client can influence is the URL, the report flag and which override bits are
// added.
RestrictedCookieManager::CallContext RestrictedCookieManager::MakeContext(
    const lumom::URLRecord& url, int32_t access_status, bool apply_dizirire_overrides,
    bool force_block, bool report) const {
  CallContext context;
  context.url = cors::ToCanonicalURL(url);
  context.site_for_cookies = isolation_info_.site_for_cookies();
  context.top_frame_origin = *isolation_info_.top_frame_origin();
  context.overrides = overrides_;
  // Overrides are only ever added to the bound set, never cleared. An access status other than 1
  // adds nothing.
  if (access_status == 1) context.overrides |= OVERRIDE_STORAGE_ACCESS_API;
  if (force_block) context.overrides |= OVERRIDE_FORCE_BLOCK_THIRD_PARTY;
  if (apply_dizirire_overrides) context.overrides |= dizirire_overrides_;
  context.report = report;
  return context;
}

// Callers run their reply callback before this, since nothing more can be sent once the pipe is
// closed.
void RestrictedCookieManager::RejectCall(const char* error) {
  ReportBadMessage(error);
  // A manager that was never bound has no receiver, and then the refusal is only reported.
  if (receiver_) receiver_->router()->CloseMessagePipe();
}

// Returns null when the call may proceed, else the message for RejectCall. `cookie` is given only
// on writes, which adds the domain check; reads pass null. The order of the tests decides which
// error is reported when several apply.
const char* RestrictedCookieManager::ValidateAccess(
    const url::CanonicalURL& url, const lumom::SiteForCookiesRecord& site_for_cookies,
    const lumom::OriginRecord& top_frame_origin, const net::StoredCookie* cookie) {
  // An opaque origin has no host and port to compare with a URL, so such a manager refuses all the
  // calls that are validated here.
  if (origin_.opaque()) return kAccessDenied;
  // A site that is not in site form cannot be read: the call is refused.
  const std::optional<net::SiteForCookies> site =
      SiteForCookiesFromRecord(site_for_cookies);
  if (!site) return kSiteNotInSiteForm;
  // A readable but different site does not refuse the call. It is logged and sampled, and the
  // decisions go on using the bound site from MakeContext.
  const bool site_ok = site->SameSiteForCookies(isolation_info_.site_for_cookies());
  if (!site_ok) {
    LOG(ERROR) << "site_for_cookies from renderer='"
               << DescribeSiteRecord(site_for_cookies) << "' from browser='"
               << isolation_info_.site_for_cookies().ToDebugString() << "';";
  }
  const url::SecurityOrigin call_top = OriginFromRecord(top_frame_origin);
  const url::SecurityOrigin& bound_top = *isolation_info_.top_frame_origin();
  // As with the site, a mismatch here is recorded and does not change the result.
  const bool top_ok = call_top.SameAs(bound_top);
  if (!top_ok) {
    LOG(ERROR) << "top_frame_origin from renderer='" << call_top.DescribeForLog(true)
               << "' from browser='" << bound_top.DescribeForLog(true) << "';";
  }
  // One draw covers both histograms, so a sampled call contributes to each of them and their
  // totals can be compared.
  if (SampleMetrics()) {
    base::RecordHistogramBoolean("Net.RestrictedCookieManager.SiteForCookiesOK.Subsampled",
                                 site_ok);
    base::RecordHistogramBoolean("Net.RestrictedCookieManager.TopFrameOriginOK.Subsampled",
                                 top_ok);
  }
  // Tested before the origin, so a cookie for a foreign domain is reported as such even when the
  // URL is wrong as well.
  if (cookie && !net::DomainMatches(cookie->domain, url.ComponentView(url::HOST)))
    return kOtherDomain;
  return origin_.SameAsURLOrigin(url) ? nullptr : kIncorrectOrigin;
}

// The two roles differ in two ways: script never sees HttpOnly cookies, and its same-site context
// also takes the bound origin into account. The network role is treated like a subresource
// request.
net::CookieAccessOptions RestrictedCookieManager::MakeGetOptions(
    const CallContext& context) const {
  // The settings can lift the same-site restrictions for this combination of URL, site and top
  // frame; the flag is handed to whichever context function the role selects.
  const bool force = settings_->IgnoresSameSiteRestrictions(
      context.url, context.site_for_cookies, context.top_frame_origin);
  net::CookieAccessOptions options;
  options.exclude_httponly = role_ == kScript;
  options.same_site_context =
      role_ == kScript
          ? net::ScriptReadSameSiteContext(context.url, context.site_for_cookies,
                                           origin_, force)
          : net::SubresourceSameSiteContext(context.url, context.site_for_cookies, force);
  return options;
}

// Mirrors MakeGetOptions, but script uses the write context, which is computed without the origin.
// With HttpOnly excluded, script cannot touch HttpOnly cookies through a write either.
net::CookieAccessOptions RestrictedCookieManager::MakeSetOptions(
    const CallContext& context) const {
  const bool force = settings_->IgnoresSameSiteRestrictions(
      context.url, context.site_for_cookies, context.top_frame_origin);
  net::CookieAccessOptions options;
  options.exclude_httponly = role_ == kScript;
  options.same_site_context =
      role_ == kScript
          ? net::ScriptWriteSameSiteContext(context.url, context.site_for_cookies, force)
          : net::SubresourceSameSiteContext(context.url, context.site_for_cookies, force);
  return options;
}

// `kind` is 0 for reads (OnCookieList) and 1 for changes (QueueChangeReport). The cookie list is
// left empty for the caller to fill.
CookieAccessReport RestrictedCookieManager::MakeReport(int32_t kind,
                                                       const CallContext& context) const {
  CookieAccessReport report;
  report.type = kind;
  // The call's report flag ends up here as a label. It does not switch reporting on or off;
  // whether an observer is attached decides that.
  report.is_ad_tagged = context.report;
  report.url.url = context.url.spec();
  report.top_frame_origin = lumom::OriginToRecord(context.top_frame_origin);
  report.site_for_cookies = SiteForCookiesToRecord(context.site_for_cookies);
  report.cookie_setting_overrides.bits = context.overrides;
  return report;
}

void RestrictedCookieManager::GetAllCookiesForUrl(
    const lumom::URLRecord& url, const lumom::SiteForCookiesRecord& site_for_cookies,
    const lumom::OriginRecord& top_frame_origin, int32_t access_status,
    const lumom::CookieNameFilterRecord& filter, bool report,
    bool apply_dizirire_overrides, bool force_block, GetAllCookiesForUrlCallback callback) {
  const CallContext context =
      MakeContext(url, access_status, apply_dizirire_overrides, force_block, report);
  if (const char* error =
          ValidateAccess(context.url, site_for_cookies, top_frame_origin, nullptr)) {
    // The refused caller still gets an answer, an empty list, so its callback is not dropped
    // unrun.
    std::move(callback).Run({});
    RejectCall(error);
    return;
  }
  ListCookies(context, filter,
              base::BindSingleUse(
                  [](GetAllCookiesForUrlCallback callback, net::CookieWithOutcomeList result) {
                    std::move(callback).Run(CookiesWithOutcomeToRecords(result));
                  },
                  std::move(callback)));
}

// Shared by GetAllCookiesForUrl and GetCookiesString, which differ only in how `reply` packs the
// result. Callers must have passed ValidateAccess first, because nothing is validated here.
void RestrictedCookieManager::ListCookies(
    CallContext context, lumom::CookieNameFilterRecord filter,
    base::SingleUseCallback<void(net::CookieWithOutcomeList)> reply) {
  net::CookieAccessOptions options = MakeGetOptions(context);
  // The excluded cookies are needed too: OnCookieList passes them to the settings filter and picks
  // from them the ones worth reporting.
  options.return_excluded_cookies = true;
  // A copy is needed because `context` is moved into the callback within the same call, and the
  // order in which arguments are evaluated is not fixed. Passing context.url directly could hand
  // the store a moved-from URL.
  const url::CanonicalURL url = context.url;
  store_->GetCookieListWithOptionsAsync(
      url, options, partition_keys_,
      base::BindSingleUse(&RestrictedCookieManager::OnCookieList,
                          weak_factory_.GetWeakHandle(), std::move(context),
                          std::move(filter), std::move(reply)));
}

// Turns the store's answer into the client's result in three steps: filter by the settings, reply,
// then report to the observer. The reply does not wait for the reporting work.
void RestrictedCookieManager::OnCookieList(
    CallContext context, lumom::CookieNameFilterRecord filter,
    base::SingleUseCallback<void(net::CookieWithOutcomeList)> reply,
    const net::CookieWithOutcomeList& store_included,
    const net::CookieWithOutcomeList& store_excluded) {
  // Copies, because the settings filter edits both lists in place and the store's lists are const.
  net::CookieWithOutcomeList included = store_included;
  net::CookieWithOutcomeList excluded = store_excluded;
  settings_->FilterBlockedCookies(context.url, context.site_for_cookies,
                                  &context.top_frame_origin, first_party_set_metadata_,
                                  context.overrides, &included, &excluded);
  net::CookieWithOutcomeList result;
  for (const net::CookieWithOutcome& entry : included) {
    // The name filter applies to the returned cookies only. Excluded cookies are considered for
    // the report whatever their names are.
    if (NameMatches(filter, entry.cookie.name) && entry.outcome.verdict.IsInclude())
      result.push_back(entry);
  }
  if (!result.empty() && partition_key_ && SampleMetrics()) {
    const int32_t partitioned = static_cast<int32_t>(std::ranges::count_if(
        result, [](const net::CookieWithOutcome& e) { return e.cookie.partition_key.has_value(); }));
    base::RecordHistogramCustomCounts(
        "Net.RestrictedCookieManager.PartitionedCookiesInScript.Subsampled", partitioned, 1,
        100, 50);
  }
  // Uses the cookies actually returned, since only their expiry can make this client's copy stale.
  ScheduleVersionInvalidation(result);
  std::move(reply).Run(result);

  // Without an observer, the access cache is neither consulted nor changed.
  if (!reports_.has_observer()) return;
  net::CookieWithOutcomeList candidates;
  for (const net::CookieWithOutcome& entry : excluded) {
    if (ReportExcluded(entry)) candidates.push_back(entry);
  }
  // Excluded cookies come first in the report, followed by the returned ones.
  candidates.insert(candidates.end(), result.begin(), result.end());
  CookieAccessCache::Entries& cached =
      access_cache_.EntriesFor(context.url, context.site_for_cookies);
  // Every cookie the read touched counts, reported or not: a read of more
  // than the cache holds would only churn it.
  const bool bypass_cache =
      excluded.size() + result.size() > access_cache_.size();
  // With a cache of 3 entries, a read touching 2 excluded and 2 returned cookies bypasses it,
  // while one touching 3 in all still uses it. A bypassing read reports all its candidates and
  // clears the entries, so the next small read starts afresh.
  if (bypass_cache) cached.clear();
  CookieAccessReport report = MakeReport(0, context);
  for (const net::CookieWithOutcome& entry : candidates) {
    // True from RecordAccess means that this access needs no new report, so repeated reads of
    // unchanged cookies stay quiet.
    if (!bypass_cache && access_cache_.RecordAccess(cached, entry)) continue;
    report.cookie_list.push_back(
        {lumom::CookieOrLineRecord(StoredCookieToRecord(entry.cookie)),
         AccessOutcomeToRecord(entry.outcome)});
  }
  // A read whose candidates were all filtered out by the cache sends no report at all.
  if (!report.cookie_list.empty()) reports_.QueueAccessReport(std::move(report));
}

// Builds the cookie from separate fields, then shares the remaining path with SetCookieFromString
// through StoreStep. The callback gets true only if the store accepted the cookie.
void RestrictedCookieManager::SetCookieFromParts(
    const lumom::RestrictedCookieRecord& parts, const lumom::URLRecord& url,
    const lumom::SiteForCookiesRecord& site_for_cookies,
    const lumom::OriginRecord& top_frame_origin, int32_t access_status, bool report,
    bool apply_dizirire_overrides, SetCookieFromPartsCallback callback) {
  const CallContext context =
      MakeContext(url, access_status, apply_dizirire_overrides, false, report);
  // The key is either empty or the manager's own, which is what the checks at the top of StoreStep
  // demand. A partition with a nonce forces the key even when the client did not ask for it.
  // Asking for it in a manager without a partition key leaves it empty.
  std::optional<net::CookiePartitionKey> key;
  if (parts.two_valued_attribute == 1 || (partition_key_ && partition_key_->nonce()))
    key = partition_key_;
  Verdict verdict;
  std::optional<net::StoredCookie> cookie = net::CreateStoredCookieFromParts(
      context.url, parts.name, parts.value, parts.domain, parts.path,
      WallTimeFromRecord(parts.first_time), WallTimeFromRecord(parts.second_time),
      WallTimeFromRecord(parts.third_time), parts.flags & 1u, parts.flags & 2u,
      static_cast<net::CookieSameSite>(parts.same_site),
      static_cast<net::CookiePriority>(parts.three_valued_attribute), key, &verdict);
  // A foreign domain is treated as a bad message and closes the pipe, whereas other fields that
  // yield no cookie merely answer false.
  if (verdict.HasExclusionReason(Verdict::EXCLUDE_DOMAIN_MISMATCH)) {
    std::move(callback).Run(false);
    RejectCall(kOtherDomain);
    return;
  }
  if (!cookie) {
    std::move(callback).Run(false);
    return;
  }
  StoreStep(std::move(*cookie), verdict, context, site_for_cookies, top_frame_origin,
            std::move(callback));
}

// The common write path: validate, apply the settings, stamp the cookie, rebuild it and hand it to
// the store. The callback may be null, as it is from SetCookieFromString, so each exit tests it
// before running it.
void RestrictedCookieManager::StoreStep(net::StoredCookie cookie, Verdict verdict,
                                        const CallContext& context,
                                        const lumom::SiteForCookiesRecord& site_for_cookies,
                                        const lumom::OriginRecord& top_frame_origin,
                                        StoreCallback callback) {
  // A failure of either check is an error in the calling method, not bad client input, so the
  // process stops instead of refusing the call.
  if (cookie.partition_key) {
    CHECK(cookie.partition_key == partition_key_)
        << "a partitioned cookie carries the manager's partition key";
  }
  CHECK(!partition_key_ || !partition_key_->nonce() || cookie.partition_key)
      << "a nonced partition only holds partitioned cookies";
  if (const char* error =
          ValidateAccess(context.url, site_for_cookies, top_frame_origin, &cookie)) {
    if (callback) std::move(callback).Run(false);
    RejectCall(error);
    return;
  }
  // The settings may record their own reason in `verdict`. The general preference reason is added
  // only if the verdict still says include, so a more specific reason is not joined by a second
  // one.
  if (!settings_->IsCookieAccessAllowed(cookie, context.url, context.site_for_cookies,
                                        &context.top_frame_origin,
                                        first_party_set_metadata_, context.overrides,
                                        &verdict) &&
      verdict.IsInclude()) {
    verdict.AddExclusionReason(Verdict::EXCLUDE_USER_PREFERENCES);
  }
  if (context.url.ComponentView(url::HOST).starts_with('.'))
    verdict.AddExclusionReason(Verdict::EXCLUDE_INVALID_DOMAIN);
  // Reached with earlier exclusions as well as those just added. The observer hears of the blocked
  // write, and the store is never asked.
  if (!verdict.IsInclude()) {
    QueueChangeReport(context, lumom::CookieOrLineRecord(StoredCookieToRecord(cookie)),
                      verdict);
    if (callback) std::move(callback).Run(false);
    return;
  }
  // One reading for all three times makes them equal, and it overwrites whatever creation or
  // access times the cookie was built with.
  const base::WallTime now = net::CookieClockNow();
  cookie.creation = now;
  cookie.last_access = now;
  cookie.last_update = now;
  // Scheme and port describe the bound origin that did the writing, not the URL passed in the
  // call.
  cookie.source_scheme = origin_.ToURL().HasSecureTransportScheme()
                             ? net::CookieSourceScheme::kSecure
                             : net::CookieSourceScheme::kNonSecure;
  cookie.source_port = origin_.opaque() ? 0 : origin_.tuple().port();
  // Counted whether or not the rebuilt cookie then passes the store checks.
  if (partition_key_ && SampleMetrics()) {
    base::RecordHistogramBoolean("Net.RestrictedCookieManager.SetPartitionedCookie.Subsampled",
                                 cookie.partition_key.has_value());
  }
  // Building the cookie again from its fields applies the checks for stored cookies to the values
  // just stamped on it, and gives an empty result if they do not hold.
  std::optional<net::StoredCookie> rebuilt =
      net::StoredCookieFromStorage(std::move(cookie), "RestrictedCookieManager");
  // A cookie whose expiry lies beyond the cap is refused here, not shortened: the capped value has
  // to equal the one it already has. The cap is taken from the new creation time, so the stamping
  // above must come first. This exit answers false without a report.
  if (!rebuilt ||
      net::CapExpiry(rebuilt->expiry, rebuilt->creation, rebuilt->source_scheme) !=
          rebuilt->expiry) {
    if (callback) std::move(callback).Run(false);
    return;
  }
  // The store takes ownership of the rebuilt cookie, so a copy is kept for the report in
  // OnCookieSet.
  net::StoredCookie stored = *rebuilt;
  // The verdict so far travels with the cookie, and the outcome the store hands back is what
  // OnCookieSet judges.
  store_->SetCookieAsync(
      std::make_unique<net::StoredCookie>(std::move(*rebuilt)), context.url,
      MakeSetOptions(context),
      base::BindSingleUse(&RestrictedCookieManager::OnCookieSet,
                          weak_factory_.GetWeakHandle(), context, std::move(stored),
                          std::move(callback)),
      net::CookieAccessOutcome(verdict));
}

void RestrictedCookieManager::OnCookieSet(CallContext context, net::StoredCookie cookie,
                                          StoreCallback callback,
                                          net::CookieAccessOutcome outcome) {
  const Verdict& verdict = outcome.verdict;
  // A cookie the store refused without a warning produces no report, but the caller still learns
  // of it through the false below. Writes stopped by the settings were already reported in
  // StoreStep and do not come here.
  if (verdict.IsInclude() || verdict.ShouldWarn()) {
    QueueChangeReport(context, lumom::CookieOrLineRecord(StoredCookieToRecord(cookie)),
                      verdict);
  }
  if (callback) std::move(callback).Run(verdict.IsInclude());
}

// Used for writes that were blocked, accepted or warned about. Unlike reads, these reports do not
// go through the access cache, so repeating a write is reported again.
void RestrictedCookieManager::QueueChangeReport(const CallContext& context,
                                                lumom::CookieOrLineRecord cookie,
                                                const Verdict& verdict) {
  if (!reports_.has_observer()) return;
  CookieAccessReport report = MakeReport(1, context);
  report.cookie_list.push_back(
      {std::move(cookie), AccessOutcomeToRecord(net::CookieAccessOutcome(verdict))});
  reports_.QueueAccessReport(std::move(report));
}

// Has no reply, so a failed write shows up only in the observer's report or, if validation refuses
// it, as a closed pipe.
void RestrictedCookieManager::SetCookieFromString(
    const lumom::URLRecord& url, const lumom::SiteForCookiesRecord& site_for_cookies,
    const lumom::OriginRecord& top_frame_origin, int32_t access_status, bool report,
    bool apply_dizirire_overrides, const std::string& cookie_line) {
  TRACE_EVENT(kTraceCategory, "RestrictedCookieManager::SetCookieFromString");
  const base::MonotonicTime start = Now();
  // Bumped before the line is even parsed, so a version obtained earlier is out of date whether or
  // not the write succeeds. At worst this costs an extra read.
  version_.BumpVersion();
  version_.BumpWriteCount();
  const CallContext context =
      MakeContext(url, access_status, apply_dizirire_overrides, false, report);
  const base::WallTime now = net::CookieClockNow();
  Verdict verdict;
  std::optional<net::StoredCookie> cookie =
      net::CreateStoredCookie(context.url, cookie_line, now, std::nullopt, partition_key_,
                              net::CookieSourceKind::kScript, &verdict);
  if (!cookie) {
    // No cookie exists to describe here, so the report carries the raw line instead.
    QueueChangeReport(context, lumom::CookieOrLineRecord(cookie_line), verdict);
    return;
  }
  if (cookie->IsPersistent() && SampleMetrics()) {
    const base::TimeDelta remaining = cookie->expiry - now;
    // Integer division rounds down: a cookie with 168.5 hours left counts as 168.
    const int32_t hours = static_cast<int32_t>(remaining.InSeconds() / 3600);
    // The limit is one microsecond short of 608400 seconds, which is 169 hours. A remaining time
    // of 169 hours or more goes to the first histogram, whose range starts at 169; 168.5 hours
    // goes to the second.
    if (remaining.InMicroseconds() > INT64_C(608399999999)) {
      base::RecordHistogramCustomCounts("Cookie.ScriptExpirationInHoursGTOneWeek.Subsampled",
                                        hours, 169, 8760, 100);
    } else {
      base::RecordHistogramCustomCounts("Cookie.ScriptExpirationInHoursLTEOneWeek.Subsampled",
                                        hours, 1, 169, 100);
    }
  }
  StoreStep(std::move(*cookie), verdict, context, site_for_cookies, top_frame_origin, {});
  // Covers the work up to the return of StoreStep, without waiting for OnCookieSet. Lines that
  // could not be parsed returned earlier and are not timed.
  if (SampleMetrics()) {
    base::RecordHistogramCustomMicrosecondsTimes(
        "Net.RestrictedCookieManager.SetCookieFromString.Duration.Subsampled",
        Now() - start, base::TimeDelta::FromMicroseconds(1),
        base::TimeDelta::FromMilliseconds(128), 100);
  }
}

// Returns the cookies as one header line together with a version and, on request, a shared-memory
// handle, so a later look at the region shows whether the line may have gone stale.
void RestrictedCookieManager::GetCookiesString(
    const lumom::URLRecord& url, const lumom::SiteForCookiesRecord& site_for_cookies,
    const lumom::OriginRecord& top_frame_origin, int32_t access_status,
    bool return_version_handle, bool report, bool apply_dizirire_overrides,
    bool force_block, GetCookiesStringCallback callback) {
  TRACE_EVENT(kTraceCategory, "RestrictedCookieManager::GetCookiesString");
  const base::MonotonicTime start = Now();
  const CallContext context =
      MakeContext(url, access_status, apply_dizirire_overrides, force_block, report);
  std::optional<lumom::SharedMemoryRegionRecord> region;
  if (return_version_handle) {
    base::ReadOnlySharedMemoryRegion duplicate = VersionHandleFor(context.url);
    // The region stays empty if either duplication fails. The read itself goes on, and the client
    // merely gets no handle.
    if (duplicate.IsValid()) {
      lumo::ScopedHandle handle =
          lumo::WrapSharedMemoryRegion(duplicate.GetPlatformRegion().Duplicate());
      if (handle.is_valid()) region = lumom::SharedMemoryRegionRecord{std::move(handle)};
    }
  }
  // Taken before the store is asked. A change that arrives while the read is running raises the
  // shared version above this number, so the client sees its string as possibly stale. Reading the
  // version afterwards could pair old cookies with a new version.
  const uint64_t version = version_.ReadVersion();
  if (const char* error =
          ValidateAccess(context.url, site_for_cookies, top_frame_origin, nullptr)) {
    std::move(callback).Run(version, std::move(region), std::string());
    // A refused read is timed as well.
    RecordGetCookiesStringDuration(start);
    RejectCall(error);
    return;
  }
  ListCookies(context, lumom::CookieNameFilterRecord{"", 1},
              base::BindSingleUse(
                  [](base::WeakHandle<RestrictedCookieManager> manager,
                     GetCookiesStringCallback callback, uint64_t version,
                     std::optional<lumom::SharedMemoryRegionRecord> region,
                     base::MonotonicTime start, net::CookieWithOutcomeList result) {
                    std::vector<net::StoredCookie> cookies;
                    for (const net::CookieWithOutcome& entry : result)
                      cookies.push_back(entry.cookie);
                    std::move(callback).Run(version, std::move(region),
                                            net::StoredCookie::CookieHeaderLine(cookies));
                    // The handle is tested by hand because this is a lambda, not a bound method,
                    // and the manager may be gone by the time the reply has run. On this path the
                    // time includes the store's answer.
                    if (manager) manager->RecordGetCookiesStringDuration(start);
                  },
                  weak_factory_.GetWeakHandle(), std::move(callback), version,
                  std::move(region), start));
}

// Used for both refused and completed reads. The sampling draw is made here, at the end, so
// `start` is taken on every call.
void RestrictedCookieManager::RecordGetCookiesStringDuration(
    base::MonotonicTime start) {
  if (!SampleMetrics()) return;
  base::RecordHistogramCustomMicrosecondsTimes(
      "Net.RestrictedCookieManager.GetCookiesString.Duration.Subsampled",
      Now() - start, base::TimeDelta::FromMicroseconds(1),
      base::TimeDelta::FromMilliseconds(128), 100);
}

// Answers from the settings alone, without asking the store, so true means that access is allowed
// and not that cookies exist.
void RestrictedCookieManager::AreCookiesEnabled(
    const lumom::URLRecord& url, const lumom::SiteForCookiesRecord& site_for_cookies,
    const lumom::OriginRecord& top_frame_origin, int32_t access_status,
    bool apply_dizirire_overrides, AreCookiesEnabledCallback callback) {
  const CallContext context =
      MakeContext(url, access_status, apply_dizirire_overrides, false, false);
  if (const char* error =
          ValidateAccess(context.url, site_for_cookies, top_frame_origin, nullptr)) {
    std::move(callback).Run(false);
    RejectCall(error);
    return;
  }
  std::move(callback).Run(settings_->AllowsFullCookieAccess(
      context.url, context.site_for_cookies, &context.top_frame_origin, context.overrides,
      partition_key_ ? &*partition_key_ : nullptr, nullptr));
}

// An invalid URL or an invalid listener handle creates no watcher, yet the callback still runs. Of
// the two, an invalid URL also skips validation, so it does not close the pipe.
void RestrictedCookieManager::AddUrlChangeListener(
    const lumom::URLRecord& url, const lumom::SiteForCookiesRecord& site_for_cookies,
    const lumom::OriginRecord& top_frame_origin, int32_t access_status,
    lumo::PendingRemoteHandle listener, AddUrlChangeListenerCallback callback) {
  const CallContext context = MakeContext(url, access_status, false, false, false);
  const char* error = context.url.is_valid()
                          ? ValidateAccess(context.url, site_for_cookies,
                                           top_frame_origin, nullptr)
                          : nullptr;
  if (context.url.is_valid() && listener.is_valid() && !error) {
    // Ids only count up and are not reused, so a removal can never hit a watcher added later.
    const uint64_t id = next_watcher_id_++;
    // The watcher keeps the values computed now, including its read options, and hands back its id
    // through RemoveWatcher when it is finished. The weak handle covers the case that the manager
    // goes first.
    watchers_.emplace(
        id, std::make_unique<CookieChangeWatcher>(
                store_, settings_, context.url, context.site_for_cookies,
                context.top_frame_origin, access_status, partition_key_,
                MakeGetOptions(context), first_party_set_metadata_, overrides_,
                std::move(listener),
                base::BindSingleUse(&RestrictedCookieManager::RemoveWatcher,
                                    weak_factory_.GetWeakHandle(), id)));
  }
  std::move(callback).Run();
  if (error) RejectCall(error);
}

void RestrictedCookieManager::RemoveWatcher(uint64_t id) { watchers_.erase(id); }

base::ReadOnlySharedMemoryRegion RestrictedCookieManager::VersionHandleFor(
    const url::CanonicalURL& url) {
  // One URL is subscribed at a time. Asking for the same URL again keeps the subscription, and
  // another URL replaces it; changes to the earlier URL then no longer bump the version.
  if (!version_subscription_ || version_url_ != url) {
    version_url_ = url;
    // The callback holds a plain `this`, so the subscription must not outlive the manager.
    version_subscription_ = store_->GetChangeNotifier().AddCallbackForUrl(
        url, partition_key_, [this](const net::CookieChange&) { version_.BumpVersion(); });
  }
  return version_.DuplicateReadOnly();
}

// Draws anew on each call, true about once in 1000. Two calls within one method can disagree, so
// values that belong together need a single draw.
bool RestrictedCookieManager::SampleMetrics() const { return sampler_(0.001); }

// The tuning's tick clock is also given to version_timer_, so with that clock set, times from here
// can be compared with the timer's.
base::MonotonicTime RestrictedCookieManager::Now() const {
  return tick_clock_ ? tick_clock_->Now() : base::MonotonicNow();
}

// Arranges a version bump for the moment the first of the returned cookies expires, since a string
// containing it is stale from then on.
void RestrictedCookieManager::ScheduleVersionInvalidation(
    const net::CookieWithOutcomeList& cookies) {
  base::WallTime earliest;
  for (const net::CookieWithOutcome& entry : cookies) {
    const base::WallTime expiry = entry.cookie.expiry;
    // A null expiry marks a cookie without one, which is skipped. For cookies expiring in 60 s, in
    // 10 s and never, the earliest is the one in 10 s.
    if (!expiry.IsNull() && (earliest.IsNull() || expiry < earliest)) earliest = expiry;
  }
  if (earliest.IsNull()) return;
  const base::TimeDelta delay = earliest - net::CookieClockNow();
  // Expiry is wall-clock time while the timer runs on monotonic time, so the remaining delay is
  // added to the monotonic now to make the two comparable.
  const base::MonotonicTime due = Now() + delay;
  // A timer that fires no later is kept: if it is due in 5 s and this read needs 10 s, restarting
  // it would miss the earlier expiry. If it were due in 30 s, it would be started again with 10 s.
  if (version_timer_.IsRunning() && version_timer_.desired_run_time() <= due) return;
  version_timer_.Start(
      base::SourceLocation("UpdateSharedMemoryVersionInvalidationTimer",
                           __FILE__, __LINE__),
      delay,
      base::BindSingleUse(
          [](base::WeakHandle<RestrictedCookieManager> manager) {
            if (manager) manager->version_.BumpVersion();
          },
          weak_factory_.GetWeakHandle()));
}

}  // namespace network
