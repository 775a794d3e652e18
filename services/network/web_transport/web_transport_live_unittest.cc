// The endpoint over the net layer's HTTP/3 client against real QUIC
// servers on the loopback: the QUIC library's example server, which
// offers no WebTransport, and the tests' own HTTP/3 server, with which
// datagrams, streams, statistics and close flow both ways.

#include "services/network/web_transport/web_transport.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_errors.h"
#include "net/http/http_response_headers.h"
#include "net/log/net_log.h"
#include "net/proxy_resolution/fixed_chain_resolution_service_for_testing.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/proxy_resolution/proxy_resolution_service.h"
#include "net/socket/udp_client_socket.h"
#include "net/quic/ngtcp2/gtlsserver_for_testing.h"
#include "net/quic/ngtcp2/http3_test_server_for_testing.h"
#include "net/quic/ngtcp2/ngtcp2_quic_connection_factory.h"
#include "net/quic/quic_context.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/socket_factory.h"
#include "net/socket/socket_test_support.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "services/network/attribution/recording_network_service_observer_for_testing.h"
#include "services/network/loader/local_network_access.h"
#include "services/network/web_transport/web_transport_test_clients_for_testing.h"

namespace network {
namespace {

// The endpoint over the net layer's HTTP/3 client against the QUIC
// library's example server on 127.0.0.1. The server is accepted by the
// fingerprint of its certificate. Its SETTINGS offer no WebTransport, so a
// completed QUIC handshake ends with ERR_METHOD_NOT_SUPPORTED; a page in
// the public address space may not reach the loopback server.
// A datagram socket that counts itself once when it connects to `port` (the
// test server's; the resolver's reachability probes use another).
class ServerCountingSocket : public net::UdpClientSocket {
 public:
  // `count` is borrowed and written through on connect, so it must outlive the socket.
  ServerCountingSocket(net::DatagramBindKind bind_kind, net::NetLog* net_log,
                       const net::NetLogSource& source, uint16_t port,
                       int* count)
      : net::UdpClientSocket(bind_kind, net_log, source,
                             net::kInvalidNetworkHandle),
        port_(port),
        count_(count) {}
  int Connect(const net::IPEndPoint& address) override {
    // Counted before the base class connects, so an attempt that fails still counts.
    Note(address);
    return net::UdpClientSocket::Connect(address);
  }
  int ConnectAsync(const net::IPEndPoint& address,
                   net::NetCompletionCallback callback) override {
    Note(address);
    return net::UdpClientSocket::ConnectAsync(address, std::move(callback));
  }

 private:
  void Note(const net::IPEndPoint& address) {
    // One socket adds at most one to the total, however often it connects: with `port_` 4433,
    // connecting to 4433 twice gives 1, and connecting to port 53 gives 0.
    if (counted_ || address.port() != port_) return;
    counted_ = true;
    ++*count_;
  }
  const uint16_t port_;
  int* const count_;
  bool counted_ = false;
};

// Hands out datagram sockets that count their connections to the server's
// port, and the default factory's stream sockets.
class CountingSocketFactory : public net::SocketFactory {
 public:
  std::unique_ptr<net::DatagramClientSocket> CreateDatagramClientSocket(
      net::DatagramBindKind bind_kind, net::NetLog* net_log,
      const net::NetLogSource& source) override {
    // `server_port` is copied into the socket here, while the counter is passed by address. The
    // port must therefore be set before any socket is made, and the factory must outlive its
    // sockets.
    return std::make_unique<ServerCountingSocket>(
        bind_kind, net_log, source, server_port, &server_connections);
  }
  std::unique_ptr<net::TransportStreamSocket> CreateTransportStreamSocket(
      const net::EndpointList& addresses,
      net::SocketPerformanceWatcher* performance_watcher,
      net::NetworkQualityEstimator* network_quality_estimator,
      net::NetLog* net_log, const net::NetLogSource& source) override {
    return net::SocketFactory::GetDefault()->CreateTransportStreamSocket(
        addresses, performance_watcher, network_quality_estimator, net_log,
        source);
  }
  // Holds 0 until a test sets it, and with 0 no connection to a real port is counted.
  uint16_t server_port = 0;
  // Datagram sockets of this factory connected to `server_port`.
  int server_connections = 0;
};

// The fixture is also the endpoint's owner: `Connect` passes `this` to the endpoint, which
// announces its end through `RemoveWebTransport`. The base class runs against the server without
// WebTransport; subclasses swap the server by overriding `StartServer`.
class WebTransportLiveTest : public testing::Test, public WebTransportOwner {
 protected:
  // The certificate is made for this name and `Connect` uses it as the default URL host, so the
  // two stay in step.
  static constexpr char kServerName[] = "wt.test";

  void SetUp() override {
    lumo::test::UseCoreThunks();
    ASSERT_TRUE(certs_.Make(kServerName));
    ASSERT_TRUE(docroot_.CreateUniqueTempDir());
    base::ThreadPool::CreateAndStartInstance("WebTransportLiveTest");
    // Needs `certs_` and `docroot_` ready, and must leave the listening port in `port_`, which
    // `OwnPieces` and `Connect` read.
    StartServer();
    // A failed ASSERT inside `StartServer` returns only from that function, so the failure has to
    // be checked here to stop the set-up.
    ASSERT_FALSE(HasFatalFailure());
    const std::string out = docroot_.GetPath().value() + "/fingerprint.txt";
    // Runs the `openssl` command line tool through the shell, so it must be on the path; a
    // non-zero exit status fails the set-up.
    ASSERT_EQ(0, std::system(("openssl x509 -in " + certs_.cert_file() +
                              " -noout -fingerprint -sha256 > " + out)
                                 .c_str()));
    ASSERT_TRUE(base::ReadFileToString(base::FilePath(out), &fingerprint_));
    // Keeps what follows the equals sign: "sha256 Fingerprint=AB:CD" becomes "AB:CD". Without an
    // equals sign, `npos + 1` wraps to 0 and the whole text stays.
    fingerprint_ = fingerprint_.substr(fingerprint_.find('=') + 1);
    // The tool ends its output with a newline, which is not part of the fingerprint.
    while (!fingerprint_.empty() && fingerprint_.back() == '\n')
      fingerprint_.pop_back();
  }

  // Overrides must set `port_` as well as start their server.
  virtual void StartServer() {
    server_.Start(certs_, docroot_.GetPath().value());
    port_ = server_.port();
  }

  // Goes from the users to what they use: the pipe ends and the endpoint first, then the request
  // context whose pieces the endpoint may hold, then the server. The thread pool is flushed and
  // the loop drained before the pool instance is dropped, so that work left by those destructors
  // can still run.
  void TearDown() override {
    client_receiver_.reset();
    transport_.reset();
    handshake_receiver_.reset();
    endpoint_.reset();
    request_context_.reset();
    server_.Stop();
    base::ThreadPool::Get()->FlushForTesting();
    base::RunLoop().RunUntilIdle();
    base::ThreadPool::SetInstance(nullptr);
  }

  void RemoveWebTransport(WebTransport* endpoint) override {
    // On a mismatch this returns early, leaving the endpoint in place and the count unchanged, so
    // a later wait for `removals_ == 1` fails too.
    ASSERT_EQ(endpoint, endpoint_.get());
    ++removals_;
    // Destroys the endpoint while its own call to the owner is still on the stack, so the endpoint
    // must not touch its members after making that call.
    endpoint_.reset();
  }

  // Runs the loop until `done` holds or 20 seconds pass.
  bool WaitFor(const std::function<bool()>& done) {
    const base::MonotonicTime deadline =
        base::MonotonicNow() + base::TimeDelta::FromSeconds(20);
    // The condition is tested before the loop first runs, so one that already holds returns at
    // once without running any task.
    while (!done()) {
      if (base::MonotonicNow() > deadline) return false;
      // A `RunLoop` can be run only once, hence a new one for each turn.
      base::RunLoop loop;
      // This delayed quit is what ends each turn. It makes the wait a poll about every 5 ms, some
      // 4000 turns at most within the 20 seconds, so conditions need not wake the loop themselves.
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(5));
      loop.Run();
    }
    return true;
  }

  // The net client's pieces of our own: "wt.test" resolves to the server.
  net::WebTransportClientContext OwnPieces() {
    net::ResolvedEndpointGroup group;
    // Reads `port_` at the time of the call, so the server must have been started by then.
    group.endpoints = {net::test::Loopback(port_)};
    resolver_.answer.groups = {group};
    net::WebTransportClientContext context;
    // The context holds plain pointers into the fixture, so these members must stay alive as long
    // as an endpoint uses them.
    context.proxy_resolution_service = &proxy_;
    context.host_resolver = &resolver_;
    context.socket_factory = net::SocketFactory::GetDefault();
    context.quic_context = &quic_context_;
    context.connection_factory = &connections_;
    // The crypto streams and the clock come from the same connection factory that makes the
    // connections, keeping the three consistent.
    context.crypto_stream_factory = connections_.crypto_stream_factory();
    context.clock = connections_.clock();
    context.net_log = &net_log_;
    return context;
  }

  // Creates the endpoint and waits for the handshake's outcome. `ends` says whether the endpoint
  // is expected to go away by itself afterwards, as it does when the handshake fails; tests that
  // go on to use the session pass false. The ASSERTs return only from this function, so callers
  // wrap it in `ASSERT_NO_FATAL_FAILURE`.
  void Connect(std::optional<lumom::ClientSecurityStateRecord> security_state,
               std::optional<net::WebTransportClientContext> client_context =
                   std::nullopt,
               const std::string& host = kServerName, bool ends = true) {
    WebTransport::Options options;
    options.client_context = client_context ? *client_context : OwnPieces();

    lumo::ScopedHandle ours, theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    // Our end of the pipe feeds `handshake_`, the other end goes to the endpoint below. The
    // outcome is therefore reported over a real message pipe and arrives only while the loop runs.
    handshake_receiver_ =
        std::make_unique<lumom::WebTransportHandshakeClientReceiver>(
            &handshake_, std::move(ours), executor_.GetTaskRunner());
    const std::string url =
        "https://" + host + ":" + std::to_string(port_) + "/wt";
    // The fingerprint read in `SetUp` is what lets the endpoint accept the test certificate. The
    // second remote handle is left empty.
    endpoint_ = std::make_unique<WebTransport>(
        url::CanonicalURL(url),
        url::SecurityOrigin(url::CanonicalURL("https://page.test")),
        net::NetworkAnonymizationKey(),
        std::vector<net::CertificateFingerprint>{{"sha-256", fingerprint_}},
        std::vector<std::string>{}, 0, this,
        lumo::PendingRemoteHandle(std::move(theirs), 0),
        lumo::PendingRemoteHandle(), std::move(security_state),
        std::move(options));
    // Waiting for either outcome lets an unexpected failure show up at once instead of after 20
    // seconds.
    ASSERT_TRUE(WaitFor([&] { return handshake_.failed || handshake_.succeeded; }));
    if (ends) {
      // A session that stays open would use up the full 20 seconds here and fail the test.
      ASSERT_TRUE(WaitFor([&] { return removals_ == 1; }));
    }
  }

  // The sockets need a message pump that watches for I/O. Being declared first, the executor is
  // destroyed after all the members that use its task runner.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  net::test::QuicTestCertificates certs_;
  base::ScopedTempDir docroot_;
  net::test::GtlsServer server_;
  uint16_t port_ = 0;
  // SHA-256 fingerprint of the server's certificate, without the tool's label or newline.
  std::string fingerprint_;
  net::NetLog net_log_;
  net::QuicContext quic_context_;
  net::test::FixedChainResolutionService proxy_;
  net::test::ScriptedHostResolver resolver_;
  // Counts the connections it makes, which the tests use to tell a refused attempt from one that
  // reached the network.
  net::Ngtcp2QuicConnectionFactory connections_;
  // Outlives the request context that may use it.
  CountingSocketFactory sockets_;
  std::unique_ptr<net::URLRequestContextImpl> request_context_;
  // The receiver below holds a plain pointer to this recorder, so it is declared first and
  // destroyed last.
  RecordingHandshakeClient handshake_;
  std::unique_ptr<lumom::WebTransportHandshakeClientReceiver> handshake_receiver_;
  // Null before `Connect` and again once the endpoint has asked to be removed.
  std::unique_ptr<WebTransport> endpoint_;
  // Calls to `RemoveWebTransport` for the current endpoint; the tests wait for it to reach 1.
  int removals_ = 0;
  // Bound once a handshake succeeded.
  RecordingClient client_events_;
  std::unique_ptr<lumom::WebTransportRemote> transport_;
  std::unique_ptr<lumom::WebTransportClientReceiver> client_receiver_;
};

TEST_F(WebTransportLiveTest, TheServerAddressThenTheHandshakeOutcomeArrive) {
  ASSERT_NO_FATAL_FAILURE(Connect(std::nullopt));
  ASSERT_TRUE(handshake_.server_address);
  EXPECT_EQ(handshake_.server_address->address.address_bytes,
            (std::vector<uint8_t>{127, 0, 0, 1}));
  EXPECT_EQ(handshake_.server_address->port, server_.port());
  EXPECT_FALSE(handshake_.succeeded);
  ASSERT_TRUE(handshake_.failure);
  EXPECT_EQ(handshake_.failure->net_error, net::ERR_METHOD_NOT_SUPPORTED)
      << handshake_.failure->details;
  // The failure is final: no second connection is tried.
  EXPECT_EQ(connections_.connections_made(), 1);
}

// What a network context hands its endpoints: the pieces of its URL
// request context.
TEST_F(WebTransportLiveTest, ARequestContextSuppliesTheNetClient) {
  net::RequestContextBuilder builder;
  // Has to be set before the context opens any datagram socket, since each socket copies the port
  // when it is created.
  sockets_.server_port = server_.port();
  // The context only borrows the factory, which is why `sockets_` is declared ahead of
  // `request_context_`.
  builder.set_client_socket_factory_raw(&sockets_);
  builder.BuilderDisableHttpCache();
  // A fixed direct configuration keeps the machine's own proxy settings out of the test.
  builder.set_proxy_config_source(
      std::make_unique<net::FixedProxyConfigService>(
          net::CreateDirectProxyConfig()));
  // Kept in the fixture rather than in a local, because the endpoint goes on using pieces of this
  // context until it is destroyed.
  request_context_ = builder.BuildRequestContext();
  const net::WebTransportClientContext pieces =
      WebTransportClientContextFor(*request_context_);
  EXPECT_NE(pieces.connection_factory, nullptr);
  EXPECT_NE(pieces.crypto_stream_factory, nullptr);
  EXPECT_NE(pieces.clock, nullptr);
  EXPECT_NE(pieces.host_resolver, nullptr);
  // The context brings its own resolver, to which the scripted answer for "wt.test" is unknown, so
  // the server is named by its address. The certificate still passes by its fingerprint.
  ASSERT_NO_FATAL_FAILURE(Connect(std::nullopt, pieces, "127.0.0.1"));
  ASSERT_TRUE(handshake_.server_address);
  EXPECT_EQ(handshake_.server_address->port, server_.port());
  ASSERT_TRUE(handshake_.failure);
  EXPECT_EQ(handshake_.failure->net_error, net::ERR_METHOD_NOT_SUPPORTED)
      << handshake_.failure->details;
  // The connection's socket came from the context's own factory (the
  // resolver's reachability probes come from it too, to another port).
  EXPECT_EQ(sockets_.server_connections, 1);
}

TEST_F(WebTransportLiveTest, APublicPageMayNotReachALoopbackServer) {
  lumom::ClientSecurityStateRecord state;
  // The record carries its enums as plain 32-bit integers, hence the casts.
  state.ip_address_space = static_cast<int32_t>(IPAddressSpace::kPublic);
  state.network_access_policy =
      static_cast<int32_t>(LocalNetworkRequestPolicy::Block);
  ASSERT_NO_FATAL_FAILURE(Connect(state));
  // Refused before the connection: the server address is never reported.
  EXPECT_FALSE(handshake_.server_address);
  ASSERT_TRUE(handshake_.failure);
  EXPECT_EQ(handshake_.failure->net_error,
            net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS);
  // Pins the number as well as the name, so renumbering the error would fail here.
  EXPECT_EQ(handshake_.failure->net_error, -385);
  // The count confirms that the check came before any QUIC connection was made.
  EXPECT_EQ(connections_.connections_made(), 0);
}

// The endpoint over the net layer's HTTP/3 client against the tests' own
// HTTP/3 server (over ngtcp2 and nghttp3), whose SETTINGS offer
// WebTransport: after the handshake the client's datagrams, streams both
// ways, statistics and close reach the server, and the server's streams
// and datagrams reach the client, through the interface's pipes.
class WebTransportTrafficTest : public WebTransportLiveTest {
 protected:
  // Replaces the base class's server, so `server_` is never started in these tests and only
  // `port_` tells where to connect.
  void StartServer() override {
    ASSERT_TRUE(h3_server_.Start(certs_.cert_file(), certs_.key_file()));
    port_ = h3_server_.port();
  }

  // A data pipe of 1-byte elements.
  static void MakePipe(lumo::ScopedHandle* producer, lumo::ScopedHandle* consumer) {
    const uint32_t options[4] = {16, 0, 1, 262144};
    // The call fills in raw handles, which are wrapped only after it succeeds. On failure the
    // caller's handles stay as they were.
    LumoHandle p = 0, c = 0;
    ASSERT_EQ(lumo::SystemThunks::Entry136(options, &p, &c), LUMO_RESULT_OK);
    *producer = lumo::ScopedHandle(p);
    *consumer = lumo::ScopedHandle(c);
  }
  static void Put(const lumo::ScopedHandle& producer, const std::string& data) {
    // Carries the size in and the number of bytes written out. There is one write and no retry, so
    // `data` must fit into the pipe's free space in one go.
    uint32_t n = static_cast<uint32_t>(data.size());
    ASSERT_EQ(lumo::SystemThunks::WriteData(producer.get(), data.data(), &n, nullptr),
              LUMO_RESULT_OK);
    ASSERT_EQ(n, data.size());
  }
  // Reads `consumer` until its producer closes.
  std::string ReadAll(const lumo::ScopedHandle& consumer) {
    std::string out;
    bool closed = false;
    // Each poll drains what is there and then gives the loop a turn, which the endpoint needs to
    // deliver more. EXPECT is used because ASSERT cannot return from a function with a result; on
    // a timeout the partial text is returned.
    EXPECT_TRUE(WaitFor([&] {
      char buffer[4096];
      for (;;) {
        // Set anew for every read, since the call replaces it with the number of bytes read.
        uint32_t n = sizeof(buffer);
        const LumoResult result =
            lumo::SystemThunks::ReadData(consumer.get(), nullptr, buffer, &n);
        if (result == LUMO_RESULT_OK) {
          out.append(buffer, n);
          continue;
        }
        // Any result other than success or "should wait" counts as the end, so an error on the
        // pipe ends the read just as a closed producer does.
        closed = result != LUMO_RESULT_SHOULD_WAIT;
        return closed;
      }
    })) << "read so far: " << out.size() << " bytes";
    return out;
  }

  // Destroyed with the test object, after `TearDown` has already taken the endpoint down.
  net::test::Http3TestServer h3_server_;
};

TEST_F(WebTransportTrafficTest, StreamsDatagramsStatsAndCloseFlowBothWays) {
  // The endpoint has to survive the handshake here, so `Connect` must not wait for its removal.
  ASSERT_NO_FATAL_FAILURE(Connect(std::nullopt, std::nullopt, kServerName,
                                  /*ends=*/false));
  ASSERT_TRUE(handshake_.succeeded)
      << (handshake_.failure ? handshake_.failure->details : "");
  ASSERT_TRUE(handshake_.server_address);
  EXPECT_EQ(handshake_.server_address->port, port_);
  EXPECT_GT(handshake_.initial_stats.third_time.microseconds, 0)
      << "no smoothed RTT in the first statistics";
  // The session's two pipes arrive with the successful handshake, so they can be bound only now:
  // one to send calls to the endpoint, the other to record its events in `client_events_`.
  transport_ = std::make_unique<lumom::WebTransportRemote>(
      handshake_.transport.PassPipe(), executor_.GetTaskRunner());
  client_receiver_ = std::make_unique<lumom::WebTransportClientReceiver>(
      &client_events_, handshake_.client.PassPipe(), executor_.GetTaskRunner());

  // Datagrams: sent (the reply says so) and echoed back.
  std::vector<bool> sent;
  // `strlen` leaves out the terminating zero, so the echoes compare equal to the plain strings.
  for (const char* d : {"first datagram", "second datagram"}) {
    (*transport_)->TransmitDatagram(
        std::vector<uint8_t>(d, d + strlen(d)),
        base::BindSingleUse([&](bool ok) { sent.push_back(ok); }));
  }
  // Waits for the echoes only; both send replies are expected to have run by then.
  ASSERT_TRUE(WaitFor([&] { return client_events_.datagrams.size() == 2; }));
  EXPECT_EQ(sent, (std::vector<bool>{true, true}));
  EXPECT_EQ(client_events_.datagrams,
            (std::vector<std::string>{"first datagram", "second datagram"}));

  // A bidirectional stream: the server echoes it, FIN for FIN.
  lumo::ScopedHandle send_producer, send_consumer, receive_producer, receive_consumer;
  // Two pipes make one stream. The test writes to `send_producer` and reads from
  // `receive_consumer`, while the endpoint gets the opposite end of each.
  MakePipe(&send_producer, &send_consumer);
  MakePipe(&receive_producer, &receive_consumer);
  // Empty until the reply arrives, which keeps "no answer yet" apart from a refusal.
  std::optional<std::pair<bool, uint32_t>> bidi;
  (*transport_)->OpenStream(std::move(send_consumer), std::move(receive_producer),
                            base::BindSingleUse([&](bool ok, uint32_t id) {
                              bidi = {ok, id};
                            }));
  ASSERT_TRUE(WaitFor([&] { return bidi.has_value(); }));
  ASSERT_TRUE(bidi->first);
  // At 50,023 bytes the body is far larger than one 4096-byte read, so `ReadAll` needs at least 13
  // reads to collect the echo.
  const std::string body = "to the server and back " + std::string(50000, 'b');
  Put(send_producer, body);
  // Closing the producer marks the end of the data in the pipe. `FinishStream` then names the
  // stream by the id from the reply, and the FIN lets the server end its echo, without which
  // `ReadAll` would time out.
  send_producer.reset();
  (*transport_)->FinishStream(bidi->second);
  // Compared inside `EXPECT_TRUE`, so that a mismatch does not print both long strings.
  EXPECT_TRUE(ReadAll(receive_consumer) == body);
  // The echo alone shows the data came back; the server's log shows that it saw the client's FIN
  // on this very stream.
  EXPECT_TRUE(WaitFor([&] { return h3_server_.HasLog("stream fin " + std::to_string(bidi->second)); }));

  // A unidirectional stream: the server answers on one of its own.
  lumo::ScopedHandle uni_producer, uni_consumer;
  // One pipe is enough, since nothing comes back on this stream; an empty handle stands in for the
  // readable side.
  MakePipe(&uni_producer, &uni_consumer);
  std::optional<std::pair<bool, uint32_t>> uni;
  (*transport_)->OpenStream(std::move(uni_consumer), lumo::ScopedHandle(),
                            base::BindSingleUse([&](bool ok, uint32_t id) {
                              uni = {ok, id};
                            }));
  ASSERT_TRUE(WaitFor([&] { return uni.has_value(); }));
  ASSERT_TRUE(uni->first);
  Put(uni_producer, "one way");
  uni_producer.reset();
  (*transport_)->FinishStream(uni->second);
  // The server's answer, "uni:one way", comes on a stream of its own and is collected with the
  // incoming streams below.
  EXPECT_TRUE(WaitFor([&] { return h3_server_.HasLog("uni data one way"); }));

  // The server's streams: one bidirectional, two unidirectional.
  std::vector<std::string> incoming;
  // One of the two is the answer to the stream above, so this part depends on that exchange having
  // taken place.
  for (int i = 0; i < 2; ++i) {
    std::optional<lumo::ScopedHandle> readable;
    (*transport_)->TakeUnidirectionalStream(base::BindSingleUse(
        [&](uint32_t, lumo::ScopedHandle r) { readable = std::move(r); }));
    // The callback writes to a variable local to this turn, so it must have run before the next
    // turn begins.
    ASSERT_TRUE(WaitFor([&] { return readable.has_value(); }));
    incoming.push_back(ReadAll(*readable));
  }
  std::optional<lumo::ScopedHandle> bidi_readable, bidi_writable;
  (*transport_)->TakeBidirectionalStream(base::BindSingleUse(
      [&](uint32_t, lumo::ScopedHandle r, lumo::ScopedHandle w) {
        bidi_readable = std::move(r);
        bidi_writable = std::move(w);
      }));
  // Both handles are set in the same callback, so checking one is enough.
  ASSERT_TRUE(WaitFor([&] { return bidi_readable.has_value(); }));
  incoming.push_back(ReadAll(*bidi_readable));
  // The two unidirectional streams may come in either order. Sorting makes the comparison
  // independent of that.
  std::sort(incoming.begin(), incoming.end());
  EXPECT_EQ(incoming, (std::vector<std::string>{"server bidi", "server uni",
                                                "uni:one way"}));

  std::optional<lumom::WebTransportStats> stats;
  // Kept apart from `stats` because the reply may itself be empty; `stats` alone could not tell an
  // empty answer from none.
  bool answered = false;
  (*transport_)->QueryStats(base::BindSingleUse(
      [&](const std::optional<lumom::WebTransportStats>& s) {
        stats = s;
        answered = true;
      }));
  ASSERT_TRUE(WaitFor([&] { return answered; }));
  ASSERT_TRUE(stats);
  EXPECT_GT(stats->third_time.microseconds, 0) << "no smoothed RTT";
  EXPECT_GT(stats->first_count, 0) << "no send rate";

  // A reset by the server reaches the client with its code.
  lumo::ScopedHandle reset_producer, reset_consumer, unused_producer, unused_consumer;
  MakePipe(&reset_producer, &reset_consumer);
  // The stream is opened as a bidirectional one, so it needs a second pipe, though nothing is read
  // from it.
  MakePipe(&unused_producer, &unused_consumer);
  std::optional<std::pair<bool, uint32_t>> reset;
  (*transport_)->OpenStream(std::move(reset_consumer), std::move(unused_producer),
                            base::BindSingleUse([&](bool ok, uint32_t id) {
                              reset = {ok, id};
                            }));
  ASSERT_TRUE(WaitFor([&] { return reset.has_value(); }));
  ASSERT_TRUE(reset->first);
  // This text makes the server reset the stream. The producer stays open and the stream is not
  // finished, so the reset meets a stream still in use.
  Put(reset_producer, "reset-me");
  // The recorder's text holds the stream id and then the code: for id 8 it would be "reset 8 9".
  const std::string reset_event = "reset " + std::to_string(reset->second) + " 9";
  // Searches the whole list, since other events may have been recorded before or after this one.
  EXPECT_TRUE(WaitFor([&] {
    return std::find(client_events_.events.begin(), client_events_.events.end(),
                     reset_event) != client_events_.events.end();
  }));

  // The close's code and reason reach the server; the endpoint then goes.
  (*transport_)->CloseSession(lumom::WebTransportCloseInfo{7, "all done"});
  EXPECT_TRUE(WaitFor([&] { return h3_server_.HasLog("close 7 all done"); }));
  // The endpoint asks to be removed without any further call from the test.
  ASSERT_TRUE(WaitFor([&] { return removals_ == 1; }));
  // Our own close is not reported back.
  EXPECT_FALSE(client_events_.closed);
}

// The server's close reaches the client with its code and reason.
TEST_F(WebTransportTrafficTest, TheServersCloseReachesTheClient) {
  ASSERT_NO_FATAL_FAILURE(Connect(std::nullopt, std::nullopt, kServerName,
                                  /*ends=*/false));
  ASSERT_TRUE(handshake_.succeeded);
  transport_ = std::make_unique<lumom::WebTransportRemote>(
      handshake_.transport.PassPipe(), executor_.GetTaskRunner());
  client_receiver_ = std::make_unique<lumom::WebTransportClientReceiver>(
      &client_events_, handshake_.client.PassPipe(), executor_.GetTaskRunner());
  (*transport_)->TransmitDatagram({'c', 'l', 'o', 's', 'e'},
                                  base::BindSingleUse([](bool) {}));
  // The datagram "close" is what prompts the server to end the session.
  ASSERT_TRUE(WaitFor([&] { return client_events_.closed; }));
  // Stops the test before the pointer-like `close_info` is read while empty.
  ASSERT_TRUE(client_events_.close_info);
  EXPECT_EQ(client_events_.close_info->code, 42u);
  EXPECT_EQ(client_events_.close_info->reason, "bye");
  // The last statistics come along with the close, as the endpoint can no longer be asked for them
  // once it is gone.
  EXPECT_GT(client_events_.final_stats.third_time.microseconds, 0);
  // A close by the server removes the endpoint too, just as the client's own close does.
  ASSERT_TRUE(WaitFor([&] { return removals_ == 1; }));
}

}  // namespace
}  // namespace network
