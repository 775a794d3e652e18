// The multicast-DNS responder: clients publish random ".local" names for
// IP addresses through "network.lumom.MdnsResponder". One
// MdnsResponderManager per network context owns the sockets (one per
// interface and address family), routes received queries to the
// responders, watches other hosts' responses for name conflicts and sends
// every packet through a per-socket MdnsSendScheduler that enforces the
// rate limits, random delays, a bounded queue and retries.
//
// The network context creates the manager the first time a client asks
// for a responder and hands it every such receiver:
//
//   if (!mdns_responder_manager_) {
//     mdns_responder_manager_ =
//         std::make_unique<network::MdnsResponderManager>(net_log_);
//   }
//   mdns_responder_manager_->AddResponder(std::move(receiver));

#ifndef SERVICES_NETWORK_MDNS_MDNS_RESPONDER_H_
#define SERVICES_NETWORK_MDNS_MDNS_RESPONDER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "lumo/bindings/pending_handles.h"
#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_buffer.h"
#include "net/dns/dns_query.h"
#include "net/dns/mdns_connection.h"
#include "net/log/net_log.h"
#include "net/socket/datagram_listen_socket.h"
#include "services/network/public/bindings/small_services.lumom.h"

namespace network {

class MdnsResponder;
class MdnsResponderManager;
class MdnsSocketHandler;

// The owner of the name generator service's TXT record.
inline constexpr char kMdnsNameGeneratorServiceInstanceName[] =
    "Generated-Names._mdns_name_generator._udp.local";

// Random version-4 UUIDs as names.
class MdnsNameGenerator {
 public:
  virtual ~MdnsNameGenerator() = default;
  virtual std::string NewName();
};

// How and where one packet goes; shared by its queue entries on every
// socket it was scheduled on.
struct MdnsSendOptions {
  enum class SendKind : int32_t {
    kUnspecified = 0,
    kAnnouncement = 1,
    kProbeResponse = 2,
    kQueryResponse = 3,
    kNegativeResponse = 4,
    kGoodbye = 5,
  };

  MdnsSendOptions();
  MdnsSendOptions(const MdnsSendOptions&);
  MdnsSendOptions& operator=(const MdnsSendOptions&);
  ~MdnsSendOptions();

  // Empty: every socket.
  std::set<uint16_t> send_socket_handler_ids;
  std::set<std::string> names_for_rate_limit;
  SendKind kind = SendKind::kUnspecified;
  uint8_t num_send_retries_done = 0;
  bool shared_result = false;
  // Asked right before sending; true drops the packet.
  base::ReusableCallback<bool()> cancelled_callback;
};

using MdnsPacket = std::shared_ptr<const std::vector<uint8_t>>;

// The DNS messages of the responder: id 0, flags 0x8400, no question.
// Answers with one A or AAAA record per name (class IN with the
// cache-flush bit) and, when `ttl` is not 0, the NSEC records saying that
// no other type exists.
MdnsPacket BuildAddressResponse(const std::map<std::string, net::IPAddress>& names,
                                base::TimeDelta ttl);
// NSEC answers and the address records as additional records.
MdnsPacket BuildNegativeResponse(
    const std::map<std::string, net::IPAddress>& names);
// The name generator service's TXT record listing `names`.
MdnsPacket BuildNameListResponse(const std::set<std::string>& names,
                                 base::TimeDelta ttl);

// Sends the packets of one socket in time order, subject to the limits.
class MdnsSendScheduler {
 public:
  using RandomDuration =
      base::ReusableCallback<base::TimeDelta(base::TimeDelta, base::TimeDelta)>;

  static constexpr size_t kMaxQueueSize = 100;
  static constexpr uint8_t kMaxRetries = 2;

  MdnsSendScheduler(MdnsSocketHandler* handler,
                    base::MonotonicClockSource* clock,
                    RandomDuration random_duration);
  MdnsSendScheduler(const MdnsSendScheduler&) = delete;
  MdnsSendScheduler& operator=(const MdnsSendScheduler&) = delete;
  ~MdnsSendScheduler();

  // False when the packet was dropped (queue full, or due more than ten
  // seconds from now).
  [[nodiscard]] bool ScheduleSend(MdnsPacket packet,
                                  std::shared_ptr<MdnsSendOptions> option);
  void DispatchPendingPackets();
  void OnSendComplete(int result);

  base::OneShotTimer* dispatch_timer_for_testing() { return &dispatch_timer_; }
  size_t queue_size_for_testing() const { return send_queue_.size(); }

 private:
  enum class RateLimitScheme { kPerSocket, kPerName };
  struct PendingPacket {
    MdnsPacket packet;
    std::shared_ptr<MdnsSendOptions> option;
    base::MonotonicTime send_time;
    bool operator<(const PendingPacket& other) const {
      // The earliest time on top of the heap.
      return send_time > other.send_time;
    }
  };

  std::optional<base::TimeDelta> ComputeSendDelay(RateLimitScheme scheme,
                                                  const MdnsSendOptions& option);

  MdnsSocketHandler* const handler_;
  base::MonotonicClockSource* const clock_;
  RandomDuration random_duration_;
  base::OneShotTimer dispatch_timer_;
  std::map<std::string, base::MonotonicTime> next_available_time_per_name_;
  base::MonotonicTime next_available_time_for_socket_;
  bool send_pending_ = false;
  std::priority_queue<PendingPacket> send_queue_;
  std::optional<PendingPacket> in_flight_;
  base::WeakHandleFactory<MdnsSendScheduler> weak_factory_{this};
};

// One bound socket: its read loop and its scheduler.
class MdnsSocketHandler {
 public:
  static constexpr int kReadBufferSize = 9001;

  MdnsSocketHandler(uint16_t id,
                    std::unique_ptr<net::DatagramListenSocket> socket,
                    MdnsResponderManager* manager,
                    base::MonotonicClockSource* clock,
                    MdnsSendScheduler::RandomDuration random_duration);
  MdnsSocketHandler(const MdnsSocketHandler&) = delete;
  MdnsSocketHandler& operator=(const MdnsSocketHandler&) = delete;
  ~MdnsSocketHandler();

  [[nodiscard]] int Start();
  // The result of one receive: 0 or more keeps the loop going.
  [[nodiscard]] int ProcessDatagram(int result);
  [[nodiscard]] bool Send(MdnsPacket packet,
                          std::shared_ptr<MdnsSendOptions> option) {
    return scheduler_->ScheduleSend(std::move(packet), std::move(option));
  }
  // Sends to the group; ERR_IO_PENDING ends in the scheduler's
  // OnSendComplete.
  [[nodiscard]] int DoSend(const MdnsPacket& packet);

  uint16_t id() const { return id_; }
  MdnsSendScheduler* scheduler() { return scheduler_.get(); }

 private:
  // Reads until a receive is pending (ERR_IO_PENDING) or fails (the
  // error).
  [[nodiscard]] int DoReadLoop();
  void OnRead(int result);

  const uint16_t id_;
  std::unique_ptr<MdnsSendScheduler> scheduler_;
  std::unique_ptr<net::DatagramListenSocket> socket_;
  MdnsResponderManager* const manager_;
  net::NetBufferRef<net::NetBuffer> read_buffer_;
  net::IPEndPoint recv_addr_;
  net::IPEndPoint multicast_addr_;
  base::WeakHandleFactory<MdnsSocketHandler> weak_factory_{this};
};

class MdnsResponderManager {
 public:
  enum class StartState { kNotStarted, kStarted, kStartFailed };

  // With the default socket factory, the process's clock and random source.
  explicit MdnsResponderManager(net::NetLog* net_log);
  // The sockets come from `socket_factory`; the clock, random source and
  // name generator are the ones given.
  MdnsResponderManager(std::unique_ptr<net::MdnsSocketFactory> socket_factory,
                       base::MonotonicClockSource* clock,
                       MdnsSendScheduler::RandomDuration random_duration,
                       std::unique_ptr<MdnsNameGenerator> name_generator);
  MdnsResponderManager(const MdnsResponderManager&) = delete;
  MdnsResponderManager& operator=(const MdnsResponderManager&) = delete;
  ~MdnsResponderManager();

  void Start();
  // A responder on `receiver`, or the pipe closed when no socket works.
  void AddResponder(lumo::PendingReceiverHandle receiver);
  [[nodiscard]] bool Send(MdnsPacket packet,
                          std::shared_ptr<MdnsSendOptions> option);
  void DispatchQuery(const net::DnsQuery& query, uint16_t socket_id);
  void DestroyResponder(MdnsResponder* responder);
  void OnReadError(uint16_t socket_id, int error);
  void ResolveAddressConflicts(
      const std::map<std::string, std::set<net::IPAddress>>& external_maps);
  void StopNameListService();

  StartState start_state() const { return start_state_; }
  std::set<std::string>& generated_names() { return names_; }
  MdnsNameGenerator* name_generator() { return name_generator_.get(); }
  bool name_generator_service_enabled() const {
    return should_respond_to_generator_service_query_;
  }
  void set_published_names(std::set<std::string> names) {
    published_name_list_ = std::move(names);
  }
  size_t num_responders_for_testing() const { return responders_.size(); }
  size_t num_socket_handlers_for_testing() const {
    return socket_handler_by_id_.size();
  }
  MdnsSocketHandler* socket_handler_for_testing(uint16_t id) {
    auto it = socket_handler_by_id_.find(id);
    return it == socket_handler_by_id_.end() ? nullptr : it->second.get();
  }
  // The name generator service answers only while the feature
  // "MdnsResponderGeneratedNameListing" is on; tests may turn it on here.
  void EnableNameListingForTesting() { name_listing_for_testing_ = true; }
  base::WeakHandle<MdnsResponderManager> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

 private:
  std::unique_ptr<net::MdnsSocketFactory> socket_factory_;
  std::map<uint16_t, std::unique_ptr<MdnsSocketHandler>> socket_handler_by_id_;
  StartState start_state_ = StartState::kNotStarted;
  std::set<std::string> names_;
  std::unique_ptr<MdnsNameGenerator> name_generator_;
  std::set<std::string> published_name_list_;
  bool should_respond_to_generator_service_query_ = true;
  bool name_listing_for_testing_ = false;
  std::set<std::unique_ptr<MdnsResponder>> responders_;
  base::MonotonicClockSource* const clock_;
  MdnsSendScheduler::RandomDuration random_duration_;
  std::optional<base::MonotonicTime> earliest_restart_;
  base::WeakHandleFactory<MdnsResponderManager> weak_factory_{this};
};

// One client's names.
class MdnsResponder : public lumom::MdnsResponder {
 public:
  MdnsResponder(lumo::PendingReceiverHandle receiver,
                MdnsResponderManager* manager);
  MdnsResponder(const MdnsResponder&) = delete;
  MdnsResponder& operator=(const MdnsResponder&) = delete;
  // Gives up every name with one goodbye.
  ~MdnsResponder() override;

  // lumom::MdnsResponder:
  void CreateNameForAddress(const lumom::IPAddressRecord& address,
                            CreateNameForAddressCallback callback) override;
  void RemoveNameForAddress(const lumom::IPAddressRecord& address,
                            RemoveNameForAddressCallback callback) override;

  void AnswerQuery(const net::DnsQuery& query, uint16_t socket_id);
  void AnswerNameListQuery(const net::DnsQuery& query, uint16_t socket_id);
  bool ConflictsWithExternalAddresses(
      const std::string& name, const std::set<net::IPAddress>& external);

 private:
  // Has the manager destroy this responder from a task of its own.
  void DestroySoon();
  [[nodiscard]] bool SendGoodbye(
      const std::map<std::string, net::IPAddress>& names);
  std::map<std::string, net::IPAddress>::iterator FindNameCreatedForAddress(
      const net::IPAddress& address);

  std::unique_ptr<lumom::MdnsResponderReceiver> receiver_;
  MdnsResponderManager* const manager_;
  std::map<std::string, net::IPAddress> name_addr_map_;
  std::map<std::string, uint64_t> name_refcount_map_;
  MdnsNameGenerator* const name_generator_;
  base::WeakHandleFactory<MdnsResponder> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_MDNS_MDNS_RESPONDER_H_
