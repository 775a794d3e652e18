// HostResolverDnsTask: resolves one host for one resolution job with the
// built-in DNS client. It decides which transactions the job's query types
// need and in which order, starts them when the job asks, turns each answer
// (or failure) into resolver results, merges and sorts the addresses,
// bounds how long the optional HTTPS query may lag behind the address
// queries, and reports to the job either one transaction's results while
// others still run, a final result set, or a failure that does or does not
// let the job fall back to its next task. Used on the resolver's network
// sequence only.

#ifndef NET_DNS_HOST_RESOLVER_DNS_TASK_H_
#define NET_DNS_HOST_RESOLVER_DNS_TASK_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "base/values.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_errors.h"
#include "net/base/network_anonymization_key.h"
#include "net/base/request_priority.h"
#include "net/dns/dns_attempt.h"
#include "net/dns/dns_query_type.h"
#include "net/dns/dns_transaction.h"
#include "net/dns/host_resolver_internal_result.h"
#include "net/dns/https_svcb_options.h"
#include "net/dns/httpssvc_metrics.h"
#include "net/dns/resolve_target.h"
#include "net/dns/secure_dns_mode.h"
#include "net/log/sourced_net_log.h"

namespace net {

class DnsClient;
class DnsResponse;
class ResolveContext;

class HostResolverDnsTask {
 public:
  // The results of one finished transaction; the task keeps owning them.
  struct SingleTransactionResults {
    SingleTransactionResults(
        DnsQueryType query_type,
        std::set<const HostResolverInternalResult*> results);
    SingleTransactionResults(SingleTransactionResults&&) noexcept;
    SingleTransactionResults& operator=(SingleTransactionResults&&) noexcept;
    ~SingleTransactionResults();

    DnsQueryType query_type;
    std::set<const HostResolverInternalResult*> results;
  };

  class Delegate {
   public:
    // The final report: on failure `results` holds the one error result.
    // The delegate may destroy the task inside this call.
    virtual void OnDnsTaskComplete(base::MonotonicTime start_time,
                                   bool allow_fallback,
                                   HostResolverInternalResultSet results,
                                   DnsTransactionKind kind) = 0;
    // One transaction (or a cancellation step, without results) finished
    // while others remain. The delegate may destroy the task inside.
    virtual void OnIntermediateTransactionsComplete(
        std::optional<SingleTransactionResults> single_transaction_results) = 0;
    virtual void AddTransactionTimeQueued(base::TimeDelta time_queued) = 0;
    virtual NetRequestPriority priority() const = 0;
    // The resolver manager's view of the HappyEyeballsV3 feature.
    virtual bool IsHappyEyeballsV3Enabled() const = 0;

   protected:
    virtual ~Delegate() = default;
  };

  // `client`, `resolve_context`, `delegate` and `tick_clock` (not owned)
  // must outlive the task; `query_types` is not empty and has no
  // UNSPECIFIED. `fallback_available`: the job has a task after this one.
  HostResolverDnsTask(DnsClient* client, ResolveTarget host,
                      NetworkAnonymizationKey anonymization_key,
                      DnsQueryTypeSet query_types,
                      ResolveContext* resolve_context,
                      DnsTransactionKind kind, SecureDnsMode secure_dns_mode,
                      Delegate* delegate, const SourcedNetLog& job_net_log,
                      base::MonotonicClockSource* tick_clock,
                      bool fallback_available,
                      const HttpsSvcbOptions& https_svcb_options);
  HostResolverDnsTask(const HostResolverDnsTask&) = delete;
  HostResolverDnsTask& operator=(const HostResolverDnsTask&) = delete;
  ~HostResolverDnsTask();

  int num_additional_transactions_needed() const {
    return static_cast<int>(transactions_needed_.size());
  }
  // Transactions started and not yet finished (one being sorted counts).
  int num_transactions_in_progress() const {
    return static_cast<int>(transactions_in_progress_.size());
  }
  // Starts the first needed transaction; one must be needed.
  void StartNextTransaction();

  bool https_dropped_for_insecure() const {
    return https_dropped_for_insecure_;
  }
  const std::optional<DohConnectionInfo>& doh_connection_info() const {
    return doh_connection_info_;
  }

 private:
  enum class TransactionErrorBehavior {
    // An error ends the task.
    kFallback = 0,
    // An error counts as an empty NOERROR answer.
    kSynthesizeEmpty = 1,
    // An error ends the job when it is fatal, else counts as empty.
    kFatalOrEmpty = 2,
  };

  struct TransactionInfo {
    explicit TransactionInfo(
        DnsQueryType type,
        TransactionErrorBehavior error_behavior =
            TransactionErrorBehavior::kFallback);
    ~TransactionInfo();

    const DnsQueryType type;
    const TransactionErrorBehavior error_behavior;
    std::unique_ptr<DnsTransaction> transaction;
    base::WeakHandleFactory<TransactionInfo> weak_factory{this};
  };
  using TransactionInfos = std::set<std::unique_ptr<TransactionInfo>>;
  using ResultRefs = std::set<const HostResolverInternalResult*>;

  bool IsSecure() const { return kind_ == DnsTransactionKind::kDoH; }
  bool UsesPerResultPath() const;

  DnsQueryTypeSet MaybeDisableAdditionalQueries(DnsQueryTypeSet types);
  void PushTransactionsNeeded(DnsQueryTypeSet query_types);
  void CreateAndStartTransaction(std::unique_ptr<TransactionInfo> info);
  void OnDnsTransactionComplete(base::WeakHandle<TransactionInfo> info_handle,
                                uint16_t request_port, int net_error,
                                const DnsResponse* response);
  std::unique_ptr<TransactionInfo> TakeInProgress(const TransactionInfo* info);
  bool IsFatalTransactionFailure(int transaction_error,
                                 const TransactionInfo& info,
                                 const DnsResponse* response) const;
  void RecordAddressTimings(DnsQueryType type, base::MonotonicTime now);
  void SortTransactionAndHandleResults(std::unique_ptr<TransactionInfo> info,
                                       HostResolverInternalResultSet results);
  void OnTransactionSorted(base::WeakHandle<TransactionInfo> info_handle,
                           HostResolverInternalResultSet results,
                           bool success, std::vector<IPEndPoint> sorted);
  void HandleTransactionResults(std::unique_ptr<TransactionInfo> info,
                                HostResolverInternalResultSet results);
  void CacheResults(const HostResolverInternalResultSet& results);
  void OnTransactionsFinished(
      std::optional<SingleTransactionResults> single_transaction_results);
  void MergeAndSortAddresses();
  void OnSortComplete(HostResolverInternalResultSet results, bool success,
                      std::vector<IPEndPoint> sorted);
  void OnSuccess(HostResolverInternalResultSet results);
  void OnFailure(NetError net_error, bool allow_fallback,
                 const HostResolverInternalResultSet* results = nullptr);
  void OnFailureContinue(bool allow_fallback);
  bool AnyPotentiallyFatalTransactionsRemain() const;
  void CancelNonFatalTransactions();
  bool ShouldTriggerHttpToHttpsUpgrade(
      const HostResolverInternalResultSet& results) const;
  void MaybeStartTimeoutTimer();
  void OnTimeout();
  bool AnyRemaining(DnsQueryType type) const;

  DnsClient* const client_;
  const ResolveTarget host_;
  const NetworkAnonymizationKey anonymization_key_;
  const base::WeakHandle<ResolveContext> resolve_context_;
  const DnsTransactionKind kind_;
  const SecureDnsMode secure_dns_mode_;
  Delegate* const delegate_;
  const SourcedNetLog net_log_;

  bool any_transaction_started_ = false;
  std::deque<std::unique_ptr<TransactionInfo>> transactions_needed_;
  TransactionInfos transactions_in_progress_;

  base::MonotonicTime a_record_end_time_;
  base::MonotonicTime aaaa_record_end_time_;

  HostResolverInternalResultSet results_;
  std::unique_ptr<HostResolverInternalResult> saved_failure_;

  base::MonotonicClockSource* const tick_clock_;
  const base::MonotonicTime task_start_time_;

  std::optional<HttpssvcMetrics> httpssvc_metrics_;

  // How long HTTPS may still run once the address queries are done.
  base::OneShotTimer timeout_timer_;

  const bool fallback_available_;
  const HttpsSvcbOptions https_svcb_options_;

  bool https_dropped_for_insecure_ = false;
  std::optional<DohConnectionInfo> doh_connection_info_;

  base::WeakHandleFactory<HostResolverDnsTask> weak_factory_{this};
};

}  // namespace net

#endif  // NET_DNS_HOST_RESOLVER_DNS_TASK_H_
