// HostResolverSystemTask: resolves one host name through the C library's
// resolver (getaddrinfo) on the thread pool. getaddrinfo can hang, so the
// task does not wait on a slow attempt: it starts further attempts on a
// growing schedule, and the first attempt to answer wins. The task lives on
// the resolver's sequence; its owner (a resolution job) destroys it to
// cancel it.

#ifndef NET_DNS_HOST_RESOLVER_SYSTEM_TASK_H_
#define NET_DNS_HOST_RESOLVER_SYSTEM_TASK_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/values.h"
#include "net/base/address_family.h"
#include "net/base/endpoint_list.h"
#include "net/base/network_anonymization_key.h"
#include "net/base/network_handle.h"
#include "net/dns/dns_query_type.h"
#include "net/log/sourced_net_log.h"

namespace net {

class AddrInfoGetter;
class HostResolverCache;
class HostResolverInternalResult;

// Flags of one system lookup.
using SystemResolveFlags = uint32_t;
inline constexpr SystemResolveFlags RESOLVE_FLAG_CANONICAL_NAME = 1;
// The machine has only loopback interfaces: no AI_ADDRCONFIG.
inline constexpr SystemResolveFlags RESOLVE_FLAG_LOOPBACK_ONLY = 2;
// The family was narrowed because IPv6 looked unreachable; an all-loopback
// answer widens the lookup back to both families.
inline constexpr SystemResolveFlags RESOLVE_FLAG_FAMILY_NARROWED_NO_IPV6 = 4;

// Makes the getter of one getaddrinfo call of SystemHostResolverCall.
using AddrInfoGetterFactory = std::unique_ptr<AddrInfoGetter> (*)();

// The blocking lookup: fills `addresses` and `os_error` (may be null) and
// returns a net error. Worker threads only. Each getaddrinfo call (there
// are two when a loopback-only answer is asked again) uses a getter from
// `getters`, or the C library when it is null.
[[nodiscard]] int SystemHostResolverCall(
    const std::string& host, AddressFamily family, SystemResolveFlags flags,
    EndpointList* addresses, int* os_error, NetworkHandle network,
    AddrInfoGetterFactory getters = nullptr);

// What one lookup attempt runs on its worker thread when no resolver
// procedure replaces the call.
[[nodiscard]] int ResolveOnWorkerThread(const std::string& host,
                                        AddressFamily family,
                                        SystemResolveFlags flags,
                                        NetworkHandle network,
                                        EndpointList* addresses, int* os_error);

// Prepares the process-wide resolver reload watch on the calling (network)
// thread, before any worker needs it.
void EnsureSystemHostResolverCallReady();

class HostResolverSystemTask {
 public:
  using SystemTaskResultsCallback = base::SingleUseCallback<void(
      const EndpointList& results, int os_error, int net_error)>;
  // A replacement for SystemHostResolverCall (tests); runs on a worker.
  using ResolverProc = base::ReusableCallback<int(
      const std::string& host, AddressFamily family, SystemResolveFlags flags,
      EndpointList* addresses, int* os_error, NetworkHandle network)>;

  struct Params {
    // The retry count meaning "the default" (4).
    static constexpr uint64_t kDefaultRetryAttempts = ~uint64_t{0};

    Params(ResolverProc resolver_proc, uint64_t max_retry_attempts);
    Params(const Params&);
    Params& operator=(const Params&);
    ~Params();

    // Null: the C library.
    ResolverProc resolver_proc;
    uint64_t max_retry_attempts;
    base::TimeDelta unresponsive_delay = base::TimeDelta::FromSeconds(6);
    uint32_t retry_factor = 2;
  };

  struct CacheParams {
    HostResolverCache* cache;  // Not owned.
    NetworkAnonymizationKey network_anonymization_key;
  };

  // `tick_clock` and `clock` (not owned) stamp cached results; null means
  // the process's clocks.
  static std::unique_ptr<HostResolverSystemTask> Create(
      std::string hostname, AddressFamily address_family,
      SystemResolveFlags flags, const Params& params,
      const SourcedNetLog& net_log, NetworkHandle network,
      std::optional<CacheParams> cache_params,
      base::MonotonicClockSource* tick_clock = nullptr,
      base::WallClockSource* clock = nullptr);

  HostResolverSystemTask(const HostResolverSystemTask&) = delete;
  HostResolverSystemTask& operator=(const HostResolverSystemTask&) = delete;
  // Before completion: cancels (late replies and retries are dropped).
  ~HostResolverSystemTask();

  // Once. The callback runs on this sequence when the first attempt answers
  // and may destroy the task.
  void Start(SystemTaskResultsCallback results_callback);

  bool was_completed() const { return results_callback_.is_null(); }

 private:
  HostResolverSystemTask(std::string hostname, AddressFamily address_family,
                         SystemResolveFlags flags, const Params& params,
                         const SourcedNetLog& net_log, NetworkHandle network,
                         std::optional<CacheParams> cache_params,
                         base::MonotonicClockSource* tick_clock,
                         base::WallClockSource* clock);

  void StartLookupAttempt();
  void OnLookupComplete(uint32_t attempt_number, const EndpointList& results,
                        int os_error, int error);
  void MaybeCacheResults(const EndpointList& results);

  const std::string hostname_;
  const AddressFamily address_family_;
  const SystemResolveFlags flags_;
  const Params params_;
  SystemTaskResultsCallback results_callback_;
  uint32_t attempt_number_ = 0;
  SourcedNetLog net_log_;
  const NetworkHandle network_;
  const std::optional<CacheParams> cache_params_;
  base::MonotonicClockSource* const tick_clock_;
  base::WallClockSource* const clock_;
  base::WeakHandleFactory<HostResolverSystemTask> weak_factory_{this};
};

// Runs `resolution` (with an empty list and an OS error of 0) on a fresh
// thread-pool runner of its own, then `results_callback` on the posting
// sequence with the list, the OS error and the returned error.
void PostSystemDnsResolutionTaskAndReply(
    base::SingleUseCallback<int(EndpointList* addresses, int* os_error)>
        resolution,
    HostResolverSystemTask::SystemTaskResultsCallback results_callback);

// The records a system answer becomes in the per-result cache: one alias
// record per requested type when there is a canonical name, then an address
// record (or a name-not-resolved error record) for A and for AAAA, each
// living 60 seconds.
std::vector<std::unique_ptr<HostResolverInternalResult>>
SystemResultsToInternalResults(const std::string& hostname,
                               DnsQueryTypeSet query_types,
                               const EndpointList& results, base::WallTime now,
                               base::MonotonicTime now_ticks);

// {"attempt_number" (when not 0), "net_error", and "os_error" with
// "os_error_string" when the OS error is not 0}.
base::DictValue FailedAttemptNetLogParams(uint32_t attempt_number, int error,
                                          int os_error);

}  // namespace net

#endif  // NET_DNS_HOST_RESOLVER_SYSTEM_TASK_H_
