/*
 * Runs one non-blocking UDP socket through open, bind or connect, transfer and close. Each receive
 * or send is tried at once; if the kernel would block, the arguments are stored, a watcher is set,
 * and readiness repeats the same internal call before running the callback. One receive and one
 * send may be pending at a time. Multicast choices are only stored by their setters and reach the
 * kernel in Bind or Connect, both of which set is_connected_. A cached remote address is what
 * tells a connected socket from a merely bound one.
 */
#include "net/socket/udp_socket_posix.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "base/files/file_util.h"
#include "base/files/retry_on_eintr.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/rand_util.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"
#include "net/log/net_log_capture_mode.h"
#include "net/log/net_log_event_type.h"
#include "net/log/net_log_source_type.h"
#include "net/log/net_log_values.h"
#include "net/socket/received_bytes_total.h"
#include "net/socket/sockaddr_storage.h"
#include "net/socket/socket_options.h"

namespace net {

namespace {

// Any fixed value: the descriptor is checked against its copy before close.
constexpr int kSocketHashMask = 0x5C3A71E9;

constexpr int kRandomBindAttempts = 10;
// Ports below 1024 need privilege by default on Linux, so random choices start above them. Both
// ends of the range can be drawn.
constexpr int kPortStart = 1024;
constexpr int kPortEnd = 65535;

// Room for the control messages of one received datagram.
constexpr size_t kControlBufferSize = 512;

// Samples are spread between one microsecond and one second, since these calls normally finish far
// below a millisecond scale.
void RecordMicroseconds(std::string_view histogram, base::TimeDelta sample) {
  base::RecordHistogramCustomMicrosecondsTimes(
      histogram, sample, base::TimeDelta::FromMicroseconds(1),
      base::TimeDelta::FromSeconds(1), 50);
}

int SetIntOption(int fd, int level, int option, int value) {
  if (setsockopt(fd, level, option, &value, sizeof(value)) < 0) {
    return ErrnoToNetError(errno);
  }
  return OK;
}

// Whether an IPv6 socket takes only IPv6 traffic.
bool IsIPv6Only(int fd) {
  // A failed query counts as "not IPv6 only", so callers go on to set the IPv4 option as well.
  int value = 0;
  socklen_t length = sizeof(value);
  return getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &value, &length) == 0 &&
         value != 0;
}

// The parameters of UDP_BYTES_RECEIVED and UDP_BYTES_SENT.
base::DictValue BytesParams(int byte_count, const char* bytes,
                            const IPEndPoint* address, NetLogCaptureMode mode) {
  base::DictValue params;
  params.SetInt("byte_count", byte_count);
  // The payload goes into the log only when the capture mode allows it; otherwise the entry
  // carries just the count and the address.
  if (IncludesSocketBytes(mode) && bytes) {
    params.Set("bytes", NetLogBinaryValue(bytes, byte_count));
  }
  if (address) params.SetString("address", address->ToString());
  return params;
}

}  // namespace

// One count for the whole process, shared by every UDPSocketPosix. It is atomic because sockets
// may be opened and closed on different threads.
std::atomic<int32_t>& OpenUdpSocketCount() {
  static std::atomic<int32_t> count{0};
  return count;
}

base::DictValue UdpAddressNetLogParams(const IPEndPoint& address,
                                       NetworkHandle bound_network) {
  base::DictValue params;
  params.SetString("address", address.ToString());
  if (bound_network != kInvalidNetworkHandle) {
    params.Set("bound_to_network", NetLogNumberValue(bound_network));
  }
  return params;
}

// Opens no descriptor; that waits for Open. The SOCKET_ALIVE event begun here is ended by the
// destructor, so it spans every Open and Close of this object.
UDPSocketPosix::UDPSocketPosix(DatagramBindKind bind_kind, NetLog* net_log,
                               const NetLogSource& source)
    : bind_kind_(bind_kind),
      read_socket_watcher_(FROM_HERE),
      write_socket_watcher_(FROM_HERE),
      net_log_(SourcedNetLog::Make(net_log, NetLogSourceType::UDP_SOCKET)) {
  net_log_.BeginEventReferencingSource(NetLogEventType::SOCKET_ALIVE, source);
}

UDPSocketPosix::~UDPSocketPosix() {
  // Closing first keeps the socket's last activity inside the SOCKET_ALIVE event. Pending
  // callbacks are dropped without being run.
  Close();
  net_log_.EndEvent(NetLogEventType::SOCKET_ALIVE);
}

int UDPSocketPosix::Open(AddressFamily address_family) {
  CHECK_EQ(-1, socket_);
  std::atomic<int32_t>& count = OpenUdpSocketCount();
  // Adding before comparing claims a place atomically, so two threads cannot both take the last
  // one. If the count already equals the limit, fetch_add returns the limit and the addition is
  // undone.
  if (count.fetch_add(1) >= kMaxOpenUdpSockets) {
    count.fetch_sub(1);
    return ERR_INSUFFICIENT_RESOURCES;
  }
  ReleaseSocketCount();
  holds_socket_count_ = true;

  addr_family_ = AddressFamilyToAf(address_family);
  socket_ = socket(addr_family_, SOCK_DGRAM, 0);
  if (socket_ == -1) {
    // The error is saved first, because the cleanup that follows could change errno.
    const int rv = ErrnoToNetError(errno);
    ReleaseSocketCount();
    addr_family_ = 0;
    return rv;
  }
  // Close recomputes this value from socket_ and compares the two.
  socket_hash_ = socket_ ^ kSocketHashMask;
  // The pending logic depends on non-blocking mode: a call that finds nothing to do must return
  // ERR_IO_PENDING rather than stall the thread.
  if (!base::SetNonBlocking(socket_)) {
    const int rv = ErrnoToNetError(errno);
    Close();
    return rv;
  }
  return OK;
}

// The flag makes this harmless to repeat, so Close and the failure path in Open can both call it
// without lowering the count twice.
void UDPSocketPosix::ReleaseSocketCount() {
  if (!holds_socket_count_) return;
  OpenUdpSocketCount().fetch_sub(1);
  holds_socket_count_ = false;
}

// May be called repeatedly or on a socket that was never opened. Pending callbacks are discarded,
// so a caller waiting for one hears nothing more. Multicast choices and send flags are kept, and
// the next Open followed by Bind or Connect uses them again.
void UDPSocketPosix::Close() {
  ReleaseSocketCount();
  if (socket_ == -1) return;

  read_buf_ = nullptr;
  read_buf_len_ = 0;
  recv_from_address_ = nullptr;
  read_callback_.Reset();
  write_buf_ = nullptr;
  write_buf_len_ = 0;
  send_to_address_.reset();
  write_callback_.Reset();

  // Watching must end before close(): the kernel may give the same descriptor number to another
  // file straight away.
  read_socket_watcher_.StopWatching();
  write_socket_watcher_.StopWatching();
  // Datagrams received but not read go with the socket.
  if (receive_batch_) receive_batch_->Clear();

  // If socket_ was 7 when opened and now reads 9, the stored value no longer matches and the
  // process stops here, instead of closing a descriptor that belongs to other code.
  CHECK_EQ(socket_hash_, socket_ ^ kSocketHashMask)
      << "the descriptor of this socket was overwritten";
  {
    TRACE_EVENT("base", "CloseSocketUDP");
    // EINTR is accepted and not retried, because Linux has already released the descriptor by then
    // and a second close() could hit a reused number.
    PCHECK(close(socket_) == 0 || errno == EINTR) << "close() failed";
  }
  socket_ = -1;
  addr_family_ = 0;
  is_connected_ = false;
  // The next socket gets its own addresses.
  local_address_.reset();
  remote_address_.reset();
}

// Stored multicast options are applied before connecting, while the socket still counts as
// unconnected. A failed connect leaves the descriptor open and clears the remembered tag; the
// caller decides whether to Close.
int UDPSocketPosix::Connect(const IPEndPoint& address) {
  CHECK_NE(-1, socket_);
  net_log_.net_log()->AddEntry(
      NetLogEventType::UDP_CONNECT, net_log_.source(), NetLogEventPhase::BEGIN,
      [&](NetLogCaptureMode) {
        return UdpAddressNetLogParams(address, bound_network_);
      });
  int rv = SetMulticastOptions();
  if (rv != OK) return rv;
  rv = InternalConnect(address);
  net_log_.EndEventWithNetErrorCode(NetLogEventType::UDP_CONNECT, rv);
  is_connected_ = rv == OK;
  if (rv != OK) tag_ = SocketTag();
  return rv;
}

int UDPSocketPosix::InternalConnect(const IPEndPoint& address) {
  CHECK(!is_connected_);
  // With RandomPort the local port is drawn here, on the wildcard address of the same length as
  // the destination's (4 or 16 bytes). With any other kind, the kernel picks a port during
  // connect().
  if (bind_kind_ == DatagramBindKind::RandomPort) {
    const base::MonotonicTime start = base::MonotonicNow();
    int rv = RandomBind(IPAddress::Zeros(address.address().size()));
    RecordMicroseconds("Net.UDPSocketPosix.RandomBindTime",
                       base::MonotonicNow() - start);
    if (rv < 0) return rv;
  }

  SockaddrStorage storage;
  if (!address.WriteSockAddr(storage.addr, &storage.addr_len)) {
    return ERR_ADDRESS_INVALID;
  }
  const base::MonotonicTime start = base::MonotonicNow();
  int rv = base::RetryOnEintr(
      [&] { return connect(socket_, storage.addr, storage.addr_len); });
  // Saved at once, since the clock and histogram calls below may overwrite errno.
  const int os_error = errno;
  RecordMicroseconds("Net.UDPSocketPosix.SyncConnectTime",
                     base::MonotonicNow() - start);
  if (rv < 0) return ErrnoToNetError(os_error);
  // Besides answering GetPeerAddress, this value lets InternalRecvFrom choose the faster connected
  // path.
  remote_address_ = address;
  return OK;
}

// Sets is_connected_ although there is no peer: the flag means "bound or connected", and it is
// what unlocks group membership and GetLocalAddress and locks the multicast setters.
// remote_address_ stays empty, so receives keep reporting each datagram's own sender.
int UDPSocketPosix::Bind(const IPEndPoint& address) {
  CHECK_NE(-1, socket_);
  CHECK(!is_connected_);
  int rv = SetMulticastOptions();
  if (rv < 0) return rv;
  rv = DoBind(address);
  if (rv < 0) return rv;
  is_connected_ = true;
  // Dropped so that the next GetLocalAddress asks the kernel, which matters after binding to port
  // 0, where the kernel chose the real port.
  local_address_.reset();
  return OK;
}

int UDPSocketPosix::BindToNetwork(NetworkHandle /*network*/) {
  return ERR_NOT_IMPLEMENTED;
}

int UDPSocketPosix::DoBind(const IPEndPoint& address) {
  SockaddrStorage storage;
  if (!address.WriteSockAddr(storage.addr, &storage.addr_len)) {
    return ERR_ADDRESS_INVALID;
  }
  if (bind(socket_, storage.addr, storage.addr_len) != 0) {
    return ErrnoToNetError(errno);
  }
  return OK;
}

// Only a port in use leads to another draw; success or a different error returns at once. If 5000
// is taken and 6000 is free, the second pass returns OK. When every attempt collides, port 0
// leaves the choice to the kernel.
int UDPSocketPosix::RandomBind(const IPAddress& address) {
  for (int i = 0; i < kRandomBindAttempts; ++i) {
    const int port = random_port_source_
                         ? random_port_source_.Run()
                         : base::RandIntInRange(kPortStart, kPortEnd);
    // Also covers ports from random_port_source_, and guarantees that the cast to 16 bits loses
    // nothing.
    CHECK(port >= kPortStart && port <= kPortEnd);
    int rv = DoBind(IPEndPoint(address, static_cast<uint16_t>(port)));
    if (rv != ERR_ADDRESS_IN_USE) return rv;
  }
  return DoBind(IPEndPoint(address, 0));
}

// Sends the kernel only what differs from its defaults: loopback on, a hop limit of 1, and no
// chosen interface. The first failing option ends the method, and Bind or Connect then fails with
// its error.
int UDPSocketPosix::SetMulticastOptions() {
  if (!(socket_options_ & kSocketOptionMulticastLoop)) {
    int rv;
    if (addr_family_ == AF_INET) {
      // The IPv4 loopback and TTL options are passed as a single byte, while their IPv6
      // counterparts require an int.
      uint8_t loop = 0;
      rv = setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop,
                      sizeof(loop));
    } else {
      int loop = 0;
      rv = setsockopt(socket_, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &loop,
                      sizeof(loop));
    }
    if (rv < 0) return ErrnoToNetError(errno);
  }
  if (multicast_time_to_live_ != 1) {
    int rv;
    if (addr_family_ == AF_INET) {
      // The cast is lossless because SetMulticastTtl accepts only 0 to 255.
      uint8_t ttl = static_cast<uint8_t>(multicast_time_to_live_);
      rv = setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
    } else {
      int ttl = multicast_time_to_live_;
      rv = setsockopt(socket_, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &ttl,
                      sizeof(ttl));
    }
    if (rv < 0) return ErrnoToNetError(errno);
  }
  if (multicast_interface_ != 0) {
    int rv;
    if (addr_family_ == AF_INET6) {
      uint32_t index = multicast_interface_;
      rv = setsockopt(socket_, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index,
                      sizeof(index));
    } else {
      CHECK_EQ(AF_INET, addr_family_);
      // IPv4 needs the ip_mreqn form to select an interface by index; IPv6 takes the bare index.
      ip_mreqn mreq = {};
      mreq.imr_ifindex = static_cast<int>(multicast_interface_);
      mreq.imr_address.s_addr = htonl(INADDR_ANY);
      rv = setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_IF, &mreq,
                      sizeof(mreq));
    }
    if (rv < 0) return ErrnoToNetError(errno);
  }
  return OK;
}

int UDPSocketPosix::Read(NetBuffer* buf, int buf_len,
                         NetCompletionCallback callback) {
  return RecvFrom(buf, buf_len, nullptr, std::move(callback));
}

// Returns a byte count or an error directly when the outcome is known at once, and then the
// callback is never run. After ERR_IO_PENDING the result comes through the callback, and
// `address`, if given, must stay alive until then or until Close.
int UDPSocketPosix::RecvFrom(NetBuffer* buf, int buf_len, IPEndPoint* address,
                             NetCompletionCallback callback) {
  CHECK_NE(-1, socket_);
  CHECK(read_callback_.is_null()) << "A receive is already pending";
  CHECK(callback);
  CHECK_GT(buf_len, 0);

  int nread = InternalRecvFrom(buf, buf_len, address);
  if (nread != ERR_IO_PENDING) return nread;

  if (!base::WatchFileDescriptor(socket_, true, base::FdInterest::READABLE,
                                 &read_socket_watcher_, &read_watcher_)) {
    PLOG(ERROR) << "WatchFileDescriptor failed on read";
    const int rv = ErrnoToNetError(errno);
    LogRead(rv, nullptr, nullptr);
    return rv;
  }
  // Stored only once the watch has succeeded, so a failed watch leaves no half-pending receive to
  // trip the check in the next RecvFrom.
  read_buf_ = buf;
  read_buf_len_ = buf_len;
  recv_from_address_ = address;
  read_callback_ = std::move(callback);
  return ERR_IO_PENDING;
}

int UDPSocketPosix::InternalRecvFrom(NetBuffer* buf, int buf_len,
                                     IPEndPoint* address) {
  CHECK_LE(buf_len, buf->size());
  // Datagrams already waiting in the batch go out first, whatever the buffer size, or newer ones
  // would overtake them. With 1500-byte slots and an empty batch, a 2000-byte buffer bypasses the
  // batch, because a slot could cut short a datagram that the buffer would hold.
  if (receive_batch_ &&
      (!receive_batch_->empty() || buf_len <= receive_batch_->slot_bytes())) {
    return InternalRecvFromBatch(buf, buf_len, address);
  }
  if (receive_optimization_ && is_connected_ && remote_address_) {
    return InternalRecvFromConnectedSocket(buf, buf_len, address);
  }
  return InternalRecvFromNonConnectedSocket(buf, buf_len, address);
}

int UDPSocketPosix::InternalRecvFromConnectedSocket(NetBuffer* buf,
                                                    int buf_len,
                                                    IPEndPoint* address) {
  // MSG_TRUNC makes recv() return the datagram's real length, so a datagram
  // that fills the buffer exactly is told apart from a truncated one.
  ssize_t bytes = base::RetryOnEintr(
      [&] { return recv(socket_, buf->data(), buf_len, MSG_TRUNC); });
  // With a 1200-byte buffer, a return of 1200 is a complete datagram, while 1300 means 100 bytes
  // were lost and gives ERR_MSG_TOO_BIG. This path reads no control messages, so last_tos_ keeps
  // its earlier value.
  int result;
  if (bytes < 0) {
    result = ErrnoToNetError(errno);
    if (result == ERR_IO_PENDING) return result;
  } else if (bytes > buf_len) {
    result = ERR_MSG_TOO_BIG;
  } else {
    result = static_cast<int>(bytes);
    // A connected UDP socket receives only from its peer, so the stored address stands in for the
    // sender.
    if (address) *address = *remote_address_;
  }
  LogRead(result, buf->data(), &*remote_address_);
  return result;
}

// Uses recvmsg() because a bound socket needs the sender, the truncation flag and the TOS control
// message along with the data. The datagram is consumed even when the result is an error such as
// ERR_MSG_TOO_BIG.
int UDPSocketPosix::InternalRecvFromNonConnectedSocket(NetBuffer* buf,
                                                       int buf_len,
                                                       IPEndPoint* address) {
  SockaddrStorage sender;
  iovec vector = {buf->data(), static_cast<size_t>(buf_len)};
  alignas(cmsghdr) char control[kControlBufferSize] = {};
  msghdr message = {};
  message.msg_name = sender.addr;
  message.msg_namelen = sender.addr_len;
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);

  ssize_t bytes =
      base::RetryOnEintr([&] { return recvmsg(socket_, &message, 0); });
  if (bytes < 0) {
    const int result = ErrnoToNetError(errno);
    if (result != ERR_IO_PENDING) LogRead(result, nullptr, nullptr);
    return result;
  }
  sender.addr_len = message.msg_namelen;

  int result;
  if (message.msg_flags & MSG_TRUNC) {
    result = ERR_MSG_TOO_BIG;
  } else if (address && !address->ReadSockAddr(sender.addr, sender.addr_len)) {
    result = ERR_ADDRESS_INVALID;
  } else {
    result = static_cast<int>(bytes);
  }

  // Cleared first, so a datagram that arrives without a TOS message does not report the previous
  // one's value.
  last_tos_ = 0;
  if (bytes != 0 && message.msg_controllen > 0) {
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
      if ((header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_TOS) ||
          (header->cmsg_level == IPPROTO_IPV6 &&
           header->cmsg_type == IPV6_TCLASS)) {
        last_tos_ = *CMSG_DATA(header);
      }
    }
  }

  // Parsed separately from `address`, which may be null, so the log can name the sender either
  // way.
  IPEndPoint sender_endpoint;
  const bool have_sender =
      sender_endpoint.ReadSockAddr(sender.addr, sender.addr_len);
  LogRead(result, buf->data(), have_sender ? &sender_endpoint : nullptr);
  return result;
}

// Replaces any existing batch together with the datagrams still in it, so it belongs before the
// first receive.
void UDPSocketPosix::EnableReceiveBatching(int datagrams,
                                           int max_datagram_bytes) {
  receive_batch_ =
      std::make_unique<UdpReceiveBatch>(datagrams, max_datagram_bytes);
}

// The socket is read only when the batch is empty, so ERR_IO_PENDING can arise only then. That is
// why waiting for readability never strands a datagram that has already been fetched.
int UDPSocketPosix::InternalRecvFromBatch(NetBuffer* buf, int buf_len,
                                          IPEndPoint* address) {
  if (receive_batch_->empty()) {
    const int rv = receive_batch_->Fill(socket_);
    if (rv < 0) {
      if (rv != ERR_IO_PENDING) LogRead(rv, nullptr, nullptr);
      return rv;
    }
  }
  const UdpReceiveBatch::Datagram datagram = receive_batch_->Front();
  // Removed before its outcome is known, so an oversized or unreadable datagram is used up just as
  // recvmsg() would use it up. The views in `datagram` remain valid, since only the next Fill
  // overwrites the slot.
  receive_batch_->Pop();
  const int bytes = static_cast<int>(datagram.bytes.size());
  int result;
  // The second test matters when a caller passes a smaller buffer while datagrams are queued: a
  // queued 1000-byte datagram does not fit an 800-byte buffer, even though its slot held all of
  // it.
  if (datagram.truncated || bytes > buf_len) {
    result = ERR_MSG_TOO_BIG;
  } else if (address &&
             !address->ReadSockAddr(datagram.sender, datagram.sender_length)) {
    result = ERR_ADDRESS_INVALID;
  } else {
    result = bytes;
    memcpy(buf->data(), datagram.bytes.data(), datagram.bytes.size());
  }
  last_tos_ = datagram.tos;
  IPEndPoint sender_endpoint;
  const bool have_sender =
      sender_endpoint.ReadSockAddr(datagram.sender, datagram.sender_length);
  LogRead(result, buf->data(), have_sender ? &sender_endpoint : nullptr);
  return result;
}

// Errors become an error event and add nothing to the byte total. Successful receives are counted
// whether or not a log is capturing.
void UDPSocketPosix::LogRead(int result, const char* bytes,
                             const IPEndPoint* address) {
  if (result < 0) {
    net_log_.AddEventWithNetErrorCode(NetLogEventType::UDP_RECEIVE_ERROR,
                                      result);
    return;
  }
  if (net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntry(
        NetLogEventType::UDP_BYTES_RECEIVED, net_log_.source(),
        NetLogEventPhase::NONE, [&](NetLogCaptureMode mode) {
          return BytesParams(result, bytes, address, mode);
        });
  }
  IncrementBytesReceived(result);
}

void UDPSocketPosix::ReadWatcher::OnFileCanReadWithoutBlocking(int /*fd*/) {
  TRACE_EVENT("disabled-by-default-net",
              "UDPSocketPosix::ReadWatcher::OnFileCanReadWithoutBlocking");
  // Readiness with no receive pending is ignored, as there would be no buffer to fill.
  if (socket_->read_callback_) socket_->DidCompleteRead();
}

// If the data has gone by the time it is read, the result is ERR_IO_PENDING again and everything
// stays in place for the next signal. Otherwise the pending fields are cleared before the callback
// runs, because the callback may start another receive or destroy this socket; no member is
// touched after it.
void UDPSocketPosix::DidCompleteRead() {
  int result =
      InternalRecvFrom(read_buf_.get(), read_buf_len_, recv_from_address_);
  if (result == ERR_IO_PENDING) return;
  read_buf_ = nullptr;
  read_buf_len_ = 0;
  recv_from_address_ = nullptr;
  read_socket_watcher_.StopWatching();
  std::move(read_callback_).Run(result);
}

int UDPSocketPosix::Write(NetBuffer* buf, int buf_len,
                          NetCompletionCallback callback) {
  return SendToOrWrite(buf, buf_len, std::nullopt, std::move(callback));
}

int UDPSocketPosix::SendTo(NetBuffer* buf, int buf_len,
                           const IPEndPoint& address,
                           NetCompletionCallback callback) {
  return SendToOrWrite(buf, buf_len, address, std::move(callback));
}

// Without an address the datagram goes to the connected peer. Empty sends are rejected by the
// length check. As with receives, the callback runs only after ERR_IO_PENDING.
int UDPSocketPosix::SendToOrWrite(NetBuffer* buf, int buf_len,
                                  const std::optional<IPEndPoint>& address,
                                  NetCompletionCallback callback) {
  CHECK_NE(-1, socket_);
  CHECK(write_callback_.is_null()) << "A send is already pending";
  CHECK(callback);
  CHECK_GT(buf_len, 0);

  int result = InternalSendTo(buf, buf_len, address);
  if (result != ERR_IO_PENDING) return result;

  if (!base::WatchFileDescriptor(socket_, true, base::FdInterest::WRITABLE,
                                 &write_socket_watcher_, &write_watcher_)) {
    const int rv = ErrnoToNetError(errno);
    LogWrite(rv, nullptr, std::nullopt);
    return rv;
  }
  write_buf_ = buf;
  write_buf_len_ = buf_len;
  send_to_address_ = address;
  write_callback_ = std::move(callback);
  return ERR_IO_PENDING;
}

int UDPSocketPosix::InternalSendTo(NetBuffer* buf, int buf_len,
                                   const std::optional<IPEndPoint>& address) {
  CHECK_LE(buf_len, buf->size());
  SockaddrStorage storage;
  // A null address with length 0 makes sendto() behave like send() on a connected socket.
  sockaddr* addr = nullptr;
  socklen_t addr_len = 0;
  if (address) {
    if (!address->WriteSockAddr(storage.addr, &storage.addr_len)) {
      LogWrite(ERR_ADDRESS_INVALID, nullptr, std::nullopt);
      return ERR_ADDRESS_INVALID;
    }
    addr = storage.addr;
    addr_len = storage.addr_len;
  }
  ssize_t sent = base::RetryOnEintr([&] {
    return sendto(socket_, buf->data(), buf_len, sendto_flags_, addr,
                  addr_len);
  });
  int result;
  if (sent < 0) {
    result = ErrnoToNetError(errno);
    // Not logged, because DidCompleteWrite will repeat the send and log its final outcome.
    if (result == ERR_IO_PENDING) return result;
  } else {
    CHECK_LE(sent, buf_len);
    result = static_cast<int>(sent);
  }
  LogWrite(result, buf->data(), address);
  return result;
}

// Differs from LogRead in keeping no byte total, so without a capturing log a successful send
// leaves no record.
void UDPSocketPosix::LogWrite(int result, const char* bytes,
                              const std::optional<IPEndPoint>& address) {
  if (result < 0) {
    net_log_.AddEventWithNetErrorCode(NetLogEventType::UDP_SEND_ERROR, result);
    return;
  }
  if (!net_log_.IsCapturing()) return;
  net_log_.net_log()->AddEntry(
      NetLogEventType::UDP_BYTES_SENT, net_log_.source(),
      NetLogEventPhase::NONE, [&](NetLogCaptureMode mode) {
        return BytesParams(result, bytes, address ? &*address : nullptr, mode);
      });
}

void UDPSocketPosix::WriteWatcher::OnFileCanWriteWithoutBlocking(int /*fd*/) {
  if (socket_->write_callback_) socket_->DidCompleteWrite();
}

// Mirrors DidCompleteRead: another ERR_IO_PENDING keeps the stored buffer and address for a later
// try, and the fields are cleared before the callback so that it can send again.
void UDPSocketPosix::DidCompleteWrite() {
  int result = InternalSendTo(write_buf_.get(), write_buf_len_,
                              send_to_address_);
  if (result == ERR_IO_PENDING) return;
  write_buf_ = nullptr;
  write_buf_len_ = 0;
  send_to_address_.reset();
  write_socket_watcher_.StopWatching();
  std::move(write_callback_).Run(result);
}

int UDPSocketPosix::GetPeerAddress(IPEndPoint* address) const {
  CHECK(address);
  if (!is_connected_) return ERR_SOCKET_NOT_CONNECTED;
  // Empty here means the socket was bound rather than connected, and getpeername() then supplies
  // the error. `address` is written only on success.
  if (!remote_address_) {
    SockaddrStorage storage;
    if (getpeername(socket_, storage.addr, &storage.addr_len) != 0) {
      return ErrnoToNetError(errno);
    }
    IPEndPoint peer;
    if (!peer.ReadSockAddr(storage.addr, storage.addr_len)) {
      return ERR_ADDRESS_INVALID;
    }
    remote_address_ = peer;
  }
  *address = *remote_address_;
  return OK;
}

// Asks the kernel once and caches the answer until Bind or Close resets it, so the address is also
// logged only on that first successful query.
int UDPSocketPosix::GetLocalAddress(IPEndPoint* address) const {
  CHECK(address);
  if (!is_connected_) return ERR_SOCKET_NOT_CONNECTED;
  if (!local_address_) {
    SockaddrStorage storage;
    if (getsockname(socket_, storage.addr, &storage.addr_len) != 0) {
      return ErrnoToNetError(errno);
    }
    IPEndPoint local;
    if (!local.ReadSockAddr(storage.addr, storage.addr_len)) {
      return ERR_ADDRESS_INVALID;
    }
    local_address_ = local;
    net_log_.net_log()->AddEntry(
        NetLogEventType::UDP_LOCAL_ADDRESS, net_log_.source(),
        NetLogEventPhase::NONE, [&](NetLogCaptureMode) {
          return UdpAddressNetLogParams(local, bound_network_);
        });
  }
  *address = *local_address_;
  return OK;
}

int UDPSocketPosix::SetReceiveBufferSize(int32_t size) {
  CHECK_NE(-1, socket_);
  return SetSocketReceiveBufferSize(socket_, size);
}

int UDPSocketPosix::SetSendBufferSize(int32_t size) {
  CHECK_NE(-1, socket_);
  return SetSocketSendBufferSize(socket_, size);
}

// Makes the kernel refuse datagrams larger than the path MTU instead of fragmenting them. An IPv6
// socket that also carries IPv4 traffic needs the option at both levels, so the method stops after
// the IPv6 one only on failure or when the socket is IPv6 only.
int UDPSocketPosix::SetDontFragment() {
  CHECK_NE(-1, socket_);
  if (addr_family_ == AF_INET6) {
    int rv = SetIntOption(socket_, IPPROTO_IPV6, IPV6_MTU_DISCOVER,
                          IPV6_PMTUDISC_DO);
    if (rv != OK || IsIPv6Only(socket_)) return rv;
  }
  return SetIntOption(socket_, IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_DO);
}

int UDPSocketPosix::EnableRecvTos() {
  CHECK_NE(-1, socket_);
  // Follows the same two-level rule as SetDontFragment, so that mapped IPv4 datagrams deliver
  // their TOS byte too.
  if (addr_family_ == AF_INET6) {
    int rv = SetIntOption(socket_, IPPROTO_IPV6, IPV6_RECVTCLASS, 1);
    if (rv != OK || IsIPv6Only(socket_)) return rv;
  }
  return SetIntOption(socket_, IPPROTO_IP, IP_RECVTOS, 1);
}

// The byte holds dscp in its upper six bits and ecn in its lower two, and -1 keeps that part as it
// is. SetTos(46, 1) gives 184 | 1 = 185. From there SetTos(-1, 2) gives 184 | 2 = 186, and
// SetTos(10, -1) gives 1 | 40 = 41.
int UDPSocketPosix::SetTos(int dscp, int ecn) {
  CHECK_NE(-1, socket_);
  if (dscp == -1 && ecn == -1) return OK;
  // Meaningful only when both parts are given; with a -1 it is replaced below, using the byte now
  // set on the socket.
  int value = (dscp << 2) | ecn;
  if (dscp == -1 || ecn == -1) {
    int current = 0;
    socklen_t length = sizeof(current);
    const bool ipv4 = addr_family_ == AF_INET;
    if (getsockopt(socket_, ipv4 ? IPPROTO_IP : IPPROTO_IPV6,
                   ipv4 ? IP_TOS : IPV6_TCLASS, &current, &length) != 0) {
      return ErrnoToNetError(errno);
    }
    if (dscp == -1) {
      value = (current & ~3) | ecn;
    } else {
      value = (current & 3) | (dscp << 2);
    }
  }
  // On an IPv6 socket this covers mapped IPv4 traffic, and its result is then replaced by that of
  // the IPv6 option, which decides the return value.
  int rv = SetIntOption(socket_, IPPROTO_IP, IP_TOS, value);
  if (addr_family_ == AF_INET6) {
    rv = SetIntOption(socket_, IPPROTO_IPV6, IPV6_TCLASS, value);
  }
  return rv;
}

int UDPSocketPosix::SetDscp(int dscp) { return SetTos(dscp, -1); }

// Needs no open socket: the flag is merely stored and accompanies every later sendto(), including
// the retry of a pending send. MSG_CONFIRM tells the kernel that the neighbour is reachable, which
// spares it an address probe.
void UDPSocketPosix::SetConfirmFlag(bool confirm) {
  if (confirm) {
    sendto_flags_ |= MSG_CONFIRM;
  } else {
    sendto_flags_ &= ~MSG_CONFIRM;
  }
}

DscpAndEcn UDPSocketPosix::LastReceivedTos() const {
  // Splits the byte the way SetTos builds it: 185 yields 46 and 1.
  return {last_tos_ >> 2, last_tos_ & 3};
}

int UDPSocketPosix::AllowAddressReuse() {
  CHECK_NE(-1, socket_);
  return SetReuseAddr(socket_, true);
}

int UDPSocketPosix::SetBroadcast(bool broadcast) {
  CHECK_NE(-1, socket_);
  return SetIntOption(socket_, SOL_SOCKET, SO_BROADCAST, broadcast ? 1 : 0);
}

// Must precede Bind to have any effect on sharing the port. ENOPROTOOPT is tolerated, so on a
// kernel without SO_REUSEPORT address reuse alone is used.
int UDPSocketPosix::AllowAddressSharingForMulticast() {
  CHECK_NE(-1, socket_);
  int rv = SetReuseAddr(socket_, true);
  if (rv != OK) return rv;
  int on = 1;
  if (setsockopt(socket_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on)) < 0 &&
      errno != ENOPROTOOPT) {
    return ErrnoToNetError(errno);
  }
  return OK;
}

int UDPSocketPosix::JoinGroup(const IPAddress& group_address) const {
  return ChangeGroupMembership(group_address, /*join=*/true);
}

int UDPSocketPosix::LeaveGroup(const IPAddress& group_address) const {
  return ChangeGroupMembership(group_address, /*join=*/false);
}

// The socket must be bound or connected, and the group must be of the socket's own family, so an
// IPv4 group is refused even on an IPv6 socket that carries IPv4 traffic. An interface index of 0
// leaves the choice to the kernel.
int UDPSocketPosix::ChangeGroupMembership(const IPAddress& group_address,
                                          bool join) const {
  if (!is_connected_) return ERR_SOCKET_NOT_CONNECTED;
  if (group_address.IsIPv4()) {
    if (addr_family_ != AF_INET) return ERR_ADDRESS_INVALID;
    ip_mreqn mreq = {};
    mreq.imr_ifindex = static_cast<int>(multicast_interface_);
    mreq.imr_address.s_addr = htonl(INADDR_ANY);
    std::memcpy(&mreq.imr_multiaddr, group_address.bytes().data(), 4);
    if (setsockopt(socket_, IPPROTO_IP,
                   join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &mreq,
                   sizeof(mreq)) < 0) {
      return ErrnoToNetError(errno);
    }
    return OK;
  }
  if (group_address.IsIPv6()) {
    if (addr_family_ != AF_INET6) return ERR_ADDRESS_INVALID;
    ipv6_mreq mreq = {};
    // Leaving names the default interface.
    mreq.ipv6mr_interface = join ? multicast_interface_ : 0;
    std::memcpy(&mreq.ipv6mr_multiaddr, group_address.bytes().data(), 16);
    if (setsockopt(socket_, IPPROTO_IPV6,
                   join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &mreq,
                   sizeof(mreq)) < 0) {
      return ErrnoToNetError(errno);
    }
    return OK;
  }
  return ERR_ADDRESS_INVALID;
}

int UDPSocketPosix::JoinSourceGroup(const IPAddress& group_address,
                                    const IPAddress& source_address) const {
  return SetSourceGroup(MCAST_JOIN_SOURCE_GROUP, group_address,
                        source_address);
}

int UDPSocketPosix::LeaveSourceGroup(const IPAddress& group_address,
                                     const IPAddress& source_address) const {
  return SetSourceGroup(MCAST_LEAVE_SOURCE_GROUP, group_address,
                        source_address);
}

int UDPSocketPosix::SetSourceGroup(int option, const IPAddress& group_address,
                                   const IPAddress& source_address) const {
  if (!is_connected_) return ERR_SOCKET_NOT_CONNECTED;
  // Mixed lengths, such as a 4-byte group with a 16-byte source, are an argument error; a matching
  // pair of the wrong family for this socket fails below with ERR_ADDRESS_INVALID.
  if (group_address.size() != source_address.size()) {
    return ERR_INVALID_ARGUMENT;
  }
  int level;
  if (group_address.IsIPv4() && addr_family_ == AF_INET) {
    level = IPPROTO_IP;
  } else if (group_address.IsIPv6() && addr_family_ == AF_INET6) {
    level = IPPROTO_IPV6;
  } else {
    return ERR_ADDRESS_INVALID;
  }
  // Pins the 64-bit layout: a 4-byte index, 4 bytes of padding and two 128-byte addresses.
  static_assert(sizeof(group_source_req) == 264);
  group_source_req request = {};
  request.gsr_interface = multicast_interface_;
  socklen_t length = sizeof(request.gsr_group);
  if (!IPEndPoint(group_address, 0)
           .WriteSockAddr(reinterpret_cast<sockaddr*>(&request.gsr_group),
                          &length)) {
    return ERR_ADDRESS_INVALID;
  }
  // WriteSockAddr replaced the capacity with the length it wrote, so the capacity is set again for
  // the source.
  length = sizeof(request.gsr_source);
  if (!IPEndPoint(source_address, 0)
           .WriteSockAddr(reinterpret_cast<sockaddr*>(&request.gsr_source),
                          &length)) {
    return ERR_ADDRESS_INVALID;
  }
  if (setsockopt(socket_, level, option, &request, sizeof(request)) < 0) {
    return ErrnoToNetError(errno);
  }
  return OK;
}

// Stored for SetMulticastOptions and for group joins. It is refused after Bind or Connect, because
// the send interface would no longer be applied.
int UDPSocketPosix::SetMulticastInterfaceIndex(uint32_t interface_index) {
  if (is_connected_) return ERR_SOCKET_IS_CONNECTED;
  multicast_interface_ = interface_index;
  return OK;
}

int UDPSocketPosix::SetMulticastTtl(int time_to_live) {
  if (is_connected_) return ERR_SOCKET_IS_CONNECTED;
  // The cast turns negative values into huge ones, so a single comparison rejects both -1 and 256.
  if (static_cast<unsigned>(time_to_live) >= 256) return ERR_INVALID_ARGUMENT;
  multicast_time_to_live_ = time_to_live;
  return OK;
}

int UDPSocketPosix::SetMulticastLoopback(bool loopback) {
  if (is_connected_) return ERR_SOCKET_IS_CONNECTED;
  if (loopback) {
    socket_options_ |= kSocketOptionMulticastLoop;
  } else {
    socket_options_ &= ~kSocketOptionMulticastLoop;
  }
  return OK;
}

// Acts on the descriptor at once, unlike the multicast setters, so it belongs between Open and
// Bind or Connect. The net:: prefix is needed because this method's own name hides the free
// function.
int UDPSocketPosix::SetIPv6Only(bool ipv6_only) {
  if (is_connected_) return ERR_SOCKET_IS_CONNECTED;
  return net::SetIPv6Only(socket_, ipv6_only);
}

void UDPSocketPosix::ApplyTag(const SocketTag& tag) {
  // Repeating the current tag costs no system call, and without an open descriptor the tag is only
  // remembered.
  if (socket_ != -1 && !(tag == tag_)) tag.Apply(socket_);
  tag_ = tag;
}

}  // namespace net
