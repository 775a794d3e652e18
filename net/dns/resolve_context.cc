/*
 * Tracks how the DNS servers of one current session behave and turns that into waits, time budgets
 * and availability. InvalidateCachesAndPerSessionData installs a session and sizes the per-server
 * vectors from its configuration; the Record methods then feed failure counts and round-trip
 * histograms into those vectors by server index. The fallback periods and transaction timeouts are
 * computed from the same histograms on request, so each report can change the next answer. Methods
 * that take a session first ask IsCurrentSession, and for a stale one they do nothing or return a
 * neutral value. Changes in DNS-over-HTTPS availability go out to the registered observers and, at
 * the edges between none and some, to the network change notifier.
 */
#include "net/dns/resolve_context.h"

#include <algorithm>
#include <limits>

#include "base/check.h"
#include "base/feature_list_params.h"
#include "base/functional/bind.h"
#include "base/metrics/bucket_ranges.h"
#include "base/metrics/histogram.h"
#include "base/metrics/histogram_functions.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_config.h"
#include "net/dns/dns_server_iterator.h"
#include "net/dns/dns_session.h"
#include "net/dns/dns_util.h"
#include "net/dns/doh_provider_entry.h"
#include "net/http/http_connection_info.h"
#include "net/socket/socket_factory.h"
#include "net/url_request/url_request.h"
#include "net/url_request/url_request_context.h"
#include "net/base/network_change_notifier.h"

namespace net {

constinit const base::Feature kDnsTransactionDynamicTimeouts{
    "DnsTransactionDynamicTimeouts", base::FEATURE_DISABLED_BY_DEFAULT};

namespace {

constexpr int32_t kRttMinMs = 1;
// Round trips of this length or more share the last bucket, so the histogram cannot tell 30 s from
// 60 s. The cap on fallback periods normally hides that difference.
constexpr int32_t kRttMaxMs = 30000;
constexpr size_t kRttBucketCount = 350;

// The cap on fallback periods for the current connection type.
base::TimeDelta MaxFallbackPeriodFromTrial() {
  return GetTimeDeltaForConnectionType(
      "AsyncDnsMaxTimeoutMsByConnectionType",
      ResolveContext::kDefaultMaxFallbackPeriod,
      NetworkChangeNotifier::CurrentConnectionType());
}

// The first wait for a server of `config` before anything is known of it.
base::TimeDelta InitialFallbackPeriodFromTrial(const DnsConfig& config) {
  return GetTimeDeltaForConnectionType(
      "AsyncDnsInitialTimeoutMsByConnectionType", config.fallback_period,
      NetworkChangeNotifier::CurrentConnectionType());
}

// Whole milliseconds, saturated to the sample range: the histogram's last
// boundary is the largest int32_t, itself outside the overflow bucket, so a
// period of 2^31-1 ms or more counts one below it.
int32_t ToSampleMs(base::TimeDelta delta) {
  // Negative durations count as 0, and fractions of a millisecond are dropped, so 0.9 ms lands in
  // the bucket for 0.
  const int64_t ms = std::max<int64_t>(delta.InMilliseconds(), 0);
  return static_cast<int32_t>(
      std::min<int64_t>(ms, std::numeric_limits<int32_t>::max() - 1));
}

std::unique_ptr<base::SampleVector> SeededRttHistogram(
    base::TimeDelta initial_fallback_period) {
  auto histogram =
      std::make_unique<base::SampleVector>(ResolveContext::RttBuckets());
  // The seeds make a new server's 99th percentile sit at the initial period instead of at zero.
  // They also slow down adaptation: with 98 faster samples the rank is 100 * 99 / 100 = 99, which
  // still reaches a seed; with 99 faster samples it is 101 * 99 / 100 = 99, and the seeds drop
  // out.
  histogram->Accumulate(ToSampleMs(initial_fallback_period),
                        ResolveContext::kNumSeedSamples);
  return histogram;
}

// The result becomes part of histogram names, so changing a label starts a new series. The views
// point at string literals and stay valid for the life of the process.
std::string_view ConnectionLabel(int32_t connection_protocol) {
  switch (ConnectionProtocolFamily(connection_protocol)) {
    case HttpConnectionFamily::kHttp1:
      return "Http1";
    case HttpConnectionFamily::kHttp2:
      return "Http2";
    case HttpConnectionFamily::kQuic:
      return "Http3";
    case HttpConnectionFamily::kOther:
      break;
  }
  return "Other";
}

}  // namespace

// Takes ownership of the histogram, which makes the type movable but not copyable. A fresh record
// has neither a success nor a failure, so a DNS-over-HTTPS server starts out unavailable until
// RecordServerSuccess is called for it.
ResolveContext::ServerStats::ServerStats(
    std::unique_ptr<base::SampleVector> rtt_histogram)
    : rtt_histogram(std::move(rtt_histogram)) {}
ResolveContext::ServerStats::ServerStats(ServerStats&&) = default;
ResolveContext::ServerStats& ResolveContext::ServerStats::operator=(
    ServerStats&&) = default;
ResolveContext::ServerStats::~ServerStats() = default;

// static
const base::BucketRanges* ResolveContext::RttBuckets() {
  // Shared by every histogram of every context and never freed.
  static const base::BucketRanges* const ranges = [] {
    // N buckets need N + 1 boundaries. NextFallbackPeriodHelper depends on the extra one, because
    // it may read the boundary just past the last bucket.
    auto* made = new base::BucketRanges(kRttBucketCount + 1);
    base::Histogram::InitializeExponentialRanges(kRttMinMs, kRttMaxMs, made);
    return made;
  }();
  return ranges;
}

// The timer is built from `tick_clock_`, which works because that member is declared before it. No
// session is current yet, so reports are ignored until InvalidateCachesAndPerSessionData installs
// one.
ResolveContext::ResolveContext(SocketFactory* socket_factory,
                               base::MonotonicClockSource* tick_clock)
    : socket_factory_(socket_factory ? socket_factory
                                     : SocketFactory::GetDefault()),
      tick_clock_(tick_clock
                      ? tick_clock
                      : base::DefaultClocks::Get<base::MonotonicClockSource>()),
      max_fallback_period_(MaxFallbackPeriodFromTrial()),
      doh_autoupgrade_metrics_timer_(tick_clock_) {}

ResolveContext::ResolveContext(URLRequestContext* url_request_context,
                               bool enable_caching,
                               base::MonotonicClockSource* tick_clock)
    : ResolveContext(url_request_context, enable_caching, nullptr,
                     tick_clock) {}

ResolveContext::ResolveContext(URLRequestContext* url_request_context,
                               bool enable_caching,
                               base::WallClockSource* clock,
                               base::MonotonicClockSource* tick_clock)
    : ResolveContext(static_cast<SocketFactory*>(nullptr), tick_clock) {
  url_request_context_ = url_request_context;
  if (enable_caching) {
    host_cache_.emplace(kMaxHostCacheEntries);
    host_resolver_cache_.emplace(
        kMaxHostCacheEntries,
        clock ? clock : base::DefaultClocks::Get<base::WallClockSource>(),
        tick_clock_);
  }
}

ResolveContext::~ResolveContext() = default;

// The request context is asked on each call, so a context set later, or one whose factory changes,
// takes effect without further work here.
SocketFactory* ResolveContext::probe_socket_factory() const {
  if (url_request_context_) {
    if (SocketFactory* factory = url_request_context_->GetClientSocketFactory())
      return factory;
  }
  return socket_factory_;
}

void ResolveContext::InvalidateCachesAndPerSessionData(
    const DnsSession* session, bool network_change) {
  // Cached results go stale even when the session stays the same, so this must come before the
  // early return below.
  if (host_cache_) host_cache_->Invalidate();
  if (host_resolver_cache_) host_resolver_cache_->MakeAllResultsStale();
  // The session's statistics still describe its servers.
  if (session && current_session_.get() == session) return;

  // Everything tied to the old session is dropped together, since indexes into its server lists
  // mean nothing for the next one. Stopping the timer keeps a wait begun for the old servers from
  // reporting on the new ones too early.
  current_session_ = base::WeakHandle<DnsSession>();
  doh_autoupgrade_metrics_timer_.Stop();
  classic_server_index_ = 0;
  classic_server_stats_.clear();
  doh_server_stats_.clear();
  doh_provider_ids_.clear();
  initial_fallback_period_ = base::TimeDelta();
  // The cap depends on the connection type, which may have changed since the last session, so it
  // is read again.
  max_fallback_period_ = MaxFallbackPeriodFromTrial();

  if (!session) {
    NotifyDohStatusObserversOfSessionChanged();
    return;
  }
  // Only a weak handle is kept; the session itself is never changed here.
  current_session_ = const_cast<DnsSession*>(session)->GetWeakHandle();
  // From here until both loops are done, the vectors do not match the session and the check in
  // IsCurrentSession could fail. Nothing in between may call out to code that queries this
  // context.
  const DnsConfig& config = session->config();
  initial_fallback_period_ = InitialFallbackPeriodFromTrial(config);
  for (size_t i = 0; i < config.nameservers.size(); ++i) {
    classic_server_stats_.emplace_back(
        SeededRttHistogram(initial_fallback_period_));
  }
  for (const DohServerConfig& server : config.doh_config.servers()) {
    doh_server_stats_.emplace_back(SeededRttHistogram(initial_fallback_period_));
    // Pushed in step with the statistics, so one index addresses both the server's record and its
    // name in the metrics.
    doh_provider_ids_.push_back(
        GetDohProviderIdForHistogramFromServerConfig(server));
  }
  // Observers may query the context when told, so this has to follow the filling of the vectors.
  NotifyDohStatusObserversOfSessionChanged();
  // No new DNS-over-HTTPS server has a recorded success yet, so all of them count as unavailable
  // and observers hear that as well.
  if (!doh_server_stats_.empty()) {
    NotifyDohStatusObserversOfUnavailable(network_change);
  }
}

void ResolveContext::NotifyDohStatusObserversOfSessionChanged() {
  const std::vector<DohStatusObserver*> observers = doh_status_observers_;
  for (DohStatusObserver* observer : observers) {
    // The copy may hold a pointer to an observer that an earlier one unregistered, and perhaps
    // destroyed, during this loop. Looking it up in the live list avoids calling it. An observer
    // added during the loop is not told this time.
    if (std::find(doh_status_observers_.begin(), doh_status_observers_.end(),
                  observer) != doh_status_observers_.end()) {
      observer->OnSessionChanged();
    }
  }
}

void ResolveContext::NotifyDohStatusObserversOfUnavailable(
    bool network_change) {
  const std::vector<DohStatusObserver*> observers = doh_status_observers_;
  for (DohStatusObserver* observer : observers) {
    // The same lookup as for session changes, for the same reason: an entry of the copy may be
    // gone by its turn.
    if (std::find(doh_status_observers_.begin(), doh_status_observers_.end(),
                  observer) != doh_status_observers_.end()) {
      observer->OnDohServerUnavailable(network_change);
    }
  }
}

void ResolveContext::RegisterDohStatusObserver(DohStatusObserver* observer) {
  CHECK(std::find(doh_status_observers_.begin(), doh_status_observers_.end(),
                  observer) == doh_status_observers_.end())
      << "Observers can only be added once!";
  doh_status_observers_.push_back(observer);
}

void ResolveContext::UnregisterDohStatusObserver(DohStatusObserver* observer) {
  // Removing an observer that is not registered does nothing.
  std::erase(doh_status_observers_, observer);
}

bool ResolveContext::IsCurrentSession(const DnsSession* session) const {
  // The weak handle yields null once its session is destroyed, and the null test on `session`
  // keeps that from matching a null argument as if it were current.
  if (!session || current_session_.get() != session) return false;
  // Server indexes are used on both the configuration and the statistics, so equal sizes let one
  // bounds check cover both. The session's server lists must therefore keep their length while it
  // is current.
  CHECK(classic_server_stats_.size() == session->config().nameservers.size() &&
        doh_server_stats_.size() ==
            session->config().doh_config.servers().size())
      << "the server statistics do not fit the current session";
  return true;
}

size_t ResolveContext::FirstServerIndex(bool doh_server,
                                        const DnsSession* session) {
  if (doh_server || !IsCurrentSession(session)) return 0;
  const DnsConfig& config = session->config();
  const size_t count = config.nameservers.size();
  // Also keeps the remainder below from dividing by zero.
  if (count == 0) return 0;
  const size_t index = classic_server_index_ % count;
  // Asking has a side effect when rotation is on: with three servers, successive calls return 0,
  // 1, 2, 0. Without rotation the index stays at the 0 set by the session change.
  if (config.rotate) classic_server_index_ = (classic_server_index_ + 1) % count;
  return index;
}

std::unique_ptr<DnsServerIterator> ResolveContext::GetClassicDnsIterator(
    const DnsConfig& config, const DnsSession* session) {
  // Making an iterator uses up one step of the rotation. The count comes from `config` but the
  // start from the session's own configuration, so the two need to list the same nameservers.
  return std::make_unique<ClassicDnsServerIterator>(
      config.nameservers.size(), FirstServerIndex(false, session),
      config.attempts, config.attempts, this, session);
}

std::unique_ptr<DnsServerIterator> ResolveContext::GetDohIterator(
    const DnsConfig& config, SecureDnsMode mode, const DnsSession* session) {
  // DNS-over-HTTPS iterations start at server 0, as FirstServerIndex does not rotate them.
  return std::make_unique<DohDnsServerIterator>(
      config.doh_config.servers().size(), FirstServerIndex(true, session),
      config.doh_attempts, config.attempts, mode, this, session);
}

const ResolveContext::ServerStats& ResolveContext::GetServerStats(
    size_t index, bool is_doh) const {
  const std::vector<ServerStats>& stats =
      is_doh ? doh_server_stats_ : classic_server_stats_;
  CHECK(index < stats.size());
  // The reference lasts until the next session change, which clears the vectors.
  return stats[index];
}

bool ResolveContext::GetDohServerAvailability(size_t doh_server_index,
                                              const DnsSession* session) const {
  if (!IsCurrentSession(session)) return false;
  const ServerStats& stats = GetServerStats(doh_server_index, true);
  // Both conditions are needed: a new server has 0 failures but no success, so it is unavailable.
  // After a success, 9 failures in a row leave it available and the tenth does not; one more
  // success resets the count and restores it.
  return stats.last_failure_count < kAutomaticModeFailureLimit &&
         stats.current_connection_success;
}

size_t ResolveContext::NumAvailableDohServers(
    const DnsSession* session) const {
  if (!IsCurrentSession(session)) return 0;
  size_t available = 0;
  for (size_t i = 0; i < doh_server_stats_.size(); ++i) {
    if (GetDohServerAvailability(i, session)) ++available;
  }
  return available;
}

void ResolveContext::RecordServerSuccess(size_t server_index,
                                         bool is_doh_server,
                                         const DnsSession* session) {
  if (!IsCurrentSession(session)) return;
  // Must be read before the record changes, or the return from none available to some could not be
  // seen below.
  const bool doh_available_before = NumAvailableDohServers(session) > 0;
  std::vector<ServerStats>& all = *StatsFor(is_doh_server);
  CHECK(server_index < all.size());
  ServerStats& stats = all[server_index];
  // Only the run of failures is cleared. `has_failed_previously` stays set, so the autoupgrade
  // metrics can still tell a recovered server from one that never failed.
  stats.last_failure_count = 0;
  stats.current_connection_success = true;
  stats.last_failure = base::MonotonicTime();
  stats.last_success = tick_clock_->Now();
  // Secure DNS became usable again: DNS observers react as to a new
  // configuration.
  if (!doh_available_before && NumAvailableDohServers(session) > 0) {
    NetworkChangeNotifier::NotifyObserversOfDNSChangeImpl();
  }
}

void ResolveContext::RecordServerFailure(size_t server_index,
                                         bool is_doh_server, int rv,
                                         const DnsSession* session) {
  if (!IsCurrentSession(session)) return;
  std::vector<ServerStats>& all = *StatsFor(is_doh_server);
  CHECK(server_index < all.size());
  if (is_doh_server) {
    // The label reflects the state before this failure is counted, so the failure that makes a
    // server unavailable is still filed under "SecureValidated".
    const std::string label =
        GetDohServerAvailability(server_index, session) ? "SecureValidated"
                                                        : "SecureNotValidated";
    base::RecordHistogramSparse("Net.DNS.DnsTransaction." + label + "." +
                                    doh_provider_ids_[server_index] +
                                    ".FailureError",
                                std::abs(rv));
  }
  const size_t available_before = NumAvailableDohServers(session);
  ServerStats& stats = all[server_index];
  ++stats.last_failure_count;
  stats.last_failure = tick_clock_->Now();
  stats.has_failed_previously = true;
  const size_t available_after = NumAvailableDohServers(session);
  // The count falls only when an available server reaches the failure limit. Failures of classic
  // servers, of servers without a success, and further ones past the limit end here, so observers
  // hear once per loss.
  if (available_after >= available_before) return;
  // With two available servers, losing the first (2 to 1) tells these observers alone; losing the
  // second (1 to 0) also raises the DNS change below. `stats` must not be used after this call,
  // since an observer may install another session and clear the vector.
  NotifyDohStatusObserversOfUnavailable(/*network_change=*/false);
  // Secure DNS is out of reach: DNS observers react as to a new
  // configuration.
  if (available_after == 0) NetworkChangeNotifier::NotifyObserversOfDNSChangeImpl();
}

void ResolveContext::RecordRtt(size_t server_index, bool is_doh_server,
                               base::TimeDelta rtt, int rv,
                               const DnsSession* session) {
  if (!IsCurrentSession(session)) return;
  std::vector<ServerStats>& all = *StatsFor(is_doh_server);
  CHECK(server_index < all.size());
  std::string label = "Insecure";
  std::string provider;
  if (is_doh_server) {
    label = GetDohServerAvailability(server_index, session)
                ? "SecureValidated"
                : "SecureNotValidated";
    provider = doh_provider_ids_[server_index];
  } else {
    provider = GetDohProviderIdForHistogramFromNameserver(
        session->config().nameservers[server_index]);
  }
  // Times of servers not yet known to work say little about the provider.
  if (label != "SecureNotValidated") {
    // A reply that the name does not exist is still an answer from a working server, so its time
    // counts as a success.
    const bool success = rv == OK || rv == ERR_NAME_NOT_RESOLVED;
    base::RecordHistogramMediumTimes(
        "Net.DNS.DnsTransaction." + label + "." + provider +
            (success ? ".SuccessTime" : ".FailureTime"),
        rtt);
  }
  // The sample is added whatever the outcome or label, so the waits of servers not yet validated
  // adapt as well. NextFallbackPeriodHelper reads it on the next request for a period.
  all[server_index].rtt_histogram->Accumulate(ToSampleMs(rtt), 1);
}

void ResolveContext::RecordDohAttemptMetrics(
    size_t doh_server_index, const URLResponseInfo& response_info,
    const URLRequestConnectionRecord& connection, base::TimeDelta duration,
    int rv, const DnsSession* session) {
  // This tests whether a source was recorded at all; the comparison with 0 below tests its value.
  // A recorded 0 means a new connection and must not be mistaken for a missing one.
  if (!IsCurrentSession(session) || !connection.session_source) return;
  CHECK(doh_server_index < doh_provider_ids_.size());
  const bool existing = *connection.session_source != 0;
  const std::string prefix =
      "Net.DNS.DnsTransaction." + doh_provider_ids_[doh_server_index] + "." +
      std::string(ConnectionLabel(response_info.connection_protocol)) + ".";
  base::RecordHistogramBoolean(prefix + "SessionSource", existing);
  const bool success = rv == OK || rv == ERR_NAME_NOT_RESOLVED;
  // Names are built up step by step, for instance "Net.DNS.DnsTransaction.", the provider, then
  // ".Http2.Existing.SuccessTime".
  const std::string source_prefix = prefix + (existing ? "Existing." : "New.");
  base::RecordHistogramTimes(
      source_prefix + (success ? "SuccessTime" : "FailureTime"), duration);
  if (!success) return;
  // Only a connection that counts its streams knows how long it made the
  // request wait.
  if (connection.stream_limit_pending_delay) {
    base::RecordHistogramTimes(source_prefix + "MaxStreamLimitPendingDelay",
                               *connection.stream_limit_pending_delay);
  }
  // Again absence differs from false: without a value nothing is recorded, while false is recorded
  // as not accepted and files the time under "1RTT".
  if (!connection.early_data_accepted) return;
  const bool early_data = *connection.early_data_accepted;
  base::RecordHistogramBoolean(source_prefix + "EarlyDataAccepted",
                               early_data);
  base::RecordHistogramTimes(
      source_prefix + (early_data ? "0RTT" : "1RTT") + ".Time", duration);
}

void ResolveContext::StartDohAutoupgradeSuccessTimer(
    const DnsSession* session) {
  // A call during a running wait leaves it alone, so frequent calls cannot keep pushing the report
  // back.
  if (!IsCurrentSession(session) ||
      doh_autoupgrade_metrics_timer_.IsRunning()) {
    return;
  }
  // The weak handle makes the callback a no-op if the context is destroyed before the time is up.
  doh_autoupgrade_metrics_timer_.Start(
      FROM_HERE, kDohAutoupgradeSuccessMetricTimeout,
      base::BindSingleUse(&ResolveContext::EmitDohAutoupgradeSuccessMetrics,
                          weak_factory_.GetWeakHandle()));
}

void ResolveContext::EmitDohAutoupgradeSuccessMetrics() {
  // The session is held weakly and may have died during the wait, so it is looked up again here.
  const DnsSession* session = current_session_.get();
  if (!session ||
      session->config().secure_dns_mode != SecureDnsMode::kAutomatic) {
    return;
  }
  for (size_t i = 0; i < doh_server_stats_.size(); ++i) {
    const ServerStats& stats = doh_server_stats_[i];
    int32_t status;
    if (GetDohServerAvailability(i, session)) {
      // Status 0 is available without any failure, and 1 is available after an earlier one.
      status = stats.has_failed_previously ? 1 : 0;
    } else if (stats.current_connection_success) {
      // It worked once in this session but has since reached the limit of consecutive failures.
      status = 2;
    } else if (stats.has_failed_previously) {
      // It has failed and never succeeded in this session.
      status = 3;
    } else {
      continue;  // Neither a success nor a failure: nothing to say.
    }
    // The 4 is an exclusive upper bound for the values 0 to 3; a new status needs it raised.
    base::RecordHistogramExactLinear(
        "Net.DNS.ResolveContext.DohAutoupgrade." + doh_provider_ids_[i] +
            ".Status",
        status, 4);
  }
}

base::TimeDelta ResolveContext::NextFallbackPeriodHelper(
    const ServerStats& stats, int attempt) const {
  // A trial that starts above the cap means to wait that long every time.
  if (initial_fallback_period_ > max_fallback_period_) {
    return initial_fallback_period_;
  }
  const base::SampleVector& histogram = *stats.rtt_histogram;
  // The number of samples that the wait should cover, rounded down: 2 samples give 198 / 100 = 1,
  // and 200 give 198. The 64-bit product avoids overflow once the total passes about 21 million.
  int64_t remaining =
      int64_t{histogram.TotalCount()} * kRttPercentile / 100;
  size_t index = 0;
  // Walks up the buckets until the rank is covered. `index` ends one past the bucket that covered
  // it, so the boundary read below is that bucket's upper end and the wait is not shorter than the
  // samples in it.
  while (remaining > 0 && index < histogram.bucket_count()) {
    remaining -= histogram.CountInBucket(index);
    ++index;
  }
  // The floor applies before doubling, so a server with a 4 ms percentile waits 10, 20, then 40 ms
  // on successive passes.
  base::TimeDelta period = std::max(
      base::TimeDelta::FromMilliseconds(RttBuckets()->range(index)),
      kMinFallbackPeriod);
  // Each full pass over the servers doubles the wait.
  constexpr int kMaxShift = 62;
  period = period * (int64_t{1} << std::clamp(attempt, 0, kMaxShift));
  return std::min(period, max_fallback_period_);
}

base::TimeDelta ResolveContext::FallbackPeriodOfOtherSession(
    const DnsSession* session) const {
  // Without a session there is no configuration to read an initial period from, so the longest
  // normal wait is used.
  if (!session) return max_fallback_period_;
  return std::min(max_fallback_period_,
                  InitialFallbackPeriodFromTrial(session->config()));
}

base::TimeDelta ResolveContext::NextClassicFallbackPeriod(
    size_t classic_server_index, int attempt, const DnsSession* session) {
  if (!IsCurrentSession(session)) return FallbackPeriodOfOtherSession(session);
  const ServerStats& stats = GetServerStats(classic_server_index, false);
  // With three servers, attempts 0 to 2 are pass 0 and attempts 3 to 5 are pass 1, which doubles
  // the wait. The divisor cannot be 0, because GetServerStats has already failed its check when
  // there are no nameservers.
  const int passes =
      attempt / static_cast<int>(session->config().nameservers.size());
  return NextFallbackPeriodHelper(stats, passes);
}

base::TimeDelta ResolveContext::NextDohFallbackPeriod(
    size_t doh_server_index, const DnsSession* session) {
  if (!IsCurrentSession(session)) return FallbackPeriodOfOtherSession(session);
  // The pass is fixed at 0, so DNS-over-HTTPS waits follow the histogram but do not double with
  // repeated attempts.
  return NextFallbackPeriodHelper(GetServerStats(doh_server_index, true), 0);
}

base::TimeDelta ResolveContext::TransactionTimeoutHelper(
    const std::vector<ServerStats>& stats) const {
  const base::TimeDelta min_timeout = base::ReadFeatureParamTimeDelta(
      kDnsTransactionDynamicTimeouts, "DnsMinTransactionTimeout",
      kMinTransactionTimeout);
  const double multiplier = base::ReadFeatureParamDouble(
      kDnsTransactionDynamicTimeouts, "DnsTransactionTimeoutMultiplier", 7.5);
  base::TimeDelta shortest = base::TimeDelta::Max();
  for (const ServerStats& server : stats) {
    // The fastest server sets the budget, whether or not it is currently available, and without
    // any doubling for passes.
    shortest = std::min(shortest, NextFallbackPeriodHelper(server, 0));
  }
  // With no servers the loop leaves the maximum in place, and it is returned as an unlimited
  // budget before any arithmetic touches it.
  if (shortest.IsMax()) return shortest;
  // With the default parameters, a shortest period of 400 ms gives 3 s and is raised to 12 s,
  // while 2 s gives 15 s. The conversion from double saturates, so a huge multiplier cannot
  // overflow the duration.
  return std::max(min_timeout,
                  base::TimeDelta::FromMicroseconds(
                      base::time_internal::SaturatedFromDouble(
                          static_cast<double>(shortest.InMicroseconds()) *
                          multiplier)));
}

base::TimeDelta ResolveContext::ClassicTransactionTimeout(
    const DnsSession* session) {
  // Statistics of another session say nothing about this one's servers, so the minimum alone is
  // the budget.
  if (!IsCurrentSession(session)) {
    return base::ReadFeatureParamTimeDelta(kDnsTransactionDynamicTimeouts,
                                           "DnsMinTransactionTimeout",
                                           kMinTransactionTimeout);
  }
  return TransactionTimeoutHelper(classic_server_stats_);
}

// The mode does not influence the result; the budget depends on the DNS-over-HTTPS statistics
// alone.
base::TimeDelta ResolveContext::SecureTransactionTimeout(
    SecureDnsMode /*mode*/, const DnsSession* session) {
  if (!IsCurrentSession(session)) {
    return base::ReadFeatureParamTimeDelta(kDnsTransactionDynamicTimeouts,
                                           "DnsMinTransactionTimeout",
                                           kMinTransactionTimeout);
  }
  return TransactionTimeoutHelper(doh_server_stats_);
}

}  // namespace net
