/*
 * Serves one UDP socket to a client over a pipe: it is bound or connected once, then sends
 * datagrams on request and reports received ones to a listener. UDPSocket checks state and
 * arguments and does the queueing, while UDPSocketWrapper opens, configures and drives the system
 * socket. Reads are paid for with slots that the client grants through ReceiveMore, and one read
 * runs at a time. Sends also run one at a time, with later ones waiting in a bounded queue. Close
 * drops the wrapper and answers every unfinished send, after which the socket can be bound or
 * connected again.
 */
#include "services/network/sockets/udp_socket.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/address_family.h"
#include "net/base/net_errors.h"
#include "net/log/net_log_source.h"
#include "net/socket/datagram_socket.h"
#include "services/network/host_resolver/dns_config_overlay.h"
#include "services/network/public/bindings/record_read_checks.h"

namespace network {

namespace {

// Brings a client's size into the range 0 to kMaxUdpSocketBufferSize: -5 becomes 0, and anything
// above the maximum becomes the maximum.
int32_t ClampBufferSize(int32_t size) {
  return std::clamp(size, 0, kMaxUdpSocketBufferSize);
}

// The wire's address records are 0, 4 or 16 bytes (the reader refuses
// others); the empty address reads, but no socket can use it, so each
// use below refuses it with ERR_ADDRESS_INVALID.
net::IPEndPoint ToEndpoint(const lumom::IPEndPointRecord& record) {
  net::IPEndPoint endpoint;
  if (!ReadIPEndPoint(record, &endpoint)) return net::IPEndPoint();
  return endpoint;
}

net::IPAddress ToAddress(const lumom::IPAddressRecord& record) {
  net::IPAddress address;
  if (!ReadIPAddress(record, &address)) return net::IPAddress();
  return address;
}

// Keeps "no source" apart from "unusable source": an absent record stays nullopt, which joins or
// leaves the group for any sender, while an empty address comes back present but invalid and is
// refused by the callers' check.
std::optional<net::IPAddress> ToAddress(
    const std::optional<lumom::IPAddressRecord>& record) {
  if (!record) return std::nullopt;
  return ToAddress(*record);
}

}  // namespace

// Applies the options to a socket that is open but not yet bound or connected, since address reuse
// and sharing must be set before the bind to have an effect on it. The first failure is returned
// at once and the options set before it stay applied, so the caller has to close the socket, as
// Open does.
int ConfigureOptions(net::UDPSocketPosix* socket,
                     std::optional<UDPSocketOptions> options) {
  if (!options) return net::OK;
  int result = net::OK;
  if (options->allow_address_reuse) {
    result = socket->AllowAddressReuse();
    if (result != net::OK) return result;
  }
  if (options->allow_address_sharing_for_multicast) {
    result = socket->AllowAddressSharingForMulticast();
    if (result != net::OK) return result;
  }
  if (options->allow_broadcast) {
    result = socket->SetBroadcast(true);
    if (result != net::OK) return result;
  }
  // Interface index 0 means that no interface was chosen, and the system picks one.
  if (options->multicast_interface != 0) {
    result = socket->SetMulticastInterfaceIndex(options->multicast_interface);
    if (result != net::OK) return result;
  }
  result = socket->SetMulticastLoopback(options->multicast_loopback_mode);
  if (result != net::OK) return result;
  // A time to live of 1 is the system's default for multicast, so it needs no call. The field is
  // unsigned and the socket takes an int: 4294967295 is cut to 2147483647 here, where a plain cast
  // would make it -1.
  if (options->multicast_time_to_live != 1) {
    const int ttl = static_cast<int>(std::min<uint32_t>(
        options->multicast_time_to_live, std::numeric_limits<int32_t>::max()));
    result = socket->SetMulticastTtl(ttl);
    if (result != net::OK) return result;
  }
  // Zero leaves the system's buffer size alone. A negative size is not zero, so it does reach the
  // socket, clamped to 0.
  if (options->receive_buffer_size != 0) {
    result = socket->SetReceiveBufferSize(
        ClampBufferSize(options->receive_buffer_size));
    if (result != net::OK) return result;
  }
  if (options->send_buffer_size != 0) {
    result =
        socket->SetSendBufferSize(ClampBufferSize(options->send_buffer_size));
    if (result != net::OK) return result;
  }
  // Three cases: unset keeps the system's default, while true and false are each set explicitly.
  if (options->ipv6_only) return socket->SetIPv6Only(*options->ipv6_only);
  return net::OK;
}

// A closed socket has descriptor -1 and is refused before any system call. The source must match
// the join: a membership made for one source is left with that same source.
int LeaveGroup(net::UDPSocketPosix* socket, const net::IPAddress& group,
               const std::optional<net::IPAddress>& source) {
  if (socket->socket_fd() == -1) return net::ERR_SOCKET_NOT_CONNECTED;
  if (source) return socket->LeaveSourceGroup(group, *source);
  return socket->LeaveGroup(group);
}

UDPSocketWrapper::UDPSocketWrapper()
    : socket_(net::DatagramBindKind::DefaultBind, nullptr,
              net::NetLogSource()) {}

UDPSocketWrapper::~UDPSocketWrapper() = default;

// Opens the socket in the address family of `endpoint` and configures it. If an option fails, the
// socket is closed again, so a failed call leaves no descriptor open.
int UDPSocketWrapper::Open(const net::IPEndPoint& endpoint,
                           std::optional<UDPSocketOptions> options) {
  int result = socket_.Open(endpoint.GetFamily());
  if (result != net::OK) return result;
  result = ConfigureOptions(&socket_, std::move(options));
  if (result != net::OK) socket_.Close();
  return result;
}

// On success `local` receives the address and port the system chose for this end, which is known
// only after the connect. A failure at either later step closes the socket, and its error is
// returned.
int UDPSocketWrapper::Connect(const net::IPEndPoint& remote,
                              std::optional<UDPSocketOptions> options,
                              net::IPEndPoint* local) {
  int result = Open(remote, std::move(options));
  if (result != net::OK) return result;
  result = socket_.Connect(remote);
  if (result == net::OK) result = socket_.GetLocalAddress(local);
  if (result != net::OK) socket_.Close();
  return result;
}

// The address is read back after the bind because the request may leave parts open: binding to
// port 0 makes the system pick a port, and `local` then holds the real one.
int UDPSocketWrapper::Bind(const net::IPEndPoint& local_address,
                           std::optional<UDPSocketOptions> options,
                           net::IPEndPoint* local) {
  int result = Open(local_address, std::move(options));
  if (result != net::OK) return result;
  result = socket_.Bind(local_address);
  if (result == net::OK) result = socket_.GetLocalAddress(local);
  if (result != net::OK) socket_.Close();
  return result;
}

int UDPSocketWrapper::SendTo(net::NetBuffer* buf, int buf_len,
                             const net::IPEndPoint& destination,
                             net::NetCompletionCallback callback) {
  return socket_.SendTo(buf, buf_len, destination, std::move(callback));
}

int UDPSocketWrapper::Write(net::NetBuffer* buf, int buf_len,
                            net::NetCompletionCallback callback) {
  return socket_.Write(buf, buf_len, std::move(callback));
}

int UDPSocketWrapper::SetBroadcast(bool broadcast) {
  return socket_.SetBroadcast(broadcast);
}

int UDPSocketWrapper::SetSendBufferSize(int32_t size) {
  return socket_.SetSendBufferSize(size);
}

int UDPSocketWrapper::SetReceiveBufferSize(int32_t size) {
  return socket_.SetReceiveBufferSize(size);
}

int UDPSocketWrapper::JoinGroup(const net::IPAddress& group,
                                const std::optional<net::IPAddress>& source) {
  if (source) return socket_.JoinSourceGroup(group, *source);
  return socket_.JoinGroup(group);
}

int UDPSocketWrapper::LeaveGroup(const net::IPAddress& group,
                                 const std::optional<net::IPAddress>& source) {
  // The qualifier is needed: inside the class, the plain name finds this method and not the free
  // function.
  return network::LeaveGroup(&socket_, group, source);
}

int UDPSocketWrapper::RecvFrom(net::NetBuffer* buf, int buf_len,
                               net::IPEndPoint* address,
                               net::NetCompletionCallback callback) {
  return socket_.RecvFrom(buf, buf_len, address, std::move(callback));
}

UDPSocket::PendingSend::PendingSend() = default;
UDPSocket::PendingSend::~PendingSend() = default;

// The listener is optional. Without one there is nowhere to deliver datagrams, so
// ReceiveMoreWithBufferSize returns at once and no read ever starts.
UDPSocket::UDPSocket(lumo::PendingRemoteHandle listener, net::NetLog* net_log)
    : net_log_(net_log) {
  if (listener.is_valid()) {
    listener_ = std::make_unique<lumom::UDPSocketListenerRemote>(
        listener.PassPipe(), base::GetCurrentSequencedTaskRunner());
  }
}

UDPSocket::~UDPSocket() = default;

// A factory callback, when set, supplies the wrapper in place of the default one; Bind and Connect
// both get theirs here.
std::unique_ptr<UDPSocketWrapper> UDPSocket::MakeWrapper() {
  if (wrapper_factory_) return wrapper_factory_.Run();
  return std::make_unique<UDPSocketWrapper>();
}

void UDPSocket::Bind(const lumom::IPEndPointRecord& local_address,
                     const std::optional<UDPSocketOptions>& options,
                     BindCallback callback) {
  BindEndpoint(ToEndpoint(local_address), options, std::move(callback));
}

// Succeeds at most once until Close, and excludes a connect. Everything happens before the call
// returns, the callback included. After a failure the wrapper is gone and neither flag is set, so
// the client may try again.
void UDPSocket::BindEndpoint(const net::IPEndPoint& local_address,
                             const std::optional<UDPSocketOptions>& options,
                             BindCallback callback) {
  if (is_bound_ || is_connected_) {
    std::move(callback).Run(net::ERR_SOCKET_IS_CONNECTED, std::nullopt);
    return;
  }
  if (!local_address.address().IsValid()) {
    std::move(callback).Run(net::ERR_ADDRESS_INVALID, std::nullopt);
    return;
  }
  wrapper_ = MakeWrapper();
  net::IPEndPoint local;
  const int result = wrapper_->Bind(local_address, options, &local);
  if (result != net::OK) {
    wrapper_.reset();
    std::move(callback).Run(result, std::nullopt);
    return;
  }
  is_bound_ = true;
  std::move(callback).Run(net::OK, lumom::IPEndPointToRecord(local));
}

void UDPSocket::Connect(const lumom::IPEndPointRecord& remote_address,
                        const std::optional<UDPSocketOptions>& options,
                        ConnectCallback callback) {
  ConnectEndpoint(ToEndpoint(remote_address), options, std::move(callback));
}

// Follows the steps of BindEndpoint but sets is_connected_ alone. The methods that ask for
// is_bound_ (SendTo, broadcast, buffer sizes, groups) therefore answer ERR_UNEXPECTED on a
// connected socket, which sends through Send instead.
void UDPSocket::ConnectEndpoint(const net::IPEndPoint& remote_address,
                                const std::optional<UDPSocketOptions>& options,
                                ConnectCallback callback) {
  if (is_bound_ || is_connected_) {
    std::move(callback).Run(net::ERR_SOCKET_IS_CONNECTED, std::nullopt);
    return;
  }
  if (!remote_address.address().IsValid()) {
    std::move(callback).Run(net::ERR_ADDRESS_INVALID, std::nullopt);
    return;
  }
  wrapper_ = MakeWrapper();
  net::IPEndPoint local;
  const int result = wrapper_->Connect(remote_address, options, &local);
  if (result != net::OK) {
    wrapper_.reset();
    std::move(callback).Run(result, std::nullopt);
    return;
  }
  is_connected_ = true;
  std::move(callback).Run(net::OK, lumom::IPEndPointToRecord(local));
}

// The is_bound_ test also guards the pointer: wrapper_ exists only while the socket is bound or
// connected.
void UDPSocket::SetBroadcast(bool broadcast, SetBroadcastCallback callback) {
  if (!is_bound_) {
    std::move(callback).Run(net::ERR_UNEXPECTED);
    return;
  }
  std::move(callback).Run(wrapper_->SetBroadcast(broadcast));
}

void UDPSocket::SetSendBufferSize(int32_t send_buffer_size,
                                  SetSendBufferSizeCallback callback) {
  if (!is_bound_) {
    std::move(callback).Run(net::ERR_UNEXPECTED);
    return;
  }
  std::move(callback).Run(
      wrapper_->SetSendBufferSize(ClampBufferSize(send_buffer_size)));
}

void UDPSocket::SetReceiveBufferSize(int32_t receive_buffer_size,
                                     SetReceiveBufferSizeCallback callback) {
  if (!is_bound_) {
    std::move(callback).Run(net::ERR_UNEXPECTED);
    return;
  }
  std::move(callback).Run(
      wrapper_->SetReceiveBufferSize(ClampBufferSize(receive_buffer_size)));
}

void UDPSocket::JoinGroup(
    const lumom::IPAddressRecord& group_address,
    const std::optional<lumom::IPAddressRecord>& source_address,
    JoinGroupCallback callback) {
  JoinGroupAddress(ToAddress(group_address), ToAddress(source_address),
                   std::move(callback));
}

void UDPSocket::JoinGroupAddress(const net::IPAddress& group,
                                 const std::optional<net::IPAddress>& source,
                                 JoinGroupCallback callback) {
  if (!is_bound_) {
    std::move(callback).Run(net::ERR_UNEXPECTED);
    return;
  }
  // An absent source is fine, but one that was given and could not be used is an error; treating
  // it as absent would join the group for every sender.
  if (!group.IsValid() || (source && !source->IsValid())) {
    std::move(callback).Run(net::ERR_ADDRESS_INVALID);
    return;
  }
  std::move(callback).Run(wrapper_->JoinGroup(group, source));
}

void UDPSocket::LeaveGroup(
    const lumom::IPAddressRecord& group_address,
    const std::optional<lumom::IPAddressRecord>& source_address,
    LeaveGroupCallback callback) {
  LeaveGroupAddress(ToAddress(group_address), ToAddress(source_address),
                    std::move(callback));
}

void UDPSocket::LeaveGroupAddress(const net::IPAddress& group,
                                  const std::optional<net::IPAddress>& source,
                                  LeaveGroupCallback callback) {
  if (!is_bound_) {
    std::move(callback).Run(net::ERR_UNEXPECTED);
    return;
  }
  if (!group.IsValid() || (source && !source->IsValid())) {
    std::move(callback).Run(net::ERR_ADDRESS_INVALID);
    return;
  }
  std::move(callback).Run(wrapper_->LeaveGroup(group, source));
}

void UDPSocket::ReceiveMore(uint32_t num_additional_datagrams) {
  ReceiveMoreWithBufferSize(num_additional_datagrams, kMaxReadSize);
}

// Grants slots for further datagrams, and each result delivered to the listener uses one up. The
// grants add up: 3 and then 2 allow five results. Asking before a bind or connect is reported to
// the listener as ERR_UNEXPECTED and leaves no slots behind.
void UDPSocket::ReceiveMoreWithBufferSize(uint32_t num_additional_datagrams,
                                          uint32_t buffer_size) {
  if (!listener_) return;
  if (!is_bound_ && !is_connected_) {
    (*listener_)->OnReceived(net::ERR_UNEXPECTED, std::nullopt, std::nullopt);
    return;
  }
  if (num_additional_datagrams == 0) return;
  // Tests for overflow without overflowing: with 4294967290 slots left, the room is 5, so a grant
  // of 10 is dropped whole and the count stays as it was.
  if (std::numeric_limits<uint32_t>::max() - remaining_recv_slots_ <
      num_additional_datagrams) {
    return;
  }
  if (buffer_size == 0) {
    // No datagram fits an empty buffer; the socket would refuse the read.
    (*listener_)
        ->OnReceived(net::ERR_INVALID_ARGUMENT, std::nullopt, std::nullopt);
    return;
  }
  remaining_recv_slots_ += num_additional_datagrams;
  // A set recvfrom_buffer_ marks a read in progress. Its loop will use the new slots too, with the
  // buffer size it was started with, so the size given here counts only when this call starts the
  // reading.
  if (!recvfrom_buffer_) DoRecvFrom(std::min(buffer_size, kMaxReadSize));
}

// Reads until the slots run out, the socket is closed or a read has to wait. In the last case
// OnRecvFromCompleted takes up the loop again later.
void UDPSocket::DoRecvFrom(uint32_t buffer_size) {
  // Reads that end at once are handled in this loop, not by recursion.
  while (remaining_recv_slots_ > 0 && wrapper_) {
    recvfrom_buffer_ =
        net::SizedNetBuffer::Create(static_cast<int>(buffer_size));
    // The member buffer and address must stay in place while the read is pending, as the result is
    // written there. The weak handle turns a completion that arrives after this object's
    // destruction into a no-op.
    const int result = wrapper_->RecvFrom(
        recvfrom_buffer_.get(), static_cast<int>(buffer_size),
        &recvfrom_address_,
        base::BindSingleUse(&UDPSocket::OnRecvFromCompleted,
                            weak_factory_.GetWeakHandle(), buffer_size));
    if (result == net::ERR_IO_PENDING) return;
    // Whether slots remain: the loop's condition asks the same.
    (void)HandleRecvFromResult(result);
  }
}

// Delivers one result, frees the buffer so that a new read may start, and uses up a slot. Errors
// cost a slot as well: with 3 left, a failed read leaves 2 and returns true. That also bounds the
// loop when every read fails.
bool UDPSocket::HandleRecvFromResult(int result) {
  if (result < 0) {
    (*listener_)->OnReceived(result, std::nullopt, std::nullopt);
  } else {
    // Copies only the bytes received, not the whole buffer. A result of 0 is an empty datagram and
    // is delivered as a success with no bytes.
    std::vector<uint8_t> data(recvfrom_buffer_->bytes(),
                              recvfrom_buffer_->bytes() + result);
    lumom::ByteBufferRecord record;
    record.bytes = std::move(data);
    std::optional<lumom::IPEndPointRecord> source;
    // A connected socket has a single peer, which the client already knows, so the source is sent
    // only for a bound one.
    if (is_bound_) source = lumom::IPEndPointToRecord(recvfrom_address_);
    (*listener_)->OnReceived(net::OK, source, record);
  }
  recvfrom_buffer_ = net::NetBufferRef<net::NetBuffer>();
  // The count is unsigned; the test keeps a count that is already 0 from wrapping to 4294967295.
  if (remaining_recv_slots_ > 0) --remaining_recv_slots_;
  return remaining_recv_slots_ > 0;
}

void UDPSocket::OnRecvFromCompleted(uint32_t buffer_size, int result) {
  if (HandleRecvFromResult(result)) DoRecvFrom(buffer_size);
}

void UDPSocket::SendTo(const lumom::IPEndPointRecord& dest_addr,
                       const std::vector<uint8_t>& data,
                       const lumom::TrafficAnnotation& traffic_annotation,
                       SendToCallback callback) {
  SendToEndpoint(ToEndpoint(dest_addr), data,
                 static_cast<int32_t>(traffic_annotation.hash_code),
                 std::move(callback));
}

void UDPSocket::SendToEndpoint(const net::IPEndPoint& destination,
                               const std::vector<uint8_t>& data,
                               int32_t traffic_annotation,
                               SendToCallback callback) {
  if (!is_bound_) {
    std::move(callback).Run(net::ERR_UNEXPECTED);
    return;
  }
  if (!destination.address().IsValid()) {
    std::move(callback).Run(net::ERR_ADDRESS_INVALID);
    return;
  }
  QueueSend(&destination, data, traffic_annotation, std::move(callback));
}

void UDPSocket::Send(const std::vector<uint8_t>& data,
                     const lumom::TrafficAnnotation& traffic_annotation,
                     SendCallback callback) {
  SendData(data, static_cast<int32_t>(traffic_annotation.hash_code),
           std::move(callback));
}

void UDPSocket::SendData(const std::vector<uint8_t>& data,
                         int32_t traffic_annotation, SendCallback callback) {
  if (!is_connected_) {
    std::move(callback).Run(net::ERR_UNEXPECTED);
    return;
  }
  QueueSend(nullptr, data, traffic_annotation, std::move(callback));
}

// Common path of SendTo and Send, where a null `destination` means the connected peer. A refused
// datagram is answered at once and never queued. An accepted one starts immediately if nothing is
// being sent, and otherwise waits its turn, so datagrams leave in the order of the calls.
void UDPSocket::QueueSend(const net::IPEndPoint* destination,
                          const std::vector<uint8_t>& data,
                          int32_t traffic_annotation, SendCompletion callback) {
  // The datagram in progress is not in the queue, so up to kMaxPendingSendRequests can wait in
  // addition to it.
  if (pending_send_requests_.size() >= kMaxPendingSendRequests) {
    std::move(callback).Run(net::ERR_INSUFFICIENT_RESOURCES);
    return;
  }
  if (data.size() > kMaxPacketSize) {
    std::move(callback).Run(net::ERR_MSG_TOO_BIG);
    return;
  }
  if (data.empty()) {
    // The datagram socket sends no empty datagrams.
    std::move(callback).Run(net::ERR_INVALID_ARGUMENT);
    return;
  }
  auto send = std::make_unique<PendingSend>();
  // The address is copied because the caller's endpoint lives only as long as its call, while a
  // queued send may start much later.
  if (destination) send->addr = std::make_unique<net::IPEndPoint>(*destination);
  send->traffic_annotation = traffic_annotation;
  send->data = net::MakeNetBuffer<net::VectorNetBuffer>(
      std::span<const uint8_t>(data.data(), data.size()));
  send->callback = std::move(callback);
  // A set send_buffer_ marks a send in progress; FinishSend clears it.
  if (send_buffer_) {
    pending_send_requests_.push_back(std::move(send));
    return;
  }
  DoSendToOrWrite(std::move(send));
}

void UDPSocket::DoSendToOrWrite(std::unique_ptr<PendingSend> send) {
  // Sends that end at once are handled in this loop, not by recursion.
  while (send && wrapper_) {
    // The buffer and callback move into members because `send` is destroyed when this method
    // returns, while a pending send still needs both. They are set before the call so that they
    // are in place whenever it completes.
    send_buffer_ = send->data;
    send_callback_ = std::move(send->callback);
    net::NetCompletionCallback completion = base::BindSingleUse(
        &UDPSocket::OnSendToCompleted, weak_factory_.GetWeakHandle());
    const int size = send_buffer_->size();
    const int result =
        send->addr
            ? wrapper_->SendTo(send_buffer_.get(), size, *send->addr,
                               std::move(completion))
            : wrapper_->Write(send_buffer_.get(), size, std::move(completion));
    if (result == net::ERR_IO_PENDING) return;
    FinishSend(result);
    // Without a next entry, `send` stays null and the loop ends.
    send.reset();
    if (!pending_send_requests_.empty()) {
      send = std::move(pending_send_requests_.front());
      pending_send_requests_.pop_front();
    }
  }
}

// Frees the place for the next send before the callback runs. The callback gets net::OK or an
// error: 512 bytes sent gives min(512, 0) = 0, while a negative code passes through unchanged.
void UDPSocket::FinishSend(int result) {
  send_buffer_ = net::NetBufferRef<net::NetBuffer>();
  // A byte count is success.
  if (send_callback_) std::move(send_callback_).Run(std::min(result, 0));
}

// End of a send that had to wait: answers it, then hands the oldest queued one to DoSendToOrWrite,
// which carries on until another send has to wait.
void UDPSocket::OnSendToCompleted(int result) {
  FinishSend(result);
  if (pending_send_requests_.empty()) return;
  std::unique_ptr<PendingSend> next = std::move(pending_send_requests_.front());
  pending_send_requests_.pop_front();
  DoSendToOrWrite(std::move(next));
}

// Returns the socket to its unbound state; on a socket that is neither bound nor connected it does
// nothing. Unused receive slots are dropped without a word to the listener.
void UDPSocket::Close() {
  if (!is_bound_ && !is_connected_) return;
  is_bound_ = false;
  is_connected_ = false;
  recvfrom_buffer_ = net::NetBufferRef<net::NetBuffer>();
  send_buffer_ = net::NetBufferRef<net::NetBuffer>();
  remaining_recv_slots_ = 0;
  wrapper_.reset();
  // No send survives the socket: the one in progress and every queued one
  // are answered.
  SendCompletion in_progress = std::move(send_callback_);
  // The callbacks run last, from locals, when the members already describe a closed socket. A
  // callback that calls back into this object then finds a consistent state and cannot change the
  // list being walked.
  std::deque<std::unique_ptr<PendingSend>> queued =
      std::move(pending_send_requests_);
  // A moved-from deque is valid but its contents are unspecified, so it is emptied explicitly.
  pending_send_requests_.clear();
  // Answers go out in the order of the calls: the send in progress first, then the queue from its
  // front.
  if (in_progress) std::move(in_progress).Run(net::ERR_SOCKET_NOT_CONNECTED);
  for (std::unique_ptr<PendingSend>& send : queued)
    std::move(send->callback).Run(net::ERR_SOCKET_NOT_CONNECTED);
}

}  // namespace network
