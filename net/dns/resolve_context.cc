#include "net/dns/resolve_context.h"

#include <algorithm>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_config.h"
#include "net/dns/dns_server_iterator.h"
#include "net/dns/dns_session.h"
#include "net/dns/doh_provider_entry.h"
#include "net/http/http_connection_info.h"
#include "net/socket/socket_factory.h"
#include "net/url_request/url_request.h"

namespace net {

namespace {

// The provider that the metrics name a DoH server by: the first table entry
// with the same server, or "Other".
std::string DohProviderId(const DohServerConfig& server) {
  for (const DohProviderEntry* entry : DohProviderEntry::GetList()) {
    if (entry->doh_server_config == server) return entry->provider;
  }
  return "Other";
}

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

ResolveContext::ResolveContext(SocketFactory* socket_factory,
                               base::MonotonicClockSource* tick_clock)
    : socket_factory_(socket_factory ? socket_factory
                                     : SocketFactory::GetDefault()),
      tick_clock_(tick_clock
                      ? tick_clock
                      : base::DefaultClocks::Get<base::MonotonicClockSource>()),
      doh_autoupgrade_metrics_timer_(tick_clock_) {}

ResolveContext::ResolveContext(URLRequestContext* url_request_context,
                               bool enable_caching,
                               base::MonotonicClockSource* tick_clock)
    : ResolveContext(static_cast<SocketFactory*>(nullptr), tick_clock) {
  url_request_context_ = url_request_context;
  if (enable_caching) {
    host_cache_.emplace(kMaxHostCacheEntries);
    host_resolver_cache_.emplace(
        kMaxHostCacheEntries,
        base::DefaultClocks::Get<base::WallClockSource>(), tick_clock_);
  }
}

ResolveContext::~ResolveContext() = default;

void ResolveContext::InvalidateCachesAndPerSessionData(
    const DnsSession* session, bool /*network_change*/) {
  if (host_cache_) host_cache_->Invalidate();
  if (host_resolver_cache_) host_resolver_cache_->MakeAllResultsStale();
  const bool session_changed = session != current_session_;
  current_session_ = session;
  doh_autoupgrade_metrics_timer_.Stop();
  classic_server_index_ = 0;
  classic_server_stats_.clear();
  doh_server_stats_.clear();
  doh_provider_ids_.clear();
  if (session) {
    const DnsConfig& config = session->config();
    current_secure_dns_mode_ = config.secure_dns_mode;
    for (const DohServerConfig& server : config.doh_config.servers()) {
      doh_provider_ids_.push_back(DohProviderId(server));
    }
    current_fallback_period_ = config.fallback_period;
    current_rotate_ = config.rotate;
    classic_server_stats_.resize(config.nameservers.size());
    doh_server_stats_.resize(config.doh_config.servers().size());
  }
  if (!session_changed) return;
  // A copy: an observer may unregister while it is told.
  const std::vector<DohStatusObserver*> observers = doh_status_observers_;
  for (DohStatusObserver* observer : observers) {
    if (std::find(doh_status_observers_.begin(), doh_status_observers_.end(),
                  observer) != doh_status_observers_.end()) {
      observer->OnSessionChanged();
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
  std::erase(doh_status_observers_, observer);
}

bool ResolveContext::IsCurrentSession(const DnsSession* session) const {
  return session && session == current_session_ &&
         classic_server_stats_.size() == session->config().nameservers.size() &&
         doh_server_stats_.size() == session->config().doh_config.servers().size();
}

std::unique_ptr<DnsServerIterator> ResolveContext::GetClassicDnsIterator(
    const DnsConfig& config, const DnsSession* session) {
  size_t start = 0;
  if (IsCurrentSession(session) && current_rotate_ &&
      !config.nameservers.empty()) {
    start = classic_server_index_;
    classic_server_index_ = (classic_server_index_ + 1) % config.nameservers.size();
  }
  return std::make_unique<ClassicDnsServerIterator>(
      config.nameservers.size(), start, config.attempts, config.attempts, this,
      session);
}

std::unique_ptr<DnsServerIterator> ResolveContext::GetDohIterator(
    const DnsConfig& config, SecureDnsMode mode, const DnsSession* session) {
  return std::make_unique<DohDnsServerIterator>(
      config.doh_config.servers().size(), 0, config.doh_attempts,
      config.attempts, mode, this, session);
}

const ResolveContext::ServerStats& ResolveContext::GetServerStats(
    size_t index, bool is_doh) const {
  const std::vector<ServerStats>& stats =
      is_doh ? doh_server_stats_ : classic_server_stats_;
  CHECK(index < stats.size());
  return stats[index];
}

bool ResolveContext::GetDohServerAvailability(size_t doh_server_index,
                                              const DnsSession* session) const {
  if (!IsCurrentSession(session)) return false;
  const ServerStats& stats = GetServerStats(doh_server_index, true);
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
  ServerStats& stats = (*StatsFor(is_doh_server))[server_index];
  stats.last_failure_count = 0;
  stats.current_connection_success = true;
}

void ResolveContext::RecordServerFailure(size_t server_index,
                                         bool is_doh_server, int /*rv*/,
                                         const DnsSession* session) {
  if (!IsCurrentSession(session)) return;
  const size_t available_before = NumAvailableDohServers(session);
  ServerStats& stats = (*StatsFor(is_doh_server))[server_index];
  ++stats.last_failure_count;
  stats.last_failure = tick_clock_->Now();
  stats.has_failed_previously = true;
  if (NumAvailableDohServers(session) >= available_before) return;
  // A copy: an observer may unregister while it is told.
  const std::vector<DohStatusObserver*> observers = doh_status_observers_;
  for (DohStatusObserver* observer : observers) {
    observer->OnDohServerUnavailable(/*network_change=*/false);
  }
}

void ResolveContext::RecordRtt(size_t /*server_index*/, bool /*is_doh_server*/,
                               base::TimeDelta /*rtt*/, int /*rv*/,
                               const DnsSession* /*session*/) {
  // Round-trip times do not shape the fixed waits of this context.
}

void ResolveContext::RecordDohAttemptMetrics(
    size_t doh_server_index, const URLResponseInfo& response_info,
    const URLRequestConnectionRecord& connection, base::TimeDelta duration,
    int rv, const DnsSession* session) {
  if (!IsCurrentSession(session) || !connection.session_source) return;
  CHECK(doh_server_index < doh_provider_ids_.size());
  const bool existing = *connection.session_source != 0;
  const std::string prefix =
      "Net.DNS.DnsTransaction." + doh_provider_ids_[doh_server_index] + "." +
      std::string(ConnectionLabel(response_info.connection_protocol)) + ".";
  base::RecordHistogramBoolean(prefix + "SessionSource", existing);
  const bool success = rv == OK || rv == ERR_NAME_NOT_RESOLVED;
  base::RecordHistogramTimes(prefix + (existing ? "Existing." : "New.") +
                                 (success ? "SuccessTime" : "FailureTime"),
                             duration);
}

void ResolveContext::StartDohAutoupgradeSuccessTimer(
    const DnsSession* session) {
  if (!IsCurrentSession(session) ||
      doh_autoupgrade_metrics_timer_.IsRunning()) {
    return;
  }
  doh_autoupgrade_metrics_timer_.Start(
      FROM_HERE, kDohAutoupgradeSuccessMetricTimeout,
      base::BindSingleUse(&ResolveContext::EmitDohAutoupgradeSuccessMetrics,
                          weak_factory_.GetWeakHandle()));
}

void ResolveContext::EmitDohAutoupgradeSuccessMetrics() {
  if (current_secure_dns_mode_ != SecureDnsMode::kAutomatic) return;
  for (size_t i = 0; i < doh_server_stats_.size(); ++i) {
    const ServerStats& stats = doh_server_stats_[i];
    const bool available =
        stats.last_failure_count < kAutomaticModeFailureLimit &&
        stats.current_connection_success;
    int32_t status;
    if (available) {
      status = stats.has_failed_previously ? 1 : 0;
    } else if (stats.current_connection_success) {
      status = 2;
    } else if (stats.has_failed_previously) {
      status = 3;
    } else {
      continue;  // Neither a success nor a failure: nothing to say.
    }
    base::RecordHistogramExactLinear(
        "Net.DNS.ResolveContext.DohAutoupgrade." + doh_provider_ids_[i] +
            ".Status",
        status, 4);
  }
}

base::TimeDelta ResolveContext::ConfiguredFallbackPeriod(
    const DnsSession* session) const {
  return session ? session->config().fallback_period : current_fallback_period_;
}

base::TimeDelta ResolveContext::NextClassicFallbackPeriod(
    size_t /*classic_server_index*/, int /*attempt*/, const DnsSession* session) {
  return ConfiguredFallbackPeriod(session);
}

base::TimeDelta ResolveContext::NextDohFallbackPeriod(
    size_t /*doh_server_index*/, const DnsSession* session) {
  return ConfiguredFallbackPeriod(session);
}

base::TimeDelta ResolveContext::ClassicTransactionTimeout(
    const DnsSession* /*session*/) {
  return kMinTransactionTimeout;
}

base::TimeDelta ResolveContext::SecureTransactionTimeout(
    SecureDnsMode /*mode*/, const DnsSession* /*session*/) {
  return kMinTransactionTimeout;
}

}  // namespace net
