#include "services/network/mdns/mdns_responder.h"

#include <algorithm>
#include <span>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/logging.h"
#include "base/rand_util.h"
#include "base/task/sequenced_task_runner.h"
#include "base/uuid.h"
#include "net/base/address_family.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_names_util.h"
#include "net/dns/dns_response.h"
#include "net/dns/resolution_records.h"

namespace network {

namespace {

constinit const base::Feature kMdnsResponderGeneratedNameListing{
    "MdnsResponderGeneratedNameListing", base::FEATURE_DISABLED_BY_DEFAULT};

constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeAAAA = 28;
constexpr uint16_t kTypeTXT = 16;
constexpr uint16_t kTypeNSEC = 47;
constexpr uint16_t kTypeANY = 255;
constexpr uint16_t kClassIN = 1;
constexpr uint16_t kFlagCacheFlush = 0x8000;
constexpr size_t kHeaderSize = 12;
constexpr base::TimeDelta kDefaultTtl = base::TimeDelta::FromSeconds(120);
constexpr base::TimeDelta kMaxScheduledDelay = base::TimeDelta::FromSeconds(10);
constexpr base::TimeDelta kMinIntervalBetweenSends =
    base::TimeDelta::FromSeconds(1);
constexpr base::TimeDelta kMinRandDelayForSharedResult =
    base::TimeDelta::FromMilliseconds(20);
constexpr base::TimeDelta kMaxRandDelayForSharedResult =
    base::TimeDelta::FromMilliseconds(120);
constexpr base::TimeDelta kManagerStartThrottleDelay =
    base::TimeDelta::FromSeconds(1);
// The TXT data of the name list stays below this many bytes.
constexpr int kMaxTxtRdataBudget = 1290 - 47 - 9;

uint32_t TtlSeconds(base::TimeDelta ttl) {
  return static_cast<uint32_t>(ttl.InSeconds());
}

net::DnsResourceRecord AddressRecord(const std::string& name,
                                     const net::IPAddress& address,
                                     base::TimeDelta ttl) {
  net::DnsResourceRecord record;
  record.name = name;
  record.type = address.IsIPv4() ? kTypeA : kTypeAAAA;
  record.klass = kClassIN | kFlagCacheFlush;
  record.ttl = TtlSeconds(ttl);
  const auto bytes = address.bytes();
  record.SetOwnedRdata(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  return record;
}

// An NSEC record whose next-domain name points back at its own owner name,
// written at `offset` of the message, with only the address's type in the
// bitmap.
net::DnsResourceRecord NsecRecord(const std::string& name,
                                  const net::IPAddress& address,
                                  size_t offset) {
  net::DnsResourceRecord record;
  record.name = name;
  record.type = kTypeNSEC;
  record.klass = kClassIN | kFlagCacheFlush;
  record.ttl = TtlSeconds(kDefaultTtl);
  CHECK_LT(offset, 0x4000u);
  std::vector<uint8_t> rdata = {static_cast<uint8_t>(0xC0 | (offset >> 8)),
                                static_cast<uint8_t>(offset & 0xFF)};
  if (address.IsIPv4()) {
    rdata.insert(rdata.end(), {0x00, 0x01, 0x40});
  } else {
    rdata.insert(rdata.end(), {0x00, 0x04, 0x00, 0x00, 0x00, 0x08});
  }
  record.SetOwnedRdata(std::move(rdata));
  return record;
}

MdnsPacket Write(const std::vector<net::DnsResourceRecord>& answers,
                 const std::vector<net::DnsResourceRecord>& additional) {
  net::DnsResponse response(0, /*is_authoritative=*/true, answers, {},
                            additional, std::nullopt, 0,
                            /*validate_records=*/false,
                            /*validate_names_as_internet_hostnames=*/false);
  CHECK(response.io_buffer()) << "an mDNS response could not be written";
  const uint8_t* bytes = response.io_buffer()->bytes();
  return std::make_shared<const std::vector<uint8_t>>(
      bytes, bytes + response.io_buffer_size());
}

// NSEC records for `names`, the first written at `offset`.
std::vector<net::DnsResourceRecord> NsecRecords(
    const std::map<std::string, net::IPAddress>& names, size_t offset) {
  std::vector<net::DnsResourceRecord> records;
  for (const auto& [name, address] : names) {
    records.push_back(NsecRecord(name, address, offset));
    offset += records.back().CalculateRecordSize();
  }
  return records;
}

bool QueryTypeFits(uint16_t qtype, const net::IPAddress& address) {
  return qtype == kTypeANY || (qtype == kTypeA && address.IsIPv4()) ||
         (qtype == kTypeAAAA && address.IsIPv6());
}

std::optional<std::string> QueryName(const net::DnsQuery& query) {
  return net::DnsNameToDotted(query.qname(), /*require_complete=*/true);
}

}  // namespace

std::string MdnsNameGenerator::NewName() {
  return base::Uuid::GenerateRandomV4().AsLowercaseString();
}

MdnsSendOptions::MdnsSendOptions() = default;
MdnsSendOptions::MdnsSendOptions(const MdnsSendOptions&) = default;
MdnsSendOptions& MdnsSendOptions::operator=(const MdnsSendOptions&) = default;
MdnsSendOptions::~MdnsSendOptions() = default;

MdnsPacket BuildAddressResponse(
    const std::map<std::string, net::IPAddress>& names, base::TimeDelta ttl) {
  std::vector<net::DnsResourceRecord> answers;
  size_t offset = kHeaderSize;
  for (const auto& [name, address] : names) {
    answers.push_back(AddressRecord(name, address, ttl));
    offset += answers.back().CalculateRecordSize();
  }
  std::vector<net::DnsResourceRecord> additional;
  if (!ttl.IsZero()) additional = NsecRecords(names, offset);
  return Write(answers, additional);
}

MdnsPacket BuildNegativeResponse(
    const std::map<std::string, net::IPAddress>& names) {
  std::vector<net::DnsResourceRecord> answers = NsecRecords(names, kHeaderSize);
  std::vector<net::DnsResourceRecord> additional;
  for (const auto& [name, address] : names)
    additional.push_back(AddressRecord(name, address, kDefaultTtl));
  return Write(answers, additional);
}

MdnsPacket BuildNameListResponse(const std::set<std::string>& names,
                                 base::TimeDelta ttl) {
  std::vector<uint8_t> rdata;
  int budget = kMaxTxtRdataBudget;
  int index = 0;
  for (const std::string& name : names) {
    const std::string line = "name" + std::to_string(index++) + "=" + name;
    budget -= static_cast<int>(line.size()) + 1;
    if (budget < 1 || line.size() > 255) {
      VLOG(1) << "TXT RDATA size limit exceeded. Stopped appending lines in "
                 "the response.";
      break;
    }
    rdata.push_back(static_cast<uint8_t>(line.size()));
    rdata.insert(rdata.end(), line.begin(), line.end());
  }
  const std::string version = "txtvers=1";
  rdata.push_back(static_cast<uint8_t>(version.size()));
  rdata.insert(rdata.end(), version.begin(), version.end());

  net::DnsResourceRecord record;
  record.name = kMdnsNameGeneratorServiceInstanceName;
  record.type = kTypeTXT;
  record.klass = kClassIN;
  record.ttl = TtlSeconds(ttl);
  record.SetOwnedRdata(std::move(rdata));
  return Write({record}, {});
}

// MdnsSendScheduler -------------------------------------------------------

MdnsSendScheduler::MdnsSendScheduler(MdnsSocketHandler* handler,
                                     base::MonotonicClockSource* clock,
                                     RandomDuration random_duration)
    : handler_(handler),
      clock_(clock),
      random_duration_(std::move(random_duration)),
      dispatch_timer_(clock),
      next_available_time_for_socket_(clock->Now()) {}

MdnsSendScheduler::~MdnsSendScheduler() = default;

bool MdnsSendScheduler::ScheduleSend(MdnsPacket packet,
                                     std::shared_ptr<MdnsSendOptions> option) {
  if (send_queue_.size() >= kMaxQueueSize) {
    VLOG(1) << "mDNS packet discarded after reaching the capacity of send "
               "queue.";
    return false;
  }
  std::optional<base::TimeDelta> delay;
  switch (option->kind) {
    case MdnsSendOptions::SendKind::kProbeResponse:
      delay = base::TimeDelta();
      break;
    case MdnsSendOptions::SendKind::kAnnouncement:
    case MdnsSendOptions::SendKind::kGoodbye:
      delay = ComputeSendDelay(RateLimitScheme::kPerSocket, *option);
      break;
    case MdnsSendOptions::SendKind::kQueryResponse:
    case MdnsSendOptions::SendKind::kNegativeResponse:
      delay = ComputeSendDelay(RateLimitScheme::kPerName, *option);
      break;
    case MdnsSendOptions::SendKind::kUnspecified:
      CHECK(false) << "an mDNS packet without a kind";
  }
  if (!delay) return false;
  send_queue_.push({std::move(packet), std::move(option), clock_->Now() + *delay});
  DispatchPendingPackets();
  return true;
}

std::optional<base::TimeDelta> MdnsSendScheduler::ComputeSendDelay(
    RateLimitScheme scheme, const MdnsSendOptions& option) {
  const base::MonotonicTime now = clock_->Now();
  const base::TimeDelta extra =
      option.shared_result
          ? random_duration_.Run(kMinRandDelayForSharedResult,
                                 kMaxRandDelayForSharedResult)
          : base::TimeDelta();
  if (scheme == RateLimitScheme::kPerName) {
    base::MonotonicTime t = now;
    for (const std::string& name : option.names_for_rate_limit) {
      auto it = next_available_time_per_name_.find(name);
      if (it != next_available_time_per_name_.end()) t = std::max(t, it->second);
    }
    const base::TimeDelta delay = (t - now) + extra;
    if (delay > kMaxScheduledDelay) return std::nullopt;
    for (const std::string& name : option.names_for_rate_limit)
      next_available_time_per_name_[name] = t + kMinIntervalBetweenSends;
    return delay;
  }
  const base::MonotonicTime t = next_available_time_for_socket_;
  const base::TimeDelta delay = t < now ? extra : (t - now) + extra;
  if (delay > kMaxScheduledDelay) return std::nullopt;
  next_available_time_for_socket_ = now + delay + kMinIntervalBetweenSends;
  return delay;
}

void MdnsSendScheduler::DispatchPendingPackets() {
  while (!send_pending_ && !send_queue_.empty()) {
    const base::MonotonicTime now = clock_->Now();
    const PendingPacket& top = send_queue_.top();
    if (top.send_time > now) {
      dispatch_timer_.Start(
          base::SourceLocation("DispatchPendingPackets", __FILE__, __LINE__),
          top.send_time - now,
          base::BindSingleUse(
              [](const base::WeakHandle<MdnsSendScheduler>& self) {
                if (MdnsSendScheduler* scheduler = self.get())
                  scheduler->DispatchPendingPackets();
              },
              weak_factory_.GetWeakHandle()));
      return;
    }
    PendingPacket entry = top;
    send_queue_.pop();
    if (entry.option->cancelled_callback &&
        entry.option->cancelled_callback.Run()) {
      continue;
    }
    const int rv = handler_->DoSend(entry.packet);
    if (rv == net::ERR_IO_PENDING) {
      send_pending_ = true;
      in_flight_ = std::move(entry);
      return;
    }
    if (rv < 0) {
      VLOG(1) << "mDNS packet discarded due to socket send error, socket="
              << handler_->id() << ", error=" << rv;
    }
  }
}

void MdnsSendScheduler::OnSendComplete(int result) {
  send_pending_ = false;
  std::optional<PendingPacket> entry = std::move(in_flight_);
  in_flight_.reset();
  if (result < 0 && entry) {
    VLOG(1) << "Socket send error, socket=" << handler_->id()
            << ", error=" << result;
    const auto kind = entry->option->kind;
    const bool retried_kind =
        kind == MdnsSendOptions::SendKind::kAnnouncement ||
        kind == MdnsSendOptions::SendKind::kProbeResponse ||
        kind == MdnsSendOptions::SendKind::kGoodbye;
    if (retried_kind && entry->option->num_send_retries_done < kMaxRetries) {
      ++entry->option->num_send_retries_done;
      send_queue_.push(std::move(*entry));
    } else {
      VLOG(1) << "Response cannot be sent after "
              << static_cast<int>(kMaxRetries) << " retries.";
    }
  }
  DispatchPendingPackets();
}

// MdnsSocketHandler -------------------------------------------------------

MdnsSocketHandler::MdnsSocketHandler(
    uint16_t id, std::unique_ptr<net::DatagramListenSocket> socket,
    MdnsResponderManager* manager, base::MonotonicClockSource* clock,
    MdnsSendScheduler::RandomDuration random_duration)
    : id_(id),
      scheduler_(std::make_unique<MdnsSendScheduler>(this, clock,
                                                     std::move(random_duration))),
      socket_(std::move(socket)),
      manager_(manager),
      read_buffer_(net::SizedNetBuffer::Create(kReadBufferSize)) {}

MdnsSocketHandler::~MdnsSocketHandler() {
  // The scheduler's queue goes before the socket it sends on.
  scheduler_.reset();
}

int MdnsSocketHandler::Start() {
  net::IPEndPoint local;
  const int rv = socket_->GetLocalAddress(&local);
  if (rv != net::OK) return rv;
  multicast_addr_ = net::MdnsGroupAddress(local.GetFamily());
  // A read that fails at once fails the start: the manager drops this
  // handler itself, while it walks its handlers.
  const int read = DoReadLoop();
  return read == net::ERR_IO_PENDING ? net::OK : read;
}

int MdnsSocketHandler::DoReadLoop() {
  while (true) {
    const int rv = socket_->RecvFrom(
        read_buffer_.get(), kReadBufferSize, &recv_addr_,
        base::BindSingleUse(
            [](const base::WeakHandle<MdnsSocketHandler>& self, int result) {
              if (MdnsSocketHandler* handler = self.get())
                handler->OnRead(result);
            },
            weak_factory_.GetWeakHandle()));
    if (rv == net::ERR_IO_PENDING) return rv;
    const int processed = ProcessDatagram(rv);
    if (processed < 0) return processed;
  }
}

void MdnsSocketHandler::OnRead(int result) {
  int processed = ProcessDatagram(result);
  if (processed >= 0) processed = DoReadLoop();
  if (processed == net::ERR_IO_PENDING) return;
  // The manager may destroy this handler.
  manager_->OnReadError(id_, processed);
}

int MdnsSocketHandler::ProcessDatagram(int result) {
  if (result == 0 || result == net::ERR_IO_PENDING) return result;
  if (result == net::ERR_MSG_TOO_BIG) return 0;
  if (result < 0) return result;

  net::DnsQuery query(read_buffer_);
  if (query.Parse(static_cast<size_t>(result))) {
    manager_->DispatchQuery(query, id_);
    return result;
  }
  net::DnsResponse response(read_buffer_, static_cast<size_t>(result));
  if (!response.InitParseWithoutQuery(static_cast<size_t>(result)) ||
      response.answer_count() == 0) {
    return result;
  }
  std::map<std::string, std::set<net::IPAddress>> external;
  bool txt_conflict = false;
  net::DnsRecordParser parser = response.Parser();
  for (size_t i = 0; i < response.answer_count(); ++i) {
    net::DnsResourceRecord record;
    if (!parser.ReadRecord(&record)) break;
    if (record.ttl == 0) continue;
    if (record.type == kTypeTXT &&
        record.name == kMdnsNameGeneratorServiceInstanceName &&
        (record.klass & kFlagCacheFlush)) {
      txt_conflict = true;
    } else if ((record.type == kTypeA && record.rdata.size() == 4) ||
               (record.type == kTypeAAAA && record.rdata.size() == 16)) {
      external[record.name].insert(net::IPAddress(record.rdata));
    }
  }
  // Either may destroy responders, never this handler.
  manager_->ResolveAddressConflicts(external);
  if (txt_conflict) manager_->StopNameListService();
  return result;
}

int MdnsSocketHandler::DoSend(const MdnsPacket& packet) {
  auto buffer = net::MakeNetBuffer<net::VectorNetBuffer>(
      std::span<const uint8_t>(packet->data(), packet->size()));
  return socket_->SendTo(
      buffer.get(), static_cast<int>(packet->size()), multicast_addr_,
      base::BindSingleUse(
          [](const base::WeakHandle<MdnsSocketHandler>& self,
             net::NetBufferRef<net::VectorNetBuffer>, int result) {
            if (MdnsSocketHandler* handler = self.get())
              handler->scheduler()->OnSendComplete(result);
          },
          weak_factory_.GetWeakHandle(), buffer));
}

// MdnsResponderManager ----------------------------------------------------

MdnsResponderManager::MdnsResponderManager(net::NetLog* net_log)
    : MdnsResponderManager(
          std::make_unique<net::DefaultMdnsSocketFactory>(net_log),
          base::DefaultClocks::Get<base::MonotonicClockSource>(),
          base::BindReusable(&base::RandDurationInRange),
          std::make_unique<MdnsNameGenerator>()) {}

MdnsResponderManager::MdnsResponderManager(
    std::unique_ptr<net::MdnsSocketFactory> socket_factory,
    base::MonotonicClockSource* clock,
    MdnsSendScheduler::RandomDuration random_duration,
    std::unique_ptr<MdnsNameGenerator> name_generator)
    : socket_factory_(std::move(socket_factory)),
      name_generator_(std::move(name_generator)),
      clock_(clock),
      random_duration_(std::move(random_duration)) {
  Start();
}

MdnsResponderManager::~MdnsResponderManager() {
  if (!published_name_list_.empty()) {
    auto option = std::make_shared<MdnsSendOptions>();
    option->kind = MdnsSendOptions::SendKind::kGoodbye;
    // A goodbye is a courtesy on a lossy multicast group: peers drop the
    // names when their time to live ends anyway.
    (void)Send(BuildNameListResponse(published_name_list_, base::TimeDelta()),
               std::move(option));
  }
  // Each responder says goodbye for its names on the sockets.
  responders_.clear();
  socket_handler_by_id_.clear();
}

void MdnsResponderManager::Start() {
  if (start_state_ == StartState::kStarted) return;
  if (earliest_restart_ && clock_->Now() < *earliest_restart_) return;
  earliest_restart_.reset();
  VLOG(1) << "Starting mDNS responder manager.";
  std::vector<std::unique_ptr<net::DatagramListenSocket>> sockets;
  socket_factory_->CreateSockets(&sockets);
  uint16_t next_id = 1;
  for (auto& socket : sockets) {
    const uint16_t id = next_id++;
    socket_handler_by_id_[id] = std::make_unique<MdnsSocketHandler>(
        id, std::move(socket), this, clock_, random_duration_);
  }
  for (auto it = socket_handler_by_id_.begin();
       it != socket_handler_by_id_.end();) {
    const int rv = it->second->Start();
    if (rv != net::OK) {
      VLOG(1) << "Start failed, socket=" << it->first << ", error=" << rv;
      it = socket_handler_by_id_.erase(it);
    } else {
      ++it;
    }
  }
  if (socket_handler_by_id_.empty()) {
    start_state_ = StartState::kStartFailed;
    earliest_restart_ = clock_->Now() + kManagerStartThrottleDelay;
    LOG(ERROR) << "mDNS responder manager failed to start.";
    return;
  }
  start_state_ = StartState::kStarted;
}

void MdnsResponderManager::AddResponder(lumo::PendingReceiverHandle receiver) {
  Start();
  if (start_state_ != StartState::kStarted) {
    LOG(ERROR) << "The mDNS responder manager is not started yet.";
    return;
  }
  responders_.insert(std::make_unique<MdnsResponder>(std::move(receiver), this));
}

bool MdnsResponderManager::Send(MdnsPacket packet,
                                std::shared_ptr<MdnsSendOptions> option) {
  bool all_accepted = true;
  if (option->send_socket_handler_ids.empty()) {
    for (auto& [id, handler] : socket_handler_by_id_)
      all_accepted &= handler->Send(packet, option);
    return all_accepted;
  }
  for (uint16_t id : option->send_socket_handler_ids) {
    auto it = socket_handler_by_id_.find(id);
    if (it == socket_handler_by_id_.end()) continue;
    all_accepted &= it->second->Send(packet, option);
  }
  return all_accepted;
}

void MdnsResponderManager::DispatchQuery(const net::DnsQuery& query,
                                         uint16_t socket_id) {
  const std::optional<std::string> name = QueryName(query);
  if (!name) return;
  if ((base::IsFeatureEnabled(kMdnsResponderGeneratedNameListing) ||
       name_listing_for_testing_) &&
      should_respond_to_generator_service_query_ &&
      *name == kMdnsNameGeneratorServiceInstanceName) {
    // The service answers for every responder; any of them builds it.
    if (!responders_.empty())
      (*responders_.begin())->AnswerNameListQuery(query, socket_id);
    return;
  }
  for (const auto& responder : responders_)
    responder->AnswerQuery(query, socket_id);
}

void MdnsResponderManager::DestroyResponder(MdnsResponder* responder) {
  for (auto it = responders_.begin(); it != responders_.end(); ++it) {
    if (it->get() != responder) continue;
    responders_.erase(it);
    return;
  }
}

void MdnsResponderManager::OnReadError(uint16_t socket_id, int error) {
  VLOG(1) << "Socket read error, socket=" << socket_id << ", error=" << error;
  auto it = socket_handler_by_id_.find(socket_id);
  if (it == socket_handler_by_id_.end()) return;
  // The handler is still on the stack of its read loop.
  std::unique_ptr<MdnsSocketHandler> handler = std::move(it->second);
  socket_handler_by_id_.erase(it);
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation("OnReadError", __FILE__, __LINE__),
      base::BindSingleUse([](std::unique_ptr<MdnsSocketHandler>) {},
                          std::move(handler)));
  if (socket_handler_by_id_.empty()) {
    LOG(ERROR) << "All socket handlers failed. Restarting the mDNS responder "
                  "manager.";
    start_state_ = StartState::kNotStarted;
    Start();
  }
}

void MdnsResponderManager::ResolveAddressConflicts(
    const std::map<std::string, std::set<net::IPAddress>>& external_maps) {
  for (const auto& [name, addresses] : external_maps) {
    for (auto it = responders_.begin(); it != responders_.end();) {
      if ((*it)->ConflictsWithExternalAddresses(name, addresses)) {
        it = responders_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void MdnsResponderManager::StopNameListService() {
  LOG(ERROR) << "Stop responding to queries for the mDNS name generator "
                "service after observing a name conflict from an external "
                "TXT record.";
  should_respond_to_generator_service_query_ = false;
}

// MdnsResponder -----------------------------------------------------------

MdnsResponder::MdnsResponder(lumo::PendingReceiverHandle receiver,
                             MdnsResponderManager* manager)
    : manager_(manager), name_generator_(manager->name_generator()) {
  receiver_ = std::make_unique<lumom::MdnsResponderReceiver>(
      this, receiver.PassPipe(), base::GetCurrentSequencedTaskRunner());
  // Destroyed from a task of its own, out of its pipe's disconnection.
  receiver_->client()->set_connection_error_handler(base::BindSingleUse(
      [](MdnsResponder* self) { self->DestroySoon(); }, this));
}

MdnsResponder::~MdnsResponder() {
  for (const auto& [name, address] : name_addr_map_)
    manager_->generated_names().erase(name);
  // A goodbye is a courtesy on a lossy multicast group: peers drop the
  // names when their time to live ends anyway.
  (void)SendGoodbye(name_addr_map_);
  // Closed here, not later: a request already waiting on the pipe must
  // never be dispatched to this responder once it is gone. No path
  // destroys a responder from inside its own receiver's dispatch.
  receiver_.reset();
}

void MdnsResponder::DestroySoon() {
  // Weak: a conflict may end this responder before the task runs, and
  // another responder may then live at the same address.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation("MdnsResponder", __FILE__, __LINE__),
      base::BindSingleUse(
          [](const base::WeakHandle<MdnsResponder>& weak) {
            if (MdnsResponder* responder = weak.get())
              responder->manager_->DestroyResponder(responder);
          },
          weak_factory_.GetWeakHandle()));
}

std::map<std::string, net::IPAddress>::iterator
MdnsResponder::FindNameCreatedForAddress(const net::IPAddress& address) {
  return std::find_if(name_addr_map_.begin(), name_addr_map_.end(),
                      [&](const auto& entry) { return entry.second == address; });
}

void MdnsResponder::CreateNameForAddress(const lumom::IPAddressRecord& record,
                                         CreateNameForAddressCallback callback) {
  const size_t size = record.address_bytes.size();
  if (size != 4 && size != 16) {
    LOG(ERROR) << "Invalid IP address to create a name for";
    // No reply: the pipe closes with this responder.
    DestroySoon();
    return;
  }
  const net::IPAddress address(
      std::span<const uint8_t>(record.address_bytes.data(), size));
  auto existing = FindNameCreatedForAddress(address);
  if (existing != name_addr_map_.end()) {
    ++name_refcount_map_[existing->first];
    std::move(callback).Run(existing->first, false);
    return;
  }
  const std::string name = name_generator_->NewName() + ".local";
  manager_->generated_names().insert(name);
  name_addr_map_[name] = address;
  name_refcount_map_[name] = 1;

  auto option = std::make_shared<MdnsSendOptions>();
  option->kind = MdnsSendOptions::SendKind::kAnnouncement;
  const std::map<std::string, net::IPAddress> announced = {{name, address}};
  const bool scheduled =
      manager_->Send(BuildAddressResponse(announced, kDefaultTtl), option);
  // A second announcement, at least a second after the first. It only
  // repeats the first, whose answer the caller hears.
  if (scheduled)
    (void)manager_->Send(BuildAddressResponse(announced, kDefaultTtl), option);
  std::move(callback).Run(name, scheduled);
}

void MdnsResponder::RemoveNameForAddress(const lumom::IPAddressRecord& record,
                                         RemoveNameForAddressCallback callback) {
  const size_t size = record.address_bytes.size();
  if (size != 4 && size != 16) {
    std::move(callback).Run(false, false);
    return;
  }
  const net::IPAddress address(
      std::span<const uint8_t>(record.address_bytes.data(), size));
  auto it = FindNameCreatedForAddress(address);
  if (it == name_addr_map_.end()) {
    std::move(callback).Run(false, false);
    return;
  }
  const std::string name = it->first;
  uint64_t& count = name_refcount_map_[name];
  if (count > 1) {
    --count;
    std::move(callback).Run(false, false);
    return;
  }
  const bool goodbye = SendGoodbye({{name, address}});
  manager_->generated_names().erase(name);
  name_addr_map_.erase(name);
  name_refcount_map_.erase(name);
  std::move(callback).Run(true, goodbye);
}

bool MdnsResponder::SendGoodbye(
    const std::map<std::string, net::IPAddress>& names) {
  if (names.empty()) return false;
  auto option = std::make_shared<MdnsSendOptions>();
  option->kind = MdnsSendOptions::SendKind::kGoodbye;
  return manager_->Send(BuildAddressResponse(names, base::TimeDelta()),
                        std::move(option));
}

void MdnsResponder::AnswerQuery(const net::DnsQuery& query,
                                uint16_t socket_id) {
  const std::optional<std::string> name = QueryName(query);
  if (!name) return;
  auto it = name_addr_map_.find(*name);
  if (it == name_addr_map_.end()) return;
  auto option = std::make_shared<MdnsSendOptions>();
  option->send_socket_handler_ids.insert(socket_id);
  option->names_for_rate_limit.insert(*name);
  const std::map<std::string, net::IPAddress> entry = {{it->first, it->second}};
  MdnsPacket packet;
  if (QueryTypeFits(query.qtype(), it->second)) {
    option->kind = query.qtype() == kTypeANY
                       ? MdnsSendOptions::SendKind::kProbeResponse
                       : MdnsSendOptions::SendKind::kQueryResponse;
    packet = BuildAddressResponse(entry, kDefaultTtl);
  } else {
    option->kind = MdnsSendOptions::SendKind::kNegativeResponse;
    packet = BuildNegativeResponse(entry);
  }
  // An answer the scheduler refuses (queue full, rate limit) is left out:
  // the querier asks again.
  (void)manager_->Send(std::move(packet), std::move(option));
}

void MdnsResponder::AnswerNameListQuery(const net::DnsQuery& query,
                                        uint16_t socket_id) {
  const uint16_t qtype = query.qtype();
  if (qtype != kTypeTXT && qtype != kTypeANY) {
    VLOG(1) << "The mDNS name generator service query is discarded. Only "
               "queries for TXT records or probe queries are supported.";
    return;
  }
  if (manager_->generated_names().empty()) {
    VLOG(1) << "The mDNS name generator service query is discarded. No "
               "registered names to respond.";
    return;
  }
  auto option = std::make_shared<MdnsSendOptions>();
  option->send_socket_handler_ids.insert(socket_id);
  option->names_for_rate_limit.insert(kMdnsNameGeneratorServiceInstanceName);
  option->kind = qtype == kTypeANY ? MdnsSendOptions::SendKind::kProbeResponse
                                   : MdnsSendOptions::SendKind::kQueryResponse;
  option->shared_result = true;
  option->cancelled_callback = base::BindReusable(
      [](const base::WeakHandle<MdnsResponderManager>& weak) {
        MdnsResponderManager* owner = weak.get();
        return !owner || !owner->name_generator_service_enabled();
      },
      manager_->GetWeakHandle());
  // An answer the scheduler refuses (queue full, rate limit) is left out:
  // the querier asks again.
  (void)manager_->Send(
      BuildNameListResponse(manager_->generated_names(), kDefaultTtl),
      std::move(option));
  manager_->set_published_names(manager_->generated_names());
}

bool MdnsResponder::ConflictsWithExternalAddresses(
    const std::string& name, const std::set<net::IPAddress>& external) {
  auto it = name_addr_map_.find(name);
  if (it == name_addr_map_.end()) return false;
  if (external.size() == 1 && *external.begin() == it->second) {
    VLOG(1) << "Received an external response for an owned record.";
    return false;
  }
  LOG(ERROR) << "Received conflicting resolution for name: " << name;
  return true;
}

}  // namespace network
