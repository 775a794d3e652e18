// Network Error Logging: servers name a Reporting endpoint group and sampling
// rates in a "NEL" header; the service keeps one policy per partition and
// origin and turns the outcomes of later requests to that origin (or its
// subdomains) into "network-error" reports.

#ifndef NET_REPORTING_NETWORK_ERROR_LOGGING_SERVICE_H_
#define NET_REPORTING_NETWORK_ERROR_LOGGING_SERVICE_H_

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/values.h"
#include "net/base/ip_address.h"
#include "net/base/network_anonymization_key.h"
#include "net/http/reporting_sinks.h"
#include "net/reporting/reporting_manager.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

struct NelPolicyKey {
  NetworkAnonymizationKey anonymization_key;
  url::SecurityOrigin origin;

  friend bool operator<(const NelPolicyKey& a, const NelPolicyKey& b);
};

struct NelPolicy {
  NelPolicyKey key;
  IPAddress received_ip_address;
  std::string report_to;
  base::WallTime expires;
  double success_fraction = 0.0;
  double failure_fraction = 1.0;
  bool include_subdomains = false;
  base::WallTime last_used;
};

struct SignedExchangeReportInput {
  NetworkAnonymizationKey anonymization_key;
  bool success = false;
  std::string type;
  url::CanonicalURL outer_url;
  // May be invalid.
  url::CanonicalURL inner_url;
  url::CanonicalURL cert_url;
  std::string referrer;
  IPAddress server_ip_address;
  std::string protocol;
  std::string method;
  int status_code = 0;
  base::TimeDelta elapsed_time;
  std::string user_agent;
};

// Values of "Net.NetworkErrorLogging.SignedExchangeRequestOutcome".
enum class SignedExchangeOutcome : int32_t {
  kNoReportingService = 1,
  kInsecureOrigin = 2,
  kNoPolicy = 3,
  kSuccessNotSampled = 6,
  kFailureNotSampled = 7,
  kQueued = 8,
  kSubdomainPolicy = 9,
  kAddressMismatch = 10,
};

// Where policies could outlive the service. No store exists in this
// program: the service runs without one unless a test gives it one.
class NelPersistentStore {
 public:
  using LoadCallback = base::SingleUseCallback<void(std::vector<NelPolicy>)>;

  virtual ~NelPersistentStore() = default;
  // Asked once, by the first operation of the service.
  virtual void LoadNelPolicies(LoadCallback callback) = 0;
  virtual void AddNelPolicy(const NelPolicy& policy) = 0;
  virtual void UpdateNelPolicyAccessTime(const NelPolicy& policy) = 0;
  virtual void DeleteNelPolicy(const NelPolicy& policy) = 0;
  virtual void Flush() = 0;
};

class NetworkErrorLoggingService : public NetworkErrorLoggingSink {
 public:
  static constexpr size_t kMaxPolicies = 1000;
  static constexpr size_t kMaxHeaderLength = 16384;
  static constexpr size_t kMaxJsonDepth = 4;

  // A uniform double in [0, 1).
  using RandomDouble = base::ReusableCallback<double()>;

  // With the process's wall clock and random source; `store` (may be
  // null) must outlive the service.
  static std::unique_ptr<NetworkErrorLoggingService> Create(
      NelPersistentStore* store = nullptr);

  // Without a store the service is ready at once; with one, operations
  // wait until its policies have loaded.
  NetworkErrorLoggingService(base::WallClockSource* clock, RandomDouble random,
                             bool partition_by_key,
                             NelPersistentStore* store = nullptr);
  NetworkErrorLoggingService(const NetworkErrorLoggingService&) = delete;
  NetworkErrorLoggingService& operator=(const NetworkErrorLoggingService&) =
      delete;
  ~NetworkErrorLoggingService() override;

  // NetworkErrorLoggingSink, the HTTP road's names for the two handlers:
  void OnRequest(const NelRequestDetails& details) final {
    HandleRequestOutcome(details);
  }
  void OnHeader(const NetworkAnonymizationKey& key,
                const url::SecurityOrigin& origin,
                const IPAddress& received_ip_address,
                std::string_view value) final {
    HandleNelHeader(key, origin, received_ip_address, value);
  }

  virtual void HandleNelHeader(const NetworkAnonymizationKey& key,
                               const url::SecurityOrigin& origin,
                               const IPAddress& received_ip_address,
                               std::string_view value);
  virtual void HandleRequestOutcome(const NelRequestDetails& details);
  virtual void HandleSignedExchangeOutcome(
      const SignedExchangeReportInput& details);
  virtual void ClearPoliciesMatching(
      base::ReusableCallback<bool(const url::SecurityOrigin&)> predicate);
  virtual void ClearAllPolicies();
  virtual base::DictValue StatusAsValue() const;
  virtual std::set<NelPolicyKey> PolicyKeys() const;
  virtual NelPersistentStore* PersistentStore() const { return store_; }
  virtual ReportingManager* AttachedReportingService() const {
    return reporting_;
  }
  // The store's policies: those whose key is not known yet are added, then
  // the operations that waited run in order.
  virtual void AddLoadedPolicies(std::vector<NelPolicy> policies);

  void AttachReportingService(ReportingManager* reporting) {
    reporting_ = reporting;
  }
  void MarkShutDown();

  const NelPolicy* FindPolicyForTesting(const NelPolicyKey& key) const;
  // The policies with include_subdomains, by partition and host.
  std::map<std::pair<NetworkAnonymizationKey, std::string>, std::set<NelPolicyKey>>
  subdomain_policies() const {
    return subdomain_policies_;
  }
  bool initialized() const { return initialized_; }
  size_t backlog_size() const { return backlog_.size(); }

 private:
  using SubdomainKey = std::pair<NetworkAnonymizationKey, std::string>;

  using Task = base::SingleUseClosure;

  NetworkAnonymizationKey KeyToUse(const NetworkAnonymizationKey& key) const;
  // Drops the task after shutdown, runs it when initialised, else keeps it
  // until the store's policies have loaded (the first one starts the load).
  void RunOrBacklog(Task task);
  void InsertPolicy(NelPolicy policy);
  void TouchPolicy(NelPolicy& policy, base::WallTime now);
  void DoRequestOutcome(NelRequestDetails details);
  void DoSignedExchangeOutcome(SignedExchangeReportInput details);
  void DoClearPoliciesMatching(
      base::ReusableCallback<bool(const url::SecurityOrigin&)> predicate);
  void DoClearAllPolicies();
  void ApplyHeader(const NetworkAnonymizationKey& key,
                   const url::SecurityOrigin& origin, const IPAddress& ip,
                   std::string_view value, base::WallTime now);
  void RemovePolicy(std::map<NelPolicyKey, NelPolicy>::iterator it);
  void EvictPolicies();
  NelPolicy* LookUpPolicy(const NetworkAnonymizationKey& key,
                          const url::SecurityOrigin& origin,
                          base::WallTime now);
  bool Sampled(double fraction);
  // What became of the outcome.
  SignedExchangeOutcome QueueSignedExchangeReport(
      const SignedExchangeReportInput& details);

  base::WallClockSource* clock_;
  RandomDouble random_;
  bool partition_by_key_;
  ReportingManager* reporting_ = nullptr;
  bool shut_down_ = false;
  std::map<NelPolicyKey, NelPolicy> policies_;
  std::map<SubdomainKey, std::set<NelPolicyKey>> subdomain_policies_;
  NelPersistentStore* const store_;
  bool load_started_ = false;
  bool initialized_;
  std::vector<Task> backlog_;
  base::WeakHandleFactory<NetworkErrorLoggingService> weak_factory_{this};
};

}  // namespace net

#endif  // NET_REPORTING_NETWORK_ERROR_LOGGING_SERVICE_H_
