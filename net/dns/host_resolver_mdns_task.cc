/*
 * Asks mDNS for several record types of one name at once and gathers the outcomes into one result
 * set. Each query stores its result and then has the task look over all of them; the task
 * completes when every query is done or one has failed hard. Completion first cancels what is
 * still pending, then runs the closure, through a posted task if Start may still be on the stack.
 * A query counts as done as soon as it holds a result, and the steps here rely on that.
 */
#include "net/dns/host_resolver_mdns_task.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/notreached.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/time.h"
#include "net/base/host_port_pair.h"
#include "net/base/ip_endpoint.h"
#include "net/dns/dns_util.h"
#include "net/dns/record_rdata.h"

namespace net {

namespace {

// Both optional times stay empty, so an error result carries no expiry.
std::unique_ptr<HostResolverInternalResult> ErrorResult(
    std::string_view name, DnsQueryType type, int error) {
  return std::make_unique<HostResolverInternalErrorResult>(
      std::string(name), type, std::nullopt, std::nullopt,
      HostResolverInternalResult::Source::UNKNOWN,
      static_cast<NetError>(error));
}

// mDNS answers are used at once and never kept by the resolver, so they
// expire now.
std::unique_ptr<HostResolverInternalResult> DataResult(
    std::string_view name, DnsQueryType type,
    std::vector<IPEndPoint> endpoints, std::vector<std::string> strings,
    std::vector<HostAndPort> hosts) {
  return std::make_unique<HostResolverInternalDataResult>(
      std::string(name), type, base::MonotonicNow(), base::WallClockNow(),
      HostResolverInternalResult::Source::UNKNOWN, std::move(endpoints),
      std::move(strings), std::move(hosts));
}

}  // namespace

// One query type of the task and its transaction.
class HostResolverMdnsTask::MdnsTaskQuery {
 public:
  MdnsTaskQuery(HostResolverMdnsTask* task, DnsQueryType query_type)
      : query_type_(query_type), task_(task) {}

  // The transaction stays in a local until its Start returns. OnResult can run inside that call,
  // and it tells this case by transaction_ still being null.
  void Start() {
    CHECK(!IsDone());
    std::unique_ptr<MdnsTransaction> transaction =
        task_->mdns_client_->CreateTransaction(
            DnsQueryTypeToQtype(query_type_), task_->hostname_,
            MdnsTransactionFlags::SingleResult | MdnsTransactionFlags::QueryCache |
                MdnsTransactionFlags::QueryNetwork,
            base::BindReusable(&MdnsTaskQuery::OnResult, this));
    if (!transaction->Start()) {
      // Completion cancels this query, which must not find the transaction
      // still running inside its own Start.
      task_->Complete(/*post_needed=*/true);
      return;
    }
    // An answer from the cache finished the query inside Start.
    if (!IsDone()) transaction_ = std::move(transaction);
  }

  bool IsDone() const { return result_ != nullptr; }
  // A missing name or record is an answer, not an error.
  bool IsError() const {
    return IsDone() &&
           result_->type() == HostResolverInternalResult::Type::ERROR &&
           result_->AsError().error() != ERR_NAME_NOT_RESOLVED;
  }
  // Valid only once IsDone is true, as there is no result to refer to before that.
  const HostResolverInternalResult& result() const { return *result_; }

  // Stores ERR_FAILED, which IsError counts as a hard error. One cancelled query therefore makes
  // GetResults return an error alone, even if other queries had found data.
  void Cancel() {
    CHECK(!IsDone());
    result_ = ErrorResult(task_->hostname_, query_type_, ERR_FAILED);
    transaction_.reset();
  }

 private:
  void OnResult(MdnsTransactionResult result,
                               const ParsedRecord* record) {
    CHECK(result != MdnsTransactionResult::Done)
        << "a single-result transaction never reports Done";
    // Any outcome but a record, a timeout included, becomes a missing name. IsError stays false
    // for it, so the other queries keep running and their data is kept.
    const int error =
        result == MdnsTransactionResult::Record ? OK : ERR_NAME_NOT_RESOLVED;
    result_ = ParseResult(error, task_->hostname_, query_type_, record);
    // Without a transaction stored the answer came inside Start.
    const bool post_needed = transaction_ == nullptr;
    // Must come after post_needed is worked out, which would otherwise be true for each answer.
    transaction_.reset();
    // Kept last: this can run the completion closure, and if that destroys the task, this query
    // goes with it.
    task_->CheckCompletion(post_needed);
  }

  const DnsQueryType query_type_;
  // Null until the query is answered or cancelled.
  std::unique_ptr<const HostResolverInternalResult> result_;
  // Held only while an answer is awaited after Start has returned.
  std::unique_ptr<MdnsTransaction> transaction_;
  HostResolverMdnsTask* const task_;
};

HostResolverMdnsTask::HostResolverMdnsTask(MdnsClient* mdns_client,
                                           std::string hostname,
                                           DnsQueryTypeSet query_types)
    : mdns_client_(mdns_client), hostname_(std::move(hostname)) {
  CHECK(!query_types.Has(DnsQueryType::UNSPECIFIED));
  query_types.Remove(DnsQueryType::HTTPS);
  // This order is also the order in which the queries start and in which GetResults looks for an
  // error. If A and TXT both fail, the error of A is returned.
  for (DnsQueryType type : {DnsQueryType::A, DnsQueryType::AAAA,
                            DnsQueryType::TXT, DnsQueryType::PTR,
                            DnsQueryType::SRV}) {
    if (query_types.Has(type)) {
      queries_.push_back(std::make_unique<MdnsTaskQuery>(this, type));
    }
  }
  CHECK(!queries_.empty()) << "an mDNS task needs a query type it can ask";
}

HostResolverMdnsTask::~HostResolverMdnsTask() = default;

void HostResolverMdnsTask::Start(base::SingleUseClosure completion_closure) {
  // Catches a second Start while the first completion is still awaited.
  CHECK(completion_closure_.is_null());
  CHECK(!completion_closure.is_null());
  completion_closure_ = std::move(completion_closure);
  for (std::unique_ptr<MdnsTaskQuery>& query : queries_) {
    // A query that cannot start completes the whole task from within this loop and cancels the
    // later ones. They are done by then and must be skipped, because their Start checks that they
    // are not.
    if (!query->IsDone()) query->Start();
  }
}

HostResolverInternalResultSet HostResolverMdnsTask::GetResults() const {
  CHECK(!queries_.empty());
  HostResolverInternalResultSet results;
  for (const std::unique_ptr<MdnsTaskQuery>& query : queries_) {
    // Errors are looked for in a pass of their own, so a late hard error still wins over data from
    // earlier queries.
    if (query->IsError()) {
      results.clear();
      results.insert(query->result().Clone());
      return results;
    }
  }
  for (const std::unique_ptr<MdnsTaskQuery>& query : queries_) {
    CHECK(query->IsDone()) << "results are read after the completion";
    // Cloned, so the set does not depend on the task and the results can be read again.
    results.insert(query->result().Clone());
  }
  return results;
}

// static
std::unique_ptr<HostResolverInternalResult> HostResolverMdnsTask::ParseResult(
    int error, std::string_view query_name, DnsQueryType query_type,
    const ParsedRecord* record) {
  // With an error the record is not looked at, so it may be null.
  if (error != OK) return ErrorResult(query_name, query_type, error);
  CHECK(record);
  switch (query_type) {
    case DnsQueryType::A:
      return DataResult(
          query_name, query_type,
          {IPEndPoint(record->rdata<ARecordRdata>()->address(), 0)}, {}, {});
    case DnsQueryType::AAAA:
      return DataResult(
          query_name, query_type,
          {IPEndPoint(record->rdata<AaaaRecordRdata>()->address(), 0)}, {},
          {});
    case DnsQueryType::TXT: {
      const std::vector<std::string>& texts =
          record->rdata<TxtRecordRdata>()->texts();
      // A data result carries something; an empty TXT answer says nothing.
      if (texts.empty()) {
        return ErrorResult(query_name, query_type, ERR_NAME_NOT_RESOLVED);
      }
      return DataResult(query_name, query_type, {}, texts, {});
    }
    case DnsQueryType::PTR: {
      const std::string& target = record->rdata<PtrRecordRdata>()->ptrdomain();
      if (target.empty()) {
        return ErrorResult(query_name, query_type, ERR_NAME_NOT_RESOLVED);
      }
      return DataResult(query_name, query_type, {}, {}, {HostAndPort(target, 0)});
    }
    case DnsQueryType::SRV: {
      const SrvRecordRdata* srv = record->rdata<SrvRecordRdata>();
      if (srv->target().empty()) {
        return ErrorResult(query_name, query_type, ERR_NAME_NOT_RESOLVED);
      }
      // SRV is the one type here whose record brings its own port.
      return DataResult(query_name, query_type, {}, {},
                        {HostAndPort(srv->target(), srv->port())});
    }
    case DnsQueryType::UNSPECIFIED:
    case DnsQueryType::HTTPS:
      break;
  }
  NOTREACHED() << "no mDNS answer shape for query type "
               << static_cast<int>(query_type);
}

void HostResolverMdnsTask::CheckCompletion(bool post_needed) {
  bool all_done = true;
  for (const std::unique_ptr<MdnsTaskQuery>& query : queries_) {
    // A hard error ends the task at once, without waiting for the queries still open.
    if (query->IsError()) {
      Complete(post_needed);
      return;
    }
    all_done = all_done && query->IsDone();
  }
  if (all_done) Complete(post_needed);
}

void HostResolverMdnsTask::Complete(bool post_needed) {
  // Nothing more may arrive once the job has heard of the completion.
  for (std::unique_ptr<MdnsTaskQuery>& query : queries_) {
    if (!query->IsDone()) query->Cancel();
  }
  // post_needed is true when the caller may be inside Start, where the closure must not run. The
  // weak handle turns the posted call into nothing if the task is destroyed first.
  if (post_needed) {
    base::GetCurrentSequencedTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(&HostResolverMdnsTask::RunCompletion,
                                       weak_ptr_factory_.GetWeakHandle()));
  } else {
    // The closure may destroy the task, so no member is touched after this call.
    RunCompletion();
  }
}

void HostResolverMdnsTask::RunCompletion() {
  // The closure is moved out before it runs, so it is used up by this one call.
  if (!completion_closure_.is_null()) std::move(completion_closure_).Run();
}

}  // namespace net
