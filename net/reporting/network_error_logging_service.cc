/*
 * Parses NEL headers into policies and matches later request outcomes against them to queue
 * sampled reports. Public operations go through RunOrBacklog, which runs them at once or holds
 * them until the store's policies have loaded; the private Do... methods and ApplyHeader then do
 * the work. Policies live in policies_, and those that include subdomains are also indexed by host
 * in subdomain_policies_. Both maps, and the store if there is one, have to be kept in step, which
 * is why single removals go through RemovePolicy. Recency of use decides which policies are
 * evicted.
 */
#include "net/reporting/network_error_logging_service.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/functional/bind.h"
#include "base/json/json_reader.h"
#include "base/metrics/histogram_functions.h"
#include "base/rand_util.h"
#include "net/base/net_errors.h"
#include "net/base/registry_controlled_domains/registry_controlled_domain.h"
#include "net/base/url_util.h"
#include "net/reporting/nel_error_classification.h"
#include "net/reporting/reporting_records.h"

namespace net {

namespace {

// A report's "elapsed_time": whole milliseconds as an int, held at its
// limits rather than wrapped (past 24.8 days).
int32_t WholeMilliseconds(base::TimeDelta elapsed) {
  return static_cast<int32_t>(std::clamp<int64_t>(
      elapsed.InMilliseconds(), std::numeric_limits<int32_t>::min(),
      std::numeric_limits<int32_t>::max()));
}

constexpr char kReportType[] = "network-error";

bool IsHttpError(int status_code) {
  return status_code >= 400 && status_code <= 599;
}

bool IsSecure(const url::CanonicalURL& url) {
  return url.HasScheme("https") || url.HasScheme("wss");
}

// IP literals have no registrable part, whatever the registry lookup makes
// of an IPv4 address's last number.
bool HasRegistrablePart(const url::CanonicalURL& url) {
  if (url.HostIsIPLiteral()) return false;
  RegistryControlledDomains::RegistryLength length =
      RegistryControlledDomains::GetRegistryLengthForUrl(
          url, RegistryControlledDomains::IncludeUnknown,
          RegistryControlledDomains::IncludePrivate);
  // Both special results, a zero length and kNoRegistry, count as having no registrable part.
  return length.length != 0 &&
         length.length != RegistryControlledDomains::kNoRegistry;
}

// An opaque origin has no host, and the empty string returned for it ends LookUpPolicy's domain
// walk before it starts.
std::string HostOf(const url::SecurityOrigin& origin) {
  return origin.opaque() ? std::string() : origin.tuple().host();
}

// Milliseconds since the Unix epoch, as text because present-day values do not fit the 32-bit
// integers used for the other numbers: one day after the epoch is "86400000", but 25 days already
// exceed the int range.
std::string WallTimeText(base::WallTime time) {
  return std::to_string((time - base::WallTime::UnixEpoch()).InMilliseconds());
}

}  // namespace

// Orders by partition first, then by origin. The policy map and the sets in the subdomain index
// both rely on this being a strict weak ordering.
bool operator<(const NelPolicyKey& a, const NelPolicyKey& b) {
  if (a.anonymization_key < b.anonymization_key) return true;
  if (b.anonymization_key < a.anonymization_key) return false;
  return OriginLess(a.origin, b.origin);
}

// Whether to partition is read once, here, and stays fixed for the service's life. Keys stored
// under one mode would not be found under the other.
std::unique_ptr<NetworkErrorLoggingService> NetworkErrorLoggingService::Create(
    NelPersistentStore* store) {
  return std::make_unique<NetworkErrorLoggingService>(
      base::DefaultClocks::Get<base::WallClockSource>(),
      base::BindReusable(&base::RandUnitDouble),
      IsNetworkPartitioningEnabled(), store);
}

NetworkErrorLoggingService::NetworkErrorLoggingService(
    base::WallClockSource* clock, RandomDouble random, bool partition_by_key,
    NelPersistentStore* store)
    : clock_(clock),
      random_(std::move(random)),
      partition_by_key_(partition_by_key),
      store_(store),
      initialized_(store == nullptr) {}

// Operations still in the backlog are dropped with the service, not run.
NetworkErrorLoggingService::~NetworkErrorLoggingService() {
  if (store_) store_->Flush();
}

// store_ can be used without a null check below because initialized_ starts out false only when
// there is a store.
void NetworkErrorLoggingService::RunOrBacklog(Task task) {
  if (shut_down_) return;
  if (initialized_) {
    std::move(task).Run();
    return;
  }
  if (!load_started_) {
    load_started_ = true;
    // The weak handle lets the load finish after the service is gone. Queued tasks can hold a
    // plain pointer to the service, since the queue is its own member.
    store_->LoadNelPolicies(base::BindSingleUse(
        &NetworkErrorLoggingService::AddLoadedPolicies, weak_factory_.GetWeakHandle()));
  }
  backlog_.push_back(std::move(task));
  // A sample of the queued operations tells how long the backlog gets.
  if (random_.Run() < 0.001) {
    base::RecordHistogramCustomCounts("Net.NetworkErrorLoggingService.TaskBacklogSize",
                                      static_cast<int32_t>(backlog_.size()), 1, 1000, 50);
  }
}

void NetworkErrorLoggingService::AddLoadedPolicies(std::vector<NelPolicy> policies) {
  load_started_ = true;
  for (NelPolicy& policy : policies) {
    // The policy already in memory wins over a loaded one with the same key, and the first wins
    // among loaded duplicates.
    if (policies_.contains(policy.key)) continue;
    // The index is filled here and not through InsertPolicy, which would write each loaded policy
    // back to the store.
    if (policy.include_subdomains) {
      subdomain_policies_[SubdomainKey(policy.key.anonymization_key,
                                       HostOf(policy.key.origin))]
          .insert(policy.key);
    }
    NelPolicyKey key = policy.key;
    policies_.emplace(std::move(key), std::move(policy));
  }
  initialized_ = true;
  // The queue is moved to a local before any task runs, so the loop does not iterate over a member
  // that a task could reach. After shutdown the waiting tasks are discarded, though the loaded
  // policies are kept.
  std::vector<Task> backlog = std::move(backlog_);
  backlog_.clear();
  if (shut_down_) return;
  for (Task& task : backlog) std::move(task).Run();
}

// The caller must have removed any policy with the same key, because emplace leaves an existing
// entry as it is. The index and the store are updated first, while the policy has not yet been
// moved from.
void NetworkErrorLoggingService::InsertPolicy(NelPolicy policy) {
  if (policy.include_subdomains) {
    subdomain_policies_[SubdomainKey(policy.key.anonymization_key,
                                     HostOf(policy.key.origin))]
        .insert(policy.key);
  }
  if (store_) store_->AddNelPolicy(policy);
  NelPolicyKey key = policy.key;
  policies_.emplace(std::move(key), std::move(policy));
}

// Called as soon as a policy matches, even if no report follows, so eviction goes by matches and
// not by reports sent.
void NetworkErrorLoggingService::TouchPolicy(NelPolicy& policy, base::WallTime now) {
  policy.last_used = now;
  if (store_) store_->UpdateNelPolicyAccessTime(policy);
}

// Without partitioning every key becomes the same empty one, so policies are shared across
// partitions. Storing, lookup and queued reports must all use this key.
NetworkAnonymizationKey NetworkErrorLoggingService::KeyToUse(
    const NetworkAnonymizationKey& key) const {
  return partition_by_key_ ? key : NetworkAnonymizationKey();
}

// New operations and waiting ones are dropped from here on. Policies stay in memory, so the status
// methods still answer.
void NetworkErrorLoggingService::MarkShutDown() {
  shut_down_ = true;
  reporting_ = nullptr;
}

void NetworkErrorLoggingService::HandleNelHeader(
    const NetworkAnonymizationKey& key, const url::SecurityOrigin& origin,
    const IPAddress& received_ip_address, std::string_view value) {
  if (shut_down_ || !IsSecure(origin.ToURL())) return;
  // The value is copied because the caller's view may not outlive a wait in the backlog. The time
  // is taken now so that max_age counts from the header's arrival and not from the end of the
  // load.
  RunOrBacklog(base::BindSingleUse(
      [](NetworkErrorLoggingService* service, NetworkAnonymizationKey key,
         url::SecurityOrigin origin, IPAddress ip, std::string value,
         base::WallTime now) { service->ApplyHeader(key, origin, ip, value, now); },
      this, KeyToUse(key), origin, received_ip_address, std::string(value),
      clock_->Now()));
}

void NetworkErrorLoggingService::ApplyHeader(
    const NetworkAnonymizationKey& key, const url::SecurityOrigin& origin,
    const IPAddress& ip, std::string_view value, base::WallTime now) {
  if (value.size() > kMaxHeaderLength) return;
  std::optional<base::DictValue> dict =
      base::JsonReadDict(value, 0, kMaxJsonDepth);
  if (!dict.has_value()) return;
  std::optional<int32_t> max_age = base::DictFindInt(*dict, "max_age");
  // A missing or negative max_age makes the whole header void, and an existing policy stays in
  // force.
  if (!max_age.has_value() || *max_age < 0) return;

  NelPolicy policy;
  policy.key = NelPolicyKey{key, origin};
  policy.received_ip_address = ip;
  // max_age 0 asks for removal, so it needs no report_to. It leaves expires at its default, which
  // the test further down takes as the sign to stop after removing.
  if (*max_age > 0) {
    const std::string* report_to = base::DictFindString(*dict, "report_to");
    if (report_to == nullptr) return;
    policy.report_to = *report_to;
    policy.expires = now + base::TimeDelta::FromSeconds(*max_age);
  }
  policy.include_subdomains =
      base::DictFindBool(*dict, "include_subdomains") == true;
  policy.success_fraction =
      base::DictFindDouble(*dict, "success_fraction").value_or(0.0);
  policy.failure_fraction =
      base::DictFindDouble(*dict, "failure_fraction").value_or(1.0);
  policy.last_used = now;
  // Subdomain coverage is refused for a host such as an IP address or a bare public suffix, where
  // it would have no meaning or reach unrelated sites. This return comes before the removal, so an
  // older policy survives.
  if (policy.include_subdomains && !HasRegistrablePart(origin.ToURL())) return;

  auto existing = policies_.find(policy.key);
  // A new header replaces the old policy entirely: members it leaves out take their defaults and
  // are not carried over.
  if (existing != policies_.end()) RemovePolicy(existing);
  if (policy.expires == base::WallTime()) return;

  InsertPolicy(std::move(policy));
  if (policies_.size() > kMaxPolicies) EvictPolicies();
}

// Erases the policy from the index, the store and the map, in that order, since the first two
// steps read the entry the iterator points to. The iterator is invalid afterwards, so loops must
// take the next one first.
void NetworkErrorLoggingService::RemovePolicy(
    std::map<NelPolicyKey, NelPolicy>::iterator it) {
  if (it->second.include_subdomains) {
    SubdomainKey subdomain_key(it->first.anonymization_key,
                               HostOf(it->first.origin));
    auto set = subdomain_policies_.find(subdomain_key);
    if (set != subdomain_policies_.end()) {
      set->second.erase(it->first);
      // Dropping empty sets keeps the index from growing with hosts that no longer have a policy.
      if (set->second.empty()) subdomain_policies_.erase(set);
    }
  }
  if (store_) store_->DeleteNelPolicy(it->second);
  policies_.erase(it);
}

// Expired policies go first, wherever they are in the map. If that is not enough, the least
// recently used ones follow until 1000 remain; with 1001 live policies exactly one goes. On a tie
// the first in key order is chosen.
void NetworkErrorLoggingService::EvictPolicies() {
  base::WallTime now = clock_->Now();
  for (auto it = policies_.begin(); it != policies_.end();) {
    auto next = std::next(it);
    if (it->second.expires < now) RemovePolicy(it);
    it = next;
  }
  while (policies_.size() > kMaxPolicies) {
    auto oldest = policies_.begin();
    for (auto it = policies_.begin(); it != policies_.end(); ++it) {
      if (it->second.last_used < oldest->second.last_used) oldest = it;
    }
    RemovePolicy(oldest);
  }
}

// Prefers a live policy for the exact origin, then walks from the host itself up through its
// parent domains, so the nearest domain wins. The pointer refers into policies_ and is valid until
// that policy is removed. An expired policy is passed over here but not deleted.
NelPolicy* NetworkErrorLoggingService::LookUpPolicy(
    const NetworkAnonymizationKey& key, const url::SecurityOrigin& origin,
    base::WallTime now) {
  auto exact = policies_.find(NelPolicyKey{key, origin});
  if (exact != policies_.end() && exact->second.expires > now) {
    return &exact->second;
  }
  for (std::string domain = HostOf(origin); !domain.empty();
       domain = ParentDomain(domain)) {
    auto set = subdomain_policies_.find(SubdomainKey(key, domain));
    if (set == subdomain_policies_.end()) continue;
    for (const NelPolicyKey& policy_key : set->second) {
      // at() relies on each indexed key having an entry in policies_.
      NelPolicy& policy = policies_.at(policy_key);
      if (policy.expires > now) return &policy;
    }
  }
  return nullptr;
}

// Fractions of 0 or less and 1 or more are settled without a draw. Since draws are below 1, a
// fraction of 0.25 accepts 0.2499 and rejects 0.25.
bool NetworkErrorLoggingService::Sampled(double fraction) {
  if (fraction <= 0.0) return false;
  if (fraction >= 1.0) return true;
  return random_.Run() < fraction;
}

void NetworkErrorLoggingService::HandleRequestOutcome(
    const NelRequestDetails& details) {
  // Without a reporting service the outcome is dropped here, so it neither waits nor starts the
  // store's load.
  if (shut_down_ || reporting_ == nullptr) return;
  RunOrBacklog(base::BindSingleUse(&NetworkErrorLoggingService::DoRequestOutcome, this,
                                   details));
}

void NetworkErrorLoggingService::DoRequestOutcome(NelRequestDetails details) {
  // Detached while the operation waited.
  if (reporting_ == nullptr) return;
  NetworkAnonymizationKey key = KeyToUse(details.anonymization_key);
  base::WallTime now = clock_->Now();
  url::SecurityOrigin origin(details.uri);
  NelPolicy* policy = LookUpPolicy(key, origin, now);
  if (policy == nullptr) return;
  TouchPolicy(*policy, now);

  int error = details.type;
  // The uploader cancels its requests once it has read the status.
  if (error == ERR_ABORTED && details.reporting_upload_depth > 0) error = OK;
  NelErrorClass error_class = ClassifyNelError(error);
  std::string phase(error_class.phase);
  std::string type(error_class.type);
  int status_code = details.status_code;
  base::TimeDelta elapsed = details.elapsed_time;
  // An HTTP error status overrides the type derived from the network error: a request that
  // completes with 503 becomes "http.error", not "ok".
  if (IsHttpError(status_code)) {
    phase = "application";
    type = "http.error";
  }
  // A request that uploads reports may itself be reported once, at depth 1. Deeper ones are
  // dropped, or reports about uploads would breed further uploads without end.
  if (details.reporting_upload_depth > 1) return;
  // A policy inherited from another origin may only report DNS failures. This comes before the
  // address check, which would otherwise turn such an outcome into a "dns" one and let it through.
  if (phase != "dns" && policy->include_subdomains &&
      !origin.SameAs(policy->key.origin)) {
    return;
  }
  // The policy came from a different address than the one that answered, so the report is reduced
  // to the fact that the address changed. Status and elapsed time are cleared to keep the other
  // server's details out.
  if (phase != "dns" && details.server_ip.IsValid() &&
      !(details.server_ip == policy->received_ip_address)) {
    phase = "dns";
    type = "dns.address_changed";
    status_code = 0;
    elapsed = base::TimeDelta();
  }
  // Uses the status as reduced above: a 503 from a changed address now has status 0 and, if error
  // is OK, is sampled at the success fraction.
  bool success = error == OK && !IsHttpError(status_code);
  double fraction =
      success ? policy->success_fraction : policy->failure_fraction;
  if (!Sampled(fraction)) return;

  base::DictValue body;
  body.Set("referrer", base::ValueFromString(details.referrer.is_valid()
                                                 ? details.referrer.spec()
                                                 : std::string()));
  // The rate goes into the report so that a collector can scale counts: at 0.1, one report stands
  // for about ten requests.
  body.Set("sampling_fraction", base::ValueFromDouble(fraction));
  body.Set("server_ip", base::ValueFromString(details.server_ip.empty()
                                                  ? std::string()
                                                  : details.server_ip.ToString()));
  body.Set("protocol", base::ValueFromString(details.protocol));
  body.Set("method", base::ValueFromString(details.method));
  body.Set("status_code", base::ValueFromInt(status_code));
  body.Set("elapsed_time", base::ValueFromInt(WholeMilliseconds(elapsed)));
  body.Set("phase", base::ValueFromString(phase));
  body.Set("type", base::ValueFromString(type));
  reporting_->QueueReport(details.uri, std::nullopt, key, details.user_agent,
                          policy->report_to, kReportType, std::move(body),
                          details.reporting_upload_depth, ReportTarget::site);
}

void NetworkErrorLoggingService::HandleSignedExchangeOutcome(
    const SignedExchangeReportInput& details) {
  if (shut_down_) return;
  RunOrBacklog(base::BindSingleUse(&NetworkErrorLoggingService::DoSignedExchangeOutcome,
                                   this, details));
}

void NetworkErrorLoggingService::DoSignedExchangeOutcome(SignedExchangeReportInput details) {
  SignedExchangeOutcome outcome = QueueSignedExchangeReport(details);
  // Outcomes are recorded by number, so existing values must keep their meaning. The bound 12 lies
  // above the largest one, 10.
  base::RecordHistogramExactLinear(
      "Net.NetworkErrorLogging.SignedExchangeRequestOutcome",
      static_cast<int32_t>(outcome), 12);
}

SignedExchangeOutcome NetworkErrorLoggingService::QueueSignedExchangeReport(
    const SignedExchangeReportInput& details) {
  // Tested here and not before queueing, as request outcomes are, so that the histogram also
  // counts this case.
  if (reporting_ == nullptr) return SignedExchangeOutcome::kNoReportingService;
  if (!IsSecure(details.outer_url)) return SignedExchangeOutcome::kInsecureOrigin;
  NetworkAnonymizationKey key = KeyToUse(details.anonymization_key);
  base::WallTime now = clock_->Now();
  url::SecurityOrigin origin(details.outer_url);
  NelPolicy* policy = LookUpPolicy(key, origin, now);
  if (policy == nullptr) return SignedExchangeOutcome::kNoPolicy;
  TouchPolicy(*policy, now);
  // Unlike an ordinary request there is no "dns" exception: an inherited policy never reports a
  // signed exchange.
  if (policy->include_subdomains && !origin.SameAs(policy->key.origin)) {
    return SignedExchangeOutcome::kSubdomainPolicy;
  }
  // A different address drops the report outright instead of reducing it to "dns.address_changed".
  if (!(details.server_ip_address == policy->received_ip_address)) {
    return SignedExchangeOutcome::kAddressMismatch;
  }
  double fraction =
      details.success ? policy->success_fraction : policy->failure_fraction;
  if (!Sampled(fraction)) {
    return details.success ? SignedExchangeOutcome::kSuccessNotSampled
                           : SignedExchangeOutcome::kFailureNotSampled;
  }
  base::DictValue sxg;
  sxg.Set("outer_url", base::ValueFromString(details.outer_url.spec()));
  // An invalid inner URL leaves the member out, while cert_url is always present as a list, empty
  // when there is no valid certificate URL.
  if (details.inner_url.is_valid()) {
    sxg.Set("inner_url", base::ValueFromString(details.inner_url.spec()));
  }
  base::ListValue cert_urls;
  if (details.cert_url.is_valid()) cert_urls.AppendString(details.cert_url.spec());
  sxg.Set("cert_url", base::ValueFromList(std::move(cert_urls)));

  base::DictValue body;
  body.Set("phase", base::ValueFromCString("sxg"));
  body.Set("type", base::ValueFromString(details.type));
  body.Set("sampling_fraction", base::ValueFromDouble(fraction));
  body.Set("referrer", base::ValueFromString(details.referrer));
  body.Set("server_ip",
           base::ValueFromString(details.server_ip_address.empty()
                                     ? std::string()
                                     : details.server_ip_address.ToString()));
  body.Set("protocol", base::ValueFromString(details.protocol));
  body.Set("method", base::ValueFromString(details.method));
  body.Set("status_code", base::ValueFromInt(details.status_code));
  body.Set("elapsed_time",
           base::ValueFromInt(WholeMilliseconds(details.elapsed_time)));
  body.Set("sxg", base::ValueFromDict(std::move(sxg)));
  reporting_->QueueReport(details.outer_url, std::nullopt, key,
                          details.user_agent, policy->report_to, kReportType,
                          std::move(body), 0, ReportTarget::site);
  return SignedExchangeOutcome::kQueued;
}

void NetworkErrorLoggingService::ClearPoliciesMatching(
    base::ReusableCallback<bool(const url::SecurityOrigin&)> predicate) {
  if (shut_down_) return;
  RunOrBacklog(base::BindSingleUse(&NetworkErrorLoggingService::DoClearPoliciesMatching,
                                   this, std::move(predicate)));
}

// The predicate sees only the origin, so a match is removed from every partition that holds it.
void NetworkErrorLoggingService::DoClearPoliciesMatching(
    base::ReusableCallback<bool(const url::SecurityOrigin&)> predicate) {
  for (auto it = policies_.begin(); it != policies_.end();) {
    auto next = std::next(it);
    if (predicate.Run(it->first.origin)) RemovePolicy(it);
    it = next;
  }
}

void NetworkErrorLoggingService::ClearAllPolicies() {
  if (shut_down_) return;
  RunOrBacklog(base::BindSingleUse(&NetworkErrorLoggingService::DoClearAllPolicies, this));
}

// Each policy is deleted from the store while the map still lists it. Both maps are then emptied
// whole, which spares the per-policy index upkeep of RemovePolicy.
void NetworkErrorLoggingService::DoClearAllPolicies() {
  if (store_) {
    for (const auto& [key, policy] : policies_) store_->DeleteNelPolicy(policy);
    store_->Flush();
  }
  policies_.clear();
  subdomain_policies_.clear();
}

// Lists what is in memory, including expired policies not yet evicted. While the store is still
// loading, its policies are missing.
base::DictValue NetworkErrorLoggingService::StatusAsValue() const {
  base::ListValue list;
  for (const auto& [key, policy] : policies_) {
    base::DictValue dict;
    dict.Set("NetworkAnonymizationKey",
             base::ValueFromString(key.anonymization_key.ToDebugString()));
    dict.Set("origin", base::ValueFromString(key.origin.Serialize()));
    dict.Set("includeSubdomains", base::ValueFromBool(policy.include_subdomains));
    dict.Set("reportTo", base::ValueFromString(policy.report_to));
    dict.Set("expires", base::ValueFromString(WallTimeText(policy.expires)));
    dict.Set("successFraction", base::ValueFromDouble(policy.success_fraction));
    dict.Set("failureFraction", base::ValueFromDouble(policy.failure_fraction));
    list.AppendDict(std::move(dict));
  }
  base::DictValue status;
  status.Set("originPolicies", base::ValueFromList(std::move(list)));
  return status;
}

std::set<NelPolicyKey> NetworkErrorLoggingService::PolicyKeys() const {
  std::set<NelPolicyKey> keys;
  for (const auto& entry : policies_) keys.insert(entry.first);
  return keys;
}

// Matches the exact key only, with no subdomain walk and no expiry test, so it can return a policy
// that LookUpPolicy would skip.
const NelPolicy* NetworkErrorLoggingService::FindPolicyForTesting(
    const NelPolicyKey& key) const {
  auto it = policies_.find(key);
  return it == policies_.end() ? nullptr : &it->second;
}

}  // namespace net
