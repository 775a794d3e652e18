// Test-only stand-ins for what the resolver manager drives but does not
// own the code of: a DNS client with a settable configuration and answers,
// and resolution jobs that record what the manager asks of them.
// Header-only so that nothing of it enters the library.

#ifndef NET_DNS_HOST_RESOLVER_TEST_UTIL_H_
#define NET_DNS_HOST_RESOLVER_TEST_UTIL_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "net/dns/address_sorter.h"
#include "net/dns/dns_client.h"
#include "net/dns/dns_config_overrides.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_config.h"
#include "net/dns/dns_session.h"
#include "net/dns/dns_transaction.h"
#include "net/dns/host_resolver_manager.h"
#include "net/dns/host_resolver_manager_job.h"
#include "net/dns/host_resolver_manager_request_impl.h"
#include "net/dns/host_resolver_manager_service_endpoint_request_impl.h"

namespace net::test {

// A DNS client whose configuration, abilities and preferences the test
// sets. Its session is made from the configuration when one is set.
class FakeDnsClient final : public DnsClient {
 public:
  // Depends on the configuration alone; the switch set by SetInsecureEnabled() plays no part.
  bool CanUseSecureDnsTransactions() const override {
    return config_ && !config_->doh_config.servers().empty();
  }
  // Needs three things at once: a configuration, the switch turned on and at least one nameserver.
  // The switch starts off, so setting a configuration with nameservers is not enough.
  bool CanUseInsecureDnsTransactions() const override {
    return config_ && insecure_enabled_ && !config_->nameservers.empty();
  }
  // Answers from its own flag, which starts as true, even when insecure queries are off or no
  // configuration is set.
  bool CanQueryAdditionalTypesViaInsecureDns() const override {
    return additional_types_enabled_;
  }
  void SetInsecureEnabled(bool enabled,
                          bool additional_types_enabled) override {
    insecure_enabled_ = enabled;
    additional_types_enabled_ = additional_types_enabled;
    // Counts every call, including those that change nothing, so a test can tell a repeated call
    // from none.
    ++set_insecure_calls;
  }
  bool FallbackFromSecureTransactionPreferred(
      ResolveContext* /*context*/) const override {
    return prefer_fallback_from_secure;
  }
  bool FallbackFromInsecureTransactionPreferred() const override {
    return prefer_fallback_from_insecure;
  }
  [[nodiscard]] bool SetSystemConfig(
      std::optional<DnsConfig> system_config) override {
    // Takes the same path as a test's own SetConfig() and reports a change even if the
    // configuration is equal to the old one.
    SetConfig(std::move(system_config));
    return true;
  }
  [[nodiscard]] bool SetConfigOverrides(
      DnsConfigOverrides /*overrides*/) override {
    // Overrides are dropped and reported as no change, so the effective configuration stays what
    // the test set.
    return false;
  }
  void ReplaceCurrentSession() override {
    // Counted even without a configuration, when there is no session to replace.
    ++replaced_sessions;
    if (config_) MakeSession();
  }
  DnsSession* GetCurrentSession() override { return session_.get(); }
  const DnsConfig* GetEffectiveConfig() const override {
    // The pointer leads into config_, so it must not be kept across a SetConfig() call. The same
    // holds for GetHosts().
    return config_ ? &*config_ : nullptr;
  }
  const DnsHostsTable* GetHosts() const override {
    return config_ ? &config_->hosts : nullptr;
  }
  std::optional<std::vector<IPEndPoint>> GetPresetAddrs(
      const url::SchemeHostPortTuple& endpoint) const override {
    // Only the host is looked up; scheme and port are ignored. A host missing from the map gives
    // nullopt, which differs from a host preset with an empty list.
    auto found = presets.find(endpoint.host());
    if (found == presets.end()) return std::nullopt;
    return found->second;
  }
  DnsTransactionFactory* GetTransactionFactory() override {
    // Null until a test installs a factory; the address sorter works the same way.
    return transaction_factory_.get();
  }
  AddressSorter* GetAddressSorter() override { return address_sorter_.get(); }
  void IncrementInsecureFallbackFailures() override {
    ++insecure_fallback_failures;
  }
  // Does nothing, so the failure counter above is a running total that clearing does not reset.
  void ClearInsecureFallbackFailures() override {}
  base::DictValue GetDnsConfigAsValueForNetLog() const override {
    base::DictValue value;
    // One key with a configuration and none without, so the size of the dictionary tells whether
    // one is set.
    if (config_) value.SetInt("nameservers", config_->nameservers.size());
    return value;
  }
  std::optional<DnsConfig> StoredSystemConfig() const override {
    return config_;
  }
  DnsConfigOverrides StoredConfigOverrides() const override {
    return DnsConfigOverrides();
  }
  void SetTransactionFactory(
      std::unique_ptr<DnsTransactionFactory> factory) override {
    transaction_factory_ = std::move(factory);
  }
  void SetAddressSorter(std::unique_ptr<AddressSorter> sorter) override {
    address_sorter_ = std::move(sorter);
  }

  // Swaps the configuration first, because MakeSession() reads it, and drops the old session so
  // that none remains when the new value is nullopt. Nobody is notified from here: a test that
  // wants the manager to react has to prompt it.
  void SetConfig(std::optional<DnsConfig> config) {
    config_ = std::move(config);
    session_ = DnsSessionRef();
    if (config_) MakeSession();
  }

  // Preset addresses by host of the scheme/host/port asked about.
  std::map<std::string, std::vector<IPEndPoint>> presets;
  bool prefer_fallback_from_secure = false;
  bool prefer_fallback_from_insecure = false;
  int set_insecure_calls = 0;
  int replaced_sessions = 0;
  int insecure_fallback_failures = 0;

 private:
  // Requires config_ to hold a value; both callers check first. The random source returns its
  // lower bound each time, which keeps the session's choices repeatable.
  void MakeSession() {
    session_ = DnsSessionRef(new DnsSession(
        *config_, base::BindReusable([](int32_t low, int32_t) { return low; }),
        nullptr));
  }

  std::optional<DnsConfig> config_;
  DnsSessionRef session_;
  std::unique_ptr<DnsTransactionFactory> transaction_factory_;
  std::unique_ptr<AddressSorter> address_sorter_;
  bool insecure_enabled_ = false;
  bool additional_types_enabled_ = true;
};

// What the manager did to the jobs it made, kept beyond their lives.
struct JobRecord {
  // The recorder fills this struct by position, so a field added, removed or moved here needs the
  // same change in JobRecorder's initializer.
  HostResolverManagerJob::Params params;
  // Unowned, and in the order of arrival. Cancelling removes an entry and a network abort empties
  // the list.
  std::vector<HostResolverManagerRequestImpl*> requests;
  std::vector<HostResolverManagerServiceEndpointRequestImpl*>
      service_endpoint_requests;
  int run_next_task_calls = 0;
  bool in_map = false;
  // Stays true once set, so "was in the map and left" differs from "was never added"; in_map is
  // false in both cases.
  bool removed_from_map = false;
  bool context_removed = false;
  bool destroyed = false;
  // Counts runs of the closure from GetAbortInsecureDnsTaskClosure(), whereas network_aborts below
  // counts calls of Abort().
  int aborts_run = 0;
  int last_abort_error = 0;
  // The dispatcher's total when the abort ran.
  size_t total_jobs_at_abort = 0;
  // What the job reports as running, and the network aborts and hosts
  // lookups it was asked for (with the dispatcher's total at the abort).
  bool running = false;
  int network_aborts = 0;
  size_t total_jobs_at_network_abort = 0;
  int hosts_lookups = 0;
};

// Resolves nothing by itself: running it merely counts, and its requests stay open until they are
// cancelled or the job is aborted.
class FakeJob final : public HostResolverManagerJob {
 public:
  FakeJob(JobRecord* record, HostResolverManager* manager)
      : record_(record), manager_(manager) {}
  // Writes to the record, which therefore has to outlive the job.
  ~FakeJob() override { record_->destroyed = true; }

  void AddRequest(HostResolverManagerRequestImpl* request) override {
    // Ties the request to this job, as a later cancellation or priority change has to find its way
    // back here.
    request->AssignJob(this);
    record_->requests.push_back(request);
  }
  void CancelRequest(HostResolverManagerRequestImpl* request) override {
    std::erase(record_->requests, request);
  }
  void ChangeRequestPriority(HostResolverManagerRequestImpl* /*request*/,
                             NetRequestPriority /*priority*/) override {}
  void RunNextTask() override { ++record_->run_next_task_calls; }
  void OnAddedToJobMap(JobMap::iterator /*position*/) override {
    record_->in_map = true;
  }
  void OnRemovedFromJobMap() override {
    record_->in_map = false;
    record_->removed_from_map = true;
  }
  base::SingleUseClosure GetAbortInsecureDnsTaskClosure(
      int error, bool /*fallback_only*/) override {
    // Binds the record and the manager but not the job, so it can still run after the job is
    // destroyed. The dispatcher's limit is read when the closure runs, not when it is made, which
    // shows whether limits were changed before the abort.
    return base::BindSingleUse(
        [](JobRecord* record, HostResolverManager* manager, int error) {
          ++record->aborts_run;
          record->last_abort_error = error;
          record->total_jobs_at_abort =
              manager->dispatcher()->GetLimits().total_jobs;
        },
        record_, manager_, error);
  }
  void OnResolveContextRemoved() override { record_->context_removed = true; }
  // Like a real job: its requests hear of the abort.
  void Abort() override {
    ++record_->network_aborts;
    record_->total_jobs_at_network_abort =
        manager_->dispatcher()->GetLimits().total_jobs;
    // The list is emptied before anyone is told. Completing a request can run its callback, and
    // that may cancel or add requests, which would disturb a loop over the record's own list.
    // Service endpoint requests are not notified.
    std::vector<HostResolverManagerRequestImpl*> requests;
    requests.swap(record_->requests);
    for (HostResolverManagerRequestImpl* request : requests) {
      request->OnJobCompleted(record_->params.key, ERR_NETWORK_CHANGED,
                              /*is_secure_network_error=*/false);
    }
  }
  void ServeFromHosts() override { ++record_->hosts_lookups; }
  bool is_running() const override { return record_->running; }
  void AddServiceEndpointRequest(
      HostResolverManagerServiceEndpointRequestImpl* request) override {
    request->AssignJob(this);
    record_->service_endpoint_requests.push_back(request);
  }
  void CancelServiceEndpointRequest(
      HostResolverManagerServiceEndpointRequestImpl* request) override {
    std::erase(record_->service_endpoint_requests, request);
  }
  void ChangeServiceEndpointRequestPriority(
      HostResolverManagerServiceEndpointRequestImpl* /*request*/,
      NetRequestPriority /*priority*/) override {}
  const DnsTaskResultsManager* dns_task_results_manager() const override {
    // No intermediate results are offered, so a caller has to cope with null.
    return nullptr;
  }

 private:
  JobRecord* const record_;
  HostResolverManager* const manager_;
};

// Installs a factory of FakeJobs on `manager`; the records stay with the
// recorder.
class JobRecorder {
 public:
  // The factory keeps a bare `this`, so the recorder must stay in place and outlive each use of
  // the factory by the manager.
  explicit JobRecorder(HostResolverManager* manager) {
    manager->SetJobFactory(base::BindReusable(
        [](JobRecorder* recorder, HostResolverManager* manager,
           HostResolverManagerJob::Params params)
            -> std::unique_ptr<HostResolverManagerJob> {
          auto record = std::make_unique<JobRecord>(
              JobRecord{std::move(params), {}, {}, 0, false, false, false,
                        false, 0, 0, 0, false, 0, 0, 0});
          // The job gets the raw address before the record's ownership moves into the vector; the
          // move leaves the record itself where it is.
          auto job = std::make_unique<FakeJob>(record.get(), manager);
          recorder->records.push_back(std::move(record));
          return job;
        },
        this, manager));
  }

  // In order of creation and never pruned, so records[0] is the first job made even after that job
  // is gone. Holding them by pointer keeps their addresses stable while the vector grows.
  std::vector<std::unique_ptr<JobRecord>> records;
};

}  // namespace net::test

#endif  // NET_DNS_HOST_RESOLVER_TEST_UTIL_H_
