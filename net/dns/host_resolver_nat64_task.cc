/*
 * Runs a small state machine that turns an IPv4 literal into IPv6 addresses usable through NAT64,
 * or hands back the literal when no prefix is learned. Start enters DoLoop, which runs lookup,
 * evaluation and synthesis in turn until a step is pending or names no successor. A pending lookup
 * resumes through OnIOComplete. Either way the answer travels in result_, not in the loop's return
 * code, so result_ must be set before RunCallback delivers it.
 */
#include "net/dns/host_resolver_nat64_task.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/notreached.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/host_port_pair.h"
#include "net/base/ip_address.h"
#include "net/base/net_errors.h"
#include "net/dns/host_resolver_manager.h"
#include "net/dns/resolve_context.h"

namespace net {

HostResolverNat64Task::HostResolverNat64Task(
    std::string host_name, NetworkAnonymizationKey network_anonymization_key,
    SourcedNetLog net_log, ResolveContext* resolve_context,
    base::WeakHandle<HostResolverManager> resolver)
    : host_name_(std::move(host_name)),
      network_anonymization_key_(std::move(network_anonymization_key)),
      net_log_(std::move(net_log)),
      resolve_context_(resolve_context),
      resolver_(std::move(resolver)) {}

HostResolverNat64Task::~HostResolverNat64Task() = default;

void HostResolverNat64Task::Start(Callback callback) {
  CHECK(!callback.is_null());
  CHECK(callback_.is_null() && !result_) << "a NAT64 task starts once";
  callback_ = std::move(callback);
  next_state_ = State::LOOKUP_PREFIX;
  if (DoLoop(OK) == ERR_IO_PENDING) return;
  // The caller hears of the result later even when it is known now.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(&HostResolverNat64Task::RunCallback,
                                     weak_factory_.GetWeakHandle()));
}

// Each step must name its successor, because next_state_ is reset to IDLE before the step runs; a
// step that names none ends the loop. On ERR_IO_PENDING the loop leaves with the successor still
// stored, so the next call resumes there with the completed lookup's code as rv.
int HostResolverNat64Task::DoLoop(int rv) {
  do {
    const State state = next_state_;
    next_state_ = State::IDLE;
    switch (state) {
      case State::LOOKUP_PREFIX:
        rv = DoLookupPrefix();
        break;
      case State::LOOKUP_PREFIX_DONE:
        rv = DoLookupPrefixDone(rv);
        break;
      case State::SYNTHESIZE:
        rv = DoSynthesize();
        break;
      case State::IDLE:
        NOTREACHED();
    }
  } while (next_state_ != State::IDLE && rv != ERR_IO_PENDING);
  return rv;
}

int HostResolverNat64Task::DoLookupPrefix() {
  next_state_ = State::LOOKUP_PREFIX_DONE;
  // With the resolver gone, the successor set above still runs and gets ERR_FAILED, so the task
  // falls back to the literal with prefix_request_ still null.
  if (!resolver_) return ERR_FAILED;
  ResolveOptions options;
  options.dns_query_type = DnsQueryType::AAAA;
  prefix_request_ = resolver_->CreateRequestImpl(
      ResolveTarget(HostAndPort(kPrefixDiscoveryHost, 80)),
      network_anonymization_key_, net_log_, options, resolve_context_);
  return prefix_request_->Start(base::BindSingleUse(
      &HostResolverNat64Task::OnIOComplete, weak_factory_.GetWeakHandle()));
}

int HostResolverNat64Task::DoLookupPrefixDone(int rv) {
  if (rv == OK && prefix_request_ &&
      !prefix_request_->GetEndpointResults().empty()) {
    next_state_ = State::SYNTHESIZE;
    return OK;
  }
  // A failed lookup or an empty answer ends here and is turned into OK, with the literal on port 0
  // as the sole endpoint.
  IPAddress ipv4;
  CHECK(ParseIPAddressLiteral(host_name_, &ipv4) && ipv4.IsIPv4())
      << "the NAT64 task needs an IPv4 literal";
  SetResult({IPEndPoint(ipv4, 0)});
  return OK;
}

int HostResolverNat64Task::DoSynthesize() {
  IPAddress ipv4;
  CHECK(ParseIPAddressLiteral(host_name_, &ipv4) && ipv4.IsIPv4())
      << "the NAT64 task needs an IPv4 literal";
  std::vector<IPEndPoint> synthesized;
  for (const ResolvedEndpointGroup& group :
       prefix_request_->GetEndpointResults()) {
    for (const IPEndPoint& endpoint : group.endpoints) {
      const IPAddress address = EmbedIPv4InIPv6(
          ipv4, endpoint.address(), FindNat64PrefixLength(endpoint.address()));
      const IPEndPoint candidate(address, 0);
      if (std::find(synthesized.begin(), synthesized.end(), candidate) ==
          synthesized.end()) {
        synthesized.push_back(candidate);
      }
    }
  }
  // Groups can be present yet hold no endpoints; the literal then stands in, so the result is
  // never empty.
  if (synthesized.empty()) synthesized.emplace_back(ipv4, 0);
  SetResult(std::move(synthesized));
  return OK;
}

void HostResolverNat64Task::SetResult(std::vector<IPEndPoint> endpoints) {
  // Stamped as already expired: a synthesized answer is not for caching.
  result_ = std::make_unique<HostResolverInternalDataResult>(
      host_name_, DnsQueryType::UNSPECIFIED, base::MonotonicNow(),
      base::WallClockNow(), HostResolverInternalResult::Source::UNKNOWN,
      std::move(endpoints), std::vector<std::string>(),
      std::vector<HostAndPort>());
}

void HostResolverNat64Task::OnIOComplete(int rv) {
  if (DoLoop(rv) == ERR_IO_PENDING) return;
  RunCallback();
}

void HostResolverNat64Task::RunCallback() {
  CHECK(result_) << "the NAT64 task finished without a result";
  std::move(callback_).Run(std::move(result_));
}

}  // namespace net
