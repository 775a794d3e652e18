/*
 * Runs one name resolution for a group of requests that share a key, walking a queue of task kinds
 * until one gives an answer or none is left. RunNextTask takes the front kind and starts it. A
 * task that succeeds ends in CompleteRequests, while a failed DNS task is recorded and control
 * returns to RunNextTask. Kinds that need a dispatcher slot first pass through Schedule, and the
 * dispatcher calls back into Start, once per slot. CompleteRequests takes the job out of the
 * manager's map and owns it until it returns, so code that may reach it checks a weak handle or
 * returns at once. The manager is held weakly and can disappear during a callback.
 */
#include "net/dns/host_resolver_manager_job_impl.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/notreached.h"
#include "base/task/sequenced_task_runner.h"
#include "base/values.h"
#include "net/base/ip_address.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_client.h"
#include "net/dns/host_resolver_manager.h"
#include "net/dns/host_resolver_manager_request_impl.h"
#include "net/dns/host_resolver_manager_service_endpoint_request_impl.h"
#include "net/dns/host_resolver_mdns_task.h"
#include "net/dns/mdns_client.h"
#include "net/dns/host_resolver_nat64_task.h"
#include "net/dns/host_resolver_system_task.h"
#include "net/dns/host_resolver_util.h"
#include "net/dns/resolve_context.h"
#include "net/log/net_log.h"

namespace net {

namespace {

// The address that a name-collision warning resolves to.
bool ContainsIcannNameCollisionIp(const std::vector<IPEndPoint>& endpoints) {
  for (const IPEndPoint& endpoint : endpoints) {
    const IPAddress& address = endpoint.address();
    if (address.IsIPv4() && address.bytes()[0] == 127 &&
        address.bytes()[1] == 0 && address.bytes()[2] == 53 &&
        address.bytes()[3] == 53) {
      return true;
    }
  }
  return false;
}

ResolutionDetails::Source DetailsSource(std::optional<ResolveTaskKind> task) {
  // Completions that no particular task caused, such as an abort or an eviction, carry no task and
  // are reported as kNone.
  if (!task) return ResolutionDetails::kNone;
  switch (*task) {
    case ResolveTaskKind::kSystem:
      return ResolutionDetails::kSystem;
    case ResolveTaskKind::kDns:
      return ResolutionDetails::kInsecureDns;
    case ResolveTaskKind::kSecureDns:
      return ResolutionDetails::kSecureDns;
    case ResolveTaskKind::kMdns:
      return ResolutionDetails::kMdns;
    case ResolveTaskKind::kInsecureCacheLookup:
      return ResolutionDetails::kHostCache;
    case ResolveTaskKind::kNat64:
      return ResolutionDetails::kNat64;
    case ResolveTaskKind::kInsecureDnsAlternate:
      return ResolutionDetails::kPlatformDns;
    case ResolveTaskKind::kHosts:
      return ResolutionDetails::kLocal;
    case ResolveTaskKind::kCacheLookup:
    case ResolveTaskKind::kSecureCacheLookup:
    case ResolveTaskKind::kConfigPreset:
      break;
  }
  NOTREACHED() << "a local step never completes a job";
  return ResolutionDetails::kNone;
}

// The reverse of the mapping in StartNextTask: it recovers the task kind from the mode stored with
// a DNS result, so that the result can be attributed. The two switches must stay in step.
ResolveTaskKind TaskForMode(HostResolverManagerJobImpl::DnsMode mode) {
  switch (mode) {
    case HostResolverManagerJobImpl::DnsMode::kInsecure:
      return ResolveTaskKind::kDns;
    case HostResolverManagerJobImpl::DnsMode::kSecure:
      return ResolveTaskKind::kSecureDns;
    case HostResolverManagerJobImpl::DnsMode::kPlatform:
      return ResolveTaskKind::kInsecureDnsAlternate;
  }
  NOTREACHED();
  return ResolveTaskKind::kDns;
}

DnsTransactionKind KindForMode(HostResolverManagerJobImpl::DnsMode mode) {
  switch (mode) {
    case HostResolverManagerJobImpl::DnsMode::kInsecure:
      return DnsTransactionKind::kClassic;
    case HostResolverManagerJobImpl::DnsMode::kSecure:
      return DnsTransactionKind::kDoH;
    case HostResolverManagerJobImpl::DnsMode::kPlatform:
      return DnsTransactionKind::kPlatform;
  }
  NOTREACHED();
  return DnsTransactionKind::kClassic;
}

// The inverse of KindForMode. A completing DNS task reports only its transaction kind, and
// OnDnsTaskComplete turns that back into the mode that selects the cache key and the task kind.
HostResolverManagerJobImpl::DnsMode ModeForKind(DnsTransactionKind kind) {
  switch (kind) {
    case DnsTransactionKind::kClassic:
      return HostResolverManagerJobImpl::DnsMode::kInsecure;
    case DnsTransactionKind::kDoH:
      return HostResolverManagerJobImpl::DnsMode::kSecure;
    case DnsTransactionKind::kPlatform:
      return HostResolverManagerJobImpl::DnsMode::kPlatform;
  }
  NOTREACHED();
  return HostResolverManagerJobImpl::DnsMode::kInsecure;
}

// Tasks that hold a dispatcher slot while they run.
bool NeedsDispatcherSlot(ResolveTaskKind kind) {
  // Secure DNS, NAT64, hosts and cache steps are absent, so a job made of those alone runs without
  // entering the dispatcher's queue.
  return kind == ResolveTaskKind::kSystem || kind == ResolveTaskKind::kDns ||
         kind == ResolveTaskKind::kMdns ||
         kind == ResolveTaskKind::kInsecureDnsAlternate;
}

base::ListValue QueryTypesToValue(DnsQueryTypeSet types) {
  base::ListValue list;
  for (int i = 0; i < 64; ++i) {
    const auto type = static_cast<DnsQueryType>(i);
    // The shift binds tighter than the mask, so this tests bit i of the set. A bitmask of 5
    // (binary 101) lists the types with values 0 and 2, in ascending order.
    if (types.ToEnumBitmask() >> i & 1) {
      list.AppendStringView(DnsQueryTypeName(type));
    }
  }
  return list;
}

}  // namespace

// Counts one more request at this priority. The highest value can only rise here, so a single
// comparison keeps it right without a scan.
void HostResolverManagerJobImpl::PriorityTracker::Add(
    NetRequestPriority priority) {
  const size_t index = static_cast<size_t>(priority);
  CHECK(index < counts_.size());
  ++total_count_;
  ++counts_[index];
  if (priority > highest_priority_) highest_priority_ = priority;
}

// The count for this priority must be above zero, so callers have to pass the same value that was
// added. The highest priority is then searched again from the top: with one request at index 4 and
// two at index 2, removing the one at 4 scans down and stops at 2. When no request is left it
// falls to 0.
void HostResolverManagerJobImpl::PriorityTracker::Remove(
    NetRequestPriority priority) {
  const size_t index = static_cast<size_t>(priority);
  CHECK(index < counts_.size() && counts_[index] > 0 && total_count_ > 0);
  --total_count_;
  --counts_[index];
  highest_priority_ = static_cast<NetRequestPriority>(0);
  for (size_t i = counts_.size(); i-- > 0;) {
    if (counts_[i] != 0) {
      highest_priority_ = static_cast<NetRequestPriority>(i);
      break;
    }
  }
}

// The lambda captures nothing, so the factory can be run again and again, each time handing a
// fresh job to the caller.
HostResolverManagerJob::Factory HostResolverManagerJobImpl::MakeFactory() {
  return base::BindReusable(
      [](Params params) -> std::unique_ptr<HostResolverManagerJob> {
        return std::make_unique<HostResolverManagerJobImpl>(std::move(params));
      });
}

// The manager handle, key and tasks are moved out of the params here, so the body reads key_ and
// tasks_ instead. The net log is only copied from, because its source is still needed to link the
// creator's log and the job's new log to each other.
HostResolverManagerJobImpl::HostResolverManagerJobImpl(Params params)
    : resolver_(std::move(params.manager)),
      key_(std::move(params.key)),
      cache_usage_(params.cache_usage),
      host_cache_(params.host_cache),
      tasks_(std::move(params.tasks)),
      priority_tracker_(params.priority),
      highest_priority_(params.priority),
      tick_clock_(params.tick_clock
                      ? params.tick_clock
                      : base::DefaultClocks::Get<base::MonotonicClockSource>()),
      net_log_(SourcedNetLog::Make(params.net_log.net_log(),
                                   NetLogSourceType::HOST_RESOLVER_IMPL_JOB)),
      https_svcb_options_(params.https_svcb_options) {
  SourcedNetLog creator_log = params.net_log;
  creator_log.AddEventReferencingSource(
      NetLogEventType::HOST_RESOLVER_MANAGER_CREATE_JOB, net_log_.source());
  const NetLogSource creator = params.net_log.source();
  // Opens the event that spans the job's life. CompleteRequests closes it, or the destructor does
  // for a job that is destroyed while still running or queued.
  net_log_.net_log()->AddEntry(
      NetLogEventType::HOST_RESOLVER_MANAGER_JOB, net_log_.source(),
      NetLogEventPhase::BEGIN, [&](NetLogCaptureMode) {
        base::DictValue dict;
        creator.AddToParams(dict);
        dict.SetString("host", key_.target.ToString());
        dict.SetList("dns_query_types", QueryTypesToValue(key_.query_types));
        dict.SetList("tasks", TaskSequenceToValue(tasks_));
        dict.SetInt("secure_dns_mode", static_cast<int>(key_.secure_dns_mode));
        dict.SetString("network_anonymization_key",
                       key_.network_anonymization_key.ToDebugString());
        return dict;
      });
}

// Both states are read before the tear-down, which clears them. A job that completed with its
// manager alive has already been through FinishTasksAndSlots, so both are false and its log event
// is not closed a second time. Requests still linked get OnJobCancelled rather than a result.
HostResolverManagerJobImpl::~HostResolverManagerJobImpl() {
  const bool was_running = job_running_;
  const bool was_queued = is_queued();
  FinishTasksAndSlots();
  if (was_running) {
    net_log_.EndEventWithNetErrorCode(NetLogEventType::HOST_RESOLVER_MANAGER_JOB,
                                      ERR_ABORTED);
  } else if (was_queued) {
    net_log_.AddEntry(NetLogEventType::CANCELLED);
    net_log_.EndEvent(NetLogEventType::HOST_RESOLVER_MANAGER_JOB);
  }
  CancelAllRequests();
}

HostResolverManager* HostResolverManagerJobImpl::manager() const {
  return resolver_.get();
}

// Answers false once the manager is gone, so callers need no check of their own.
bool HostResolverManagerJobImpl::IsHappyEyeballsV3Enabled() const {
  return resolver_ && resolver_->IsHappyEyeballsV3Enabled();
}

// The part of joining that both kinds of request share. The priority is counted before the attach
// is logged, so the logged value already includes the newcomer. The caller then adds the request
// to its own list and calls UpdatePriority.
template <typename Request>
void HostResolverManagerJobImpl::TakeRequest(Request* request) {
  CHECK(request->job_key() == key_) << "a request joins the job of its key";
  request->AssignJob(this);
  priority_tracker_.Add(request->priority());
  highest_priority_ = priority_tracker_.highest_priority();
  LogRequestAttached(request->source_net_log());
  // This flag is not lowered when the request leaves again, so one ordinary request is enough for
  // a later success to be counted in the HTTPS histograms.
  if (!request->parameters().is_speculative) {
    had_non_speculative_request_ = true;
  }
}

void HostResolverManagerJobImpl::AddRequest(
    HostResolverManagerRequestImpl* request) {
  TakeRequest(request);
  requests_.push_back(request);
  UpdatePriority();
}

// Writes the link in both directions: the request's log points at the job, and the job's log names
// the request with the highest priority now in force.
void HostResolverManagerJobImpl::LogRequestAttached(
    const SourcedNetLog& request_net_log) {
  SourcedNetLog request_log = request_net_log;
  request_log.AddEventReferencingSource(
      NetLogEventType::HOST_RESOLVER_MANAGER_JOB_ATTACH, net_log_.source());
  const NetLogSource source = request_net_log.source();
  const NetRequestPriority highest = highest_priority_;
  net_log_.net_log()->AddEntry(
      NetLogEventType::HOST_RESOLVER_MANAGER_JOB_REQUEST_ATTACH,
      net_log_.source(), NetLogEventPhase::NONE, [&](NetLogCaptureMode) {
        base::DictValue dict;
        source.AddToParams(dict);
        dict.SetString("priority",
                       std::string(NetRequestPriorityToString(highest)));
        return dict;
      });
}

// The request must still report the priority it was counted with, since that value is what gets
// removed from the tracker.
void HostResolverManagerJobImpl::CancelRequest(
    HostResolverManagerRequestImpl* request) {
  auto found = std::find(requests_.begin(), requests_.end(), request);
  CHECK(found != requests_.end()) << "the request is not this job's";
  priority_tracker_.Remove(request->priority());
  highest_priority_ = priority_tracker_.highest_priority();
  const NetLogSource source = request->source_net_log().source();
  const NetRequestPriority highest = highest_priority_;
  net_log_.net_log()->AddEntry(
      NetLogEventType::HOST_RESOLVER_MANAGER_JOB_REQUEST_DETACH,
      net_log_.source(), NetLogEventPhase::NONE, [&](NetLogCaptureMode) {
        base::DictValue dict;
        source.AddToParams(dict);
        dict.SetString("priority",
                       std::string(NetRequestPriorityToString(highest)));
        return dict;
      });
  // The count covers resolve and service-endpoint requests together, so one request of either kind
  // keeps the job going.
  if (priority_tracker_.total_count() > 0) {
    UpdatePriority();
    requests_.erase(found);
    return;
  }
  // The last request left. It is unlinked first: it is being destroyed and
  // has already let go of the job, so it is not told of the cancellation.
  requests_.erase(found);
  // This takes the job out of the map and destroys it if it was there, so no member may be touched
  // afterwards.
  CompleteRequestsWithError(ERR_DNS_REQUEST_CANCELLED, std::nullopt);
}

void HostResolverManagerJobImpl::AddServiceEndpointRequest(
    HostResolverManagerServiceEndpointRequestImpl* request) {
  TakeRequest(request);
  service_endpoint_requests_.push_back(request);
  UpdatePriority();
}

void HostResolverManagerJobImpl::CancelServiceEndpointRequest(
    HostResolverManagerServiceEndpointRequestImpl* request) {
  auto found = std::find(service_endpoint_requests_.begin(),
                         service_endpoint_requests_.end(), request);
  CHECK(found != service_endpoint_requests_.end())
      << "the request is not this job's";
  priority_tracker_.Remove(request->priority());
  highest_priority_ = priority_tracker_.highest_priority();
  // Erased before OnRequestDetached, which may complete the job as cancelled and notify the
  // requests still in the list. The departing one must not be among them.
  service_endpoint_requests_.erase(found);
  OnRequestDetached(request->source_net_log().source());
}

// Has the same precondition as ChangeRequestPriority: the request still reports its old priority
// while this runs.
void HostResolverManagerJobImpl::ChangeServiceEndpointRequestPriority(
    HostResolverManagerServiceEndpointRequestImpl* request,
    NetRequestPriority priority) {
  priority_tracker_.Remove(request->priority());
  priority_tracker_.Add(priority);
  highest_priority_ = priority_tracker_.highest_priority();
  UpdatePriority();
}

// Takes the log source instead of the request, because by now the request is off the list. When it
// was the last of either kind, the job completes and may be destroyed before this returns, so the
// caller must do nothing more.
void HostResolverManagerJobImpl::OnRequestDetached(const NetLogSource& source) {
  const NetRequestPriority highest = highest_priority_;
  net_log_.net_log()->AddEntry(
      NetLogEventType::HOST_RESOLVER_MANAGER_JOB_REQUEST_DETACH,
      net_log_.source(), NetLogEventPhase::NONE, [&](NetLogCaptureMode) {
        base::DictValue dict;
        source.AddToParams(dict);
        dict.SetString("priority",
                       std::string(NetRequestPriorityToString(highest)));
        return dict;
      });
  if (priority_tracker_.total_count() > 0) {
    UpdatePriority();
    return;
  }
  // The last request left: nobody waits for the job any more.
  CompleteRequestsWithError(ERR_DNS_REQUEST_CANCELLED, std::nullopt);
}

// Must be called while the request still reports its old priority, because that is the count taken
// away here. With a single request the total drops to zero for a moment, which is harmless: only
// the cancel paths treat zero as the end of the job.
void HostResolverManagerJobImpl::ChangeRequestPriority(
    HostResolverManagerRequestImpl* request, NetRequestPriority priority) {
  priority_tracker_.Remove(request->priority());
  priority_tracker_.Add(priority);
  highest_priority_ = priority_tracker_.highest_priority();
  UpdatePriority();
}

void HostResolverManagerJobImpl::UpdatePriority() {
  // Matters only while the job waits in the dispatcher's queue. A later Schedule reads
  // highest_priority_ itself, so a change made outside the queue is not lost.
  if (!is_queued() || !resolver_) return;
  // The move yields a new handle, which replaces the old one; later Cancel and ChangePriority
  // calls must use the new one.
  handle_ = resolver_->dispatcher()->ChangePriority(
      handle_, static_cast<size_t>(highest_priority_));
}

void HostResolverManagerJobImpl::OnAddedToJobMap(JobMap::iterator position) {
  CHECK(!self_iterator_) << "the job is in the map already";
  // Kept so that CompleteRequests can remove the job without a lookup. A std::map iterator stays
  // valid while other entries come and go.
  self_iterator_ = position;
}

void HostResolverManagerJobImpl::OnRemovedFromJobMap() {
  CHECK(self_iterator_) << "the job is not in the map";
  self_iterator_.reset();
}

// Bound to a weak handle, so running the closure after the job has gone does nothing. The manager
// can therefore collect closures from many jobs and run them even if one of them ends another.
base::SingleUseClosure HostResolverManagerJobImpl::GetAbortInsecureDnsTaskClosure(
    int error, bool fallback_only) {
  return base::BindSingleUse(&HostResolverManagerJobImpl::AbortInsecureDnsTask,
                             weak_factory_.GetWeakHandle(), error,
                             fallback_only);
}

void HostResolverManagerJobImpl::OnResolveContextRemoved() {
  // The cache belongs to the context that goes: nothing is written.
  CompleteRequests(HostCacheEntry(ERR_CONTEXT_SHUT_DOWN,
                                  HostCacheEntrySource::kUnknown),
                   base::TimeDelta(), /*allow_cache=*/false, /*secure=*/false,
                   std::nullopt, std::nullopt);
}

void HostResolverManagerJobImpl::Abort() {
  // CompleteRequests keeps this error out of the cache although the helper allows caching: it
  // describes the network's change, not the name.
  CompleteRequestsWithError(ERR_NETWORK_CHANGED, std::nullopt);
}

void HostResolverManagerJobImpl::ServeFromHosts() {
  // A job the hosts file does not answer goes on resolving.
  (void)TryServeFromHosts();
}

// Returns true when the job has been completed, and possibly destroyed, so the caller must stop
// there. On false nothing has changed and the job can go on.
bool HostResolverManagerJobImpl::TryServeFromHosts() {
  HostResolverManager* resolver = manager();
  if (!resolver) return false;
  HostResolverInternalResultSet results = resolver->LookupHostsFile(
      key_.target.GetHostnameWithoutBrackets(), key_.query_types,
      (key_.flags & host_resolver_flags::kDefaultFamilyDueToNoIpv6) != 0,
      tasks_);
  // Only a DATA result counts as an answer. A set that is empty or holds just errors leaves the
  // question to the remaining tasks.
  const bool has_data = std::any_of(
      results.begin(), results.end(), [](const auto& result) {
        return result->type() == HostResolverInternalResult::Type::DATA;
      });
  if (!has_data) return false;
  const HostCacheEntry entry = HostCacheEntry::FromResults(
      results, base::DefaultClocks::Get<base::WallClockSource>()->Now(),
      tick_clock_->Now(), HostCacheEntrySource::kHosts);
  CompleteRequests(entry, base::TimeDelta(), /*allow_cache=*/true,
                   /*secure=*/true, ResolveTaskKind::kHosts, std::nullopt);
  return true;
}

// Puts the job in the dispatcher's queue. There is room for one handle, so the job must not be
// queued already, and the manager must be alive.
void HostResolverManagerJobImpl::Schedule(bool at_head) {
  CHECK(!is_queued());
  PriorityJobDispatcher* dispatcher = resolver_->dispatcher();
  const size_t priority = static_cast<size_t>(highest_priority_);
  // The dispatcher may start the job (and so finish it) inside Add.
  auto weak = weak_factory_.GetWeakHandle();
  PriorityJobDispatcher::QueueHandle handle =
      at_head ? dispatcher->AddAtHead(this, priority)
              : dispatcher->Add(this, priority);
  // If Add started the job at once, Start may have queued it again for a further DNS transaction
  // and stored that handle. Writing a null handle over it would lose track of that entry, so only
  // a real one is stored, and only if the job survived.
  if (weak && !handle.is_null()) handle_ = handle;
}

// Called by the dispatcher once for each slot it grants. The first slot runs the next task; later
// ones each carry one more DNS transaction. For a task with two transactions, the first call
// raises the count to 1 and starts the task, which queues the job again, and the second raises it
// to 2 and starts the other transaction.
void HostResolverManagerJobImpl::Start() {
  handle_ = PriorityJobDispatcher::QueueHandle();
  ++num_occupied_job_slots_;
  if (num_occupied_job_slots_ >= 2) {
    // The DNS task may have ended while the extra slot was on its way. The slot is then of no use
    // and goes straight back.
    if (!dns_task_) {
      ReduceByOneJobSlot();
      return;
    }
    StartNextDnsTransaction();
    return;
  }
  RunNextTask();
}

// Each slot counted in Start is given back through here exactly once, which keeps the dispatcher's
// books level with the job's. With the manager gone there is no dispatcher to tell and only the
// count drops.
void HostResolverManagerJobImpl::ReduceByOneJobSlot() {
  CHECK(num_occupied_job_slots_ > 0);
  --num_occupied_job_slots_;
  if (resolver_) resolver_->dispatcher()->OnJobFinished();
}

void HostResolverManagerJobImpl::OnEvicted() {
  // The dispatcher has already dropped the entry, so the handle is cleared without a Cancel.
  handle_ = PriorityJobDispatcher::QueueHandle();
  net_log_.AddEntry(NetLogEventType::HOST_RESOLVER_MANAGER_JOB_EVICTED);
  // Posted rather than run now, because the evicted job can be the very one whose RunNextTask is
  // on the stack, or one whose requests should not be called back from inside another job's start.
  // The weak handle drops the call if the job ends first.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(&HostResolverManagerJobImpl::CompleteRequestsWithError,
                          weak_factory_.GetWeakHandle(),
                          static_cast<int>(ERR_HOST_RESOLVER_QUEUE_TOO_LARGE),
                          std::optional<ResolveTaskKind>()));
}

// The central step of the job. It may complete and destroy the job before returning, so callers do
// nothing with members afterwards.
void HostResolverManagerJobImpl::RunNextTask() {
  if (tasks_.empty()) {
    // Nothing is stored when no DNS task failed on its own, for instance after the tasks ran out
    // on cache misses; the name is then simply not resolved.
    if (completion_results_.empty()) {
      CompleteRequestsWithError(ERR_NAME_NOT_RESOLVED, std::nullopt);
      return;
    }
    // Every stored failure is remembered; the last one is the answer.
    for (size_t i = 0; i + 1 < completion_results_.size(); ++i) {
      const CompletionResult& stored = completion_results_[i];
      resolver_->StoreResultInCache(
          host_cache_, key_.ToCacheKey(stored.mode == DnsMode::kSecure),
          stored.entry, stored.ttl);
    }
    const CompletionResult last = completion_results_.back();
    CompleteRequests(last.entry, last.ttl, /*allow_cache=*/true,
                     last.mode == DnsMode::kSecure, TaskForMode(last.mode),
                     std::nullopt);
    return;
  }
  // The task stays at the front of the queue while the job waits. When the slot arrives, Start
  // calls back in here, finds dispatched_ set and falls through to run that same task. The flag is
  // set before Schedule because the dispatcher may do this at once, and it stays set, so later
  // tasks reuse the slot already held.
  if (NeedsDispatcherSlot(tasks_.front()) && !dispatched_) {
    dispatched_ = true;
    job_running_ = false;
    auto weak = weak_factory_.GetWeakHandle();
    HostResolverManager* resolver = resolver_.get();
    Schedule(/*at_head=*/false);
    // Started and finished inside Schedule: nothing was queued.
    if (!weak) return;
    PriorityJobDispatcher* dispatcher = resolver->dispatcher();
    // The limit may be reached but not exceeded: with a limit of 100, the 101st queued job causes
    // one eviction. The job just queued is counted too and can be the one that goes.
    if (dispatcher->num_queued_jobs() > resolver->max_queued_jobs()) {
      // Every job of the manager's dispatcher is a job of this kind.
      auto* evicted = static_cast<HostResolverManagerJobImpl*>(
          dispatcher->EvictOldestLowest());
      if (evicted) evicted->OnEvicted();
    }
    return;
  }
  // Set once, at the first step that really runs, so waiting before that is not part of the
  // durations measured from it. NAT64 and mDNS use it as their starting point.
  if (start_time_.IsNull()) {
    net_log_.AddEntry(NetLogEventType::HOST_RESOLVER_MANAGER_JOB_STARTED);
    start_time_ = tick_clock_->Now();
  }
  const ResolveTaskKind next = tasks_.front();
  // Removed before it starts, so that tasks_ holds only what could still follow. StartDnsTask
  // tells its task whether a fallback exists from this, and AbortInsecureDnsTask searches it for a
  // system task.
  tasks_.pop_front();
  job_running_ = true;
  StartNextTask(next);
}

void HostResolverManagerJobImpl::StartNextTask(ResolveTaskKind kind) {
  switch (kind) {
    case ResolveTaskKind::kSystem:
      StartSystemTask();
      return;
    case ResolveTaskKind::kDns:
      StartDnsTask(DnsMode::kInsecure);
      return;
    case ResolveTaskKind::kSecureDns:
      StartDnsTask(DnsMode::kSecure);
      return;
    case ResolveTaskKind::kInsecureDnsAlternate:
      StartDnsTask(DnsMode::kPlatform);
      return;
    case ResolveTaskKind::kMdns:
      StartMdnsTask();
      return;
    case ResolveTaskKind::kNat64:
      StartNat64Task();
      return;
    case ResolveTaskKind::kHosts:
      // The hosts step finishes within this call: either it completes the job or control moves
      // straight on to the next task.
      if (!TryServeFromHosts()) RunNextTask();
      return;
    case ResolveTaskKind::kInsecureCacheLookup:
    case ResolveTaskKind::kCacheLookup:
    case ResolveTaskKind::kSecureCacheLookup:
    case ResolveTaskKind::kConfigPreset:
      RunInsecureCacheLookup();
      return;
  }
  NOTREACHED();
}

void HostResolverManagerJobImpl::StartSystemTask() {
  CHECK(!system_task_);
  // Stays empty when there is no context or the context has no resolver cache; the task is then
  // created without cache parameters.
  std::optional<HostResolverSystemTask::CacheParams> cache_params;
  ResolveContext* context = key_.resolve_context.get();
  if (context && context->host_resolver_cache()) {
    cache_params = HostResolverSystemTask::CacheParams{
        context->host_resolver_cache(), key_.network_anonymization_key};
  }
  system_task_ = HostResolverSystemTask::Create(
      key_.target.GetHostnameWithoutBrackets(),
      QueryTypesToAddressFamily(key_.query_types), key_.flags,
      resolver_->system_task_params(), net_log_,
      context ? context->GetTargetNetwork() : kInvalidNetworkHandle,
      std::move(cache_params), tick_clock_);
  // The start time is bound into the callback here, so the measured duration covers this task
  // alone and not the steps before it.
  system_task_->Start(base::BindSingleUse(
      &HostResolverManagerJobImpl::OnSystemTaskComplete,
      weak_factory_.GetWeakHandle(), tick_clock_->Now()));
}

void HostResolverManagerJobImpl::OnSystemTaskComplete(
    base::MonotonicTime start_time, const EndpointList& addresses,
    int /*os_error*/, int net_error) {
  const base::TimeDelta duration = tick_clock_->Now() - start_time;
  RecordSystemTaskTime(net_error, duration);
  // A DNS task failed earlier and the system resolver then succeeded, which is what the manager is
  // told. An aborted DNS task does not count, because AbortInsecureDnsTask resets dns_task_error_
  // to OK.
  if (net_error == OK && dns_task_error_ != OK) {
    system_fallback_used_ = true;
    // Telling the manager may abort other jobs' insecure DNS tasks; this
    // job runs none, but stays careful about its own life.
    auto weak = weak_factory_.GetWeakHandle();
    if (resolver_) resolver_->OnFallbackResolve(dns_task_error_);
    if (!weak) return;
  }
  // Checked after the fallback report, so a collision answer still counts as a working system
  // resolver. From here on it is an error, and the entry below carries no endpoints.
  if (net_error == OK && ContainsIcannNameCollisionIp(addresses.endpoints())) {
    net_error = ERR_ICANN_NAME_COLLISION;
  }
  const std::vector<std::string>& alias_list = addresses.aliases();
  HostCacheEntry entry(
      net_error,
      net_error == OK ? addresses.endpoints() : std::vector<IPEndPoint>(),
      std::set<std::string>(alias_list.begin(), alias_list.end()),
      HostCacheEntrySource::kUnknown);
  // A success is kept for kCacheEntryTtl, while a failure is passed on with a zero lifetime.
  CompleteRequests(entry, net_error == OK ? kCacheEntryTtl : base::TimeDelta(),
                   /*allow_cache=*/true, /*secure=*/false,
                   ResolveTaskKind::kSystem, duration);
}

// Shared by the insecure, secure and platform modes. A previous DNS task must have been dropped by
// KillDnsTask first. The job passes itself as the delegate, so results come back through
// OnDnsTaskComplete and OnIntermediateTransactionsComplete.
void HostResolverManagerJobImpl::StartDnsTask(DnsMode mode) {
  CHECK(!dns_task_);
  dns_task_mode_ = mode;
  dns_task_ = std::make_unique<HostResolverDnsTask>(
      resolver_->dns_client(), key_.target, key_.network_anonymization_key,
      key_.query_types, key_.resolve_context.get(), KindForMode(mode),
      key_.secure_dns_mode, this, net_log_, tick_clock_,
      /*fallback_available=*/!tasks_.empty(), https_svcb_options_);
  dns_task_started_ = true;
  if (mode == DnsMode::kSecure) had_secure_dns_task_ = true;
  // Created before the first transaction starts, because intermediate results are fed to it as
  // they arrive and would be dropped if it did not exist yet.
  if (IsHappyEyeballsV3Enabled()) {
    dns_task_results_manager_ = std::make_unique<DnsTaskResultsManager>(
        this, key_.target, key_.query_types, net_log_, tick_clock_);
  }
  StartNextDnsTransaction();
}

// Starting a transaction can finish the task or the whole job, so the weak handle and dns_task_
// are tested again after each start.
void HostResolverManagerJobImpl::StartNextDnsTransaction() {
  CHECK(dns_task_);
  auto weak = weak_factory_.GetWeakHandle();
  const bool secure = dns_task_mode_ == DnsMode::kSecure;
  dns_task_->StartNextTransaction();
  // Secure transactions need no slot: they all start at once.
  while (weak && secure && dns_task_ &&
         dns_task_->num_additional_transactions_needed() > 0) {
    dns_task_->StartNextTransaction();
  }
  if (!weak || secure || !dns_task_) return;
  // Asks for one slot at a time, because the job holds one queue handle; each grant leads back
  // here through Start for the next. Queuing at the head lets a half-done job go ahead of those
  // waiting at its priority.
  if (dns_task_->num_additional_transactions_needed() > 0 && !is_queued()) {
    Schedule(/*at_head=*/true);
  }
}

void HostResolverManagerJobImpl::OnDnsTaskComplete(
    base::MonotonicTime start_time, bool allow_fallback,
    HostResolverInternalResultSet results, DnsTransactionKind kind) {
  const DnsMode mode = ModeForKind(kind);
  HostCacheEntry entry = HostCacheEntry::FromResults(
      results, base::WallClockNow(), tick_clock_->Now(),
      HostCacheEntrySource::kDns);
  // A result without any address, say one that holds only HTTPS records, is no success when
  // addresses were asked for. Turning it into an error sends it down the failure path, where later
  // tasks can still answer.
  if (entry.error() == OK && HasAddressType(key_.query_types) &&
      entry.ip_endpoints().empty()) {
    entry.set_error(ERR_NAME_NOT_RESOLVED);
  }
  if (entry.error() != OK) {
    RecordDnsTaskTime(/*success=*/false, mode, start_time);
    OnDnsTaskFailure(entry, allow_fallback, mode);
    return;
  }
  // Read now, because CompleteRequests destroys the DNS task.
  if (dns_task_) https_skipped_ = dns_task_->https_dropped_for_insecure();
  RecordDnsTaskTime(/*success=*/true, mode, start_time);
  RecordJobQueueTime(/*success=*/true);
  // Skipped for secure answers, which say nothing about whether insecure DNS works.
  if (mode != DnsMode::kSecure && resolver_->dns_client()) {
    resolver_->dns_client()->ClearInsecureFallbackFailures();
  }
  // The completing task's own time: a secure task that failed before it
  // is not part of it.
  const std::optional<base::TimeDelta> duration =
      tick_clock_->Now() - start_time;
  if (ContainsIcannNameCollisionIp(entry.ip_endpoints())) {
    CompleteRequestsWithError(ERR_ICANN_NAME_COLLISION, TaskForMode(mode));
    return;
  }
  // kCacheEntryTtl is the lower bound: a longer record lifetime is kept, a shorter one is raised
  // to it, and an answer without a lifetime gets it as well.
  const base::TimeDelta ttl =
      entry.has_ttl() ? std::max(entry.ttl(), kCacheEntryTtl) : kCacheEntryTtl;
  CompleteRequests(entry, ttl, /*allow_cache=*/true,
                   mode == DnsMode::kSecure, TaskForMode(mode), duration);
}

// Records the failure and moves to the next task. The failure refers to an entry owned by the
// caller, not by the DNS task, so it stays valid when the task is destroyed below.
void HostResolverManagerJobImpl::OnDnsTaskFailure(const HostCacheEntry& failure,
                                                  bool allow_fallback,
                                                  DnsMode mode) {
  if (!dns_task_) return;
  RecordJobQueueTime(/*success=*/false);
  // A missing, zero or negative lifetime becomes zero.
  const base::TimeDelta ttl = failure.has_ttl() && failure.ttl().IsPositive()
                                  ? failure.ttl()
                                  : base::TimeDelta();
  completion_results_.push_back(CompletionResult{failure, ttl, mode});
  // Remembered for OnSystemTaskComplete, which reports a fallback if the system resolver then
  // succeeds.
  dns_task_error_ = failure.error();
  // Must come before RunNextTask, since the next step may be another DNS task and StartDnsTask
  // insists that none exists.
  KillDnsTask();
  // With the queue emptied, RunNextTask finds nothing left to try and answers with the failure
  // recorded last, which is this one.
  if (!allow_fallback) tasks_.clear();
  RunNextTask();
}

void HostResolverManagerJobImpl::OnIntermediateTransactionsComplete(
    std::optional<HostResolverDnsTask::SingleTransactionResults>
        single_transaction_results) {
  if (!dns_task_) return;
  auto weak = weak_factory_.GetWeakHandle();
  // A task that runs without slots has nothing to balance; it just starts one more transaction if
  // one is needed.
  if (!dispatched_) {
    if (dns_task_->num_additional_transactions_needed() > 0) {
      dns_task_->StartNextTransaction();
      if (!weak) return;
    }
  } else {
    // Slots held beyond what the still-running transactions use start the
    // transactions still needed, or go back.
    int surplus = std::max(
        0, num_occupied_job_slots_ - dns_task_->num_transactions_in_progress());
    while (surplus > 0 && dns_task_ &&
           dns_task_->num_additional_transactions_needed() > 0) {
      dns_task_->StartNextTransaction();
      if (!weak) return;
      --surplus;
    }
    if (!dns_task_) return;
    // Nothing is left for the queued slot to carry. The entry is withdrawn before slots are
    // returned, so that a returned slot cannot be granted to a job that has no use for it.
    if (is_queued() && dns_task_->num_additional_transactions_needed() == 0) {
      resolver_->dispatcher()->Cancel(handle_);
      handle_ = PriorityJobDispatcher::QueueHandle();
    }
    for (; surplus > 0; --surplus) ReduceByOneJobSlot();
  }
  // The results manager exists only with Happy Eyeballs V3 enabled. Otherwise partial results are
  // ignored here and requests wait for the final answer.
  if (single_transaction_results && dns_task_results_manager_) {
    dns_task_results_manager_->ProcessDnsTransactionResults(
        single_transaction_results->query_type,
        single_transaction_results->results);
  }
}

void HostResolverManagerJobImpl::OnServiceEndpointsUpdated() {
  for (HostResolverManagerServiceEndpointRequestImpl* request :
       service_endpoint_requests_) {
    // Posted per request so that no request code runs while this loop walks the list, as a
    // callback could cancel requests and change it. The weak handle covers a request that is gone
    // by the time the task runs.
    base::GetCurrentSequencedTaskRunner()->PostTask(
        base::SourceLocation("OnServiceEndpointsUpdated", __FILE__, __LINE__),
        base::BindSingleUse(
            [](base::WeakHandle<HostResolverManagerServiceEndpointRequestImpl>
                   request) {
              if (request) request->OnServiceEndpointsUpdated();
            },
            request->GetWeakHandle()));
  }
}

void HostResolverManagerJobImpl::AddTransactionTimeQueued(
    base::TimeDelta time_queued) {
  total_transaction_time_queued_ += time_queued;
}

// Ends the DNS task but keeps the job alive with one slot, which the next task reuses because
// dispatched_ stays set. With 3 slots held, 2 go back. FinishTasksAndSlots, in contrast, returns
// all of them.
void HostResolverManagerJobImpl::KillDnsTask() {
  if (dispatched_) {
    if (is_queued()) {
      resolver_->dispatcher()->Cancel(handle_);
      handle_ = PriorityJobDispatcher::QueueHandle();
    }
    while (num_occupied_job_slots_ > 1) ReduceByOneJobSlot();
  }
  dns_task_.reset();
  dns_task_results_manager_.reset();
}

// Reached through the closure from GetAbortInsecureDnsTaskClosure. With a system task still to
// come, the job switches over to it; without one it fails with the error, unless fallback_only is
// set, in which case the DNS task keeps running.
void HostResolverManagerJobImpl::AbortInsecureDnsTask(int error,
                                                      bool fallback_only) {
  const bool has_system_fallback =
      std::find(tasks_.begin(), tasks_.end(), ResolveTaskKind::kSystem) !=
      tasks_.end();
  if (has_system_fallback) {
    // This applies even if no insecure task runs yet, so a job still waiting, or still in its
    // secure task, will not start insecure DNS later.
    std::erase_if(tasks_, [](ResolveTaskKind kind) {
      return kind == ResolveTaskKind::kDns ||
             kind == ResolveTaskKind::kInsecureDnsAlternate;
    });
  }
  if (!dns_task_ || dns_task_mode_ == DnsMode::kSecure) return;
  if (has_system_fallback) {
    KillDnsTask();
    // The task was stopped from outside and did not fail, so a system success after it must not be
    // reported to the manager as a fallback.
    dns_task_error_ = OK;
    RunNextTask();
  } else if (!fallback_only) {
    CompleteRequestsWithError(error, std::nullopt);
  }
}

void HostResolverManagerJobImpl::StartNat64Task() {
  CHECK(!nat64_task_);
  nat64_task_ = std::make_unique<HostResolverNat64Task>(
      key_.target.GetHostnameWithoutBrackets(), key_.network_anonymization_key,
      net_log_, key_.resolve_context.get(), resolver_);
  nat64_task_->Start(
      base::BindSingleUse(&HostResolverManagerJobImpl::OnNat64TaskComplete,
                          weak_factory_.GetWeakHandle()));
}

void HostResolverManagerJobImpl::OnNat64TaskComplete(
    std::unique_ptr<HostResolverInternalResult> result) {
  HostResolverInternalResultSet results;
  // The task delivers a single result, which is wrapped in a set because cache entries are built
  // from sets.
  results.insert(std::move(result));
  const HostCacheEntry entry = HostCacheEntry::FromResults(
      results, base::WallClockNow(), tick_clock_->Now());
  // Not written to the cache by this job. The duration runs from the job's first step, not from
  // the start of this task.
  CompleteRequests(entry, base::TimeDelta(), /*allow_cache=*/false,
                   /*secure=*/false, ResolveTaskKind::kNat64,
                   tick_clock_->Now() - start_time_);
}

void HostResolverManagerJobImpl::StartMdnsTask() {
  CHECK(!mdns_task_);
  // HTTPS records are not asked over mDNS; with nothing else to ask there
  // is no task to run.
  DnsQueryTypeSet query_types = key_.query_types;
  // Works on a copy; the key must stay as it is, since it identifies the job and its cache
  // entries.
  query_types.Remove(DnsQueryType::HTTPS);
  MdnsClient* client = nullptr;
  // The client is created or fetched only when there is something left to ask, so a query for
  // HTTPS alone fails without touching mDNS.
  const int rv = query_types.empty() ? ERR_NAME_NOT_RESOLVED
                                     : resolver_->GetOrCreateMdnsClient(&client);
  if (rv != OK) {
    // Later, never inside the call that started the step.
    base::GetCurrentSequencedTaskRunner()->PostTask(
        FROM_HERE,
        base::BindSingleUse(
            &HostResolverManagerJobImpl::CompleteRequestsWithError,
            weak_factory_.GetWeakHandle(), rv,
            std::optional<ResolveTaskKind>(ResolveTaskKind::kMdns)));
    return;
  }
  mdns_task_ = std::make_unique<HostResolverMdnsTask>(
      client, key_.target.GetHostnameWithoutBrackets(), query_types);
  mdns_task_->Start(
      base::BindSingleUse(&HostResolverManagerJobImpl::OnMdnsTaskComplete,
                          weak_factory_.GetWeakHandle()));
}

void HostResolverManagerJobImpl::OnMdnsTaskComplete() {
  // The entry is built before completion, which destroys the mDNS task the results come from.
  const HostCacheEntry entry = HostCacheEntry::FromResults(
      mdns_task_->GetResults(), base::WallClockNow(), tick_clock_->Now());
  if (ContainsIcannNameCollisionIp(entry.ip_endpoints())) {
    CompleteRequestsWithError(ERR_ICANN_NAME_COLLISION,
                              ResolveTaskKind::kMdns);
    return;
  }
  // mDNS answers are not cached by the resolver.
  CompleteRequests(entry, base::TimeDelta(), /*allow_cache=*/false,
                   /*secure=*/false, ResolveTaskKind::kMdns,
                   tick_clock_->Now() - start_time_);
}

// Runs entirely within the call and needs no slot. A hit ends the job, whatever error the stored
// entry carries, and a miss moves on to the next task.
void HostResolverManagerJobImpl::RunInsecureCacheLookup() {
  std::optional<CacheStaleness> stale_info;
  std::optional<HostCacheEntry> hit = resolver_->LookupCacheStep(
      host_cache_, key_.ToCacheKey(/*secure=*/false), cache_usage_,
      /*ignore_secure=*/false, net_log_, &stale_info);
  if (hit) {
    // The entry came from the cache, so it is not written back. Its staleness goes along for the
    // requests that want it.
    CompleteRequests(*hit, base::TimeDelta(), /*allow_cache=*/false,
                     /*secure=*/false, ResolveTaskKind::kInsecureCacheLookup,
                     std::nullopt, stale_info);
    return;
  }
  RunNextTask();
}

// Passes the error with a zero lifetime and the insecure cache key. Caching is allowed here in
// general; CompleteRequests holds back the errors that must not be stored.
void HostResolverManagerJobImpl::CompleteRequestsWithError(
    int error, std::optional<ResolveTaskKind> task) {
  CompleteRequests(HostCacheEntry(error, HostCacheEntrySource::kUnknown),
                   base::TimeDelta(), /*allow_cache=*/true, /*secure=*/false,
                   task, std::nullopt);
}

// Full tear-down, used on completion and destruction, and harmless to repeat. Tasks go first, so
// nothing is still running on a slot when it is handed back. The queue entry and the slots are
// dealt with only while the manager, which owns the dispatcher, is alive.
void HostResolverManagerJobImpl::FinishTasksAndSlots() {
  system_task_.reset();
  dns_task_.reset();
  nat64_task_.reset();
  mdns_task_.reset();
  if (!resolver_) return;
  if (is_queued()) {
    resolver_->dispatcher()->Cancel(handle_);
    handle_ = PriorityJobDispatcher::QueueHandle();
  }
  while (num_occupied_job_slots_ > 0) ReduceByOneJobSlot();
  job_running_ = false;
}

void HostResolverManagerJobImpl::CancelAllRequests() {
  // Each request leaves the list before it is told, so the loop holds no iterator or pointer that
  // a callback could make invalid.
  while (!requests_.empty()) {
    HostResolverManagerRequestImpl* request = requests_.front();
    requests_.pop_front();
    request->OnJobCancelled(key_);
  }
  // A delegate may destroy other requests of the job while it is told.
  while (!service_endpoint_requests_.empty()) {
    HostResolverManagerServiceEndpointRequestImpl* request =
        service_endpoint_requests_.front();
    service_endpoint_requests_.pop_front();
    request->OnJobCancelled();
  }
}

// The one way for a job to end with a result. The order matters: statistics and details are read
// while the tasks exist, then the job leaves the map, gives up its slots, stores the result and
// only then tells the requests. A job that was in the map is destroyed when this returns.
void HostResolverManagerJobImpl::CompleteRequests(
    const HostCacheEntry& entry, base::TimeDelta ttl, bool allow_cache,
    bool secure, std::optional<ResolveTaskKind> task,
    std::optional<base::TimeDelta> duration,
    const std::optional<CacheStaleness>& stale_info) {
  RecordJobHistograms(entry.error(), task);
  if (entry.error() == OK && had_non_speculative_request_ &&
      key_.source == HostResolverSource::kAny) {
    RecordHttpsHistograms();
  }
  ResolutionDetails details;
  details.source = DetailsSource(task);
  // Only a success that was measured gets a duration. Cache, hosts and error completions leave the
  // field unset.
  if (entry.error() == OK && duration) {
    details.resolve_duration = *duration;
    details.has_resolve_duration = true;
  }
  details.had_secure_dns_task = had_secure_dns_task_;
  // Must be read before FinishTasksAndSlots destroys the DNS task.
  if (dns_task_ && dns_task_->doh_connection_info()) {
    const DohConnectionInfo& connection = *dns_task_->doh_connection_info();
    // Packs two numbers into one: the session source goes into the upper 32 bits and the protocol
    // family below it. Source 2 with family 1 gives 2 * 4294967296 + 1 = 8589934593.
    details.dns_transaction_value =
        uint64_t{connection.session_source} << 32 | connection.protocol_family;
  }

  // Out of the map first, so that a callback may start a job for the same
  // key; the job then goes when this call ends.
  std::unique_ptr<HostResolverManagerJob> self;
  if (self_iterator_ && resolver_) {
    self = resolver_->RemoveJob(*self_iterator_);
  }
  // Slots are returned before any request is told, so a job started from a callback does not
  // compete with one that is already over.
  FinishTasksAndSlots();

  // A cancelled job has no answer: it is logged as ended with OK, nothing is stored, and any
  // request still linked hears OnJobCancelled instead of a completion.
  if (entry.error() == ERR_DNS_REQUEST_CANCELLED) {
    net_log_.AddEntry(NetLogEventType::CANCELLED);
    net_log_.EndEventWithNetErrorCode(NetLogEventType::HOST_RESOLVER_MANAGER_JOB,
                                      OK);
    if (resolver_) CancelAllRequests();
    return;
  }
  net_log_.EndEventWithNetErrorCode(NetLogEventType::HOST_RESOLVER_MANAGER_JOB,
                                    entry.error());
  // A network change and a full queue say nothing about the name, so storing them would make later
  // lookups fail for no reason.
  if (allow_cache && resolver_ && entry.error() != ERR_NETWORK_CHANGED &&
      entry.error() != ERR_HOST_RESOLVER_QUEUE_TOO_LARGE) {
    resolver_->StoreResultInCache(host_cache_, key_.ToCacheKey(secure), entry,
                                  ttl);
  }
  const bool secure_error = secure && entry.error() != OK;
  // The manager is tested again on every round because a callback may destroy it. The loop then
  // stops, and the requests left over are cancelled by the job's destructor.
  while (!requests_.empty() && resolver_) {
    HostResolverManagerRequestImpl* request = requests_.front();
    requests_.pop_front();
    CHECK(request->job_key() == key_) << "a request of another key";
    // Speculative requests get no results or staleness, but they are still told below that the job
    // is over. The port is filled in per request from its own host, as the shared entry serves all
    // of them.
    if (entry.error() == OK && !request->parameters().is_speculative) {
      request->SetResults(
          entry.CopyWithDefaultPort(request->request_host().GetPort()),
          details);
    }
    if (stale_info && !request->parameters().is_speculative) {
      request->SetStaleInfo(*stale_info);
    }
    request->OnJobCompleted(key_, entry.error(), secure_error);
  }
  // Served after the resolve requests and under the same rule about the manager. These get the
  // whole entry even on failure and read the error from it.
  while (!service_endpoint_requests_.empty() && resolver_) {
    HostResolverManagerServiceEndpointRequestImpl* request =
        service_endpoint_requests_.front();
    service_endpoint_requests_.pop_front();
    request->OnJobCompleted(entry, secure, details);
  }
}

}  // namespace net
