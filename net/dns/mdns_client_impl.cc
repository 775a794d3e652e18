/*
 * Runs multicast DNS lookups: received packets fill one shared cache, and its updates go to
 * listeners registered by name and type. MdnsClientImpl owns the core while listening, and hands
 * out listeners and transactions that reach the core through it. A transaction answers from the
 * cache, then registers a listener of its own, sends a query and waits for records, an NSEC denial
 * or the timeout. User callbacks run in the middle of these paths and may destroy listeners or
 * transactions, hence the nulled slots, walk counts and weak handles. Started listeners must be
 * destroyed before StopListening drops the core.
 */
#include "net/dns/mdns_client_impl.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/strings/string_util.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_names_util.h"
#include "net/dns/dns_query.h"
#include "net/dns/record_rdata.h"
#include "re2/re2.h"

namespace net {

namespace {

// The cache-flush bit of an mDNS class is not part of the class.
constexpr uint16_t kMdnsClassMask = 0x7FFF;
constexpr uint16_t kClassIn = 1;
constexpr uint16_t kFlagResponse = 0x8000;

// Refreshes go out at these fractions (in millionths) of the TTL.
constexpr int64_t kRefreshFractions[] = {850000, 950000};

bool EndsWith(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         name.substr(name.size() - suffix.size()) == suffix;
}

}  // namespace

// Counts one query in the histogram that fits its name; the first match wins. `kind` is 0 for a
// transaction's query and 1 for a listener's refresh, hence the exclusive bound of 2. Suffixes are
// compared case-sensitively.
void RecordMdnsQueryMetric(int kind, const std::string& name) {
  static constexpr std::string_view kPrintScanSuffixes[] = {
      "_ipp._tcp.local",
      "_ipps._tcp.local",
      "_pdl-datastream._tcp.local",
      "_print._sub._ipp._tcp.local",
      "_print._sub._ipps._tcp.local",
      "_printer._tcp.local",
      "_scanner._tcp.local",
      "_uscan._tcp.local",
      "_uscans._tcp.local",
  };
  static const re2::RE2 kUuidName(
      "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-"
      "[0-9a-fA-F]{12}\\.local$");
  const char* histogram = "Network.Mdns.Other";
  if (EndsWith(name, "_talviocast._tcp.local")) {
    histogram = "Network.Mdns.Talviocast";
  } else if (std::any_of(std::begin(kPrintScanSuffixes),
                         std::end(kPrintScanSuffixes),
                         [&](std::string_view s) { return EndsWith(name, s); })) {
    histogram = "Network.Mdns.PrintScan";
  } else if (re2::RE2::FullMatch(name, kUuidName)) {
    histogram = "Network.Mdns.UUID";
  }
  base::RecordHistogramExactLinear(histogram, kind, 2);
}

// MdnsClientCore ------------------------------------------------------------

bool MdnsClientCore::ListenerList::IsEmpty() const {
  return std::all_of(listeners.begin(), listeners.end(),
                     [](MdnsListenerImpl* l) { return l == nullptr; });
}

// During a walk the null slots must stay, since erasing them would shift the indexes the walk goes
// by. The outermost walk compacts once its count is back at 0.
void MdnsClientCore::ListenerList::Compact() {
  if (walks == 0) std::erase(listeners, nullptr);
}

MdnsClientCore::MdnsClientCore(base::WallClockSource* clock,
                               base::OneShotTimer* timer)
    : clock_(clock),
      cleanup_timer_(timer),
      connection_(std::make_unique<MdnsConnection>(this)) {
  CHECK(!cleanup_timer_->IsRunning());
}

MdnsClientCore::~MdnsClientCore() {
  cleanup_timer_->Stop();
  weak_factory_.InvalidateAll();
}

int MdnsClientCore::Init(MdnsSocketFactory* socket_factory) {
  return connection_->Init(socket_factory);
}

// False means that `name` cannot be encoded as a DNS name; true means that the query was handed to
// the connection, not that it was sent.
bool MdnsClientCore::SendQuery(uint16_t rrtype, const std::string& name) {
  std::optional<std::vector<uint8_t>> qname =
      DottedNameToWire(name, /*require_valid_internet_hostname=*/false);
  if (!qname) return false;
  DnsQuery query(0, *qname, rrtype);
  // No recursion-desired bit: the group answers from what it knows.
  query.set_flags(0);
  const size_t size = query.io_buffer()->size();
  connection_->Send(query.io_buffer(), static_cast<unsigned>(size));
  return true;
}

void MdnsClientCore::QueryCache(
    uint16_t rrtype, const std::string& name,
    std::vector<const ParsedRecord*>* records) const {
  cache_.FindRecords(rrtype, name, records, clock_->Now());
}

// Works in two passes: the whole packet goes into the cache first, and listeners are told
// afterwards, so that their callbacks see the finished state.
void MdnsClientCore::HandlePacket(DnsResponse* response, int bytes_read) {
  if (!response->InitParseWithoutQuery(static_cast<size_t>(bytes_read))) {
    return;
  }
  if (!(response->flags() & kFlagResponse)) return;  // A query.

  DnsRecordParser parser = response->Parser();
  // Every section after the questions: answers, authority and additional
  // records all describe the responder's names.
  const size_t count = response->answer_count() +
                       response->authority_count() +
                       response->additional_answer_count();
  // The first update of a key within the packet is the one reported.
  std::map<MdnsCacheKey, MdnsUpdateType> updates;
  for (size_t i = 0; i < count; ++i) {
    const size_t offset = parser.GetOffset();
    std::unique_ptr<ParsedRecord> record =
        ParsedRecord::CreateFrom(&parser, clock_->Now());
    if (!record) {
      // A reader that cannot move cannot find the next record either; the
      // records stored so far are still reported below.
      if (parser.GetOffset() == offset) break;
      continue;
    }
    // A class field of 0x8001 masks to 1 and passes.
    if ((record->klass() & kMdnsClassMask) != kClassIn) continue;
    MdnsCacheKey key = MdnsCacheKey::ForRecord(*record);
    const MdnsUpdateType update = cache_.UpdateRecord(std::move(record));
    ScheduleCleanup(cache_.next_expiration());
    // A new record listed twice gives Added, then NoChange. Keeping the first lets a waiting
    // transaction, which acts on Added and Changed, hear of it.
    updates.emplace(std::move(key), update);
  }

  for (const auto& [key, update] : updates) {
    // Looked up afresh: a later record of the same key may have replaced the first, a goodbye for
    // an uncached record was never stored, and an NSEC record handled earlier in this loop may
    // have removed others.
    const ParsedRecord* record = cache_.LookupKey(key);
    if (!record) continue;
    if (record->type() == dns_protocol::kTypeNSEC) {
      NotifyNsec(record);
    } else {
      // NoChange too: a repeat renews the listeners' refresh schedule.
      AlertListeners(update,
                     ListenerKey{base::LowercaseAscii(record->name()),
                                 record->type()},
                     record);
    }
  }
}

// The bitmap of an NSEC record lists the types its name does have. With only A set, a cached TXT
// record of the name is taken out and reported as Removed, and then the TXT listeners are told
// that the type does not exist.
void MdnsClientCore::NotifyNsec(const ParsedRecord* record) {
  const NsecRecordRdata* rdata = record->rdata<NsecRecordRdata>();
  std::vector<const ParsedRecord*> records;
  cache_.FindRecords(0, record->name(), &records, clock_->Now());
  for (const ParsedRecord* denied : records) {
    // The NSEC record itself stays whatever its bitmap says: `record` and `rdata` point into it,
    // and transactions later answer from it.
    if (denied->type() == dns_protocol::kTypeNSEC ||
        rdata->GetBit(denied->type())) {
      continue;
    }
    // Holds the record until its Removed callbacks have run.
    std::unique_ptr<const ParsedRecord> removed = cache_.RemoveRecord(denied);
    if (removed) OnRecordRemoved(removed.get());
  }

  const std::string name = base::LowercaseAscii(record->name());
  // Relies on keys ordered by name, then type, so that the listeners of one name are adjacent.
  // RemoveListener leaves erasing to a posted task, so `it` survives the callbacks.
  for (auto it = listeners_.upper_bound(ListenerKey{name, 0});
       it != listeners_.end() && it->first.name == name; ++it) {
    if (rdata->GetBit(it->first.type)) continue;
    ListenerList& list = *it->second;
    ++list.walks;
    for (size_t i = 0; i < list.listeners.size(); ++i) {
      if (list.listeners[i]) list.listeners[i]->AlertNsecRecord();
    }
    --list.walks;
    list.Compact();
  }
}

// `walks` is a count because a callback may lead to another walk of the same list, which must not
// compact it under the outer one. The loop goes by index because a listener added meanwhile may
// reallocate the vector.
void MdnsClientCore::AlertListeners(MdnsUpdateType update,
                                    const ListenerKey& key,
                                    const ParsedRecord* record) {
  auto it = listeners_.find(key);
  if (it == listeners_.end()) return;
  ListenerList& list = *it->second;
  ++list.walks;
  // Listeners added during the walk hear of the next update only.
  const size_t end = list.listeners.size();
  for (size_t i = 0; i < end; ++i) {
    if (list.listeners[i]) list.listeners[i]->HandleRecordUpdate(update, record);
  }
  --list.walks;
  list.Compact();
}

void MdnsClientCore::OnRecordRemoved(const ParsedRecord* record) {
  AlertListeners(
      MdnsUpdateType::Removed,
      ListenerKey{base::LowercaseAscii(record->name()), record->type()},
      record);
}

void MdnsClientCore::ScheduleCleanup(base::WallTime cleanup) {
  if (cache_.IsOverfilled()) cleanup = clock_->Now();
  if (cleanup == scheduled_cleanup_) return;
  scheduled_cleanup_ = cleanup;
  cleanup_timer_->Stop();
  // Null means that no expiration is known, so the timer stays stopped.
  if (cleanup.IsNull()) return;
  const base::TimeDelta delay =
      std::max(base::TimeDelta(), cleanup - clock_->Now());
  cleanup_timer_->Start(
      FROM_HERE, delay,
      base::BindSingleUse(&MdnsClientCore::DoCleanup,
                          weak_factory_.GetWeakHandle()));
}

// Each record is reported while it is still in the cache. The raw `this` is enough, as the
// callback is used only within the CleanupRecords call.
void MdnsClientCore::DoCleanup() {
  cache_.CleanupRecords(
      clock_->Now(),
      base::BindReusable(&MdnsClientCore::OnRecordRemoved, this));
  ScheduleCleanup(cache_.next_expiration());
}

// The name is lowered to match the keys built from arriving records. Adding a listener twice keeps
// one entry, so an update reaches it once.
void MdnsClientCore::AddListener(MdnsListenerImpl* listener) {
  ListenerKey key{base::LowercaseAscii(listener->GetName()),
                  listener->GetType()};
  std::unique_ptr<ListenerList>& list = listeners_[key];
  if (!list) list = std::make_unique<ListenerList>();
  if (std::find(list->listeners.begin(), list->listeners.end(), listener) ==
      list->listeners.end()) {
    list->listeners.push_back(listener);
  }
}

// Nulls the slot instead of erasing it, as the call may come from a callback inside a walk of this
// list.
void MdnsClientCore::RemoveListener(MdnsListenerImpl* listener) {
  ListenerKey key{base::LowercaseAscii(listener->GetName()),
                  listener->GetType()};
  auto it = listeners_.find(key);
  CHECK(it != listeners_.end()) << "a started listener is registered";
  ListenerList& list = *it->second;
  std::replace(list.listeners.begin(), list.listeners.end(), listener,
               static_cast<MdnsListenerImpl*>(nullptr));
  list.Compact();
  if (!list.IsEmpty()) return;
  // Not erased now: this very list may be under a walk.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(&MdnsClientCore::CleanupObserverList,
                                     weak_factory_.GetWeakHandle(),
                                     std::move(key)));
}

// Checks again, because a listener of the same key may have been added since the task was posted;
// erasing the list then would drop it.
void MdnsClientCore::CleanupObserverList(const ListenerKey& key) {
  auto it = listeners_.find(key);
  if (it != listeners_.end() && it->second->IsEmpty() &&
      it->second->walks == 0) {
    listeners_.erase(it);
  }
}

void MdnsClientCore::OnConnectionError(int error) {
  VLOG(1) << "MDNS OnConnectionError (code: " << error << ")";
}

// MdnsClientImpl ------------------------------------------------------------

std::unique_ptr<MdnsClient> CreateDefaultMdnsClient() {
  return std::make_unique<MdnsClientImpl>();
}

MdnsClientImpl::MdnsClientImpl()
    : MdnsClientImpl(base::DefaultClocks::Get<base::WallClockSource>(),
                     std::make_unique<base::OneShotTimer>()) {}

MdnsClientImpl::MdnsClientImpl(
    base::WallClockSource* clock,
    std::unique_ptr<base::OneShotTimer> cleanup_timer)
    : clock_(clock), cleanup_timer_(std::move(cleanup_timer)) {}

MdnsClientImpl::~MdnsClientImpl() { StopListening(); }

int MdnsClientImpl::StartListening(MdnsSocketFactory* socket_factory) {
  CHECK(!core_) << "the mDNS client is already listening";
  core_ = std::make_unique<MdnsClientCore>(clock_, cleanup_timer_.get());
  const int rv = core_->Init(socket_factory);
  // Leaves IsListening false and lets a later attempt pass the check above.
  if (rv != OK) core_.reset();
  return rv;
}

// Destroying the core stops the timer, which stays with the client for the next core. A started
// listener that is destroyed while there is no core fails its destructor's check.
void MdnsClientImpl::StopListening() { core_.reset(); }

bool MdnsClientImpl::IsListening() const { return core_ != nullptr; }

std::unique_ptr<MdnsRecordListener> MdnsClientImpl::CreateListener(
    uint16_t rrtype, const std::string& name, MdnsListenerDelegate* delegate) {
  return std::make_unique<MdnsListenerImpl>(rrtype, name, clock_, this,
                                            delegate);
}

std::unique_ptr<MdnsTransaction> MdnsClientImpl::CreateTransaction(
    uint16_t rrtype, const std::string& name, int flags,
    const MdnsTransaction::ResultCallback& callback) {
  return std::make_unique<MdnsTransactionImpl>(rrtype, name, flags, callback,
                                               this);
}

// MdnsListenerImpl ----------------------------------------------------------

MdnsListenerImpl::MdnsListenerImpl(uint16_t rrtype, std::string name,
                                   base::WallClockSource* clock,
                                   MdnsClientImpl* client,
                                   MdnsListenerDelegate* delegate)
    : type_(rrtype),
      name_(std::move(name)),
      clock_(clock),
      client_(client),
      delegate_(delegate) {}

MdnsListenerImpl::~MdnsListenerImpl() {
  if (started_) {
    CHECK(client_->core()) << "listeners go before the client stops";
    client_->core()->RemoveListener(this);
  }
}

// Only registers: no query goes out, and records already cached are not reported.
bool MdnsListenerImpl::Start() {
  CHECK(!started_);
  CHECK(client_->core()) << "listeners start only while listening";
  started_ = true;
  client_->core()->AddListener(this);
  return true;
}

void MdnsListenerImpl::SetActiveRefresh(bool active_refresh) {
  active_refresh_ = active_refresh;
  if (!started_) return;
  if (!active_refresh_) {
    CancelRefresh();
  } else if (!last_update_.IsNull()) {
    ScheduleNextRefresh();
  }
}

// NoChange renews the refresh schedule but is not passed on. The delegate call comes last because
// it may destroy this listener, as a finishing transaction does.
void MdnsListenerImpl::HandleRecordUpdate(MdnsUpdateType update,
                                          const ParsedRecord* record) {
  if (update != MdnsUpdateType::Removed) {
    ttl_ = record->ttl();
    last_update_ = record->time_created();
    ScheduleNextRefresh();
  }
  if (update != MdnsUpdateType::NoChange) {
    delegate_->OnRecordUpdate(update, record);
  }
}

void MdnsListenerImpl::AlertNsecRecord() {
  delegate_->OnNsecRecord(name_, type_);
}

void MdnsListenerImpl::ScheduleNextRefresh() {
  if (!active_refresh_) return;
  // Any run still pending belongs to an older record.
  CancelRefresh();
  if (ttl_ == 0) return;  // A goodbye: nothing left to refresh.
  const base::WallTime now = clock_->Now();
  for (int64_t fraction : kRefreshFractions) {
    // Millionths times seconds gives microseconds: a TTL of 120 puts the queries 102 and 114
    // seconds after the record was created. An answer to the first cancels the second and starts a
    // new pair. Even the largest 32-bit TTL gives about 4.1e15, which fits.
    const base::WallTime when =
        last_update_ + base::TimeDelta::FromMicroseconds(
                           fraction * static_cast<int64_t>(ttl_));
    base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
        FROM_HERE,
        base::BindSingleUse(&MdnsListenerImpl::RefreshQuery,
                            refresh_factory_.GetWeakHandle()),
        std::max(base::TimeDelta(), when - now));
  }
}

// Both delayed tasks hold weak handles from this factory, so invalidating these makes the tasks do
// nothing. Handles taken afterwards work again.
void MdnsListenerImpl::CancelRefresh() { refresh_factory_.InvalidateAll(); }

void MdnsListenerImpl::RefreshQuery() {
  if (!client_->core()) return;
  RecordMdnsQueryMetric(1, name_);
  // A refresh that cannot be sent leaves the record to expire as it would
  // without one.
  (void)client_->core()->SendQuery(type_, name_);
}

// MdnsTransactionImpl -------------------------------------------------------

MdnsTransactionImpl::MdnsTransactionImpl(uint16_t rrtype, std::string name,
                                         int flags,
                                         const ResultCallback& callback,
                                         MdnsClientImpl* client)
    : type_(rrtype),
      name_(std::move(name)),
      callback_(callback),
      client_(client),
      flags_(flags) {
  CHECK(!callback_.is_null());
}

MdnsTransactionImpl::~MdnsTransactionImpl() = default;

// The cache comes first, then the network; without QueryNetwork the closing result follows at
// once. A cache-only transaction over two records gives Record, Record, Done; with SingleResult it
// ends after the first Record.
bool MdnsTransactionImpl::Start() {
  CHECK(!started_);
  started_ = true;
  base::WeakHandle<MdnsTransactionImpl> weak = weak_factory_.GetWeakHandle();
  if (flags_ & MdnsTransactionFlags::QueryCache) {
    ServeFromCache();
    // `weak` comes first, since is_active() must not be called on a destroyed transaction. Ending
    // early still counts as a successful start.
    if (!weak || !is_active()) return true;
  }
  if (flags_ & MdnsTransactionFlags::QueryNetwork) return QueryAndListen();
  Finish();
  return true;
}

// A cached NSEC record is consulted only when no record of the type itself is cached.
void MdnsTransactionImpl::ServeFromCache() {
  MdnsClientCore* core = client_->core();
  if (!core) return;
  base::WeakHandle<MdnsTransactionImpl> weak = weak_factory_.GetWeakHandle();
  std::vector<const ParsedRecord*> records;
  core->QueryCache(type_, name_, &records);
  for (const ParsedRecord* record : records) {
    // The callback for the previous record may have ended or destroyed this transaction; `records`
    // is a local and outlives it.
    if (!weak || !is_active()) return;
    DeliverResult(MdnsTransactionResult::Record, record);
  }
  if (!records.empty()) return;
  core->QueryCache(dns_protocol::kTypeNSEC, name_, &records);
  if (!records.empty() &&
      !records.front()->rdata<NsecRecordRdata>()->GetBit(type_)) {
    DeliverResult(MdnsTransactionResult::Nsec, nullptr);
  }
}

bool MdnsTransactionImpl::QueryAndListen() {
  // Listens before sending, so that no answer can arrive unheard.
  listener_ = client_->CreateListener(type_, name_, this);
  if (!listener_->Start()) return false;
  RecordMdnsQueryMetric(0, name_);
  if (!client_->core()->SendQuery(type_, name_)) return false;
  timeout_factory_.InvalidateAll();
  // Reset invalidates this factory's handles, so a transaction that has ended gets no late
  // timeout.
  base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
      FROM_HERE,
      base::BindSingleUse(&MdnsTransactionImpl::Finish,
                          timeout_factory_.GetWeakHandle()),
      base::TimeDelta::FromSeconds(kTimeoutSeconds));
  return true;
}

// Runs on the timeout, or straight from Start when the network is not asked. With SingleResult a
// record would have ended the transaction earlier, so here there was none.
void MdnsTransactionImpl::Finish() {
  DeliverResult((flags_ & MdnsTransactionFlags::SingleResult)
                    ? MdnsTransactionResult::NoResults
                    : MdnsTransactionResult::Done,
                nullptr);
}

void MdnsTransactionImpl::DeliverResult(MdnsTransactionResult result,
                                        const ParsedRecord* record) {
  if (!is_active()) return;
  // A copy, since Reset clears `callback_` and the run may destroy this object; nothing is touched
  // after the run for the same reason.
  ResultCallback callback = callback_;
  // Reset first: the callback may destroy this transaction.
  if ((flags_ & MdnsTransactionFlags::SingleResult) ||
      result != MdnsTransactionResult::Record) {
    Reset();
  }
  callback.Run(result, record);
}

// Destroying `listener_` takes it out of the core. This can happen inside that listener's own call
// to its delegate, after which the listener reads none of its members.
void MdnsTransactionImpl::Reset() {
  callback_.Reset();
  listener_.reset();
  timeout_factory_.InvalidateAll();
}

// A repeat of a cached record is NoChange, which the listener holds back, so such a record reaches
// the user only through QueryCache. Removed is ignored.
void MdnsTransactionImpl::OnRecordUpdate(MdnsUpdateType update,
                                         const ParsedRecord* record) {
  if (update == MdnsUpdateType::Added || update == MdnsUpdateType::Changed) {
    DeliverResult(MdnsTransactionResult::Record, record);
  }
}

void MdnsTransactionImpl::OnNsecRecord(const std::string& /*name*/,
                                       unsigned /*type*/) {
  DeliverResult(MdnsTransactionResult::Nsec, nullptr);
}

}  // namespace net
