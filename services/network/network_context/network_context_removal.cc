// The network context's operations that remove stored networking data:
// the host cache, the HTTP authentication cache, learned transport
// security and server properties, reporting and error-logging state.

#include <memory>
#include <optional>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "net/dns/host_cache.h"
#include "net/dns/host_resolver.h"
#include "net/http/http_auth_cache.h"
#include "net/http/network/http_network_session.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/http/transport_security/transport_security_state.h"
#include "net/base/net_errors.h"
#include "net/reporting/network_error_logging_service.h"
#include "net/reporting/reporting_manager.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "services/network/cookies/cookie_record_conversions.h"
#include "services/network/network_context/clear_data_filter_predicates.h"
#include "services/network/network_context/network_context.h"

namespace network {

namespace {

// Runs `done` once `count` completions have arrived.
class CompletionBarrier {
 public:
  // The count has to equal the number of Complete() calls that will be made. With fewer calls the
  // closure never runs; one call too many stops at the CHECK.
  CompletionBarrier(int count, base::SingleUseClosure done)
      : remaining_(count), done_(std::move(done)) {}
  void Complete() {
    CHECK_GT(remaining_, 0);
    // With a count of 3 the calls leave 2, 1 and 0, and the third one runs the closure inside its
    // own call.
    if (--remaining_ == 0) std::move(done_).Run();
  }

 private:
  int remaining_;
  base::SingleUseClosure done_;
};

// Makes one completion for a step that may finish later. The closure shares ownership of the
// barrier, so the barrier outlives the function that created it. A step that drops its closure
// without running it leaves the count short.
base::SingleUseClosure BarrierStep(std::shared_ptr<CompletionBarrier> barrier) {
  return base::BindSingleUse(
      [](std::shared_ptr<CompletionBarrier> barrier) { barrier->Complete(); },
      std::move(barrier));
}

// Null means that no filter was sent, which callers treat as clearing everything. A filter with
// empty lists still gives a predicate, and that predicate decides entry by entry. The result is
// shared so that a bound callback can keep it alive.
std::shared_ptr<const ClearDataPredicate> PredicateOf(
    const std::optional<lumom::ClearDataFilter>& filter) {
  if (!filter) return nullptr;
  return std::make_shared<const ClearDataPredicate>(*filter);
}

}  // namespace

// Gives null both when there is no context and when it is of another class, so callers test the
// result before they use it.
net::URLRequestContextImpl* NetworkContext::request_context_impl() const {
  return dynamic_cast<net::URLRequestContextImpl*>(url_request_context_);
}

// The time range limits only the transport security data; the quality preferences and the server
// properties are cleared whole. Every branch below has to complete its step exactly once, also
// when the component is absent, or the caller gets no reply.
void NetworkContext::ClearNetworkingHistory(
    const lumom::TimeRecord& start, const lumom::TimeRecord& end,
    ClearNetworkingHistoryCallback callback) {
  // Three steps complete the barrier: the SCT auditing handler's pending
  // reports (the context has no handler, so that step is done at once),
  // the learned transport security data and the server properties.
  auto barrier = std::make_shared<CompletionBarrier>(
      3, base::BindSingleUse(
             [](ClearNetworkingHistoryCallback callback) {
               std::move(callback).Run();
             },
             std::move(callback)));
  // Stands for the SCT auditing step and takes the count from 3 to 2.
  barrier->Complete();
  net::URLRequestContextImpl* context = request_context_impl();
  net::TransportSecurityState* security =
      context ? context->transport_security_state() : nullptr;
  if (security) {
    security->DeleteLearnedDataBetween(WallTimeFromRecord(start),
                                       WallTimeFromRecord(end),
                                       BarrierStep(barrier));
  } else {
    barrier->Complete();
  }
  // The barrier does not count this step, but its place matters: the server properties step is
  // still open here, so the reply cannot be sent before the preferences have been cleared.
  if (network_quality_prefs_holder_) network_quality_prefs_holder_->ClearPrefs();
  net::HttpServerProperties* properties =
      context ? context->http_server_properties() : nullptr;
  if (properties) {
    properties->Clear(BarrierStep(barrier));
  } else {
    barrier->Complete();
  }
}

// The clearing is done within the call, so the reply may follow at once. It is sent on every path,
// with or without a cache.
void NetworkContext::ClearHostCache(
    const std::optional<lumom::ClearDataFilter>& filter,
    ClearHostCacheCallback callback) {
  net::URLRequestContextImpl* context = request_context_impl();
  net::HostCache* cache = context && context->host_resolver()
                              ? context->host_resolver()->GetHostCache()
                              : nullptr;
  // A resolver without a cache has nothing to clear.
  if (cache) {
    std::shared_ptr<const ClearDataPredicate> predicate = PredicateOf(filter);
    if (!predicate) {
      // The null callback asks for all hosts. It must not be swapped for an empty filter, which
      // selects nothing when the type is 0.
      cache->ClearForHosts(nullptr);
    } else {
      cache->ClearForHosts(base::BindReusable(
          [](std::shared_ptr<const ClearDataPredicate> predicate,
             const std::string& host) { return predicate->MatchesHost(host); },
          predicate));
    }
  }
  std::move(callback).Run();
}

void NetworkContext::ClearHttpAuthCache(
    const lumom::TimeRecord& start, const lumom::TimeRecord& end,
    const std::optional<lumom::ClearDataFilter>& filter,
    ClearHttpAuthCacheCallback callback) {
  net::URLRequestContextImpl* context = request_context_impl();
  net::HttpNetworkSession* session =
      context ? context->http_network_session() : nullptr;
  if (session) {
    std::shared_ptr<const ClearDataPredicate> predicate = PredicateOf(filter);
    // Stays empty when there is no filter, which leaves the time range as the only limit handed to
    // the cache.
    base::ReusableCallback<bool(const url::CanonicalURL&)> url_filter;
    if (predicate) {
      url_filter = base::BindReusable(
          [](std::shared_ptr<const ClearDataPredicate> predicate,
             const url::CanonicalURL& url) { return predicate->MatchesURL(url); },
          predicate);
    }
    // The result says whether an entry went away. Without that test, a clear that matched nothing
    // would still cut off every open connection of the session.
    const bool removed = session->http_auth_cache()->ClearEntriesAddedBetween(
        WallTimeFromRecord(start), WallTimeFromRecord(end), url_filter);
    // Connections that authenticated with a removed entry must not carry
    // on with it.
    if (removed)
      session->CloseAllConnections(net::ERR_ABORTED, "Clearing auth cache");
  }
  std::move(callback).Run();
}

namespace {

// Shared by the reports row and the clients row, which differ only in the data kind they pass. It
// sends no reply itself, so the early returns are harmless to the callers: they run their
// callbacks afterwards in any case.
void ClearReportingData(net::URLRequestContextImpl* context, int data_kind,
                        const std::optional<lumom::ClearDataFilter>& filter) {
  net::ReportingManager* reporting =
      context ? context->reporting_service() : nullptr;
  if (!reporting) return;
  std::shared_ptr<const ClearDataPredicate> predicate = PredicateOf(filter);
  if (!predicate) {
    reporting->ClearAllData(data_kind);
    return;
  }
  // Reporting data is matched by whole origin, unlike the host cache, which has only a host name
  // to offer the predicate.
  reporting->ClearDataMatching(
      data_kind,
      base::BindReusable(
          [](std::shared_ptr<const ClearDataPredicate> predicate,
             const url::SecurityOrigin& origin) {
            return predicate->MatchesOrigin(origin);
          },
          predicate));
}

}  // namespace

void NetworkContext::ClearReportingReports(
    const std::optional<lumom::ClearDataFilter>& filter,
    ClearReportingReportsCallback callback) {
  ClearReportingData(request_context_impl(), net::kReportingDataReports,
                     filter);
  std::move(callback).Run();
}

void NetworkContext::ClearReportingClients(
    const std::optional<lumom::ClearDataFilter>& filter,
    ClearReportingClientsCallback callback) {
  ClearReportingData(request_context_impl(), net::kReportingDataClients,
                     filter);
  std::move(callback).Run();
}

void NetworkContext::ClearNetworkErrorLogging(
    const std::optional<lumom::ClearDataFilter>& filter,
    ClearNetworkErrorLoggingCallback callback) {
  net::URLRequestContextImpl* context = request_context_impl();
  net::NetworkErrorLoggingService* logging =
      context ? context->network_error_logging_service() : nullptr;
  // The same split as in ClearReportingData, but on the error-logging service, which takes no data
  // kind: no filter drops all policies, a filter drops those whose origin matches.
  if (logging) {
    std::shared_ptr<const ClearDataPredicate> predicate = PredicateOf(filter);
    if (!predicate) {
      logging->ClearAllPolicies();
    } else {
      logging->ClearPoliciesMatching(base::BindReusable(
          [](std::shared_ptr<const ClearDataPredicate> predicate,
             const url::SecurityOrigin& origin) {
            return predicate->MatchesOrigin(origin);
          },
          predicate));
    }
  }
  std::move(callback).Run();
}

}  // namespace network
