/*
 * Resolves a host name with blocking getaddrinfo calls on pool threads and brings the first answer
 * back to the starting sequence. Start launches an attempt, and StartLookupAttempt schedules its
 * own successor before posting the blocking call, so attempts may overlap. Workers get copies of
 * the inputs and write to a shared outcome, never to the task; replies and retries reach it
 * through weak handles. OnLookupComplete invalidates those handles, settles the error, logs,
 * caches and finally runs the callback.
 */
#include "net/dns/host_resolver_system_task.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cmath>
#include <limits>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/notreached.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool.h"
#include "base/threading/scoped_blocking_call.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"
#include "net/base/network_change_notifier.h"
#include "net/dns/address_info.h"
#include "net/dns/dns_features.h"
#include "net/dns/dns_reloader.h"
#include "net/dns/host_resolver_cache.h"
#include "net/dns/host_resolver_internal_result.h"
#include "net/dns/host_resolver_source.h"
#include "net/log/net_log.h"

namespace net {

namespace {

// How long a result of the system resolver is kept.
constexpr base::TimeDelta kCacheEntryTtl = base::TimeDelta::FromSeconds(60);
// These are retries on top of the first attempt, so a task makes up to five lookups by default.
constexpr uint64_t kDefaultMaxRetryAttempts = 4;

int AddressFamilyToAiFamily(AddressFamily family) {
  switch (family) {
    case ADDRESS_FAMILY_UNSPECIFIED:
      return AF_UNSPEC;
    case ADDRESS_FAMILY_IPV4:
      return AF_INET;
    case ADDRESS_FAMILY_IPV6:
      return AF_INET6;
  }
  NOTREACHED() << "address family " << static_cast<int>(family);
  return AF_UNSPEC;
}

// unresponsive_delay * retry_factor^(attempt - 1), saturating.
base::TimeDelta RetryDelay(const HostResolverSystemTask::Params& params,
                           uint32_t attempt_number) {
  // Computed in double because the product can exceed 64 bits. attempt_number must be at least 1,
  // as the unsigned subtraction would wrap at 0. With a 6 second delay and factor 2, attempts 1 to
  // 4 give 6, 12, 24 and 48 seconds.
  const double micros =
      static_cast<double>(params.unresponsive_delay.InMicroseconds()) *
      std::pow(static_cast<double>(params.retry_factor),
               static_cast<double>(attempt_number - 1));
  // The bound lies just under 2^63, since converting a double beyond the int64_t range is
  // undefined behaviour.
  if (micros >= 9.223372036854775e18) return base::TimeDelta::Max();
  return base::TimeDelta::FromMicroseconds(static_cast<int64_t>(micros));
}

void AddEntryWithParams(const SourcedNetLog& net_log, NetLogEventType type,
                        NetLogEventPhase phase, base::DictValue params) {
  NetLog* log = net_log.ActiveLog();
  if (!log || !log->IsCapturing()) return;
  log->AddEntryNow(type, net_log.source(), phase, std::move(params));
}

std::unique_ptr<HostResolverInternalResult> MakeAddressDataResult(
    const std::string& domain_name, std::vector<IPEndPoint> endpoints,
    DnsQueryType query_type, base::WallTime now, base::MonotonicTime now_ticks) {
  using Source = HostResolverInternalResult::Source;
  // An empty list becomes an error record instead of no record, so a cache can tell a family
  // without addresses from a name it knows nothing about. The error expires as an address would.
  if (endpoints.empty()) {
    return std::make_unique<HostResolverInternalErrorResult>(
        domain_name, query_type, now_ticks + kCacheEntryTtl,
        now + kCacheEntryTtl, Source::UNKNOWN, ERR_NAME_NOT_RESOLVED);
  }
  return std::make_unique<HostResolverInternalDataResult>(
      domain_name, query_type, now_ticks + kCacheEntryTtl, now + kCacheEntryTtl,
      Source::UNKNOWN, std::move(endpoints), std::vector<std::string>(),
      std::vector<HostAndPort>());
}

}  // namespace

int SystemHostResolverCall(const std::string& host, AddressFamily family,
                           SystemResolveFlags flags, EndpointList* addresses,
                           int* os_error, NetworkHandle network,
                           AddrInfoGetterFactory getters) {
  auto getter = [getters]() -> std::unique_ptr<AddrInfoGetter> {
    return getters ? getters() : nullptr;
  };
  addrinfo hints = {};
  hints.ai_family = AddressFamilyToAiFamily(family);
  // AI_ADDRCONFIG drops families for which the machine has no non-loopback address, so on a
  // loopback-only machine it could hide every answer.
  if (!(flags & RESOLVE_FLAG_LOOPBACK_ONLY)) hints.ai_flags |= AI_ADDRCONFIG;
  if (flags & RESOLVE_FLAG_CANONICAL_NAME) hints.ai_flags |= AI_CANONNAME;
  // Each address once, not once per socket type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = 0;

  base::ScopedBlockingCall blocking(FROM_HERE, base::BlockingType::WILL_BLOCK);
  DnsReloaderMaybeReload();
  AddressInfo::GetResult result =
      AddressInfo::Get(host, hints, getter(), network);

  // An answer of loopback addresses of one family often means that
  // AI_ADDRCONFIG (or a narrowed family) hid the real ones: ask again
  // without the filter.
  const bool filtered =
      hints.ai_family != AF_UNSPEC || (hints.ai_flags & AI_ADDRCONFIG);
  if (filtered && result.error == OK && result.info->IsAllLocalhostOfOneFamily()) {
    bool again = false;
    if (flags & RESOLVE_FLAG_FAMILY_NARROWED_NO_IPV6) {
      hints.ai_family = AF_UNSPEC;
      hints.ai_flags &= ~AI_ADDRCONFIG;
      again = true;
    } else if (hints.ai_flags & AI_ADDRCONFIG) {
      hints.ai_flags &= ~AI_ADDRCONFIG;
      again = true;
    }
    // The second answer replaces the first entirely, error and OS error included, and is not
    // examined again, so there are at most two lookups.
    if (again) result = AddressInfo::Get(host, hints, getter(), network);
  }

  if (os_error) *os_error = result.os_error;
  if (result.error != OK) return result.error;
  *addresses = result.info->CreateAddressList();
  return OK;
}

int ResolveOnWorkerThread(const std::string& host, AddressFamily family,
                          SystemResolveFlags flags, NetworkHandle network,
                          EndpointList* addresses, int* os_error) {
  return SystemHostResolverCall(host, family, flags, addresses, os_error,
                                network);
}

void EnsureSystemHostResolverCallReady() { DnsReloaderInit(); }

void PostSystemDnsResolutionTaskAndReply(
    base::SingleUseCallback<int(EndpointList* addresses, int* os_error)>
        resolution,
    HostResolverSystemTask::SystemTaskResultsCallback results_callback) {
  struct Outcome {
    EndpointList addresses;
    int os_error = 0;
    int error = OK;
  };
  // Shared by the worker and reply closures, so it stays alive even if the system task is
  // destroyed while getaddrinfo hangs. No lock is needed because the reply runs after the worker
  // closure has finished.
  auto outcome = std::make_shared<Outcome>();
  // CONTINUE_ON_SHUTDOWN keeps a hung getaddrinfo from holding up process exit.
  base::TaskRunnerRef<base::TaskRunner> runner =
      base::CreateThreadPoolTaskRunner(base::TaskTraits(
          base::MayBlock(), base::TaskPriority::USER_BLOCKING,
          base::TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN));
  runner->PostTaskWithReply(
      FROM_HERE,
      base::BindSingleUse(
          [](base::SingleUseCallback<int(EndpointList*, int*)> resolution,
             std::shared_ptr<Outcome> outcome) {
            outcome->error = std::move(resolution)
                                 .Run(&outcome->addresses, &outcome->os_error);
          },
          std::move(resolution), outcome),
      base::BindSingleUse(
          [](HostResolverSystemTask::SystemTaskResultsCallback callback,
             std::shared_ptr<Outcome> outcome) {
            std::move(callback).Run(outcome->addresses, outcome->os_error,
                                    outcome->error);
          },
          std::move(results_callback), outcome));
}

// kDefaultRetryAttempts is a sentinel replaced by 4 here, so the max_retry_attempts member holds a
// real count afterwards; 0 means a single attempt with no retry.
HostResolverSystemTask::Params::Params(ResolverProc resolver_proc,
                                       uint64_t max_retry_attempts)
    : resolver_proc(std::move(resolver_proc)),
      max_retry_attempts(max_retry_attempts == kDefaultRetryAttempts
                             ? kDefaultMaxRetryAttempts
                             : max_retry_attempts) {}
HostResolverSystemTask::Params::Params(const Params&) = default;
HostResolverSystemTask::Params& HostResolverSystemTask::Params::operator=(
    const Params&) = default;
HostResolverSystemTask::Params::~Params() = default;

std::unique_ptr<HostResolverSystemTask> HostResolverSystemTask::Create(
    std::string hostname, AddressFamily address_family,
    SystemResolveFlags flags, const Params& params,
    const SourcedNetLog& net_log, NetworkHandle network,
    std::optional<CacheParams> cache_params,
    base::MonotonicClockSource* tick_clock, base::WallClockSource* clock) {
  CHECK(!hostname.empty()) << "a system task resolves a host name";
  return std::unique_ptr<HostResolverSystemTask>(new HostResolverSystemTask(
      std::move(hostname), address_family, flags, params, net_log, network,
      std::move(cache_params), tick_clock, clock));
}

// tick_clock_ and clock_ fall back to the defaults here, so MaybeCacheResults uses them without a
// null test. They stamp cached records and do not drive the retry delays.
HostResolverSystemTask::HostResolverSystemTask(
    std::string hostname, AddressFamily address_family,
    SystemResolveFlags flags, const Params& params,
    const SourcedNetLog& net_log, NetworkHandle network,
    std::optional<CacheParams> cache_params,
    base::MonotonicClockSource* tick_clock, base::WallClockSource* clock)
    : hostname_(std::move(hostname)),
      address_family_(address_family),
      flags_(flags),
      params_(params),
      net_log_(net_log),
      network_(network),
      cache_params_(std::move(cache_params)),
      tick_clock_(tick_clock
                      ? tick_clock
                      : base::DefaultClocks::Get<base::MonotonicClockSource>()),
      clock_(clock ? clock : base::DefaultClocks::Get<base::WallClockSource>()) {}

HostResolverSystemTask::~HostResolverSystemTask() {
  // A non-null callback means the task was started and has not answered, so the begin event is
  // still open. After completion, OnLookupComplete has already logged the end.
  if (!results_callback_.is_null()) {
    net_log_.EndEvent(NetLogEventType::HOST_RESOLVER_SYSTEM_TASK);
  }
}

void HostResolverSystemTask::Start(SystemTaskResultsCallback results_callback) {
  // The callback is null again after completion, so attempt_number_ is what catches a second Start
  // then.
  CHECK(results_callback_.is_null() && attempt_number_ == 0)
      << "a system task starts once";
  results_callback_ = std::move(results_callback);
  net_log_.BeginEvent(NetLogEventType::HOST_RESOLVER_SYSTEM_TASK);
  StartLookupAttempt();
}

// Runs once from Start and then from each delayed retry. Counting comes first, since the retry
// test, the delay and the reply all use this attempt's number.
void HostResolverSystemTask::StartLookupAttempt() {
  ++attempt_number_;
  net_log_.AddEventWithIntParams(
      NetLogEventType::HOST_RESOLVER_MANAGER_ATTEMPT_STARTED, "attempt_number",
      static_cast<int32_t>(std::min<uint32_t>(
          attempt_number_, std::numeric_limits<int32_t>::max())));

  // With the defaults, attempts start at about 0, 6, 18, 42 and 90 seconds; the fifth fails this
  // test and schedules nothing. A retry starts while earlier lookups may still be running, unless
  // an answer or the task's destruction has invalidated the weak handle.
  if (attempt_number_ <= params_.max_retry_attempts) {
    base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
        FROM_HERE,
        base::BindSingleUse(
            [](base::WeakHandle<HostResolverSystemTask> self) {
              if (self) self->StartLookupAttempt();
            },
            weak_factory_.GetWeakHandle()),
        RetryDelay(params_, attempt_number_));
  }

  // Copied into locals for the worker closure to capture, because the task can be destroyed on its
  // own sequence while the worker runs.
  const std::string host = hostname_;
  const AddressFamily family = address_family_;
  const SystemResolveFlags flags = flags_;
  const NetworkHandle network = network_;
  const ResolverProc proc = params_.resolver_proc;
  PostSystemDnsResolutionTaskAndReply(
      base::BindSingleUse(
          [host, family, flags, network, proc](EndpointList* addresses,
                                               int* os_error) {
            if (proc) return proc.Run(host, family, flags, addresses, os_error, network);
            return ResolveOnWorkerThread(host, family, flags, network,
                                         addresses, os_error);
          }),
      base::BindSingleUse(
          [](base::WeakHandle<HostResolverSystemTask> self, uint32_t attempt,
             const EndpointList& results, int os_error, int error) {
            if (self) self->OnLookupComplete(attempt, results, os_error, error);
          },
          weak_factory_.GetWeakHandle(), attempt_number_));
}

// Takes the first reply, success or failure: a failed attempt also ends the task instead of
// waiting for the others. results belongs to the shared outcome held by the reply, so it stays
// valid even when the callback destroys the task.
void HostResolverSystemTask::OnLookupComplete(uint32_t attempt_number,
                                              const EndpointList& results,
                                              int os_error, int error) {
  TRACE_EVENT("net", "HostResolverSystemTask::OnLookupComplete");
  // The first answer wins: the pending retry and every other attempt's
  // reply are dropped from now on.
  weak_factory_.InvalidateAll();
  // An empty success is reported as a failure, so OK means at least one address. Being offline
  // then overrides any error, this one included, while os_error keeps its raw value.
  if (error == OK && results.empty()) error = ERR_NAME_NOT_RESOLVED;
  if (error != OK && NetworkChangeNotifier::IsOffline()) {
    error = ERR_INTERNET_DISCONNECTED;
  }

  if (error != OK) {
    AddEntryWithParams(net_log_, NetLogEventType::HOST_RESOLVER_SYSTEM_TASK,
                       NetLogEventPhase::END,
                       FailedAttemptNetLogParams(0, error, os_error));
    AddEntryWithParams(net_log_,
                       NetLogEventType::HOST_RESOLVER_MANAGER_ATTEMPT_FINISHED,
                       NetLogEventPhase::NONE,
                       FailedAttemptNetLogParams(attempt_number, error, os_error));
  } else {
    AddEntryWithParams(net_log_, NetLogEventType::HOST_RESOLVER_SYSTEM_TASK,
                       NetLogEventPhase::END, results.ToLogParams());
    net_log_.AddEventWithIntParams(
        NetLogEventType::HOST_RESOLVER_MANAGER_ATTEMPT_FINISHED,
        "attempt_number",
        static_cast<int32_t>(std::min<uint32_t>(
            attempt_number, std::numeric_limits<int32_t>::max())));
  }

  MaybeCacheResults(results);
  // The callback may destroy this task.
  std::move(results_callback_).Run(results, os_error, error);
}

void HostResolverSystemTask::MaybeCacheResults(const EndpointList& results) {
  // An answer without addresses stores nothing, so a name that failed outright leaves no error
  // record behind.
  if (results.empty() || !cache_params_ ||
      !IsDnsFeatureEnabled(kUseHostResolverCache)) {
    return;
  }
  DnsQueryTypeSet query_types;
  switch (address_family_) {
    case ADDRESS_FAMILY_UNSPECIFIED:
      query_types = {DnsQueryType::A, DnsQueryType::AAAA};
      break;
    case ADDRESS_FAMILY_IPV4:
      query_types = {DnsQueryType::A};
      break;
    case ADDRESS_FAMILY_IPV6:
      query_types = {DnsQueryType::AAAA};
      break;
  }
  for (auto& record : SystemResultsToInternalResults(
           hostname_, query_types, results, clock_->Now(), tick_clock_->Now())) {
    cache_params_->cache->Set(std::move(record),
                              cache_params_->network_anonymization_key,
                              HostResolverSource::kSystem, /*secure=*/false);
  }
}

// For a.test with the alias b.test, one IPv4 address and both types requested, this gives four
// records in order: A and AAAA aliases from a.test to b.test, an A data record for b.test and an
// AAAA error record for b.test. Without an alias, the last two alone are made, under a.test.
std::vector<std::unique_ptr<HostResolverInternalResult>>
SystemResultsToInternalResults(const std::string& hostname,
                               DnsQueryTypeSet query_types,
                               const EndpointList& results, base::WallTime now,
                               base::MonotonicTime now_ticks) {
  std::vector<IPEndPoint> ipv4;
  std::vector<IPEndPoint> ipv6;
  for (const IPEndPoint& endpoint : results) {
    (endpoint.address().IsIPv4() ? ipv4 : ipv6).push_back(endpoint);
  }
  std::vector<std::unique_ptr<HostResolverInternalResult>> records;
  std::string domain_name = hostname;
  if (!results.aliases().empty()) {
    const std::string& canonical = results.aliases().front();
    for (DnsQueryType type : {DnsQueryType::A, DnsQueryType::AAAA}) {
      if (!query_types.Has(type)) continue;
      records.push_back(std::make_unique<HostResolverInternalAliasResult>(
          hostname, type, now_ticks + kCacheEntryTtl, now + kCacheEntryTtl,
          HostResolverInternalResult::Source::UNKNOWN, canonical));
    }
    // Changed after the loop: alias records are filed under hostname and address records under the
    // name they point to, which lets a lookup go from one to the other.
    domain_name = canonical;
  }
  if (query_types.Has(DnsQueryType::A)) {
    records.push_back(MakeAddressDataResult(domain_name, std::move(ipv4),
                                            DnsQueryType::A, now, now_ticks));
  }
  if (query_types.Has(DnsQueryType::AAAA)) {
    records.push_back(MakeAddressDataResult(domain_name, std::move(ipv6),
                                            DnsQueryType::AAAA, now, now_ticks));
  }
  return records;
}

base::DictValue FailedAttemptNetLogParams(uint32_t attempt_number, int error,
                                          int os_error) {
  base::DictValue params;
  if (attempt_number != 0) {
    params.SetInt("attempt_number",
                  static_cast<int32_t>(std::min<uint32_t>(
                      attempt_number, std::numeric_limits<int32_t>::max())));
  }
  params.SetInt("net_error", error);
  // The OS error can be 0 even for a failure, as when a lookup succeeded but returned no
  // addresses. gai_strerror reads the value as a getaddrinfo code, not as errno.
  if (os_error != 0) {
    params.SetInt("os_error", os_error);
    params.SetString("os_error_string", gai_strerror(os_error));
  }
  return params;
}

}  // namespace net
