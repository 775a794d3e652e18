/*
 * Looks up one name and type over classic DNS or DNS over HTTPS and reports a single result. Start
 * builds the candidate names, and StartQuery opens a query for the front one, which MakeAttempt
 * serves with UDP, TCP or HTTP attempts. Their results, whether returned at once, delivered to
 * OnAttemptComplete or raised by the fallback timer, meet in ProcessAttemptResult, which chooses
 * between finishing, another attempt, the next name and waiting. A non-null callback_ marks a
 * transaction still running, and DoCallback ends it.
 */
#include "net/dns/dns_transaction.h"

#include <deque>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram.h"
#include "base/metrics/histogram_functions.h"
#include "base/strings/string_util.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/clock_source.h"
#include "base/timer/timer.h"
#include "net/base/endpoint_list.h"
#include "net/base/net_errors.h"
#include "net/base/url_util.h"
#include "net/dns/dns_http_attempt.h"
#include "net/dns/dns_names_util.h"
#include "net/dns/dns_probe_runner.h"
#include "net/dns/dns_query.h"
#include "net/dns/dns_response.h"
#include "net/dns/dns_server_iterator.h"
#include "net/dns/resolve_context.h"
#include "net/log/net_log_event_type.h"
#include "net/log/net_log_source_type.h"
#include "net/socket/datagram_client_socket.h"
#include "net/socket/socket_factory.h"
#include "net/socket/transport_stream_socket.h"

namespace net {

namespace {

constexpr uint16_t kTypeHttps = 65;

// How an attempt was made; recorded once per attempt.
enum class AttemptType : int32_t {
  // These numbers are the histogram's sample values, so renumbering them would mix old and new
  // meanings.
  kUdp = 0,
  kTcpLowEntropy = 1,
  kTcpTruncationRetry = 2,
  kHttp = 3,
};

void RecordAttemptType(AttemptType type) {
  // Values 0 to 3 get a bucket of their own, and 4 upwards falls into the overflow bucket. A
  // further attempt type therefore needs larger bounds here. The static pointer saves the lookup
  // by name on later calls.
  static base::HistogramBase* const histogram = base::LinearHistogram::FactoryGet(
      "Net.DNS.DnsTransaction.AttemptType", 1, 4, 5, 1);
  histogram->Add(static_cast<int32_t>(type));
}

// The outcome of a step: a net error, OK, or ERR_IO_PENDING while something is still awaited.
// `attempt` points into attempts_ without owning, so it dangles once that attempt is cleared, and
// is null when no attempt stands behind the outcome.
struct AttemptResult {
  int rv;
  const DnsAttempt* attempt;
};

class DnsTransactionImpl : public DnsTransaction {
 public:
  DnsTransactionImpl(DnsSession* session, std::string hostname, uint16_t qtype,
                     const SourcedNetLog& parent_net_log,
                     DnsTransactionKind kind, SecureDnsMode secure_dns_mode,
                     ResolveContext* resolve_context, bool fast_timeout)
      : session_(session),
        hostname_(std::move(hostname)),
        qtype_(qtype),
        kind_(kind),
        secure_dns_mode_(secure_dns_mode),
        fast_timeout_(fast_timeout),
        net_log_(SourcedNetLog::Make(parent_net_log.ActiveLog(),
                                     NetLogSourceType::DNS_TRANSACTION)),
        resolve_context_(resolve_context->GetWeakHandle()) {
    // The session and the resolve context must both exist at creation. The context is held weakly
    // and has to stay alive while the transaction works.
    CHECK(session_.get());
    CHECK(resolve_context_.get());
    SourcedNetLog(parent_net_log)
        .AddEventReferencingSource(NetLogEventType::DNS_TRANSACTION,
                                   net_log_.source());
  }

  ~DnsTransactionImpl() override {
    // A callback still held means that the transaction was started and has not reported. It is
    // logged and counted as aborted, and the callback is dropped without being run.
    if (!callback_.is_null()) {
      net_log_.EndEventWithNetErrorCode(NetLogEventType::DNS_TRANSACTION,
                                        ERR_ABORTED);
      RecordHttpsLookupResult(ERR_ABORTED);
    }
  }

  const std::string& GetHostname() const override { return hostname_; }
  uint16_t GetType() const override { return qtype_; }

  void Start(ResponseCallback callback) override {
    CHECK(!callback.is_null());
    CHECK(callback_.is_null()) << "a transaction starts once";
    callback_ = std::move(callback);
    if (net_log_.IsCapturing()) {
      net_log_.net_log()->AddEntryNow(NetLogEventType::DNS_TRANSACTION,
                                      net_log_.source(), NetLogEventPhase::BEGIN,
                                      NetLogStartParams(hostname_, qtype_));
    }
    // The overall time budget runs from here, across all candidate names and attempts.
    time_from_start_ = Now();
    // A bad name or an empty candidate list fails before any attempt exists, so the attempt is
    // null.
    AttemptResult result = {PrepareSearch(), nullptr};
    if (result.rv == OK) result = ProcessAttemptResult(StartQuery());
    if (result.rv != ERR_IO_PENDING) {
      // Keeps just the attempt whose response will be delivered; with a null attempt all are
      // destroyed.
      ClearAttempts(result.attempt);
      // An immediate result is still delivered from a posted task, so the callback never runs
      // inside Start. The task is not owned by the transaction, hence the weak handle: destroying
      // the transaction first cancels the delivery.
      base::GetCurrentSequencedTaskRunner()->PostTask(
          FROM_HERE, base::BindSingleUse(&DnsTransactionImpl::DoCallback,
                                         weak_factory_.GetWeakHandle(), result));
    }
  }

  // The value is read when an HTTP attempt is built, so a change affects later attempts and not
  // those already started.
  void SetRequestPriority(NetRequestPriority priority) override {
    request_priority_ = priority;
  }

  // Empty until DoCallback has an OK result; it is filled before the callback runs, so the
  // callback can read it.
  std::optional<DohConnectionInfo> GetDohConnectionInfo() const override {
    return doh_connection_info_;
  }

 private:
  static base::MonotonicTime Now() {
    return base::DefaultClocks::Get<base::MonotonicClockSource>()->Now();
  }

  // The wire form of a name to query. DNS matches names regardless of
  // case, so a name is checked in lower case, as the resolver checked it
  // before making the job, and goes out as the caller wrote it.
  static std::optional<std::vector<uint8_t>> CandidateName(
      const std::string& dotted) {
    // The hostname check sees a lower-case copy while the conversion gets the original spelling.
    // The conversion's own hostname check is off because this one has been made.
    if (!IsValidDnsHostname(base::LowercaseAscii(dotted))) return std::nullopt;
    return DottedToDnsName(dotted, /*require_valid_internet_hostname=*/false);
  }

  int PrepareSearch() {
    const DnsConfig& config = session_->config();
    std::optional<std::vector<uint8_t>> labeled = CandidateName(hostname_);
    if (!labeled) return ERR_INVALID_ARGUMENT;
    // A trailing dot marks the name as complete, so the search list is not applied.
    if (hostname_.ends_with('.')) {
      qnames_.push_back(std::move(*labeled));
      return OK;
    }
    // Each label is a length byte and its bytes; the root is one zero byte.
    int ndots_seen = -1;
    for (size_t i = 0; i < labeled->size() && (*labeled)[i] != 0;
         i += (*labeled)[i] + 1) {
      ++ndots_seen;
    }
    if (ndots_seen > 0 && !config.append_to_multi_label_name) {
      qnames_.push_back(std::move(*labeled));
      return OK;
    }
    bool had_name = false;
    // Enough dots: the name as given is tried before those with a suffix.
    if (ndots_seen >= config.ndots) {
      qnames_.push_back(*labeled);
      had_name = true;
    }
    for (const std::string& suffix : config.search) {
      std::optional<std::vector<uint8_t>> qname =
          CandidateName(hostname_ + "." + suffix);
      // Too long or invalid with this suffix: the others may still do.
      if (!qname) continue;
      if (qname->size() == labeled->size()) {
        if (had_name) continue;
        had_name = true;
      }
      qnames_.push_back(std::move(*qname));
    }
    // A multi-label name not queued so far is tried last. A single-label name is not added here,
    // so without a usable suffix the list can end up empty.
    if (ndots_seen > 0 && !had_name) qnames_.push_back(std::move(*labeled));
    return qnames_.empty() ? ERR_DNS_SEARCH_EMPTY : OK;
  }

  // Begins the query for the front name. Earlier attempts are destroyed, so pointers to them must
  // not be used after this call. The TCP retry flag and the server iterator start anew for each
  // name, while the overall time budget does not.
  AttemptResult StartQuery() {
    CHECK(!qnames_.empty());
    std::optional<std::string> dotted = DnsNameToDotted(qnames_.front(), true);
    net_log_.BeginEventWithStringParams(
        NetLogEventType::DNS_TRANSACTION_QUERY, "qname",
        dotted ? *dotted : "???MALFORMED_NAME???");
    attempts_.clear();
    had_tcp_retry_ = false;
    ResolveContext* context = resolve_context_.get();
    CHECK(context) << "the resolve context went before its transaction";
    switch (kind_) {
      case DnsTransactionKind::kClassic:
        dns_server_iterator_ =
            context->GetClassicDnsIterator(session_->config(), session_.get());
        break;
      case DnsTransactionKind::kDoH:
        dns_server_iterator_ = context->GetDohIterator(
            session_->config(), secure_dns_mode_, session_.get());
        break;
      case DnsTransactionKind::kPlatform:
        dns_server_iterator_ = std::make_unique<PlatformDnsServerIterator>();
        break;
    }
    // No server to ask, for instance none usable in this mode: the query ends without an attempt,
    // hence the null pointer.
    if (!dns_server_iterator_->AttemptAvailable()) {
      return {ERR_BLOCKED_BY_CLIENT, nullptr};
    }
    return MakeAttempt();
  }

  AttemptResult MakeAttempt() {
    switch (kind_) {
      case DnsTransactionKind::kClassic:
        return MakeClassicDnsAttempt();
      case DnsTransactionKind::kDoH:
        return MakeHTTPAttempt();
      case DnsTransactionKind::kPlatform:
        break;
    }
    // A platform transaction must not get this far; the return after the check only satisfies the
    // function's signature.
    CHECK(false) << "this system has no platform DNS service";
    return {ERR_UNEXPECTED, nullptr};
  }

  AttemptResult MakeClassicDnsAttempt() {
    const uint16_t id = session_->NextQueryId();
    // The first attempt builds the query; later ones clone it under a new ID, so that answers to
    // parallel attempts can be told apart.
    std::unique_ptr<DnsQuery> query =
        attempts_.empty()
            ? std::make_unique<DnsQuery>(id, qnames_.front(), qtype_)
            : attempts_[0]->GetQuery()->CloneWithNewId(id);
    const size_t server = dns_server_iterator_->GetNextAttemptIndex();
    // Taken before the attempt is appended, so it equals the attempt's index in attempts_.
    const int attempt_number = static_cast<int>(attempts_.size());
    int rv;
    // When the session's UDP tracker reports low entropy, the query goes over TCP from the start.
    if (session_->udp_tracker()->low_entropy()) {
      rv = MakeTcpAttempt(server, std::move(query));
      RecordAttemptType(AttemptType::kTcpLowEntropy);
    } else {
      rv = MakeUdpAttempt(server, std::move(query), attempt_number);
      RecordAttemptType(AttemptType::kUdp);
    }
    if (rv == ERR_IO_PENDING) {
      // When the period ends without an answer, another server or round may be tried while this
      // attempt stays open. The timer is a member and is destroyed with the transaction, so
      // binding plain `this` is enough. An attempt that finished at once needs no timer.
      timer_.Start(FROM_HERE,
                   resolve_context_->NextClassicFallbackPeriod(
                       server, attempt_number, session_.get()),
                   base::BindSingleUse(
                       &DnsTransactionImpl::OnFallbackPeriodExpired, this));
    }
    return {rv, attempts_.back().get()};
  }

  AttemptResult MakeHTTPAttempt() {
    RecordAttemptType(AttemptType::kHttp);
    const size_t server = dns_server_iterator_->GetNextAttemptIndex();
    const int attempt_number = static_cast<int>(attempts_.size());
    ResolveContext* context = resolve_context_.get();
    // Appends the new attempt to attempts_, which is why it is fetched from the back afterwards.
    ConstructDnsHttpAttempt(context, session_.get(), server, qnames_.front(),
                            qtype_, /*opt_rdata=*/nullptr, &attempts_,
                            context->url_request_context(), request_priority_,
                            /*is_probe=*/false);
    DnsAttempt* attempt = attempts_.back().get();
    // The two logs refer to each other, so a reader can go from the transaction to the attempt and
    // back.
    net_log_.AddEventReferencingSource(
        NetLogEventType::DNS_TRANSACTION_HTTPS_ATTEMPT,
        attempt->GetSocketNetLog().source());
    SourcedNetLog(attempt->GetSocketNetLog())
        .AddEventReferencingSource(NetLogEventType::DNS_TRANSACTION_HTTPS_ATTEMPT,
                                   net_log_.source());
    const int rv = attempt->Start(base::BindSingleUse(
        &DnsTransactionImpl::OnAttemptComplete, this, attempt_number,
        /*record_rtt=*/true, Now()));
    if (rv == ERR_IO_PENDING) {
      timer_.Start(FROM_HERE,
                   context->NextDohFallbackPeriod(server, session_.get()),
                   base::BindSingleUse(
                       &DnsTransactionImpl::OnFallbackPeriodExpired, this));
    }
    return {rv, attempt};
  }

  // Each UDP attempt opens its own socket on a random port. `server` indexes the nameservers of
  // the session's configuration.
  int MakeUdpAttempt(size_t server, std::unique_ptr<DnsQuery> query,
                     int attempt_number) {
    std::unique_ptr<DatagramClientSocket> socket =
        resolve_context_->socket_factory()->CreateDatagramClientSocket(
            DatagramBindKind::RandomPort, net_log_.net_log(), net_log_.source());
    attempts_.push_back(std::make_unique<DnsUdpAttempt>(
        server, std::move(socket), session_->config().nameservers[server],
        std::move(query), session_->udp_tracker()));
    DnsAttempt* attempt = attempts_.back().get();
    net_log_.AddEventReferencingSource(NetLogEventType::DNS_TRANSACTION_ATTEMPT,
                                       attempt->GetSocketNetLog().source());
    return attempt->Start(base::BindSingleUse(
        &DnsTransactionImpl::OnAttemptComplete, this, attempt_number,
        /*record_rtt=*/true, Now()));
  }

  int MakeTcpAttempt(size_t server, std::unique_ptr<DnsQuery> query) {
    const int attempt_number = static_cast<int>(attempts_.size());
    std::unique_ptr<TransportStreamSocket> socket =
        resolve_context_->socket_factory()->CreateTransportStreamSocket(
            EndpointList(session_->config().nameservers[server]), nullptr,
            nullptr, net_log_.net_log(), net_log_.source());
    attempts_.push_back(std::make_unique<DnsTcpAttempt>(
        server, std::move(socket), std::move(query)));
    DnsAttempt* attempt = attempts_.back().get();
    net_log_.AddEventReferencingSource(
        NetLogEventType::DNS_TRANSACTION_TCP_ATTEMPT,
        attempt->GetSocketNetLog().source());
    // The socket was only just created, so the elapsed time would include connecting. It is kept
    // out of the round-trip samples, unlike that of UDP and HTTP attempts.
    return attempt->Start(base::BindSingleUse(
        &DnsTransactionImpl::OnAttemptComplete, this, attempt_number,
        /*record_rtt=*/false, Now()));
  }

  // Repeats the question to the same server over TCP when the UDP answer asks for it. This may
  // happen once per query, and afterwards MoreAttemptsAllowed is false, so the query stands or
  // falls with the TCP attempt.
  AttemptResult RetryUdpAttemptAsTcp(const DnsAttempt* previous) {
    CHECK(previous);
    CHECK(!had_tcp_retry_);
    had_tcp_retry_ = true;
    // Server, number and query must be read before the clearing below destroys the attempt they
    // come from. The clearing also drops other UDP attempts still in flight.
    const size_t server = previous->server_index();
    const int previous_number = AttemptNumberOf(previous);
    std::unique_ptr<DnsQuery> query =
        previous->GetQuery()->CloneWithNewId(session_->NextQueryId());
    ClearAttempts(nullptr);  // `previous` is gone from here on.
    const int rv = MakeTcpAttempt(server, std::move(query));
    RecordAttemptType(AttemptType::kTcpTruncationRetry);
    if (rv == ERR_IO_PENDING) {
      // A TCP exchange takes longer: give it twice the last wait. A UDP
      // answer read at once never started the timer, and twice nothing
      // would end a working TCP exchange at once and charge its server a
      // failure: then the wait is the fallback period the UDP attempt
      // would have had.
      base::TimeDelta delay = timer_.GetCurrentDelay();
      if (delay.IsZero()) {
        delay = resolve_context_->NextClassicFallbackPeriod(
            server, previous_number, session_.get());
      }
      // A last wait of 1 s, for example, gives TCP 2 s. A maximal delay is kept as it is instead
      // of being added to itself.
      timer_.Start(FROM_HERE, delay.IsMax() ? delay : delay + delay,
                   base::BindSingleUse(
                       &DnsTransactionImpl::OnFallbackPeriodExpired, this));
    }
    return {rv, attempts_.back().get()};
  }

  // The number is the index in attempts_; asking for an attempt that is no longer there is a
  // programming error and fails the check.
  int AttemptNumberOf(const DnsAttempt* attempt) const {
    for (size_t i = 0; i < attempts_.size(); ++i) {
      if (attempts_[i].get() == attempt) return static_cast<int>(i);
    }
    CHECK(false) << "the attempt is not one of this query's";
    return 0;
  }

  bool MoreAttemptsAllowed() const {
    return !had_tcp_retry_ && dns_server_iterator_->AttemptAvailable();
  }

  bool AnyAttemptPending() const {
    for (const auto& attempt : attempts_) {
      if (attempt->IsPending()) return true;
    }
    return false;
  }

  bool IsDoH() const { return kind_ == DnsTransactionKind::kDoH; }

  // Decides what follows a result. It loops because a new attempt or query may finish at once and
  // then needs the same treatment. It returns ERR_IO_PENDING while an attempt or timer can still
  // bring a result; other values are final, and the caller must deliver them.
  AttemptResult ProcessAttemptResult(AttemptResult result) {
    while (result.rv != ERR_IO_PENDING) {
      LogResponse(result.attempt);
      switch (result.rv) {
        case OK:
          resolve_context_->RecordServerSuccess(result.attempt->server_index(),
                                                IsDoH(), session_.get());
          net_log_.EndEventWithNetErrorCode(
              NetLogEventType::DNS_TRANSACTION_QUERY, OK);
          return result;
        case ERR_NAME_NOT_RESOLVED:
          // The server answered properly even though the name does not exist, so this counts as a
          // success for the server.
          resolve_context_->RecordServerSuccess(result.attempt->server_index(),
                                                IsDoH(), session_.get());
          net_log_.EndEventWithNetErrorCode(
              NetLogEventType::DNS_TRANSACTION_QUERY, result.rv);
          // The name does not exist here: the next candidate may.
          if (!qnames_.empty()) qnames_.pop_front();
          // After the last candidate the attempt is passed on with the error, so the caller still
          // gets the negative response.
          if (qnames_.empty()) return result;
          result = StartQuery();
          break;
        case ERR_DNS_TIMED_OUT:
          // This case covers both an expired fallback period and an attempt that reported a
          // timeout itself; for the latter the timer may still be running.
          timer_.Stop();
          if (result.attempt) {
            resolve_context_->RecordServerFailure(
                result.attempt->server_index(), IsDoH(), result.rv,
                session_.get());
          }
          if (MoreAttemptsAllowed()) {
            result = MakeAttempt();
            break;
          }
          // No server is left to try, but an attempt whose period ran out was not cancelled and
          // may still answer. It gets the rest of the overall budget, unless fast_timeout_ asks to
          // give up now.
          if (!fast_timeout_ && AnyAttemptPending()) {
            StartTimeoutTimer();
            return {ERR_IO_PENDING, nullptr};
          }
          return {ERR_DNS_TIMED_OUT, nullptr};
        case ERR_DNS_SERVER_REQUIRES_TCP:
          result = RetryUdpAttemptAsTcp(result.attempt);
          break;
        case ERR_BLOCKED_BY_CLIENT:
          net_log_.EndEventWithNetErrorCode(
              NetLogEventType::DNS_TRANSACTION_QUERY, result.rv);
          return result;
        default:
          if (!result.attempt) return result;
          // Only the newest attempt is tied to the running timer. Its failure stops the timer, is
          // charged to the server and makes room for the next attempt.
          if (result.attempt == attempts_.back().get()) {
            timer_.Stop();
            resolve_context_->RecordServerFailure(
                result.attempt->server_index(), IsDoH(), result.rv,
                session_.get());
            if (MoreAttemptsAllowed()) {
              result = MakeAttempt();
              break;
            }
            if (fast_timeout_) return result;
            StartTimeoutTimer();
          }
          // An older attempt's failure was counted when its wait ran out.
          if (AnyAttemptPending()) return {ERR_IO_PENDING, nullptr};
          return result;
      }
    }
    return result;
  }

  void LogResponse(const DnsAttempt* attempt) {
    // Results without an attempt, such as a query with no available server, write no entry.
    if (!attempt || !net_log_.IsCapturing()) return;
    net_log_.net_log()->AddEntry(
        NetLogEventType::DNS_TRANSACTION_RESPONSE, net_log_.source(),
        NetLogEventPhase::NONE, [attempt](NetLogCaptureMode mode) {
          return attempt->NetLogResponseParams(mode);
        });
  }

  // Destroys every attempt but `keep`, which moves to the front.
  void ClearAttempts(const DnsAttempt* keep) {
    // Moving the owning pointers leaves the kept attempt at its address, so pointers to it and its
    // response stay valid. Its index may change, though, while a pending attempt's callback
    // carries the old one; so the kept attempt must have finished.
    std::vector<std::unique_ptr<DnsAttempt>> kept;
    for (auto& attempt : attempts_) {
      if (attempt.get() == keep) kept.push_back(std::move(attempt));
    }
    attempts_ = std::move(kept);
  }

  // `attempt_number` was bound when the attempt started and is its index in attempts_.
  void OnAttemptComplete(int attempt_number, bool record_rtt,
                         base::MonotonicTime start, int rv) {
    CHECK(static_cast<size_t>(attempt_number) < attempts_.size());
    const DnsAttempt* attempt = attempts_[attempt_number].get();
    // The sample is taken before the check of callback_, so an answer that arrives after the
    // transaction has reported still improves the server's timing but changes nothing else.
    if (record_rtt && attempt->GetResponse()) {
      resolve_context_->RecordRtt(attempt->server_index(), IsDoH(),
                                  Now() - start, rv, session_.get());
    }
    if (callback_.is_null()) return;
    AttemptResult result = ProcessAttemptResult({rv, attempt});
    // The callback may destroy the transaction, so nothing may follow this call.
    if (result.rv != ERR_IO_PENDING) DoCallback(result);
  }

  // The fallback period belongs to the newest attempt, so the timeout is charged to that one. The
  // attempt itself is left open.
  void OnFallbackPeriodExpired() {
    if (callback_.is_null()) return;
    CHECK(!attempts_.empty());
    AttemptResult result =
        ProcessAttemptResult({ERR_DNS_TIMED_OUT, attempts_.back().get()});
    if (result.rv != ERR_IO_PENDING) DoCallback(result);
  }

  // Replaces the fallback period with what is left of the overall budget. With a budget of 10 s, a
  // call 4 s after Start waits 6 s; after 12 s the remainder is clamped to zero and the timer
  // fires at once.
  void StartTimeoutTimer() {
    CHECK(kind_ != DnsTransactionKind::kPlatform);
    const base::TimeDelta budget =
        kind_ == DnsTransactionKind::kClassic
            ? resolve_context_->ClassicTransactionTimeout(session_.get())
            : resolve_context_->SecureTransactionTimeout(secure_dns_mode_,
                                                         session_.get());
    base::TimeDelta left = budget - (Now() - time_from_start_);
    if (left < base::TimeDelta()) left = base::TimeDelta();
    timer_.Start(FROM_HERE, left,
                 base::BindSingleUse(&DnsTransactionImpl::OnTimeout, this));
  }

  void OnTimeout() {
    if (!callback_.is_null()) DoCallback({ERR_DNS_TIMED_OUT, nullptr});
  }

  // The single exit to the caller. Whichever of an attempt, a timer or the posted task comes first
  // wins; later calls find callback_ null and return.
  void DoCallback(AttemptResult result) {
    if (callback_.is_null()) return;
    const DnsResponse* response =
        result.attempt ? result.attempt->GetResponse() : nullptr;
    // Success without a response must not be reported. With an error the response may be null, as
    // after a timeout.
    CHECK(result.rv != OK || response);
    timer_.Stop();
    if (result.rv == OK) {
      doh_connection_info_ = result.attempt->GetDohConnectionInfo();
    }
    net_log_.EndEventWithNetErrorCode(NetLogEventType::DNS_TRANSACTION,
                                      result.rv);
    RecordHttpsLookupResult(result.rv);
    // Must stay last: the callback may delete the transaction. The response belongs to an attempt
    // owned here, so it does not outlive the transaction. Moving callback_ out also keeps the
    // destructor from logging an abort.
    std::move(callback_).Run(result.rv, response);
  }

  // Runs once per started transaction, from DoCallback or the destructor. Net errors are negative,
  // so the sample is their positive counterpart and OK is 0. Each result goes to the common
  // histogram and to the one of its transport.
  void RecordHttpsLookupResult(int rv) {
    if (qtype_ != kTypeHttps) return;
    constexpr std::string_view kName = "Net.DNS.DnsTransaction.HttpsLookupResult";
    base::RecordHistogramSparse(kName, -rv);
    switch (kind_) {
      case DnsTransactionKind::kClassic:
        base::RecordHistogramSparse(std::string(kName) + ".Classic", -rv);
        // StartQuery resets the flag, so it speaks of the last name queried, not of the whole
        // search.
        if (had_tcp_retry_) {
          base::RecordHistogramSparse(
              std::string(kName) + ".ClassicTruncatedAndTcpRetried", -rv);
        }
        break;
      case DnsTransactionKind::kDoH:
        base::RecordHistogramSparse(std::string(kName) + ".DoH", -rv);
        break;
      case DnsTransactionKind::kPlatform:
        base::RecordHistogramSparse(std::string(kName) + ".Platform", -rv);
        break;
    }
  }

  DnsSessionRef session_;
  const std::string hostname_;
  const uint16_t qtype_;
  const DnsTransactionKind kind_;
  const SecureDnsMode secure_dns_mode_;
  // Non-null from Start until the result is delivered; the timer and attempt handlers use it to
  // ignore late events.
  ResponseCallback callback_;
  const bool fast_timeout_;
  SourcedNetLog net_log_;
  // Candidate names still to try; the front is the current query.
  std::deque<std::vector<uint8_t>> qnames_;
  // In order of creation: the index is the attempt number and the back is the newest. Several may
  // be pending at once.
  std::vector<std::unique_ptr<DnsAttempt>> attempts_;
  bool had_tcp_retry_ = false;
  std::unique_ptr<DnsServerIterator> dns_server_iterator_;
  // The fallback period or the overall budget, never both.
  base::OneShotTimer timer_;
  base::MonotonicTime time_from_start_;
  base::WeakHandle<ResolveContext> resolve_context_;
  NetRequestPriority request_priority_ = NetRequestPriority::LOWEST;
  std::optional<DohConnectionInfo> doh_connection_info_;
  // Declared last so that it is destroyed first and weak handles are dead before the other members
  // go.
  base::WeakHandleFactory<DnsTransactionImpl> weak_factory_{this};
};

class DnsTransactionFactoryImpl : public DnsTransactionFactory {
 public:
  explicit DnsTransactionFactoryImpl(DnsSession* session) : session_(session) {}

  // The session is shared by the transactions this factory makes, while the resolve context,
  // transport kind and timeout behaviour are chosen per transaction.
  std::unique_ptr<DnsTransaction> CreateTransaction(
      std::string hostname, uint16_t qtype, const SourcedNetLog& net_log,
      DnsTransactionKind kind, SecureDnsMode secure_dns_mode,
      ResolveContext* resolve_context, bool fast_timeout) override {
    return std::make_unique<DnsTransactionImpl>(
        session_.get(), std::move(hostname), qtype, net_log, kind,
        secure_dns_mode, resolve_context, fast_timeout);
  }

  std::unique_ptr<DnsProbeRunner> CreateDohProbeRunner(
      ResolveContext* resolve_context) override {
    // The auto-upgrade metrics count from the first probes on.
    resolve_context->StartDohAutoupgradeSuccessTimer(session_.get());
    return std::make_unique<DnsOverHttpsProbeRunner>(session_.get(),
                                                     resolve_context);
  }

  // Read from the session's configuration at each call, not stored in the factory.
  SecureDnsMode SessionSecureDnsMode() const override {
    return session_->config().secure_dns_mode;
  }

 private:
  DnsSessionRef session_;
};

}  // namespace

std::unique_ptr<DnsTransactionFactory> DnsTransactionFactory::CreateFactory(
    DnsSession* session) {
  return std::make_unique<DnsTransactionFactoryImpl>(session);
}

}  // namespace net
