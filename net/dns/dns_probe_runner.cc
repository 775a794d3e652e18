/*
 * Runs one probe sequence per DoH server as a chain of delayed tasks. Start fills a server's empty
 * slot in `probe_stats_` and calls ContinueProbe, which ends the sequence if the context finds the
 * server available, and otherwise posts its own next run and sends a query. ProbeComplete reports
 * the outcome to the resolve context, whose view of the server the next ContinueProbe consults.
 * Runner, session, context and slot are reached through weak handles, so late tasks can tell that
 * their target is gone.
 */
#include "net/dns/dns_probe_runner.h"

#include <utility>
#include <variant>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_config.h"
#include "net/dns/dns_http_attempt.h"
#include "net/dns/dns_names_util.h"
#include "net/dns/dns_query_type.h"
#include "net/dns/dns_response_result_extractor.h"
#include "net/dns/dns_session.h"
#include "net/dns/host_resolver_internal_result.h"
#include "net/dns/resolve_context.h"

namespace net {

namespace {

constexpr uint16_t kTypeA = 1;

// Allocated once and never deleted, so the reference stays valid until the process ends.
std::string& ProbeHostnameSetting() {
  static std::string* const hostname =
      new std::string(kDefaultDohProbeHostname);
  return *hostname;
}

}  // namespace

const std::string& GetDohProbeHostname() { return ProbeHostnameSetting(); }

// Nested scopes must end in reverse order to restore the right name. A runner copies the name when
// it is built, so one that already exists keeps its host.
ScopedDohProbeHostnameForTesting::ScopedDohProbeHostnameForTesting(
    std::string hostname)
    : previous_(std::exchange(ProbeHostnameSetting(), std::move(hostname))) {}

ScopedDohProbeHostnameForTesting::~ScopedDohProbeHostnameForTesting() {
  ProbeHostnameSetting() = std::move(previous_);
}

// Before jitter, the n-th failure gives a delay of 1000 * 1.5^(n-1) ms: 1000, 1500, 2250 and so
// on. The 21st gives about 3325 s, and the 22nd would exceed an hour and is capped.
const RetryBackoffPolicy DnsOverHttpsProbeRunner::kProbeBackoffPolicy = {
    /*ignored_failure_count=*/0,  /*initial_delay_ms=*/1000,
    /*growth_factor=*/1.5,        /*jitter_fraction=*/0.2,
    /*maximum_delay_ms=*/3600000, /*entry_lifetime_ms=*/-1,
    /*delay_first_attempt=*/false};

DnsOverHttpsProbeRunner::ProbeStats::ProbeStats(
    base::MonotonicClockSource* clock)
    : backoff(&kProbeBackoffPolicy, clock) {}

DnsOverHttpsProbeRunner::ProbeStats::~ProbeStats() = default;

DnsOverHttpsProbeRunner::DnsOverHttpsProbeRunner(
    DnsSession* session, ResolveContext* resolve_context,
    base::MonotonicClockSource* tick_clock)
    : session_(session->GetWeakHandle()),
      resolve_context_(resolve_context->GetWeakHandle()),
      tick_clock_(tick_clock
                      ? tick_clock
                      : base::DefaultClocks::Get<base::MonotonicClockSource>()),
      probe_hostname_(GetDohProbeHostname()) {
  // The wire form is built once and serves each query; the dotted form is kept for matching
  // answers in HasProbeAddress. A host that cannot be encoded stops the process here.
  std::optional<std::vector<uint8_t>> name =
      DottedToDnsName(probe_hostname_, /*require_valid_internet_hostname=*/false);
  CHECK(name) << "the DoH probe host is no DNS name: " << probe_hostname_;
  probe_name_ = std::move(*name);
  // The slots start null. Their index is the server's position in the session's DoH configuration,
  // and the same index goes to the resolve context.
  probe_stats_.resize(session->config().doh_config.servers().size());
}

DnsOverHttpsProbeRunner::~DnsOverHttpsProbeRunner() = default;

void DnsOverHttpsProbeRunner::Start(bool network_change) {
  CHECK(session_.get()) << "a probe runner outlived its session";
  // The size must be read anew on each pass, because ContinueProbe clears the vector when the
  // context is gone.
  for (size_t i = 0; i < probe_stats_.size(); ++i) {
    if (probe_stats_[i]) continue;  // Its sequence runs on.
    // The slot has to be filled before the call, since ContinueProbe returns at once when its
    // handle yields no stats.
    probe_stats_[i] = std::make_unique<ProbeStats>(tick_clock_);
    ContinueProbe(i, probe_stats_[i]->weak_factory.GetWeakHandle(),
                  network_change, tick_clock_->Now());
  }
}

base::TimeDelta DnsOverHttpsProbeRunner::GetDelayUntilNextProbe(
    size_t doh_server_index) const {
  if (doh_server_index >= probe_stats_.size() ||
      !probe_stats_[doh_server_index]) {
    return base::TimeDelta();
  }
  return probe_stats_[doh_server_index]->backoff.TimeUntilRelease();
}

void DnsOverHttpsProbeRunner::ContinueProbe(
    size_t doh_server_index, base::WeakHandle<ProbeStats> stats_handle,
    bool network_change, base::MonotonicTime sequence_start) {
  DnsSession* session = session_.get();
  ResolveContext* context = resolve_context_.get();
  if (!session || !context) {
    // Nothing to probe for any more: this runner is spent.
    probe_stats_.clear();
    return;
  }
  ProbeStats* stats = stats_handle.get();
  // The handle belongs to one ProbeStats and not to the slot, so a task left from an ended
  // sequence cannot drive a newer one at the same index.
  if (!stats) return;
  if (context->GetDohServerAvailability(doh_server_index, session)) {
    probe_stats_[doh_server_index].reset();
    return;
  }
  // The next probe is due whether or not this one answers: count it as a
  // failure until it proves otherwise.
  stats->backoff.RecordAttempt(false);
  // Posted before the query is sent, so a slow server does not hold back the next probe. Several
  // attempts of one sequence can therefore be in flight together.
  base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
      FROM_HERE,
      base::BindSingleUse(&DnsOverHttpsProbeRunner::ContinueProbe,
                          weak_factory_.GetWeakHandle(), doh_server_index,
                          stats_handle, network_change, sequence_start),
      stats->backoff.TimeUntilRelease());

  // Read before the attempt is appended, so it is that attempt's index. Attempts are only added
  // while the slot lives, which keeps the index right even if answers arrive out of order.
  const size_t attempt_number = stats->probe_attempts.size();
  ConstructDnsHttpAttempt(context, session, doh_server_index, probe_name_,
                          kTypeA, /*opt_rdata=*/nullptr, &stats->probe_attempts,
                          context->url_request_context(),
                          NetRequestPriority::LOWEST, /*is_probe=*/true);
  // An HTTPS attempt always answers later, through the callback.
  static_cast<void>(stats->probe_attempts.back()->Start(base::BindSingleUse(
      &DnsOverHttpsProbeRunner::ProbeComplete, weak_factory_.GetWeakHandle(),
      attempt_number, doh_server_index, stats_handle, network_change,
      sequence_start, tick_clock_->Now())));
}

void DnsOverHttpsProbeRunner::ProbeComplete(
    size_t attempt_number, size_t doh_server_index,
    base::WeakHandle<ProbeStats> stats_handle, bool network_change,
    base::MonotonicTime sequence_start, base::MonotonicTime query_start,
    int rv) {
  bool success = false;
  ProbeStats* stats = stats_handle.get();
  DnsSession* session = session_.get();
  ResolveContext* context = resolve_context_.get();
  if (stats && session && context) {
    // OK alone does not prove that the server works; the response must also hold an address for
    // the probe host.
    if (rv != OK) {
      context->RecordServerFailure(doh_server_index, true, rv, session);
    } else if (HasProbeAddress(*stats->probe_attempts[attempt_number])) {
      context->RecordServerSuccess(doh_server_index, true, session);
      context->RecordRtt(doh_server_index, true,
                         tick_clock_->Now() - query_start, OK, session);
      // The slot is kept. The next scheduled ContinueProbe asks for the availability again, so a
      // server that has failed in the meantime goes on with its grown back-off instead of starting
      // over.
      success = true;
    } else {
      context->RecordServerFailure(doh_server_index, true,
                                   ERR_DNS_SECURE_PROBE_RECORD_INVALID,
                                   session);
    }
  }
  // Measured from the start of the sequence, not from this query, so later probes of one sequence
  // record longer times. Without stats, session or context the outcome counts as a failure.
  base::RecordHistogramLongTimes50(
      std::string("Net.DNS.ProbeSequence.") +
          (network_change ? "NetworkChange" : "ConfigChange") + "." +
          (success ? "Success" : "Failure") + ".AttemptTime",
      tick_clock_->Now() - sequence_start);
}

bool DnsOverHttpsProbeRunner::HasProbeAddress(const DnsAttempt& attempt) const {
  const DnsResponse* response = attempt.GetResponse();
  if (!response) return false;
  DnsResponseResultExtractor extractor(
      *response, *base::DefaultClocks::Get<base::WallClockSource>(),
      *tick_clock_);
  DnsResponseResultExtractor::ResultsOrError results =
      extractor.ExtractDnsResults(DnsQueryType::A, probe_hostname_, 0);
  // The variant holds a result set or an error; for an error get_if gives null.
  const auto* set = std::get_if<HostResolverInternalResultSet>(&results);
  if (!set) return false;
  // A set can hold results of other types, or a data result without endpoints, so both conditions
  // are tested.
  for (const auto& result : *set) {
    if (result->type() == HostResolverInternalResult::Type::DATA &&
        !result->AsData().endpoints().empty()) {
      return true;
    }
  }
  return false;
}

}  // namespace net
