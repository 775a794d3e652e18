// The network context's UDP rows, proxy-resolving socket factories,
// WebSockets and WebTransports over a real "NetworkContext" pipe: UDP to a
// socat echo, a proxy-resolving socket to a socat TCP echo, WebSockets to
// an npm ws echo server, a WebTransport that fails its handshake.

#include <signal.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/strings/string_number_conversions.h"
#include "base/test/peer_process_for_testing.h"
#include "base/time/time.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"
#include "net/socket/pools/loopback_peer_test_support.h"
#include "net/socket/socket_test_support.h"
#include "services/network/attribution/recording_network_service_observer_for_testing.h"
#include "services/network/loader/local_network_access.h"
#include "services/network/network_context/network_context.h"
#include "services/network/network_context/network_context_test_fixture.h"
#include "services/network/public/bindings/restricted_udp_socket.lumom.h"
#include "services/network/public/bindings/udp_socket.lumom.h"
#include "services/network/public/bindings/udp_socket_listener.lumom.h"
#include "services/network/public/bindings/web_socket.lumom.h"
#include "services/network/public/bindings/web_transport.lumom.h"
#include "services/network/sockets/network_socket_factory.h"
#include "services/network/test/loopback_certificate_for_testing.h"
#include "services/network/websocket/websocket_factory.h"

namespace network {
namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Stores each delivery as the result, a space and the payload, so a successful echo of "ping"
// reads "0 ping" since net::OK is 0. A delivery without data keeps just the number and the space,
// which can never match that string.
class Listener : public lumom::UDPSocketListener {
 public:
  void OnReceived(int32_t result,
                  const std::optional<lumom::IPEndPointRecord>&,
                  const std::optional<lumom::ByteBufferRecord>& data) override {
    received.push_back(
        std::to_string(result) + " " +
        (data ? std::string(data->bytes.begin(), data->bytes.end()) : ""));
  }
  std::vector<std::string> received;
};

// A socat UDP echo in a process group of its own (it forks per datagram).
class UdpEcho {
 public:
  ~UdpEcho() {
    // The negative pid makes kill signal the whole process group, so the children socat forked die
    // with it. That works only because Start launches the peer in a group of its own. The validity
    // check matters, as a pid of 0 would signal the test's own group. This body runs before peer_
    // is destroyed, so the process is still known here.
    if (peer_.process().IsValid()) kill(-peer_.process().Pid(), SIGKILL);
  }
  bool Start() {
    // The port has to be chosen before the launch, because it is part of the socat command line
    // and port() hands the same number to the test.
    port_ = net::test::UnusedLoopbackPort();
    base::LaunchOptions options;
    options.own_process_group = true;
    options.die_with_parent = true;
    // RECVFROM with fork serves each datagram in a child, and PIPE returns that child's input as
    // its output, which makes the echo. The -T option ends a child after five idle seconds.
    return peer_.Start(
        {"/usr/bin/socat", "-T", "5",
         "UDP4-RECVFROM:" + std::to_string(port_) + ",bind=127.0.0.1,fork",
         "PIPE"},
        options);
  }
  uint16_t port() const { return port_; }

 private:
  uint16_t port_ = 0;
  base::PeerProcessForTesting peer_;
};

class NetworkContextChannelsTest : public NetworkContextOverServerStackTest {
 protected:
  // Runs the thread's tasks in slices of 5 ms, because pipe messages and replies are delivered
  // only while the loop runs. The result is a fresh call of `done`, so a condition met in the last
  // slice still counts. `done` therefore runs once more after it first holds, and must tolerate
  // being called again.
  template <typename Done>
  bool RunUntil(Done done, base::TimeDelta timeout =
                               base::TimeDelta::FromSeconds(10)) {
    const base::MonotonicTime end = base::MonotonicNow() + timeout;
    while (!done() && base::MonotonicNow() < end)
      net::test::RunFor(base::TimeDelta::FromMilliseconds(5));
    return done();
  }
};

// Sends "ping" with `send` until the echo answers (socat may not listen
// yet); true once an answer arrived.
template <typename Send>
bool AwaitEcho(NetworkContextChannelsTest* test, Listener* listener,
               Send send) {
  // The worst case is about ten seconds, 50 rounds of 200 ms. A round ends early at the first
  // delivery, be it an echo or an error.
  for (int attempt = 0; attempt < 50; ++attempt) {
    // Emptied for each round, so that an error left from an earlier one does not end this round's
    // wait at once.
    listener->received.clear();
    send();
    const base::MonotonicTime end =
        base::MonotonicNow() + base::TimeDelta::FromMilliseconds(200);
    while (listener->received.empty() && base::MonotonicNow() < end)
      net::test::RunFor(base::TimeDelta::FromMilliseconds(5));
    // Deliveries other than a good echo are passed over and lead to the next round. A late answer
    // to an earlier round is accepted too, as the rounds all send the same text.
    for (const std::string& datagram : listener->received)
      if (datagram == "0 ping") return true;
  }
  (void)test;
  return false;
}

TEST_F(NetworkContextChannelsTest, UdpSocketsOfBothKindsReachASocatEcho) {
  UdpEcho echo;
  ASSERT_TRUE(echo.Start());

  // Row 38: a plain UDP socket, connected by the client afterwards.
  Pipe socket, listener_pipe;
  (*remote_)->CreateUDPSocket(
      lumo::PendingReceiverHandle(std::move(socket.theirs)),
      lumo::PendingRemoteHandle(std::move(listener_pipe.theirs), 0));
  lumom::UDPSocketRemote udp(std::move(socket.ours),
                             executor_.GetTaskRunner());
  Listener listener;
  // Declared after the listener it points to, so it is destroyed first and no message can reach a
  // dead listener. The other receivers in these tests keep the same order.
  lumom::UDPSocketListenerReceiver listener_receiver(
      &listener, std::move(listener_pipe.ours), executor_.GetTaskRunner());
  std::optional<int32_t> connected;
  // The reply is written through a pointer to a local, and the optional tells "no reply yet" from
  // a result of 0. The wait below must come before the result is read.
  udp->Connect(
      LoopbackRecord(echo.port()), std::nullopt,
      base::BindSingleUse(
          [](std::optional<int32_t>* out, int32_t result,
             const std::optional<lumom::IPEndPointRecord>&) { *out = result; },
          &connected));
  ASSERT_TRUE(RunUntil([&] { return connected.has_value(); }));
  ASSERT_EQ(connected, net::OK);
  // Each round asks for one more datagram before it sends, so a receive is already requested when
  // the echo comes back. The send's own result is dropped, because only the echo proves that the
  // datagram went both ways.
  EXPECT_TRUE(AwaitEcho(this, &listener, [&] {
    udp->ReceiveMore(1);
    udp->Send(Bytes("ping"), {}, base::BindSingleUse([](int32_t) {}));
  }));
  // Read while `udp` still holds its end of the pipe open. Restricted sockets have a count of
  // their own, checked at the end of the test.
  EXPECT_EQ(context_->socket_factory()->udp_socket_count(), 1u);

  // Row 39: a restricted socket the factory connects (mode 0) itself; the
  // reply carries the factory's result and local address.
  Pipe restricted, restricted_listener_pipe;
  std::optional<int32_t> restricted_result;
  std::optional<lumom::IPEndPointRecord> local;
  (*remote_)->CreateRestrictedUDPSocket(
      LoopbackRecord(echo.port()), 0, {}, std::nullopt,
      lumo::PendingReceiverHandle(std::move(restricted.theirs)),
      lumo::PendingRemoteHandle(std::move(restricted_listener_pipe.theirs), 0),
      false, false,
      base::BindSingleUse(
          [](std::optional<int32_t>* out,
             std::optional<lumom::IPEndPointRecord>* local, int32_t result,
             const std::optional<lumom::IPEndPointRecord>& address) {
            *out = result;
            *local = address;
          },
          &restricted_result, &local));
  ASSERT_TRUE(RunUntil([&] { return restricted_result.has_value(); }));
  ASSERT_EQ(restricted_result, net::OK);
  // The address is optional in the reply, so it has to be asserted before it is dereferenced
  // below.
  ASSERT_TRUE(local);
  EXPECT_EQ(local->address.address_bytes, (std::vector<uint8_t>{127, 0, 0, 1}));
  // The test cannot know which local port the socket got, so it checks only that one was assigned.
  EXPECT_NE(local->port, 0);
  lumom::RestrictedUDPSocketRemote restricted_udp(std::move(restricted.ours),
                                                  executor_.GetTaskRunner());
  Listener restricted_listener;
  lumom::UDPSocketListenerReceiver restricted_listener_receiver(
      &restricted_listener, std::move(restricted_listener_pipe.ours),
      executor_.GetTaskRunner());
  // There is no Connect call here as there was for the plain socket: the socket was connected by
  // the time the creation reply came, so Send names no destination and can be used right away.
  EXPECT_TRUE(AwaitEcho(this, &restricted_listener, [&] {
    restricted_udp->ReceiveMore(1);
    restricted_udp->Send(Bytes("ping"), base::BindSingleUse([](int32_t) {}));
  }));
  EXPECT_EQ(context_->socket_factory()->restricted_udp_socket_count(), 1u);
}

// A default-built endpoint record names no usable address. The request must still be answered,
// with an error and no local address, and must leave no socket in the factory's count.
TEST_F(NetworkContextChannelsTest, RestrictedUdpToAnAddressOfNoFamilyIsRefused) {
  Pipe restricted, listener;
  std::optional<int32_t> result;
  (*remote_)->CreateRestrictedUDPSocket(
      lumom::IPEndPointRecord{}, 1, {}, std::nullopt,
      lumo::PendingReceiverHandle(std::move(restricted.theirs)),
      lumo::PendingRemoteHandle(std::move(listener.theirs), 0), false, false,
      base::BindSingleUse(
          [](std::optional<int32_t>* out, int32_t net_error,
             const std::optional<lumom::IPEndPointRecord>& address) {
            *out = net_error;
            // This check sits inside the callback and would be skipped silently if the reply never
            // came. The wait on `result` below is what proves that it ran.
            EXPECT_FALSE(address.has_value());
          },
          &result));
  ASSERT_TRUE(RunUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result, net::ERR_ADDRESS_INVALID);
  EXPECT_EQ(context_->socket_factory()->restricted_udp_socket_count(), 0u);
}

TEST_F(NetworkContextChannelsTest, ProxyResolvingFactoryConnectsDirectlyAndGoes) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  net::test::LoopbackPeer echo;
  // The helper is given a function from port to command line, since the port has to appear inside
  // socat's listen address.
  echo.StartOnFreePort(
      [](uint16_t port) {
        return std::vector<std::string>{
            "/usr/bin/socat", "-T", "30",
            "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,fork",
            "PIPE"};
      },
      dir.GetPath().Append("echo.out"));
  // A fatal failure inside a helper ends only the helper, not the test calling it. Without this
  // check the test would go on with no echo server.
  ASSERT_FALSE(HasFatalFailure());

  Pipe factory_pipe;
  (*remote_)->CreateProxyResolvingSocketFactory(
      lumo::PendingReceiverHandle(std::move(factory_pipe.theirs)));
  // Held by pointer so that the test can close the factory's pipe midway, while the context and
  // the rest of the test live on.
  auto factory = std::make_unique<lumom::ProxyResolvingSocketFactoryRemote>(
      std::move(factory_pipe.ours), executor_.GetTaskRunner());
  // No remote is bound to `socket.ours`, as the test calls nothing on the socket itself. The end
  // is merely held, which keeps that pipe open while the two streams are in use.
  Pipe socket;
  std::optional<int32_t> result;
  std::optional<lumom::IPEndPointRecord> peer;
  // The callback moves the stream handles out to these variables. Left in its parameters, they
  // would be closed as soon as it returned, before a byte was sent.
  lumo::ScopedHandle receive, send;
  (*factory)->CreateProxyResolvingSocket(
      {"http://127.0.0.1:" + std::to_string(echo.port()) + "/"}, {},
      std::nullopt, {}, lumo::PendingReceiverHandle(std::move(socket.theirs)),
      lumo::PendingRemoteHandle(),
      base::BindSingleUse(
          [](std::optional<int32_t>* out,
             std::optional<lumom::IPEndPointRecord>* peer,
             lumo::ScopedHandle* receive, lumo::ScopedHandle* send,
             int32_t net_error, const std::optional<lumom::IPEndPointRecord>&,
             const std::optional<lumom::IPEndPointRecord>& peer_address,
             lumo::ScopedHandle receive_stream, lumo::ScopedHandle send_stream) {
            *out = net_error;
            *peer = peer_address;
            *receive = std::move(receive_stream);
            *send = std::move(send_stream);
          },
          &result, &peer, &receive, &send));
  ASSERT_TRUE(RunUntil([&] { return result.has_value(); }));
  ASSERT_EQ(result, net::OK);
  ASSERT_TRUE(peer);
  // The peer is the echo server itself, which shows that the connection was made directly and not
  // to a proxy.
  EXPECT_EQ(peer->port, echo.port());
  // Checked while the factory is alive, so that the drop to 0 at the end of the test means
  // something.
  EXPECT_EQ(context_->proxy_resolving_socket_factory_count(), 1u);

  const std::string text = "through the context";
  // The size goes in as the number of bytes offered, 19 here, and comes back as the number taken.
  // A short write is not checked here, but it would leave the read loop below without its 19 bytes
  // and fail the test.
  uint32_t size = static_cast<uint32_t>(text.size());
  ASSERT_EQ(lumo::SystemThunks::WriteData(send.get(), text.data(), &size,
                                          nullptr),
            LUMO_RESULT_OK);
  std::string received;
  // The echo may arrive in pieces, so the chunks are gathered until 19 bytes are there. A read
  // that finds nothing yet returns another result and adds nothing. RunUntil's extra call reads
  // once more after success, so surplus bytes that have already arrived would show in the
  // comparison below.
  EXPECT_TRUE(RunUntil([&] {
    char chunk[64];
    uint32_t count = sizeof(chunk);
    if (lumo::SystemThunks::ReadData(receive.get(), nullptr, chunk, &count) ==
        LUMO_RESULT_OK)
      received.append(chunk, count);
    return received.size() >= text.size();
  }));
  EXPECT_EQ(received, text);

  // Closing the factory's pipe destroys it at once.
  factory.reset();
  // The context learns of the closed pipe through a task, so the count is polled rather than read
  // straight after the reset.
  EXPECT_TRUE(
      RunUntil([&] { return context_->proxy_resolving_socket_factory_count() == 0; }));
}

// Records how a handshake ended. Tests that expect a connection wait for either outcome, so a
// failure ends the wait early and its text can be printed, instead of the wait running into the
// timeout.
class HandshakeClient : public lumom::WebSocketHandshakeClient {
 public:
  void OnHandshakeStarted(
      const std::optional<lumom::WebSocketHandshakeRequest>&) override {}
  void OnHandshakeFailure(const std::string& message, int32_t net_error,
                          int32_t) override {
    // The error code is appended as text, so a test can search the string for the number it
    // expects, whatever the message says.
    failure = message + " " + std::to_string(net_error);
  }
  void OnConnectionEstablished(
      lumo::PendingRemoteHandle socket, lumo::PendingReceiverHandle client,
      const std::optional<lumom::WebSocketHandshakeResponse>& response,
      lumo::ScopedHandle readable, lumo::ScopedHandle writable) override {
    // A success counts only if both pipe ends, the response and both streams came with it. This
    // has to be worked out before the moves below, because a moved-from handle is no longer valid.
    established = socket.is_valid() && client.is_valid() && response &&
                  readable.is_valid() && writable.is_valid();
    if (response) {
      for (const lumom::HttpHeaderRecord& header : response->headers)
        response_header_names.push_back(header.name);
    }
    // The handles are kept as members although nothing reads them. Left in the parameters they
    // would close on return, and the connection would lose its client's ends while the test still
    // counts it as live.
    socket_ = std::move(socket);
    client_ = std::move(client);
    readable_ = std::move(readable);
    writable_ = std::move(writable);
  }
  std::optional<std::string> failure;
  bool established = false;
  std::vector<std::string> response_header_names;

 private:
  lumo::PendingRemoteHandle socket_;
  lumo::PendingReceiverHandle client_;
  lumo::ScopedHandle readable_, writable_;
};

// Listens on port 0 so that the system picks a free port, and prints that port as its first line
// once it is listening. Messages are sent back in the kind they came, text or binary. The timer
// ends the process after a minute should the test not stop it.
constexpr char kWsServer[] = R"JS(
const { WebSocketServer } = require('ws');
const wss = new WebSocketServer({ host: '127.0.0.1', port: 0 }, () =>
  console.log(wss.address().port));
wss.on('connection', (ws) => ws.on('message', (d, b) => ws.send(d, { binary: b })));
setTimeout(() => process.exit(2), 60000);
)JS";

// An echo server whose handshake answer sets a cookie.
constexpr char kCookieWsServer[] = R"JS(
const { WebSocketServer } = require('ws');
const wss = new WebSocketServer({ host: '127.0.0.1', port: 0 }, () =>
  console.log(wss.address().port));
wss.on('headers', (headers) => headers.push('Set-Cookie: a=b'));
setTimeout(() => process.exit(2), 60000);
)JS";

// Records the entries it is handed: type, phase and URL.
class AliveEntryRecorder : public net::NetLogObserverBase {
 public:
  void OnAddEntry(const net::NetLogEntry& entry) override {
    // Entries without a URL are written with "-" in its place, so each recorded line still has
    // three parts.
    const std::string* url = base::DictFindString(entry.params, "url");
    entries.push_back(std::to_string(static_cast<int>(entry.type)) + " " +
                      std::to_string(static_cast<int>(entry.phase)) + " " +
                      (url ? *url : "-"));
  }
  std::vector<std::string> entries;
};

// Both connections go through one factory; a permission token without an
// allowlist allows the connection (the context's allowlists decide). A
// new log hears of both live connections.
TEST_F(NetworkContextChannelsTest, TwoWebSocketsShareOneFactory) {
  AliveEntryRecorder before;
  // Asked before any WebSocket has been requested, the context must cope and report nothing.
  context_->ReportActiveWebSocketsToNetLog(&before);
  EXPECT_TRUE(before.entries.empty());

  base::PeerProcessForTesting server;
  ASSERT_TRUE(server.Start({"node", "-e", kWsServer}));
  // Reading the port also waits for readiness, since the script prints it only once it is
  // listening. That is why the WebSocket tests need no retries of the kind AwaitEcho makes.
  std::optional<std::string> line =
      server.ReadLine(base::TimeDelta::FromSeconds(30));
  ASSERT_TRUE(line);
  int32_t port = 0;
  ASSERT_TRUE(base::ParseDecimalInt32(*line, &port));

  HandshakeClient clients[2];
  // The receivers outlive the loop, so the first connection's client stays bound while the second
  // is made. They are declared after `clients`, which they point into, and so are destroyed first.
  std::vector<std::unique_ptr<lumom::WebSocketHandshakeClientReceiver>> receivers;
  const WebSocketFactory* first_factory = nullptr;
  for (int i = 0; i < 2; ++i) {
    Pipe handshake;
    receivers.push_back(std::make_unique<lumom::WebSocketHandshakeClientReceiver>(
        &clients[i], std::move(handshake.ours), executor_.GetTaskRunner()));
    lumom::OriginRecord origin;
    origin.scheme = "http";
    origin.host = "origin.test";
    origin.port = 80;
    (*remote_)->CreateWebSocket(
        {"ws://127.0.0.1:" + std::to_string(port) + "/"}, {}, 0, {}, {},
        lumom::BrowserProcessMarker{}, origin, {}, 0, {},
        lumo::PendingRemoteHandle(std::move(handshake.theirs), 0),
        lumo::PendingRemoteHandle(), lumo::PendingRemoteHandle(),
        lumo::PendingRemoteHandle(), std::nullopt,
        i == 1 ? std::optional<lumom::TokenRecord>(lumom::TokenRecord{1, 2})
               : std::nullopt);
    // The second connection is requested only after the first has been settled, so it meets a
    // factory that already exists.
    ASSERT_TRUE(RunUntil([&] {
      return clients[i].established || clients[i].failure.has_value();
    }));
    EXPECT_TRUE(clients[i].established) << clients[i].failure.value_or("");
    ASSERT_TRUE(context_->websocket_factory());
    if (i == 0) first_factory = context_->websocket_factory();
    // In the first round this compares the pointer with itself. The second round is the real check
    // that no new factory was made.
    EXPECT_EQ(context_->websocket_factory(), first_factory);
  }
  // A count of 2 also shows that the first connection was still alive when the second was
  // established.
  EXPECT_EQ(context_->websocket_factory()->connection_count(), 2u);

  AliveEntryRecorder observer;
  context_->ReportActiveWebSocketsToNetLog(&observer);
  const std::string alive = "3 1 ws://127.0.0.1:" + std::to_string(port) + "/";
  // Both connections went to the same URL, so the two expected lines are equal and the order of
  // reporting does not matter.
  EXPECT_EQ(observer.entries, (std::vector<std::string>{alive, alive}));
}

// The browser (no process id) sees the cookie headers of the handshake
// answer; a child process does not.
TEST_F(NetworkContextChannelsTest, OnlyTheBrowserSeesHandshakeCookieHeaders) {
  base::PeerProcessForTesting server;
  ASSERT_TRUE(server.Start({"node", "-e", kCookieWsServer}));
  std::optional<std::string> line =
      server.ReadLine(base::TimeDelta::FromSeconds(30));
  ASSERT_TRUE(line);
  int32_t port = 0;
  ASSERT_TRUE(base::ParseDecimalInt32(*line, &port));

  // The index carries the expectation: 0 is the browser and 1 a child process. Everything else
  // about the two requests is the same, so a difference in the headers can come only from the
  // requester.
  const lumom::OriginatingProcessId requesters[] = {
      lumom::BrowserProcessMarker{}, lumom::ChildProcessIdRecord{7}};
  for (int i = 0; i < 2; ++i) {
    // A fresh client for each round, as the header names add up and the browser's "Set-Cookie"
    // would otherwise still be found in the child's round.
    HandshakeClient client;
    Pipe handshake;
    lumom::WebSocketHandshakeClientReceiver receiver(
        &client, std::move(handshake.ours), executor_.GetTaskRunner());
    lumom::OriginRecord origin{"http", "origin.test", 80, std::nullopt};
    (*remote_)->CreateWebSocket(
        {"ws://127.0.0.1:" + std::to_string(port) + "/"}, {}, 0, {}, {},
        requesters[i], origin, {}, 0, {},
        lumo::PendingRemoteHandle(std::move(handshake.theirs), 0),
        lumo::PendingRemoteHandle(), lumo::PendingRemoteHandle(),
        lumo::PendingRemoteHandle(), std::nullopt, std::nullopt);
    ASSERT_TRUE(RunUntil(
        [&] { return client.established || client.failure.has_value(); }));
    // Without a connection the list of header names would be empty, and the child's round would
    // pass for the wrong reason.
    ASSERT_TRUE(client.established) << client.failure.value_or("");
    // The comparison is case-sensitive, so it relies on the name arriving spelled as the server
    // script pushes it.
    const bool has_cookie =
        std::find(client.response_header_names.begin(),
                  client.response_header_names.end(),
                  "Set-Cookie") != client.response_header_names.end();
    EXPECT_EQ(has_cookie, i == 0) << i;
  }
}

// Records the address spaces a WebSocket reports as it connects and the
// certificate errors it asks about, answering those with `answer`.
class WebSocketNetworkObserver : public RecordingNetworkServiceObserver {
 public:
  void ReportWebSocketAddressSpace(const lumom::URLRecord& url,
                                   int32_t address_space) override {
    reported.push_back(url.url + " " + std::to_string(address_space));
  }
  void ReportCertificateError(const lumom::URLRecord& url, int32_t net_error,
                              bool, const lumom::SSLInfoRecord&,
                              ReportCertificateErrorCallback callback) override {
    questions.push_back(url.url + " " + std::to_string(net_error));
    // The question is answered on the spot, so a test has to set `answer` before it sends the
    // request.
    std::move(callback).Run(answer);
  }
  std::vector<std::string> reported;
  std::vector<std::string> questions;
  int32_t answer = net::OK;
};

// A TLS WebSocket server with a self-signed certificate the context does
// not trust.
constexpr char kTlsWsServer[] = R"JS(
const fs = require('fs');
const https = require('https');
const { WebSocketServer } = require('ws');
const dir = process.argv[1];
const server = https.createServer({ key: fs.readFileSync(dir + '/key.pem'),
                                    cert: fs.readFileSync(dir + '/cert.pem') });
const wss = new WebSocketServer({ server });
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
setTimeout(() => process.exit(2), 60000);
)JS";

// The caller's network observer reaches the WebSocket: it hears of the
// address space the connection went to, here loopback's.
TEST_F(NetworkContextChannelsTest, AWebSocketReportsToTheCallersNetworkObserver) {
  base::PeerProcessForTesting server;
  ASSERT_TRUE(server.Start({"node", "-e", kWsServer}));
  std::optional<std::string> line =
      server.ReadLine(base::TimeDelta::FromSeconds(30));
  ASSERT_TRUE(line);
  int32_t port = 0;
  ASSERT_TRUE(base::ParseDecimalInt32(*line, &port));

  HandshakeClient client;
  Pipe handshake;
  lumom::WebSocketHandshakeClientReceiver handshake_receiver(
      &client, std::move(handshake.ours), executor_.GetTaskRunner());
  WebSocketNetworkObserver observer;
  Pipe observer_pipe;
  lumom::URLLoaderNetworkServiceObserverReceiver observer_receiver(
      &observer, std::move(observer_pipe.ours), executor_.GetTaskRunner());
  lumom::OriginRecord origin;
  origin.scheme = "http";
  origin.host = "origin.test";
  origin.port = 80;
  const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/";
  (*remote_)->CreateWebSocket(
      {url}, {}, 0, {}, {}, lumom::BrowserProcessMarker{}, origin, {}, 0, {},
      lumo::PendingRemoteHandle(std::move(handshake.theirs), 0),
      lumo::PendingRemoteHandle(std::move(observer_pipe.theirs), 0),
      lumo::PendingRemoteHandle(), lumo::PendingRemoteHandle(), std::nullopt,
      std::nullopt);
  // The address space arrives on the observer's pipe and the outcome on the handshake's, so
  // neither is sure to come first. Waiting for just one of them could read the other too early.
  ASSERT_TRUE(RunUntil([&] {
    return (client.established || client.failure.has_value()) &&
           !observer.reported.empty();
  }));
  EXPECT_TRUE(client.established) << client.failure.value_or("");
  // Comparing the whole list also checks that the address space was reported once and not
  // repeated.
  EXPECT_EQ(observer.reported,
            (std::vector<std::string>{
                url + " " +
                std::to_string(static_cast<int32_t>(IPAddressSpace::kLoopback))}));
}

// A certificate error of a WebSocket goes to the caller's network observer,
// whose answer ends the handshake, instead of cancelling it unasked.
TEST_F(NetworkContextChannelsTest, AWebSocketAsksTheCallersObserverAboutItsCertificate) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir("ctx_ws_tls"));
  // The files go into the directory from which the server script reads key.pem and cert.pem, so
  // they must exist before node starts.
  ASSERT_EQ(WriteLoopbackCertificateForTesting(dir.GetPath()), 0);
  base::PeerProcessForTesting server;
  // With -e there is no script path among the arguments, so the directory arrives as
  // process.argv[1], where the script looks for it.
  ASSERT_TRUE(server.Start({"node", "-e", kTlsWsServer, dir.GetPath().value()}));
  std::optional<std::string> line =
      server.ReadLine(base::TimeDelta::FromSeconds(30));
  ASSERT_TRUE(line);
  const std::string url = "wss://127.0.0.1:" + *line + "/";

  HandshakeClient client;
  Pipe handshake;
  lumom::WebSocketHandshakeClientReceiver handshake_receiver(
      &client, std::move(handshake.ours), executor_.GetTaskRunner());
  WebSocketNetworkObserver observer;
  // Chosen to differ from the error that the certificate really causes,
  // ERR_CERT_AUTHORITY_INVALID. Finding this code in the failure therefore proves that the
  // observer's answer ended the handshake, and not the original error.
  observer.answer = net::ERR_CERT_DATE_INVALID;
  Pipe observer_pipe;
  lumom::URLLoaderNetworkServiceObserverReceiver observer_receiver(
      &observer, std::move(observer_pipe.ours), executor_.GetTaskRunner());
  lumom::OriginRecord origin;
  origin.scheme = "https";
  origin.host = "origin.test";
  origin.port = 443;
  (*remote_)->CreateWebSocket(
      {url}, {}, 0, {}, {}, lumom::BrowserProcessMarker{}, origin, {}, 0, {},
      lumo::PendingRemoteHandle(std::move(handshake.theirs), 0),
      lumo::PendingRemoteHandle(std::move(observer_pipe.theirs), 0),
      lumo::PendingRemoteHandle(), lumo::PendingRemoteHandle(), std::nullopt,
      std::nullopt);
  // Just the failure is awaited, so a connection that succeeded in spite of the answer would time
  // out here and fail the test.
  ASSERT_TRUE(RunUntil([&] { return client.failure.has_value(); }));
  EXPECT_NE(client.failure->find(std::to_string(net::ERR_CERT_DATE_INVALID)),
            std::string::npos)
      << *client.failure;
  // The observer is asked a single time, and about the original error, not the one it answers
  // with.
  EXPECT_EQ(observer.questions,
            (std::vector<std::string>{
                url + " " + std::to_string(net::ERR_CERT_AUTHORITY_INVALID)}));
}

class TransportHandshakeClient : public lumom::WebTransportHandshakeClient {
 public:
  void ConnectingTo(const lumom::IPEndPointRecord&) override {}
  void HandshakeSucceeded(lumo::PendingRemoteHandle, lumo::PendingReceiverHandle,
                          const lumom::ResponseHeadersRecord&,
                          const std::optional<std::string>&,
                          const lumom::WebTransportStats&) override {
    succeeded = true;
  }
  void HandshakeFailed(
      const std::optional<lumom::WebTransportHandshakeError>& error) override {
    // A failure that comes without details is stored as 1, which is no net error, as those are
    // negative. The optional is then set in either case and the wait in the test ends.
    net_error = error ? error->net_error : 1;
  }
  bool succeeded = false;
  std::optional<int32_t> net_error;
};

// A WebTransport whose handshake fails closes, and the context forgets it
// at once.
TEST_F(NetworkContextChannelsTest, AClosedWebTransportLeavesTheContext) {
  TransportHandshakeClient client;
  Pipe handshake;
  lumom::WebTransportHandshakeClientReceiver receiver(
      &client, std::move(handshake.ours), executor_.GetTaskRunner());
  (*remote_)->CreateWebTransport(
      {"http://127.0.0.1:1/"}, {}, {}, {}, {}, 0,
      lumo::PendingRemoteHandle(std::move(handshake.theirs), 0),
      lumo::PendingRemoteHandle(), {});
  // The failure comes from the endpoint the context made for the request.
  ASSERT_TRUE(RunUntil([&] { return client.net_error.has_value(); }));
  // The plain http scheme is what gets refused, as WebTransport needs https. The outcome therefore
  // does not depend on whether something listens on port 1.
  EXPECT_EQ(client.net_error, net::ERR_UNKNOWN_URL_SCHEME);
  EXPECT_FALSE(client.succeeded);
  // The context may drop the transport only after the client has heard of the failure, so the
  // count is polled.
  EXPECT_TRUE(RunUntil([&] { return context_->web_transport_count() == 0; }));
}

}  // namespace
}  // namespace network
