/*
 * Runs the DNS queries of one host lookup and hands their combined outcome to a delegate. The
 * constructor queues one transaction per query type, and StartNextTransaction moves them one by
 * one from transactions_needed_ to transactions_in_progress_. A completed answer is turned into
 * results, checked for failure or an HTTPS-only host, and gathered in results_ until both lists
 * are empty. Addresses are sorted either per transaction or once after A and AAAA are merged, as
 * UsesPerResultPath decides. A failure ends the task early, unless an outstanding HTTPS query
 * could still forbid the fallback.
 */
#include "net/dns/host_resolver_dns_task.h"

#include <algorithm>
#include <bit>
#include <string>
#include <utility>
#include <variant>

#include "base/check.h"
#include "base/feature_list_params.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "net/dns/address_sorter.h"
#include "net/dns/dns_client.h"
#include "net/dns/dns_features.h"
#include "net/dns/host_resolver_cache.h"
#include "net/dns/dns_names_util.h"
#include "net/dns/dns_response.h"
#include "net/dns/dns_response_result_extractor.h"
#include "net/dns/dns_util.h"
#include "net/dns/resolution_records.h"
#include "net/dns/resolve_context.h"
#include "net/log/net_log.h"
#include "net/log/net_log_event_type.h"

namespace net {

namespace {

using Type = HostResolverInternalResult::Type;
using Source = HostResolverInternalResult::Source;

// Secure DNS then always waits for the HTTPS answer, and a server failure
// of that query ends the job instead of being taken as "no record".
bool EnforceSecureHttpsResponse() {
  return base::ReadFeatureParamBool(
      kUseDnsHttpsSvcb, "UseDnsHttpsSvcbEnforceSecureResponse", false);
}

// How an HTTPS transaction failed, as recorded.
enum class SvcbHttpsTransactionError : int32_t {
  // The numbers go into a histogram, so existing values must keep their meaning. kMaxValue has to
  // follow the last entry, because the histogram's bound is computed from it as 4 + 1 = 5.
  kNoError = 0,
  kInsecureError = 1,
  kNonFatalError = 2,
  kFatalErrorDisabled = 3,
  kFatalErrorEnabled = 4,
  kMaxValue = kFatalErrorEnabled,
};

base::DictValue QueryTypeDict(DnsQueryType type) {
  base::DictValue dict;
  dict.SetStringView("dns_query_type", DnsQueryTypeName(type));
  return dict;
}

base::DictValue ResultsParams(const HostResolverInternalResultSet& results) {
  base::ListValue list;
  for (const auto& result : results) list.AppendDict(result->ToValue());
  base::DictValue params;
  params.SetList("results", std::move(list));
  return params;
}

// The parse flags the HTTPS metrics take for one answer: false when the
// answer could not be read, true when it gave connection metadata, none
// when it held no usable record.
std::vector<bool> HttpsParseFlags(bool extraction_failed,
                                  const HostResolverInternalResultSet& results) {
  if (extraction_failed) return {false};
  const bool has_metadata =
      std::any_of(results.begin(), results.end(), [](const auto& result) {
        return result->type() == Type::METADATA;
      });
  return has_metadata ? std::vector<bool>{true} : std::vector<bool>();
}

// An absent value means no known limit, so the other one wins: none and 60 s give 60 s, 300 s and
// 60 s give 60 s, and two absent values stay absent.
template <typename T>
std::optional<T> Earlier(const std::optional<T>& a, const std::optional<T>& b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// Returns end() when there is no DATA result, and the first one otherwise. The sorting code checks
// beforehand that there is at most one.
HostResolverInternalResultSet::iterator FindDataResult(
    HostResolverInternalResultSet& results) {
  return std::find_if(results.begin(), results.end(), [](const auto& result) {
    return result->type() == Type::DATA;
  });
}

}  // namespace

// The set holds bare pointers and owns nothing. They point at results whose ownership has gone to
// the task's results_, so they must not be used once those results are destroyed.
HostResolverDnsTask::SingleTransactionResults::SingleTransactionResults(
    DnsQueryType query_type,
    std::set<const HostResolverInternalResult*> results)
    : query_type(query_type), results(std::move(results)) {}
HostResolverDnsTask::SingleTransactionResults::SingleTransactionResults(
    SingleTransactionResults&&) noexcept = default;
HostResolverDnsTask::SingleTransactionResults&
HostResolverDnsTask::SingleTransactionResults::operator=(
    SingleTransactionResults&&) noexcept = default;
HostResolverDnsTask::SingleTransactionResults::~SingleTransactionResults() =
    default;

HostResolverDnsTask::TransactionInfo::TransactionInfo(
    DnsQueryType type, TransactionErrorBehavior error_behavior)
    : type(type), error_behavior(error_behavior) {}
HostResolverDnsTask::TransactionInfo::~TransactionInfo() = default;

// Constructing the task only queues the transactions; nothing is sent until StartNextTransaction
// is called. The start time is taken here, so time spent queued counts towards the queue
// histograms and towards the elapsed time the HTTPS timeout is computed from.
HostResolverDnsTask::HostResolverDnsTask(
    DnsClient* client, ResolveTarget host,
    NetworkAnonymizationKey anonymization_key, DnsQueryTypeSet query_types,
    ResolveContext* resolve_context, DnsTransactionKind kind,
    SecureDnsMode secure_dns_mode, Delegate* delegate,
    const SourcedNetLog& job_net_log, base::MonotonicClockSource* tick_clock,
    bool fallback_available, const HttpsSvcbOptions& https_svcb_options)
    : client_(client),
      host_(std::move(host)),
      anonymization_key_(std::move(anonymization_key)),
      resolve_context_(resolve_context->GetWeakHandle()),
      kind_(kind),
      secure_dns_mode_(secure_dns_mode),
      delegate_(delegate),
      net_log_(job_net_log),
      tick_clock_(tick_clock),
      task_start_time_(tick_clock->Now()),
      timeout_timer_(tick_clock),
      fallback_available_(fallback_available),
      https_svcb_options_(https_svcb_options) {
  CHECK(client_);
  CHECK(delegate_);
  CHECK(kind_ == DnsTransactionKind::kClassic ||
        kind_ == DnsTransactionKind::kDoH ||
        kind_ == DnsTransactionKind::kPlatform);
  CHECK(!query_types.empty());
  // UNSPECIFIED is kept for results that cover the whole task: the merged addresses, their
  // placeholder and the saved failure. A real query of that type could be mistaken for one of
  // them.
  CHECK(!query_types.Has(DnsQueryType::UNSPECIFIED));
  PushTransactionsNeeded(MaybeDisableAdditionalQueries(query_types));
}

HostResolverDnsTask::~HostResolverDnsTask() = default;

// Chooses between sorting each answer as it arrives and sorting one merged list at the end. The
// answer has to stay the same for the life of the task, since OnSortComplete checks that the
// merged path is still the one in use.
bool HostResolverDnsTask::UsesPerResultPath() const {
  return IsDnsFeatureEnabled(kUseHostResolverCache) ||
         delegate_->IsHappyEyeballsV3Enabled();
}

// Drops HTTPS when it merely accompanies other types and the client does not allow such queries
// over insecure DNS. A lookup for HTTPS alone keeps it, since removing it would leave nothing to
// ask. The HTTPS metrics object is created only when HTTPS stays next to another type, so later
// code must test for it.
DnsQueryTypeSet HostResolverDnsTask::MaybeDisableAdditionalQueries(
    DnsQueryTypeSet types) {
  if (!types.Has(DnsQueryType::HTTPS) ||
      std::popcount(types.ToEnumBitmask()) == 1) {
    return types;
  }
  if (!IsSecure() && !client_->CanQueryAdditionalTypesViaInsecureDns()) {
    https_dropped_for_insecure_ = true;
    types.Remove(DnsQueryType::HTTPS);
    return types;
  }
  httpssvc_metrics_.emplace(IsSecure());
  return types;
}

// Queue order is start order. With A, AAAA and HTTPS requested, the queue becomes HTTPS, AAAA, A
// when HTTPS is enforced or prioritized, and AAAA, A, HTTPS otherwise. Each type is removed from
// the set once queued, so that the last loop does not add it a second time.
void HostResolverDnsTask::PushTransactionsNeeded(DnsQueryTypeSet query_types) {
  if (query_types.Has(DnsQueryType::HTTPS)) {
    if (IsSecure() && EnforceSecureHttpsResponse()) {
      query_types.Remove(DnsQueryType::HTTPS);
      transactions_needed_.push_back(std::make_unique<TransactionInfo>(
          DnsQueryType::HTTPS, TransactionErrorBehavior::kFatalOrEmpty));
    } else if (IsDnsFeatureEnabled(kPrioritizeHttpsResourceRecord) ||
               IsDnsFeatureEnabled(kHappyEyeballsV3)) {
      query_types.Remove(DnsQueryType::HTTPS);
      transactions_needed_.push_back(std::make_unique<TransactionInfo>(
          DnsQueryType::HTTPS, TransactionErrorBehavior::kSynthesizeEmpty));
    }
  }
  // IPv6 first: its answer is the one a connection attempt would rather
  // not do without.
  for (DnsQueryType type : {DnsQueryType::AAAA, DnsQueryType::A}) {
    if (!query_types.Has(type)) continue;
    query_types.Remove(type);
    transactions_needed_.push_back(std::make_unique<TransactionInfo>(type));
  }
  for (uint8_t value = 1; value <= 7; ++value) {
    const auto type = static_cast<DnsQueryType>(value);
    if (!query_types.Has(type)) continue;
    // HTTPS gets here only if neither branch above took it. It remains optional, so its failure
    // reads as an empty answer, while a failure of any other type fails the task and lets the
    // caller fall back.
    transactions_needed_.push_back(std::make_unique<TransactionInfo>(
        type, type == DnsQueryType::HTTPS
                  ? TransactionErrorBehavior::kSynthesizeEmpty
                  : TransactionErrorBehavior::kFallback));
  }
}

// Must not be called with an empty queue. Starts exactly one transaction, so the caller decides
// how many run at the same time.
void HostResolverDnsTask::StartNextTransaction() {
  CHECK(!transactions_needed_.empty());
  // The BEGIN entry is written once per task, before the first transaction leaves the queue, so
  // that it lists all the queued types. OnSuccess or OnFailureContinue writes the matching END.
  if (!any_transaction_started_ && net_log_.IsCapturing()) {
    base::ListValue list;
    for (const auto& info : transactions_needed_) {
      list.AppendDict(QueryTypeDict(info->type));
    }
    base::DictValue params;
    params.SetBool("secure", IsSecure());
    params.SetList("transactions_needed", std::move(list));
    net_log_.net_log()->AddEntryNow(NetLogEventType::HOST_RESOLVER_DNS_TASK,
                                    net_log_.source(), NetLogEventPhase::BEGIN,
                                    std::move(params));
  }
  any_transaction_started_ = true;

  std::unique_ptr<TransactionInfo> info =
      std::move(transactions_needed_.front());
  transactions_needed_.pop_front();
  const base::TimeDelta time_queued = tick_clock_->Now() - task_start_time_;
  base::RecordHistogramLongTimes("Net.DNS.JobQueueTime.PerTransaction",
                                 time_queued);
  delegate_->AddTransactionTimeQueued(time_queued);
  CreateAndStartTransaction(std::move(info));
}

void HostResolverDnsTask::CreateAndStartTransaction(
    std::unique_ptr<TransactionInfo> info) {
  // The context is held through a weak handle and may go away before the task does; starting a
  // transaction after that is a fatal error.
  CHECK(resolve_context_);
  std::string query_name = host_.GetHostnameWithoutBrackets();
  uint16_t request_port = 0;
  // An HTTPS query for a host with a scheme may need a different name, which depends on scheme and
  // port. The port is passed along to the completion callback because the extractor needs it to
  // read the answer. In the other cases it stays 0.
  if (info->type == DnsQueryType::HTTPS && host_.HasScheme()) {
    query_name = HttpsQueryName(host_.AsSchemeHostPort(), &request_port);
  }
  DnsTransactionFactory* factory = client_->GetTransactionFactory();
  CHECK(factory);
  info->transaction = factory->CreateTransaction(
      std::move(query_name), DnsQueryTypeToQtype(info->type), net_log_, kind_,
      secure_dns_mode_, resolve_context_.get(), fallback_available_);
  info->transaction->SetRequestPriority(delegate_->priority());

  TransactionInfo* started = info.get();
  // The entry goes into the set before Start, because the completion handler looks it up there and
  // crashes if it is not found. Moving the unique_ptr leaves the object where it is, so the bare
  // pointer taken above stays valid.
  transactions_in_progress_.insert(std::move(info));
  started->transaction->Start(base::BindSingleUse(
      &HostResolverDnsTask::OnDnsTransactionComplete, this,
      started->weak_factory.GetWeakHandle(), request_port));
}

// Removes the entry and gives its ownership to the caller. From then on it no longer counts as
// running, so a caller that still has work pending for it must put it back. An unknown entry is a
// fatal error.
std::unique_ptr<HostResolverDnsTask::TransactionInfo>
HostResolverDnsTask::TakeInProgress(const TransactionInfo* info) {
  auto it = std::find_if(
      transactions_in_progress_.begin(), transactions_in_progress_.end(),
      [info](const auto& entry) { return entry.get() == info; });
  CHECK(it != transactions_in_progress_.end());
  return std::move(transactions_in_progress_.extract(it).value());
}

// Turns one finished transaction into results. It has three ways out: OnFailure for an error that
// may not be ignored, the sorter for the per-result path, or straight on to
// HandleTransactionResults.
void HostResolverDnsTask::OnDnsTransactionComplete(
    base::WeakHandle<TransactionInfo> info_handle, uint16_t request_port,
    int net_error, const DnsResponse* response) {
  // The handle is empty once the entry has been destroyed, for example by a timeout or by
  // CancelNonFatalTransactions. Such a late completion is dropped.
  if (!info_handle) return;
  std::unique_ptr<TransactionInfo> info = TakeInProgress(info_handle.get());

  // The first transaction that reports connection info sets it for the task; later ones do not
  // overwrite it.
  if (auto connection_info = info->transaction->GetDohConnectionInfo();
      connection_info && !doh_connection_info_) {
    doh_connection_info_ = connection_info;
  }

  const base::MonotonicTime now = tick_clock_->Now();
  const base::TimeDelta elapsed = now - task_start_time_;

  HttpssvcDnsRcode rcode_for_httpssvc = HttpssvcDnsRcode::kNoError;
  if (httpssvc_metrics_) {
    if (net_error == ERR_DNS_TIMED_OUT) {
      rcode_for_httpssvc = HttpssvcDnsRcode::kTimedOut;
    } else if (net_error == ERR_NAME_NOT_RESOLVED) {
      // A name that does not exist is a proper answer and counts as no error. This has to be
      // tested before the response itself, or such a result without a valid response would be
      // recorded as a missing one.
      rcode_for_httpssvc = HttpssvcDnsRcode::kNoError;
    } else if (!response || !response->IsValid()) {
      rcode_for_httpssvc = HttpssvcDnsRcode::kMissingResponse;
    } else {
      rcode_for_httpssvc = TranslateRcodeForHttpssvc(response->rcode());
    }
  }

  // Asked for every completion, before the error is looked at, because the call also records the
  // histogram and that should include HTTPS queries that succeeded.
  const bool fatal = IsFatalTransactionFailure(net_error, *info, response);
  std::optional<DnsResponse> empty_response;
  // ERR_NAME_NOT_RESOLVED with a valid response is not a failure here: the response goes to the
  // extractor like any other. The same error without a valid response is handled as a failed
  // transaction.
  if (net_error != OK && !(net_error == ERR_NAME_NOT_RESOLVED && response &&
                           response->IsValid())) {
    // A fatal HTTPS failure forbids the fallback; a failed query of kFallback type permits it.
    // Whatever passes this test is an HTTPS query whose failure may be ignored.
    if (info->error_behavior == TransactionErrorBehavior::kFallback || fatal) {
      OnFailure(static_cast<NetError>(net_error), /*allow_fallback=*/!fatal);
      return;
    }
    // The failure of an optional query reads as "no such record".
    std::optional<std::vector<uint8_t>> qname = DottedToDnsName(
        host_.GetHostnameWithoutBrackets(),
        /*require_valid_internet_hostname=*/false);
    CHECK(qname);
    empty_response = DnsResponse::CreateEmptyNoDataResponse(
        /*id=*/0, /*is_authoritative=*/true, *qname,
        DnsQueryTypeToQtype(info->type));
    response = &*empty_response;
  }

  DnsResponseResultExtractor extractor(
      *response, *base::DefaultClocks::Get<base::WallClockSource>(),
      *tick_clock_);
  DnsResponseResultExtractor::ResultsOrError extracted =
      extractor.ExtractDnsResults(info->type,
                                  host_.GetHostnameWithoutBrackets(),
                                  request_port);
  HostResolverInternalResultSet results;
  const bool extraction_failed =
      std::holds_alternative<DnsResponseResultExtractor::ExtractionError>(
          extracted);
  // An unreadable answer to an optional query leaves the results empty and processing goes on,
  // which has the same effect as an answer without records. For the other types it fails the task.
  if (auto* error =
          std::get_if<DnsResponseResultExtractor::ExtractionError>(
              &extracted)) {
    if (net_log_.IsCapturing()) {
      base::DictValue params = QueryTypeDict(info->type);
      params.SetInt("extraction_error", static_cast<int32_t>(*error));
      net_log_.net_log()->AddEntryNow(
          NetLogEventType::HOST_RESOLVER_DNS_TASK_EXTRACTION_FAILURE,
          net_log_.source(), NetLogEventPhase::NONE, std::move(params));
    }
    if (info->error_behavior == TransactionErrorBehavior::kFallback) {
      OnFailure(ERR_DNS_MALFORMED_RESPONSE, /*allow_fallback=*/true);
      return;
    }
  } else {
    results = std::move(std::get<HostResolverInternalResultSet>(extracted));
  }
  if (net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntryNow(
        NetLogEventType::HOST_RESOLVER_DNS_TASK_EXTRACTION_RESULTS,
        net_log_.source(), NetLogEventPhase::NONE, ResultsParams(results));
  }

  // Answers that ended in OnFailure above have already returned, so they are not saved in these
  // metrics.
  if (httpssvc_metrics_) {
    if (info->type == DnsQueryType::HTTPS) {
      httpssvc_metrics_->SaveForHttps(
          rcode_for_httpssvc, HttpsParseFlags(extraction_failed, results),
          elapsed);
    } else {
      httpssvc_metrics_->SaveForAddressQuery(elapsed, rcode_for_httpssvc);
    }
  }
  RecordAddressTimings(info->type, now);

  if (UsesPerResultPath()) {
    SortTransactionAndHandleResults(std::move(info), std::move(results));
  } else {
    HandleTransactionResults(std::move(info), std::move(results));
  }
}

// Measures how long the later of two answers trailed the earlier. If AAAA finished at 30 ms and A
// at 50 ms, the A completion records 20 ms under AAAABeforeA. The first address answer records
// nothing, as its counterpart's time is still null.
void HostResolverDnsTask::RecordAddressTimings(DnsQueryType type,
                                               base::MonotonicTime now) {
  const char* name = nullptr;
  base::MonotonicTime earlier;
  if (type == DnsQueryType::A) {
    a_record_end_time_ = now;
    name = "Net.Dns.ResolveTimeDiff2.AAAABeforeA";
    earlier = aaaa_record_end_time_;
  } else if (type == DnsQueryType::AAAA) {
    aaaa_record_end_time_ = now;
    name = "Net.Dns.ResolveTimeDiff2.ABeforeAAAA";
    earlier = a_record_end_time_;
  } else if (type == DnsQueryType::HTTPS) {
    // HTTPS is compared with the quicker address answer, but only when both have arrived.
    if (a_record_end_time_.IsNull() || aaaa_record_end_time_.IsNull()) {
      return;
    }
    name = "Net.Dns.ResolveTimeDiff2.AddressRecordBeforeHTTPS";
    earlier = std::min(a_record_end_time_, aaaa_record_end_time_);
  }
  if (!name || earlier.IsNull()) return;
  CHECK(task_start_time_ <= earlier && earlier <= now);
  base::RecordHistogramTimes(name, now - earlier);
}

// Only HTTPS queries can be fatal, and of those only ones over secure DNS, with enforcement on,
// whose error is not among the four listed server replies. A timeout would be fatal in that
// setting, while ERR_DNS_REFUSED would not. Each call for an HTTPS query adds one histogram
// sample, so call it once per transaction.
bool HostResolverDnsTask::IsFatalTransactionFailure(
    int transaction_error, const TransactionInfo& info,
    const DnsResponse* response) const {
  if (info.type != DnsQueryType::HTTPS) return false;

  SvcbHttpsTransactionError error;
  if (transaction_error == OK ||
      (transaction_error == ERR_NAME_NOT_RESOLVED && response &&
       response->IsValid())) {
    error = SvcbHttpsTransactionError::kNoError;
  } else if (!IsSecure()) {
    error = SvcbHttpsTransactionError::kInsecureError;
  } else if (transaction_error == ERR_DNS_FORMAT_ERROR ||
             transaction_error == ERR_DNS_NOT_IMPLEMENTED ||
             transaction_error == ERR_DNS_REFUSED ||
             transaction_error == ERR_DNS_OTHER_FAILURE) {
    error = SvcbHttpsTransactionError::kNonFatalError;
  } else if (EnforceSecureHttpsResponse()) {
    error = SvcbHttpsTransactionError::kFatalErrorEnabled;
  } else {
    error = SvcbHttpsTransactionError::kFatalErrorDisabled;
  }
  base::RecordHistogramExactLinear(
      "Net.DNS.DnsTask.SvcbHttpsTransactionError",
      static_cast<int32_t>(error),
      static_cast<int32_t>(SvcbHttpsTransactionError::kMaxValue) + 1);
  return error == SvcbHttpsTransactionError::kFatalErrorEnabled;
}

// Sorts the addresses of one answer before it is handled further. Answers without addresses, such
// as HTTPS records or negative ones, skip the sorter.
void HostResolverDnsTask::SortTransactionAndHandleResults(
    std::unique_ptr<TransactionInfo> info,
    HostResolverInternalResultSet results) {
  CHECK(std::count_if(results.begin(), results.end(), [](const auto& result) {
          return result->type() == Type::DATA;
        }) <= 1);
  auto data = FindDataResult(results);
  if (data == results.end() || (*data)->AsData().endpoints().empty()) {
    HandleTransactionResults(std::move(info), std::move(results));
    return;
  }
  // A copy, because the result set itself is moved into the callback within the same call that
  // passes the endpoints.
  std::vector<IPEndPoint> endpoints = (*data)->AsData().endpoints();
  // While it is being sorted, the transaction still counts as running.
  base::WeakHandle<TransactionInfo> info_handle =
      info->weak_factory.GetWeakHandle();
  // Without this, another transaction completing during the sort could find both lists empty and
  // finish the task without these addresses.
  transactions_in_progress_.insert(std::move(info));
  client_->GetAddressSorter()->Sort(
      endpoints,
      base::BindSingleUse(&HostResolverDnsTask::OnTransactionSorted,
                          weak_factory_.GetWeakHandle(), info_handle,
                          std::move(results)));
}

void HostResolverDnsTask::OnTransactionSorted(
    base::WeakHandle<TransactionInfo> info_handle,
    HostResolverInternalResultSet results, bool success,
    std::vector<IPEndPoint> sorted) {
  // The task still exists here, but this transaction may have been cancelled during the sort; its
  // addresses are then discarded.
  if (!info_handle) return;
  std::unique_ptr<TransactionInfo> info = TakeInProgress(info_handle.get());

  auto data = FindDataResult(results);
  CHECK(data != results.end());
  if (success && !sorted.empty()) {
    const HostResolverInternalDataResult& old = (*data)->AsData();
    // The replacement is built before the erase below, because it copies its fields from the
    // result about to be destroyed.
    auto replacement = std::make_unique<HostResolverInternalDataResult>(
        old.domain_name(), old.query_type(), old.expiration(),
        *old.timed_expiration(), old.source(), std::move(sorted),
        old.strings(), old.hosts());
    results.erase(data);
    results.insert(std::move(replacement));
  } else {
    // Nothing usable is left of this answer: it becomes a negative one.
    const HostResolverInternalResult& old = **data;
    CHECK(old.expiration() && old.timed_expiration());
    // The two cases part ways in HandleTransactionResults. ERR_NAME_NOT_RESOLVED, for a sort that
    // left no address, passes as an ordinary negative answer, whereas ERR_DNS_SORT_ERROR fails the
    // task.
    auto replacement = std::make_unique<HostResolverInternalErrorResult>(
        old.domain_name(), old.query_type(), old.expiration(),
        old.timed_expiration(), success ? old.source() : Source::UNKNOWN,
        success ? ERR_NAME_NOT_RESOLVED : ERR_DNS_SORT_ERROR);
    results.erase(data);
    results.insert(std::move(replacement));
  }
  HandleTransactionResults(std::move(info), std::move(results));
}

// Stores clones, since the originals go on to the delegate. The feature tested here also switches
// on the per-result path, so cached addresses have already been sorted.
void HostResolverDnsTask::CacheResults(
    const HostResolverInternalResultSet& results) {
  if (!IsDnsFeatureEnabled(kUseHostResolverCache)) return;
  CHECK(resolve_context_) << "the resolve context is gone";
  HostResolverCache* cache = resolve_context_->host_resolver_cache();
  if (!cache) return;
  for (const auto& result : results) {
    cache->Set(result->Clone(), anonymization_key_, HostResolverSource::kDns,
               IsSecure());
  }
}

// Decides what one transaction's results mean for the task. Caching comes first, so results are
// kept even when they then lead to a failure. The checks run in order of weight: HTTPS-only host,
// hard error, earlier saved failure, and finally plain collection.
void HostResolverDnsTask::HandleTransactionResults(
    std::unique_ptr<TransactionInfo> info,
    HostResolverInternalResultSet results) {
  const DnsQueryType type = info->type;
  // The transaction is done with; the delegate calls below may end the task.
  info.reset();
  CacheResults(results);

  if (type == DnsQueryType::HTTPS &&
      ShouldTriggerHttpToHttpsUpgrade(results)) {
    OnFailure(ERR_DNS_NAME_HTTPS_ONLY, /*allow_fallback=*/false, &results);
    return;
  }
  auto error = std::find_if(results.begin(), results.end(),
                            [](const auto& result) {
                              return result->type() == Type::ERROR;
                            });
  // ERR_NAME_NOT_RESOLVED only says that this type has no record. A host without AAAA can still
  // have A addresses, so the task carries on.
  if (error != results.end() &&
      (*error)->AsError().error() != ERR_NAME_NOT_RESOLVED) {
    OnFailure((*error)->AsError().error(), /*allow_fallback=*/true, &results);
    return;
  }
  // The non-fatal transactions were cancelled when the failure was saved, and this answer turned
  // out not to be fatal. Its results are not collected, and the saved failure is now reported with
  // fallback allowed.
  if (saved_failure_) {
    // An earlier failure only waited for this fatal-or-empty answer.
    OnFailureContinue(/*allow_fallback=*/true);
    return;
  }

  std::set<const HostResolverInternalResult*> refs;
  while (!results.empty()) {
    // Elements of a set cannot be moved from in place, so each is extracted first. The result
    // object keeps its address while its owner changes, which is why the pointer can be recorded
    // before the insertion.
    std::unique_ptr<HostResolverInternalResult> result =
        std::move(results.extract(results.begin()).value());
    refs.insert(result.get());
    results_.insert(std::move(result));
  }
  OnTransactionsFinished(SingleTransactionResults(type, std::move(refs)));
}

// Called whenever the lists may have shrunk. While anything is queued or running it reports
// progress; otherwise it completes the task. The argument is empty when no single answer caused
// the call, as after a timeout or a cancellation.
void HostResolverDnsTask::OnTransactionsFinished(
    std::optional<SingleTransactionResults> single_transaction_results) {
  if (!transactions_needed_.empty() || !transactions_in_progress_.empty()) {
    // The timer is started before the delegate is told, because the delegate may destroy the task.
    MaybeStartTimeoutTimer();
    delegate_->OnIntermediateTransactionsComplete(
        std::move(single_transaction_results));
    return;
  }
  timeout_timer_.Stop();
  if (UsesPerResultPath()) {
    OnSuccess(std::move(results_));
    return;
  }
  MergeAndSortAddresses();
}

// Combines the A and AAAA answers into one list for the sorter. The other results, such as
// metadata, travel with the sort callback and are delivered unchanged.
void HostResolverDnsTask::MergeAndSortAddresses() {
  auto find_address_result = [this](DnsQueryType type) {
    auto found = results_.end();
    for (auto it = results_.begin(); it != results_.end(); ++it) {
      if ((*it)->query_type() != type ||
          ((*it)->type() != Type::DATA && (*it)->type() != Type::ERROR)) {
        continue;
      }
      // Two address answers of the same type would make the choice ambiguous, so more than one is
      // a fatal error.
      CHECK(found == results_.end());
      found = it;
    }
    return found;
  };
  auto aaaa = find_address_result(DnsQueryType::AAAA);
  auto a = find_address_result(DnsQueryType::A);
  if (aaaa == results_.end() || (*aaaa)->type() != Type::DATA ||
      (*aaaa)->AsData().endpoints().empty()) {
    // Without IPv6 addresses there is nothing to order across families.
    OnSuccess(std::move(results_));
    return;
  }

  std::unique_ptr<HostResolverInternalResult> aaaa_result =
      std::move(results_.extract(aaaa).value());
  const HostResolverInternalDataResult& aaaa_data = aaaa_result->AsData();
  CHECK(aaaa_data.source() == Source::DNS);
  CHECK(aaaa_data.timed_expiration());
  CHECK(aaaa_data.strings().empty() && aaaa_data.hosts().empty());
  std::vector<IPEndPoint> endpoints = aaaa_data.endpoints();
  std::optional<base::MonotonicTime> expiration = aaaa_data.expiration();
  std::optional<base::WallTime> timed_expiration =
      aaaa_data.timed_expiration();

  // The merged result lives only as long as its shorter-lived part: AAAA valid for 300 s and A for
  // 60 s give 60 s. A negative A answer has no addresses to add, but its expiration still counts.
  if (a != results_.end()) {
    std::unique_ptr<HostResolverInternalResult> a_result =
        std::move(results_.extract(a).value());
    CHECK(a_result->source() == Source::DNS);
    expiration = Earlier(expiration, a_result->expiration());
    timed_expiration = Earlier(timed_expiration, a_result->timed_expiration());
    if (a_result->type() == Type::DATA) {
      const HostResolverInternalDataResult& a_data = a_result->AsData();
      CHECK(a_data.strings().empty() && a_data.hosts().empty());
      endpoints.insert(endpoints.end(), a_data.endpoints().begin(),
                       a_data.endpoints().end());
    }
  }
  // OnSortComplete finds the placeholder by its ERROR type and UNSPECIFIED query type, so no other
  // result may look like it.
  for (const auto& result : results_) {
    CHECK(result->type() != Type::DATA);
    CHECK(result->type() != Type::ERROR ||
          result->query_type() != DnsQueryType::UNSPECIFIED);
  }

  // Stands in for the merged addresses until the sorter has ordered them.
  results_.insert(std::make_unique<HostResolverInternalErrorResult>(
      aaaa_data.domain_name(), DnsQueryType::UNSPECIFIED, expiration,
      timed_expiration, Source::DNS, ERR_NAME_NOT_RESOLVED));
  // A moved-from set has no guaranteed content, so results_ is cleared to make it definitely
  // empty.
  HostResolverInternalResultSet results = std::move(results_);
  results_.clear();
  client_->GetAddressSorter()->Sort(
      endpoints, base::BindSingleUse(&HostResolverDnsTask::OnSortComplete,
                                     weak_factory_.GetWeakHandle(),
                                     std::move(results)));
}

// Swaps the placeholder for the sorted addresses and reports success. If sorting failed or left
// nothing, the result set is still passed to OnFailure, so that the failure takes over its
// expiration.
void HostResolverDnsTask::OnSortComplete(HostResolverInternalResultSet results,
                                         bool success,
                                         std::vector<IPEndPoint> sorted) {
  CHECK(!UsesPerResultPath());
  if (!success) {
    OnFailure(ERR_DNS_SORT_ERROR, /*allow_fallback=*/true, &results);
    return;
  }
  if (sorted.empty()) {
    LOG(WARNING) << "Address list empty after RFC3484 sort";
    OnFailure(ERR_NAME_NOT_RESOLVED, /*allow_fallback=*/true, &results);
    return;
  }
  auto placeholder =
      std::find_if(results.begin(), results.end(), [](const auto& result) {
        return result->type() == Type::ERROR &&
               result->query_type() == DnsQueryType::UNSPECIFIED &&
               result->timed_expiration();
      });
  CHECK(placeholder != results.end());
  const HostResolverInternalResult& old = **placeholder;
  // Takes name and expirations from the placeholder, so it has to be built before the placeholder
  // is erased.
  auto merged = std::make_unique<HostResolverInternalDataResult>(
      old.domain_name(), DnsQueryType::UNSPECIFIED, old.expiration(),
      *old.timed_expiration(), old.source(), std::move(sorted),
      std::vector<std::string>(), std::vector<HostAndPort>());
  results.erase(placeholder);
  results.insert(std::move(merged));
  OnSuccess(std::move(results));
}

// Also reached when every answer was negative: success means that the queries ran, not that an
// address was found. The delegate may destroy the task, so nothing may follow the call.
void HostResolverDnsTask::OnSuccess(HostResolverInternalResultSet results) {
  if (net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntryNow(NetLogEventType::HOST_RESOLVER_DNS_TASK,
                                    net_log_.source(), NetLogEventPhase::END,
                                    ResultsParams(results));
  }
  delegate_->OnDnsTaskComplete(task_start_time_, /*allow_fallback=*/true,
                               std::move(results), kind_);
}

// Saves the failure as a result for the whole host, with the earliest expiration among the given
// results. Without results it has no expiration. A fatal HTTPS failure arriving while another is
// saved replaces it, so the HTTPS error is what gets reported.
void HostResolverDnsTask::OnFailure(
    NetError net_error, bool allow_fallback,
    const HostResolverInternalResultSet* results) {
  CHECK(net_error != OK);
  std::optional<base::MonotonicTime> expiration;
  std::optional<base::WallTime> timed_expiration;
  if (results) {
    for (const auto& result : *results) {
      expiration = Earlier(expiration, result->expiration());
      timed_expiration = Earlier(timed_expiration, result->timed_expiration());
    }
  }
  saved_failure_ = std::make_unique<HostResolverInternalErrorResult>(
      host_.GetHostnameWithoutBrackets(), DnsQueryType::UNSPECIFIED,
      expiration, timed_expiration, Source::DNS, net_error);
  OnFailureContinue(allow_fallback);
}

// Either reports the saved failure or postpones it. With fallback forbidden it reports at once,
// even if other transactions are still running. When postponed, saved_failure_ stays set, and
// HandleTransactionResults comes back here after the HTTPS answer.
void HostResolverDnsTask::OnFailureContinue(bool allow_fallback) {
  CHECK(saved_failure_);
  if (allow_fallback && AnyPotentiallyFatalTransactionsRemain()) {
    // A fatal HTTPS failure would forbid the fallback: wait for it.
    CancelNonFatalTransactions();
    OnTransactionsFinished(std::nullopt);
    return;
  }
  if (net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntryNow(
        NetLogEventType::HOST_RESOLVER_DNS_TASK, net_log_.source(),
        NetLogEventPhase::END, DnsTaskFailureParams(*saved_failure_, results_));
  }
  HostResolverInternalResultSet failure;
  failure.insert(std::move(saved_failure_));
  delegate_->OnDnsTaskComplete(task_start_time_, allow_fallback,
                               std::move(failure), kind_);
}

bool HostResolverDnsTask::AnyPotentiallyFatalTransactionsRemain() const {
  auto fatal = [](const auto& info) {
    return info->error_behavior == TransactionErrorBehavior::kFatalOrEmpty;
  };
  return std::any_of(transactions_needed_.begin(), transactions_needed_.end(),
                     fatal) ||
         std::any_of(transactions_in_progress_.begin(),
                     transactions_in_progress_.end(), fatal);
}

// Destroying a running entry also empties the weak handles to it, so a completion or sort still
// under way for it is ignored.
void HostResolverDnsTask::CancelNonFatalTransactions() {
  auto non_fatal = [](const auto& info) {
    return info->error_behavior != TransactionErrorBehavior::kFatalOrEmpty;
  };
  std::erase_if(transactions_needed_, non_fatal);
  std::erase_if(transactions_in_progress_, non_fatal);
}

// HTTPS records for a host mean that it should be reached securely, so an http or ws request is
// failed with ERR_DNS_NAME_HTTPS_ONLY. Hosts given without a scheme are never upgraded, as there
// is nothing to compare.
bool HostResolverDnsTask::ShouldTriggerHttpToHttpsUpgrade(
    const HostResolverInternalResultSet& results) const {
  if (!host_.HasScheme()) return false;
  const std::string& scheme = host_.GetScheme();
  if (scheme != "http" && scheme != "ws") return false;
  return std::any_of(results.begin(), results.end(), [](const auto& result) {
    return result->type() == Type::METADATA;
  });
}

bool HostResolverDnsTask::AnyRemaining(DnsQueryType type) const {
  auto is = [type](const auto& info) { return info->type == type; };
  return std::any_of(transactions_needed_.begin(), transactions_needed_.end(),
                     is) ||
         std::any_of(transactions_in_progress_.begin(),
                     transactions_in_progress_.end(), is);
}

// Limits the extra wait for HTTPS once no address query is left. A running timer is left alone, so
// later calls do not extend the wait.
void HostResolverDnsTask::MaybeStartTimeoutTimer() {
  if (timeout_timer_.IsRunning()) return;
  if (AnyRemaining(DnsQueryType::A) || AnyRemaining(DnsQueryType::AAAA)) {
    return;
  }
  // A job's types are one type, or some of A, AAAA and HTTPS.
  CHECK(AnyRemaining(DnsQueryType::HTTPS));

  base::TimeDelta max = https_svcb_options_.insecure_extra_time_max;
  int32_t percent = https_svcb_options_.insecure_extra_time_percent;
  base::TimeDelta min = https_svcb_options_.insecure_extra_time_min;
  if (IsSecure()) {
    max = https_svcb_options_.secure_extra_time_max;
    percent = https_svcb_options_.secure_extra_time_percent;
    min = https_svcb_options_.secure_extra_time_min;
    // With enforcement, zero in all three values leads to no timer at all, so the HTTPS answer is
    // awaited without a limit from this task.
    if (EnforceSecureHttpsResponse()) {
      max = base::TimeDelta();
      percent = 0;
      min = base::TimeDelta();
    }
  }

  base::TimeDelta timeout;
  // With 200 ms elapsed and 20 percent, the timeout is 40 ms; a maximum of 30 ms cuts it to 30 ms,
  // and a minimum of 50 ms then raises it to 50 ms. A zero limit means no limit. The
  // multiplication saturates, so a huge elapsed time cannot overflow.
  if (percent > 0) {
    const base::TimeDelta elapsed = tick_clock_->Now() - task_start_time_;
    timeout = base::TimeDelta::FromMicroseconds(
        base::time_internal::SaturatedMul(elapsed.InMicroseconds(), percent) /
        100);
    // A very short elapsed time can round down to zero, which below would mean no timer instead of
    // a short one.
    timeout = std::max(timeout, base::TimeDelta::FromMilliseconds(1));
    if (!max.IsZero()) timeout = std::min(timeout, max);
    // The minimum wins over the maximum.
    if (!min.IsZero()) timeout = std::max(timeout, min);
  } else {
    // Without a percentage the wait is fixed, and the larger limit is used: 20 ms and 50 ms give
    // 50 ms.
    timeout = std::max(min, max);
  }
  if (timeout.IsZero()) return;
  timeout_timer_.Start(
      FROM_HERE, timeout,
      base::BindSingleUse(&HostResolverDnsTask::OnTimeout, this));
}

// Gives up on the outstanding HTTPS queries and completes the task with what has been collected.
// This is not a failure: the addresses are delivered without HTTPS metadata.
void HostResolverDnsTask::OnTimeout() {
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    base::ListValue started;
    for (const auto& info : transactions_in_progress_) {
      started.AppendDict(QueryTypeDict(info->type));
    }
    if (!started.empty()) {
      params.SetList("started_transactions", std::move(started));
    }
    base::ListValue queued;
    for (const auto& info : transactions_needed_) {
      queued.AppendDict(QueryTypeDict(info->type));
    }
    if (!queued.empty()) {
      params.SetList("queued_transactions", std::move(queued));
    }
    net_log_.net_log()->AddEntryNow(
        NetLogEventType::HOST_RESOLVER_DNS_TASK_TIMEOUT, net_log_.source(),
        NetLogEventPhase::NONE, std::move(params));
  }
  const base::TimeDelta elapsed = tick_clock_->Now() - task_start_time_;
  for (const auto& info : transactions_in_progress_) {
    // The timer is started only when no A or AAAA query is queued or running, so another type here
    // would mean that an address query is about to be thrown away.
    CHECK(info->type == DnsQueryType::HTTPS);
    if (httpssvc_metrics_) {
      httpssvc_metrics_->SaveForHttps(HttpssvcDnsRcode::kTimedOut, {},
                                      elapsed);
    }
  }
  // Both lists must be empty before the call below, or it would report progress and start the
  // timer again instead of finishing.
  transactions_needed_.clear();
  transactions_in_progress_.clear();
  OnTransactionsFinished(std::nullopt);
}

}  // namespace net
