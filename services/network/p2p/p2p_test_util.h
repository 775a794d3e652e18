// Test helpers of the peer-to-peer sockets: a client that records what a
// socket reports, a delegate that owns and destroys sockets, the test's
// ends of a socket's and of a socket manager's pipes, a plain POSIX UDP
// peer and TCP listener on the loopback, a clock that moves only when
// told, STUN and RTP packets, and a real STUN server (coturn's turnserver)
// on the loopback.

#ifndef SERVICES_NETWORK_P2P_P2P_TEST_UTIL_H_
#define SERVICES_NETWORK_P2P_P2P_TEST_UTIL_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_file.h"
#include "base/files/scoped_temp_dir.h"
#include "base/rand_util.h"
#include "base/task/sequenced_task_runner.h"
#include "base/test/peer_process_for_testing.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "net/socket/datagram_listen_socket.h"
#include "net/socket/socket_test_support.h"
#include "services/network/p2p/p2p_socket.h"

namespace network::test {

template <typename Done>
bool RunUntil(Done done) {
  const base::MonotonicTime end =
      base::MonotonicNow() + base::TimeDelta::FromSeconds(10);
  while (!done() && base::MonotonicNow() < end)
    net::test::RunFor(base::TimeDelta::FromMilliseconds(2));
  return done();
}

// Installs the message-pipe system before a fixture's pipes are made: put
// it first among the fixture's members.
struct CoreThunks {
  CoreThunks() { lumo::test::UseCoreThunks(); }
};

class FakeClock : public base::MonotonicClockSource {
 public:
  base::MonotonicTime Now() override { return now; }
  base::MonotonicTime now = base::MonotonicTime::FromMicroseconds(int64_t{1}
                                                                   << 40);
};

// What a socket told its client, in order.
class RecordingClient : public lumom::P2PSocketClient {
 public:
  void SocketCreated(const lumom::IPEndPointRecord& local,
                     const lumom::IPEndPointRecord& remote) override {
    created = true;
    local_address = EndpointFromRecord(local);
    remote_address = EndpointFromRecord(remote);
  }
  void SendComplete(const P2PSendPacketMetrics& metrics) override {
    completions.push_back({metrics});
  }
  void SendBatchComplete(
      const std::vector<P2PSendPacketMetrics>& metrics) override {
    completions.push_back(metrics);
  }
  void DataReceived(const std::vector<P2PReceivedPacket>& packets) override {
    batches.push_back(packets);
  }

  size_t received_count() const {
    size_t count = 0;
    for (const auto& batch : batches) count += batch.size();
    return count;
  }
  size_t completion_count() const {
    size_t count = 0;
    for (const auto& batch : completions) count += batch.size();
    return count;
  }

  bool created = false;
  net::IPEndPoint local_address;
  net::IPEndPoint remote_address;
  // One entry per message: SendComplete gives one metric.
  std::vector<std::vector<P2PSendPacketMetrics>> completions;
  std::vector<std::vector<P2PReceivedPacket>> batches;
};

// Owns the sockets it is handed and destroys them when asked; records the
// packets of DumpPacket. Like the socket manager, it takes a request to
// destroy a socket it does not own (one already destroyed, for instance)
// as a fault, so a socket that reports its end twice fails the test.
class OwningDelegate : public P2PSocket::Delegate {
 public:
  void DestroySocket(P2PSocket* socket) override {
    ++destroyed;
    auto it = sockets.find(socket);
    if (it == sockets.end()) {
      ADD_FAILURE() << "DestroySocket of a socket the delegate does not own";
      return;
    }
    std::unique_ptr<P2PSocket> doomed = std::move(it->second);
    sockets.erase(it);
  }
  void DumpPacket(std::span<const uint8_t> packet, bool incoming) override {
    dumps.push_back({std::vector<uint8_t>(packet.begin(), packet.end()),
                     incoming});
    if (clock && incoming) clock->now = clock->now + step;
  }
  std::map<P2PSocket*, std::unique_ptr<P2PSocket>> sockets;
  int destroyed = 0;
  // When set, each incoming packet moves this clock on by `step` before
  // the socket stamps the packet.
  FakeClock* clock = nullptr;
  base::TimeDelta step;
  std::vector<std::pair<std::vector<uint8_t>, bool>> dumps;
};

// The test's ends of a socket's two pipes.
struct SocketPipes {
  SocketPipes() {
    lumo::ScopedHandle client_service, client_test, socket_service,
        socket_test;
    EXPECT_EQ(lumo::CreateMessagePipe(client_service, client_test),
              LUMO_RESULT_OK);
    EXPECT_EQ(lumo::CreateMessagePipe(socket_service, socket_test),
              LUMO_RESULT_OK);
    client_for_socket = lumo::PendingRemoteHandle(std::move(client_service), 0);
    receiver_for_socket = lumo::PendingReceiverHandle(std::move(socket_service));
    client_receiver = std::make_unique<lumom::P2PSocketClientReceiver>(
        &client, std::move(client_test), base::GetCurrentSequencedTaskRunner());
    client_receiver->client()->set_connection_error_handler(
        base::BindSingleUse([](bool* closed) { *closed = true; },
                            &client_closed));
    remote = std::make_unique<lumom::P2PSocketRemote>(
        std::move(socket_test), base::GetCurrentSequencedTaskRunner());
  }

  RecordingClient client;
  bool client_closed = false;
  lumo::PendingRemoteHandle client_for_socket;
  lumo::PendingReceiverHandle receiver_for_socket;
  std::unique_ptr<lumom::P2PSocketClientReceiver> client_receiver;
  std::unique_ptr<lumom::P2PSocketRemote> remote;
};

// What a socket manager told its trusted client.
class RecordingTrustedClient : public lumom::P2PTrustedSocketManagerClient {
 public:
  void InvalidSocketPortRangeRequested() override { ++invalid_ranges; }
  void DumpPacket(const std::vector<uint8_t>& header, uint64_t length,
                  bool incoming) override {
    dumps.push_back({header, length, incoming});
  }
  struct Dump {
    std::vector<uint8_t> header;
    uint64_t length;
    bool incoming;
  };
  int invalid_ranges = 0;
  std::vector<Dump> dumps;
};

// The test's ends of a socket manager's three pipes, and the service's
// ends for whoever makes the manager.
struct ManagerPipes {
  ManagerPipes() {
    lumo::ScopedHandle client_service, client_test, trusted_service,
        trusted_test, manager_service, manager_test;
    EXPECT_EQ(lumo::CreateMessagePipe(client_service, client_test),
              LUMO_RESULT_OK);
    EXPECT_EQ(lumo::CreateMessagePipe(trusted_service, trusted_test),
              LUMO_RESULT_OK);
    EXPECT_EQ(lumo::CreateMessagePipe(manager_service, manager_test),
              LUMO_RESULT_OK);
    const auto runner = base::GetCurrentSequencedTaskRunner();
    client_for_manager =
        lumo::PendingRemoteHandle(std::move(client_service), 0);
    trusted_for_manager =
        lumo::PendingReceiverHandle(std::move(trusted_service));
    manager_for_manager =
        lumo::PendingReceiverHandle(std::move(manager_service));
    trusted_client_receiver =
        std::make_unique<lumom::P2PTrustedSocketManagerClientReceiver>(
            &trusted_client, std::move(client_test), runner);
    trusted = std::make_unique<lumom::P2PTrustedSocketManagerRemote>(
        std::move(trusted_test), runner);
    manager = std::make_unique<lumom::P2PSocketManagerRemote>(
        std::move(manager_test), runner);
  }

  // Asks the manager for a socket of `type` on 127.0.0.1 toward `remote`,
  // served over `pipes`.
  void CreateSocket(P2PSocketType type, const P2PHostAndIPEndPoint& remote,
                    SocketPipes* pipes, P2PPortRange range = {0, 0},
                    std::optional<lumom::TokenRecord> token = std::nullopt) {
    (*manager)->CreateSocket(static_cast<int32_t>(type),
                             EndpointToRecord(net::test::Loopback(0)), range,
                             remote, lumom::TrafficAnnotation{}, token,
                             std::move(pipes->client_for_socket),
                             std::move(pipes->receiver_for_socket));
  }
  // The same toward an address without a host name.
  void CreateSocket(P2PSocketType type, const net::IPEndPoint& remote,
                    SocketPipes* pipes, P2PPortRange range = {0, 0}) {
    P2PHostAndIPEndPoint peer;
    peer.ip_address = EndpointToRecord(remote);
    CreateSocket(type, peer, pipes, range);
  }

  RecordingTrustedClient trusted_client;
  lumo::PendingRemoteHandle client_for_manager;
  lumo::PendingReceiverHandle trusted_for_manager;
  lumo::PendingReceiverHandle manager_for_manager;
  std::unique_ptr<lumom::P2PTrustedSocketManagerClientReceiver>
      trusted_client_receiver;
  std::unique_ptr<lumom::P2PTrustedSocketManagerRemote> trusted;
  std::unique_ptr<lumom::P2PSocketManagerRemote> manager;
};

// 127.0.0.1 and `port` as a socket address.
inline sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Binds `fd` to 127.0.0.1 and a port the kernel chooses; returns the port.
inline uint16_t BindToLoopback(int fd) {
  sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof(address);
  EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), length));
  EXPECT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
  return ntohs(address.sin_port);
}

// A listening TCP socket on 127.0.0.1; the kernel completes connections
// to it without an accept.
class TcpListener {
 public:
  TcpListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    port_ = BindToLoopback(fd_);
    EXPECT_EQ(0, listen(fd_, 4));
  }
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  ~TcpListener() { close(fd_); }

  int fd() const { return fd_; }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A plain non-blocking UDP socket on 127.0.0.1.
class UdpPeer {
 public:
  UdpPeer() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    port_ = BindToLoopback(fd_);
    int size = 1 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;
  ~UdpPeer() { close(fd_); }

  net::IPEndPoint address() const { return net::test::Loopback(port_); }

  void SendTo(const net::IPEndPoint& to, const std::vector<uint8_t>& data) {
    const sockaddr_in address = LoopbackAddress(to.port());
    ASSERT_EQ(
        static_cast<ssize_t>(data.size()),
        sendto(fd_, data.data(), data.size(), 0,
               reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
  }

  // The next datagram, if one is waiting.
  std::optional<std::vector<uint8_t>> TryReceive() {
    std::vector<uint8_t> data(65536);
    const ssize_t got = recv(fd_, data.data(), data.size(), 0);
    if (got < 0) return std::nullopt;
    data.resize(static_cast<size_t>(got));
    return data;
  }

  // Waits (running the loop) for the next datagram.
  std::optional<std::vector<uint8_t>> Receive() {
    std::optional<std::vector<uint8_t>> got;
    RunUntil([&] {
      if (!got) got = TryReceive();
      return got.has_value();
    });
    return got;
  }

  // The next datagram with the TOS byte it carried, if one is waiting;
  // needs EnableTos first.
  std::optional<std::pair<std::vector<uint8_t>, int>> TryReceiveWithTos() {
    std::vector<uint8_t> data(65536);
    iovec iov = {data.data(), data.size()};
    alignas(cmsghdr) char control[64];
    msghdr message = {};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t got = recvmsg(fd_, &message, 0);
    if (got < 0) return std::nullopt;
    data.resize(static_cast<size_t>(got));
    int tos = -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_TOS)
        tos = *reinterpret_cast<uint8_t*>(CMSG_DATA(header));
    }
    return std::make_pair(data, tos);
  }
  void EnableTos() {
    int on = 1;
    ASSERT_EQ(0, setsockopt(fd_, IPPROTO_IP, IP_RECVTOS, &on, sizeof(on)));
  }

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// What fake datagram sockets were asked to do, and how they answer.
struct FakeSocketScript {
  // Listen results by port; OK for the others.
  std::map<uint16_t, int> listen_results;
  // SendTo results in turn; OK once they run out.
  std::deque<int> send_results;
  int made = 0;
  std::vector<net::IPEndPoint> listens;
  std::vector<std::vector<uint8_t>> sent;
  std::vector<std::pair<int, int>> tos_calls;
  // SetTos results in turn; OK once they run out.
  std::deque<int> tos_results;
};

// A datagram socket that never receives and answers sends from a script.
class FakeDatagramSocket : public net::DatagramListenSocket {
 public:
  explicit FakeDatagramSocket(FakeSocketScript* script) : script_(script) {
    ++script_->made;
  }
  int Listen(const net::IPEndPoint& address) override {
    script_->listens.push_back(address);
    local_ = address;
    auto it = script_->listen_results.find(address.port());
    return it == script_->listen_results.end() ? net::OK : it->second;
  }
  int RecvFrom(net::NetBuffer*, int, net::IPEndPoint*,
               net::NetCompletionCallback) override {
    return net::ERR_IO_PENDING;
  }
  int SendTo(net::NetBuffer* buf, int buf_len, const net::IPEndPoint&,
             net::NetCompletionCallback) override {
    script_->sent.emplace_back(buf->bytes(), buf->bytes() + buf_len);
    if (script_->send_results.empty()) return buf_len;
    const int result = script_->send_results.front();
    script_->send_results.pop_front();
    return result;
  }
  int SetReceiveBufferSize(int32_t) override { return net::OK; }
  int SetSendBufferSize(int32_t) override { return net::OK; }
  void EnableAddressReuse() override {}
  void EnableBroadcast() override {}
  void EnableMulticastSharing() override {}
  int JoinMulticastGroup(const net::IPAddress&) override { return net::OK; }
  int LeaveMulticastGroup(const net::IPAddress&) override { return net::OK; }
  int SetMulticastInterfaceIndex(uint32_t) override { return net::OK; }
  int SetMulticastTtl(int) override { return net::OK; }
  int SetMulticastLoopback(bool) override { return net::OK; }
  int SetDscp(int) override { return net::OK; }
  void Close() override {}
  int GetPeerAddress(net::IPEndPoint*) const override {
    return net::ERR_SOCKET_NOT_CONNECTED;
  }
  int GetLocalAddress(net::IPEndPoint* address) const override {
    *address = local_;
    return net::OK;
  }
  int SetDontFragment() override { return net::OK; }
  int EnableRecvTos() override { return net::OK; }
  int SetTos(int dscp, int ecn) override {
    script_->tos_calls.emplace_back(dscp, ecn);
    if (script_->tos_results.empty()) return net::OK;
    const int result = script_->tos_results.front();
    script_->tos_results.pop_front();
    return result;
  }
  void SetConfirmFlag(bool) override {}
  const net::SourcedNetLog& GetNetLog() const override { return net_log_; }
  net::DscpAndEcn LastReceivedTos() const override { return {}; }

 private:
  FakeSocketScript* const script_;
  net::IPEndPoint local_;
  net::SourcedNetLog net_log_;
};

// A STUN message of `type` with `body_size` bytes after the header; the
// transaction id's last byte is `tag`.
inline std::vector<uint8_t> StunMessage(uint16_t type, uint8_t tag = 0,
                                        size_t body_size = 0) {
  std::vector<uint8_t> message(20 + body_size, 0);
  message[0] = static_cast<uint8_t>(type >> 8);
  message[1] = static_cast<uint8_t>(type);
  message[2] = static_cast<uint8_t>(body_size >> 8);
  message[3] = static_cast<uint8_t>(body_size);
  message[4] = 0x21;
  message[5] = 0x12;
  message[6] = 0xA4;
  message[7] = 0x42;
  message[19] = tag;
  return message;
}

// A 12-byte RTP header and `tag` as its payload.
inline std::vector<uint8_t> RtpPacket(uint8_t tag = 0) {
  std::vector<uint8_t> packet(13, 0);
  packet[0] = 0x80;
  packet[1] = 0x60;
  packet[12] = tag;
  return packet;
}

inline P2PPacketInfo InfoTo(const net::IPEndPoint& to, uint64_t id,
                            int32_t dscp = -1) {
  P2PPacketInfo info;
  info.destination = EndpointToRecord(to);
  info.packet_id = id;
  info.packet_options.packet_id = static_cast<int64_t>(id) + 1000;
  info.packet_options.dscp = dscp;
  return info;
}

// A STUN binding request with a random transaction id.
inline std::vector<uint8_t> RandomBindingRequest() {
  std::vector<uint8_t> message = StunMessage(0x0001);
  base::FillRandomBytes(message.data() + 8, 12);
  return message;
}

// The port of the XOR-MAPPED-ADDRESS attribute of a STUN message, if it has
// one.
inline std::optional<uint16_t> XorMappedPort(
    const std::vector<uint8_t>& message) {
  size_t at = 20;
  while (at + 4 <= message.size()) {
    const uint16_t type = static_cast<uint16_t>(message[at] << 8 | message[at + 1]);
    const size_t length = static_cast<size_t>(message[at + 2] << 8 | message[at + 3]);
    if (at + 4 + length > message.size()) return std::nullopt;
    if (type == 0x0020 && length >= 8) {
      const uint16_t port =
          static_cast<uint16_t>(message[at + 6] << 8 | message[at + 7]);
      return static_cast<uint16_t>(port ^ 0x2112);
    }
    at += 4 + (length + 3) / 4 * 4;
  }
  return std::nullopt;
}

// coturn's turnserver on 127.0.0.1 and a free port (UDP and TCP), started
// from a temporary config: STUN only, no TLS or DTLS, no authentication, no
// command line, its log and user database file in the temporary directory,
// killed after 120 s whatever happens and stopped with the object.
class TurnServer {
 public:
  static constexpr char kBinary[] = "/usr/bin/turnserver";
  static bool Installed() { return access(kBinary, X_OK) == 0; }

  TurnServer() = default;
  TurnServer(const TurnServer&) = delete;
  TurnServer& operator=(const TurnServer&) = delete;
  ~TurnServer() { Stop(); }

  // Starts the server and waits until it answers a binding request over
  // UDP and takes a TCP connection; tries a few ports in case another test
  // took the one chosen.
  bool Start() {
    if (!directory_.CreateUniqueTempDir("turn")) return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (StartOn(net::test::UnusedLoopbackPort())) return true;
      Stop();
    }
    return false;
  }

  void Stop() {
    if (!peer_ || !peer_->process().IsValid()) return;
    kill(-peer_->process().Pid(), SIGKILL);
    peer_.reset();
  }

  uint16_t port() const { return port_; }
  net::IPEndPoint address() const { return net::test::Loopback(port_); }

 private:
  bool StartOn(uint16_t port) {
    port_ = port;
    const base::FilePath dir = directory_.GetPath();
    const std::string config =
        "listening-ip=127.0.0.1\n"
        "relay-ip=127.0.0.1\n"
        "listening-port=" + std::to_string(port) + "\n"
        "stun-only\nno-auth\nno-tls\nno-dtls\nno-cli\n"
        "no-software-attribute\nno-stdout-log\nsimple-log\n"
        "log-file=" + dir.Append("turn.log").value() + "\n"
        "userdb=" + dir.Append("turndb").value() + "\n"
        "pidfile=" + dir.Append("turn.pid").value() + "\n";
    const base::FilePath config_path = dir.Append("turnserver.conf");
    if (!base::WriteFile(config_path, config)) return false;
    peer_ = std::make_unique<base::PeerProcessForTesting>();
    // Its complaints about socket kinds the host lacks go to a file.
    const base::ScopedFile errors(
        open(dir.Append("turn.stderr").value().c_str(),
             O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    base::LaunchOptions options;
    options.own_process_group = true;
    if (errors.Get() >= 0)
      options.descriptor_remaps.emplace_back(errors.Get(), STDERR_FILENO);
    if (!peer_->Start({"/usr/bin/timeout", "-s", "KILL", "120", kBinary, "-c",
                       config_path.value()},
                      options)) {
      return false;
    }
    return AnswersOverUdp() && AcceptsTcp();
  }

  // Binding requests every 100 ms until one is answered, for 20 s at most.
  bool AnswersOverUdp() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in to = LoopbackAddress(port_);
    bool answered = false;
    const std::vector<uint8_t> request = RandomBindingRequest();
    for (int i = 0; i < 200 && !answered && Running(); ++i) {
      sendto(fd, request.data(), request.size(), 0,
             reinterpret_cast<const sockaddr*>(&to), sizeof(to));
      pollfd entry = {fd, POLLIN, 0};
      if (poll(&entry, 1, 100) == 1) {
        uint8_t reply[1024];
        const ssize_t got = recv(fd, reply, sizeof(reply), 0);
        answered = got >= 20 && reply[0] == 0x01 && reply[1] == 0x01;
      }
    }
    close(fd);
    return answered;
  }

  bool AcceptsTcp() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in to = LoopbackAddress(port_);
    const bool connected =
        connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0;
    close(fd);
    return connected;
  }

  bool Running() {
    int exit_code = 0;
    return !peer_->process().WaitForExitWithTimeout(base::TimeDelta(),
                                                    &exit_code);
  }

  base::ScopedTempDir directory_;
  std::unique_ptr<base::PeerProcessForTesting> peer_;
  uint16_t port_ = 0;
};

}  // namespace network::test

#endif  // SERVICES_NETWORK_P2P_P2P_TEST_UTIL_H_
