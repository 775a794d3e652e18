// The endpoint over real pipes with a scripted session and scripted QUIC
// streams under it: the handshake reports, the local-network permission
// question and its answer, datagram replies in order,
// outgoing and incoming streams in both directions with their FIN rules,
// stream events, close (the reason cut on a UTF-8 boundary) and the
// endpoint's removal. The failed client of a non-"https" URL comes from
// the net layer's own factory; the net layer's HTTP/3 client runs against
// real QUIC servers on the loopback: the QUIC library's example server,
// which offers no WebTransport, and the tests' own HTTP/3 server, with
// which datagrams, streams, statistics and close flow both ways.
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
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/proxy_resolution/proxy_resolution_service.h"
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

namespace network {
namespace {

// A QUIC stream whose peer the test plays.
class ScriptedStream : public WebTransportQuicStream {
 public:
  explicit ScriptedStream(uint32_t id) : id_(id) {}

  uint32_t GetStreamId() const override { return id_; }
  size_t ReadableBytes() const override { return incoming.size(); }
  // Takes at most size bytes from the front and reports the FIN only with the last of them: with 6
  // bytes, fin_arrived set and size 4, the first call gives 4 without fin and the second 2 with
  // it.
  ReadResult Read(char* buffer, size_t size) override {
    const size_t n = std::min(size, incoming.size());
    // ReceiveToPipe passes a null buffer only with size 0, so n is 0 then and scratch_ just gives
    // copy_n a valid pointer.
    std::copy_n(incoming.data(), n, buffer ? buffer : scratch_);
    incoming.erase(0, n);
    return {n, fin_arrived && incoming.empty()};
  }
  bool CanWrite() const override { return can_write; }
  bool Write(std::string_view data, bool fin) override {
    // Refuses a write that CanWrite had allowed. This is another path than can_write being false,
    // since SendFromPipe has begun its pipe read by then.
    if (fail_writes) return false;
    // A QUIC stream carries nothing after its FIN, so a late write or a second FIN fails the test
    // at this point.
    EXPECT_FALSE(fin_written) << "data after the FIN";
    written.append(data);
    if (fin) fin_written = true;
    return true;
  }
  // The stream owns its visitor. Replacing or resetting it runs the visitor's destructor, which
  // the endpoint's Stream takes as the QUIC stream going away.
  void SetVisitor(std::unique_ptr<WebTransportStreamVisitor> v) override {
    ++visitors_set;
    visitor = std::move(v);
  }
  // The reset and stop calls are only recorded, each kind apart, so a test can tell a client's
  // reset from an internal error and from a Stream object that went away.
  void ResetWithUserCode(uint32_t code) override { reset_codes.push_back(code); }
  void SendStopSending(uint32_t code) override { stop_codes.push_back(code); }
  void ResetDueToInternalError() override { ++internal_resets; }
  void MaybeResetDueToStreamObjectGone() override { ++gone_resets; }

  // What the peer sends.
  std::string incoming;
  // May be set while incoming is empty, for a FIN that arrives alone.
  bool fin_arrived = false;
  // What reached the peer.
  std::string written;
  bool fin_written = false;
  bool can_write = true;
  bool fail_writes = false;
  std::unique_ptr<WebTransportStreamVisitor> visitor;
  // Counted because a bidirectional stream must get one visitor for its two directions.
  int visitors_set = 0;
  std::vector<uint32_t> reset_codes, stop_codes;
  int internal_resets = 0;
  int gone_resets = 0;

 private:
  const uint32_t id_;
  char scratch_[1] = {};
};

// Plays the QUIC session. Outgoing streams are made on demand and incoming ones wait in a queue
// until they are accepted. streams_ owns both kinds as long as the session lives, so raw pointers
// held by tests and by the endpoint stay valid after a stream has ended.
class ScriptedSession : public WebTransportQuicSession {
 public:
  bool CanOpenNextOutgoingBidirectionalStream() override { return can_open_bidi; }
  bool CanOpenNextOutgoingUnidirectionalStream() override { return can_open_uni; }
  WebTransportQuicStream* OpenOutgoingBidirectionalStream() override {
    // Both outgoing kinds draw on one counter, and the low two bits mark the kind as in QUIC. A
    // bidirectional stream opened first gets 0 * 4 = 0; a unidirectional one after it gets 1 * 4 +
    // 2 = 6.
    return Make(next_id_++ * 4);
  }
  WebTransportQuicStream* OpenOutgoingUnidirectionalStream() override {
    return Make(next_id_++ * 4 + 2);
  }
  WebTransportQuicStream* AcceptIncomingBidirectionalStream() override {
    return Take(&incoming_bidi);
  }
  WebTransportQuicStream* AcceptIncomingUnidirectionalStream() override {
    return Take(&incoming_uni);
  }
  void SendOrQueueDatagram(std::string datagram) override {
    datagrams.push_back(std::move(datagram));
  }
  void SetDatagramMaxTimeInQueue(base::TimeDelta max_time) override {
    max_time_in_queue = max_time;
  }
  WebTransportSessionStats GetSessionStats() override { return stats; }
  std::optional<std::string> GetNegotiatedSubprotocol() override {
    return subprotocol;
  }

  // An incoming stream from the peer, kept by the session.
  ScriptedStream* PeerOpens(uint32_t id, bool bidirectional) {
    ScriptedStream* stream = Make(id);
    (bidirectional ? incoming_bidi : incoming_uni).push_back(stream);
    return stream;
  }
  // Searches in the order of creation, so of two streams with the same id the earlier one is
  // returned; null if there is none.
  ScriptedStream* stream(uint32_t id) {
    for (auto& s : streams_)
      if (s->GetStreamId() == id) return s.get();
    return nullptr;
  }
  // The library drops a stream: its visitor goes with it.
  void Drop(uint32_t id) { stream(id)->visitor.reset(); }

  // Cleared by a test to have the session refuse new streams, which OpenStream answers with false
  // and id 0.
  bool can_open_bidi = true;
  bool can_open_uni = true;
  std::vector<std::string> datagrams;
  // Empty until a lifetime reaches the session, and unchanged by a call the endpoint ignored.
  std::optional<base::TimeDelta> max_time_in_queue;
  WebTransportSessionStats stats;
  std::optional<std::string> subprotocol;
  std::vector<ScriptedStream*> incoming_bidi, incoming_uni;

 private:
  ScriptedStream* Make(uint32_t id) {
    streams_.push_back(std::make_unique<ScriptedStream>(id));
    return streams_.back().get();
  }
  // Gives out the oldest stream first and null once the queue is empty. The stream leaves the
  // queue but stays owned by streams_.
  static WebTransportQuicStream* Take(std::vector<ScriptedStream*>* queue) {
    if (queue->empty()) return nullptr;
    ScriptedStream* s = queue->front();
    queue->erase(queue->begin());
    return s;
  }
  uint32_t next_id_ = 0;
  std::vector<std::unique_ptr<ScriptedStream>> streams_;
};

using CloseList = std::vector<std::optional<net::WebTransportCloseInfo>>;

// The net client: the test drives its visitor. Its closes outlive it.
class ScriptedClient : public WebTransportSessionClient {
 public:
  ScriptedClient(ScriptedSession* session, CloseList* closes)
      : session_(session), closes_(closes) {}
  void Connect() override { ++connects; }
  void Close(const std::optional<net::WebTransportCloseInfo>& info) override {
    closes_->push_back(info);
  }
  WebTransportQuicSession* session() override {
    // Null until a test sets has_session, so up to then the endpoint is in its state before the
    // handshake.
    return has_session ? session_ : nullptr;
  }

  int connects = 0;
  bool has_session = false;

 private:
  // Both pointers lead to members of the fixture, which live longer than the endpoint and this
  // client.
  ScriptedSession* const session_;
  CloseList* const closes_;
};

// Keeps the handshake's outcome. Establish takes the two pipe handles out of it to play the
// client. A new handshake does not clear the flags, so a test that loops over cases assigns a
// fresh object.
class RecordingHandshakeClient : public lumom::WebTransportHandshakeClient {
 public:
  void ConnectingTo(const lumom::IPEndPointRecord& address) override {
    server_address = address;
  }
  void HandshakeSucceeded(lumo::PendingRemoteHandle transport,
                          lumo::PendingReceiverHandle client,
                          const lumom::ResponseHeadersRecord& headers,
                          const std::optional<std::string>& protocol,
                          const lumom::WebTransportStats& stats) override {
    // The parameters hide the fields of the same name, hence this->.
    this->transport = std::move(transport);
    this->client = std::move(client);
    // Built from the byte range, because the header block has NULs between its lines and would
    // otherwise end at the first.
    response_headers = std::string(headers.raw_headers.begin(),
                                   headers.raw_headers.end());
    this->protocol = protocol;
    initial_stats = stats;
    succeeded = true;
  }
  void HandshakeFailed(
      const std::optional<lumom::WebTransportHandshakeError>& error) override {
    // An empty error is possible too, so tests check failed first and failure after it.
    failure = error;
    failed = true;
  }

  std::optional<lumom::IPEndPointRecord> server_address;
  lumo::PendingRemoteHandle transport;
  lumo::PendingReceiverHandle client;
  std::string response_headers;
  std::optional<std::string> protocol;
  lumom::WebTransportStats initial_stats;
  bool succeeded = false;
  bool failed = false;
  std::optional<lumom::WebTransportHandshakeError> failure;
};

// Writes stream events as text into one list, so one comparison checks kind, id, code and order
// together: a reset of stream 0 with code 21 becomes "reset 0 21".
class RecordingClient : public lumom::WebTransportClient {
 public:
  void DatagramArrived(const std::vector<uint8_t>& data) override {
    datagrams.emplace_back(data.begin(), data.end());
  }
  void IncomingStreamClosed(uint32_t id, bool fin_received) override {
    events.push_back("incoming-closed " + std::to_string(id) +
                     (fin_received ? " fin" : " no-fin"));
  }
  void OutgoingStreamClosed(uint32_t id) override {
    events.push_back("outgoing-closed " + std::to_string(id));
  }
  void StopSendingReceived(uint32_t id, uint32_t code) override {
    events.push_back("stop-sending " + std::to_string(id) + " " +
                     std::to_string(code));
  }
  void StreamResetReceived(uint32_t id, uint32_t code) override {
    events.push_back("reset " + std::to_string(id) + " " + std::to_string(code));
  }
  void SessionClosed(const std::optional<lumom::WebTransportCloseInfo>& info,
                     const lumom::WebTransportStats& stats) override {
    closed = true;
    // Empty for a close without code and reason, which closed tells apart from no close at all.
    close_info = info;
    final_stats = stats;
  }

  std::vector<std::string> datagrams;
  std::vector<std::string> events;
  bool closed = false;
  std::optional<lumom::WebTransportCloseInfo> close_info;
  lumom::WebTransportStats final_stats;
};

// A clock that stands still, so the time in the statistics can be compared exactly.
class FixedWallClock : public base::WallClockSource {
 public:
  base::WallTime Now() override { return base::WallTime::FromMicroseconds(now); }
  int64_t now = 13'000'000'000'000'000;
};

// The fixture is the client at the far ends of the pipes and also the endpoint's owner. The
// scripted session and the list of closes live outside the endpoint, so they can be checked after
// it is gone.
class WebTransportEndpointTest : public testing::Test,
                                 public WebTransportOwner {
 protected:
  // Pipe calls go through the thunks, so these have to be in place before a test makes its first
  // pipe.
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // Drops the pipe ends and the endpoint and then runs the loop, so that tasks they had posted run
  // out while the fixture's members still exist.
  void TearDown() override {
    client_receiver_.reset();
    transport_.reset();
    endpoint_.reset();
    handshake_receiver_.reset();
    base::RunLoop().RunUntilIdle();
  }

  void RemoveWebTransport(WebTransport* endpoint) override {
    ASSERT_EQ(endpoint, endpoint_.get());
    // Counts removals the endpoint asked for, as opposed to a test's own endpoint_.reset().
    ++removals_;
    endpoint_.reset();
  }

  // Makes an endpoint for `url` over the scripted client, or over the net
  // layer's own client when `scripted` is false.
  void Create(const std::string& url, bool scripted = true) {
    // One end is bound to handshake_ and the other goes to the endpoint, so its reports arrive
    // only when the loop runs.
    lumo::ScopedHandle ours, theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    handshake_receiver_ =
        std::make_unique<lumom::WebTransportHandshakeClientReceiver>(
            &handshake_, std::move(ours), executor_.GetTaskRunner());
    WebTransport::Options options;
    options.wall_clock = &wall_clock_;
    // Copied here, so a test that wants its own make_pipe_ has to set it before Create or
    // Establish.
    options.make_pipe = make_pipe_;
    if (scripted) {
      // Called while the endpoint is being constructed, so visitor_ and client_ can be used as
      // soon as Create returns. client_ is borrowed: the endpoint owns the client, and the pointer
      // must not be used once the endpoint is gone.
      options.client_factory =
          [this](const url::CanonicalURL&, const url::SecurityOrigin&,
                 net::WebTransportClientVisitor* visitor,
                 const net::NetworkAnonymizationKey&,
                 const net::WebTransportParameters& parameters)
          -> std::unique_ptr<WebTransportSessionClient> {
        visitor_ = visitor;
        parameters_ = parameters;
        auto client = std::make_unique<ScriptedClient>(&session_, &closes_);
        client_ = client.get();
        return client;
      };
    }
    // observer_for_endpoint_ is moved out and serves one Create only. security_state_ is copied
    // and stays in force until a test sets another.
    endpoint_ = std::make_unique<WebTransport>(
        url::CanonicalURL(url),
        url::SecurityOrigin(url::CanonicalURL("https://page.test")),
        net::NetworkAnonymizationKey(),
        std::vector<net::CertificateFingerprint>{{"sha-256", "AB:CD"}},
        std::vector<std::string>{"proto-a", "proto-b"}, 2, this,
        lumo::PendingRemoteHandle(std::move(theirs), 0),
        std::move(observer_for_endpoint_), security_state_, std::move(options));
  }

  // A scripted endpoint whose handshake succeeded, with our ends bound.
  void Establish() {
    Create("https://wt.test/session");
    // Set before OnConnected, because the report of success already carries the session's protocol
    // and statistics.
    client_->has_session = true;
    session_.subprotocol = "proto-b";
    session_.stats.smoothed_rtt = base::TimeDelta::FromMilliseconds(7);
    // The lines of the block are separated by a NUL and it ends with two, so the length is given:
    // 15 bytes of status line, 1 NUL, 37 of header and 2 NULs make 55. Without it the string would
    // stop after "200 OK".
    visitor_->OnConnected(std::make_shared<net::HttpResponseHeaders>(
        std::string("HTTP/1.1 200 OK\0sec-webtransport-http3-draft: draft02\0\0",
                    55)));
    RunUntilIdle();
    ASSERT_TRUE(handshake_.succeeded);
    // Binding both ends makes the test the client: transport_ calls the endpoint, and
    // client_receiver_ delivers the session's events to client_events_.
    transport_ = std::make_unique<lumom::WebTransportRemote>(
        handshake_.transport.PassPipe(), executor_.GetTaskRunner());
    client_receiver_ = std::make_unique<lumom::WebTransportClientReceiver>(
        &client_events_, handshake_.client.PassPipe(),
        executor_.GetTaskRunner());
  }

  void RunUntilIdle() {
    // Messages cross the pipes on the IO loop; a few rounds let replies
    // come back.
    for (int i = 0; i < 5; ++i) base::RunLoop().RunUntilIdle();
  }

  // Opens an outgoing stream through the interface; returns its id.
  uint32_t OpenStream(bool bidirectional, lumo::ScopedHandle* send_producer,
                      lumo::ScopedHandle* receive_consumer) {
    // The test keeps the producer of the sending pipe and the consumer of the receiving one, and
    // the endpoint gets the opposite ends. For a unidirectional stream receive_producer stays
    // invalid and the caller's receive_consumer is left untouched.
    lumo::ScopedHandle send_consumer, receive_producer;
    const uint32_t options[4] = {16, 0, 1, 1024};
    LumoHandle p = 0, c = 0;
    EXPECT_EQ(lumo::SystemThunks::Entry136(options, &p, &c), LUMO_RESULT_OK);
    *send_producer = lumo::ScopedHandle(p);
    send_consumer = lumo::ScopedHandle(c);
    if (bidirectional) {
      EXPECT_EQ(lumo::SystemThunks::Entry136(options, &p, &c), LUMO_RESULT_OK);
      receive_producer = lumo::ScopedHandle(p);
      *receive_consumer = lumo::ScopedHandle(c);
    }
    std::optional<std::pair<bool, uint32_t>> result;
    (*transport_)->OpenStream(std::move(send_consumer),
                              std::move(receive_producer),
                              base::BindSingleUse([&](bool ok, uint32_t id) {
                                result = std::make_pair(ok, id);
                              }));
    // The reply comes over the pipe and fills the local result, so the loop has to run before that
    // is read.
    RunUntilIdle();
    EXPECT_TRUE(result.has_value());
    EXPECT_TRUE(result && result->first);
    // 0 is also a valid stream id, so a refused or missing reply shows in the expectations above
    // and not in the returned value.
    return result ? result->second : 0;
  }

  static void Write(const lumo::ScopedHandle& producer, const std::string& data) {
    // Goes in as the size offered and comes back as the size taken. A pipe may take less, so the
    // check on n catches a string that was written only in part.
    uint32_t n = static_cast<uint32_t>(data.size());
    ASSERT_EQ(lumo::SystemThunks::WriteData(producer.get(), data.data(), &n,
                                            nullptr),
              LUMO_RESULT_OK);
    ASSERT_EQ(n, data.size());
  }

  // Everything readable from `consumer` now; "<closed>" appended once the
  // producer is gone and all was read.
  static std::string Drain(const lumo::ScopedHandle& consumer) {
    std::string out;
    char buffer[4096];
    while (true) {
      // Set again on each turn, since ReadData replaces it with the number of bytes read.
      uint32_t n = sizeof(buffer);
      const LumoResult result =
          lumo::SystemThunks::ReadData(consumer.get(), nullptr, buffer, &n);
      if (result == LUMO_RESULT_OK) {
        out.append(buffer, n);
        continue;
      }
      // SHOULD_WAIT means empty but still open; any other failure counts as a closed producer. A
      // closed pipe that still held "abc" gives "abc<closed>".
      if (result != LUMO_RESULT_SHOULD_WAIT) out += "<closed>";
      return out;
    }
  }

  // Declared first and so destroyed last, because members below are bound to its task runner.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  FixedWallClock wall_clock_;
  std::function<bool(lumo::ScopedHandle*, lumo::ScopedHandle*)> make_pipe_;
  ScriptedSession session_;
  ScriptedClient* client_ = nullptr;
  CloseList closes_;
  net::WebTransportClientVisitor* visitor_ = nullptr;
  net::WebTransportParameters parameters_;
  RecordingHandshakeClient handshake_;
  RecordingClient client_events_;
  std::unique_ptr<lumom::WebTransportHandshakeClientReceiver> handshake_receiver_;
  std::unique_ptr<lumom::WebTransportRemote> transport_;
  std::unique_ptr<lumom::WebTransportClientReceiver> client_receiver_;
  std::unique_ptr<WebTransport> endpoint_;
  // Runs on over several Create calls unless a test sets it back to 0.
  int removals_ = 0;
  // What the next Create gives the endpoint besides the URL.
  lumo::PendingRemoteHandle observer_for_endpoint_;
  std::optional<lumom::ClientSecurityStateRecord> security_state_;
};

TEST_F(WebTransportEndpointTest, OtherSchemesFailTheHandshakeWithUnknownScheme) {
  for (const char* url : {"ws://wt.test/", "wss://wt.test/", "http://wt.test/"}) {
    SCOPED_TRACE(url);
    // A fresh recorder for each scheme; otherwise the failure of the first URL would satisfy the
    // checks for the later ones.
    handshake_ = RecordingHandshakeClient();
    removals_ = 0;
    Create(url, /*scripted=*/false);
    RunUntilIdle();
    ASSERT_TRUE(handshake_.failed);
    ASSERT_TRUE(handshake_.failure.has_value());
    EXPECT_EQ(handshake_.failure->net_error, net::ERR_UNKNOWN_URL_SCHEME);
    // Pins the number behind the name, so a renumbered constant is noticed.
    EXPECT_EQ(handshake_.failure->net_error, -302);
    EXPECT_EQ(handshake_.failure->details,
              net::NetErrorToName(net::ERR_UNKNOWN_URL_SCHEME));
    EXPECT_TRUE(handshake_.failure->safe_to_report_details);
    EXPECT_FALSE(handshake_.succeeded);
    // The teardown removes the endpoint one task later.
    EXPECT_EQ(removals_, 1);
    EXPECT_FALSE(endpoint_);
  }
}

TEST_F(WebTransportEndpointTest, TheRequestBecomesTheClientsParameters) {
  Create("https://wt.test/session");
  // No loop has run yet, so Connect was called while the endpoint was being constructed.
  EXPECT_EQ(client_->connects, 1);
  EXPECT_TRUE(parameters_.use_http3());
  ASSERT_EQ(parameters_.server_certificate_fingerprints.size(), 1u);
  EXPECT_EQ(parameters_.server_certificate_fingerprints[0].fingerprint, "AB:CD");
  // Both protocols arrive in the order in which Create offered them.
  EXPECT_EQ(parameters_.application_protocols,
            (std::vector<std::string>{"proto-a", "proto-b"}));
  EXPECT_EQ(parameters_.congestion_control_hint, 2);
}

TEST_F(WebTransportEndpointTest, TheHandshakeReportsAddressHeadersProtocolAndStats) {
  Create("https://wt.test/session");
  visitor_->OnBeforeConnect(
      net::IPEndPoint(net::IPAddress(127, 0, 0, 1), 4433));
  // Before the handshake no stream can be made.
  std::optional<std::pair<bool, uint32_t>> early;
  // The reply comes inside the call, without a turn of the loop: a refusal with id 0.
  endpoint_->CreateStream(
      lumo::ScopedHandle(), lumo::ScopedHandle(),
      base::BindSingleUse([&](bool ok, uint32_t id) { early = {ok, id}; }));
  ASSERT_TRUE(early);
  EXPECT_EQ(*early, std::make_pair(false, 0u));
  // The address was reported over the pipe and becomes visible only now.
  RunUntilIdle();
  ASSERT_TRUE(handshake_.server_address);
  EXPECT_EQ(handshake_.server_address->address.address_bytes,
            (std::vector<uint8_t>{127, 0, 0, 1}));
  EXPECT_EQ(handshake_.server_address->port, 4433);

  client_->has_session = true;
  session_.subprotocol = "proto-b";
  // The figures all differ, so a swapped field would show. Durations arrive in microseconds: 2 ms
  // as 2000 in second_time, 7 ms as 7000 in third_time, and 1500 microseconds unchanged in
  // fourth_time.
  session_.stats = {base::TimeDelta::FromMilliseconds(2),
                    base::TimeDelta::FromMilliseconds(7),
                    base::TimeDelta::FromMicroseconds(1500), 8'000'000, 3, 4};
  // The length counts the NULs: 15 for the status line, 1, 9 for the header and 2 make 27.
  const std::string raw("HTTP/1.1 200 OK\0x-seen: 1\0\0", 27);
  visitor_->OnConnected(std::make_shared<net::HttpResponseHeaders>(raw));
  RunUntilIdle();
  ASSERT_TRUE(handshake_.succeeded);
  EXPECT_TRUE(handshake_.transport.is_valid());
  EXPECT_TRUE(handshake_.client.is_valid());
  // The name stands after the first NUL, so finding it shows that the block was not cut there.
  EXPECT_NE(handshake_.response_headers.find("x-seen"), std::string::npos);
  EXPECT_EQ(handshake_.protocol, "proto-b");
  const lumom::WebTransportStats& s = handshake_.initial_stats;
  // The time stamp comes from the fixed clock and not from the session's figures.
  EXPECT_EQ(s.first_time.microseconds, wall_clock_.now);
  EXPECT_EQ(s.second_time.microseconds, 2000);
  EXPECT_EQ(s.third_time.microseconds, 7000);
  EXPECT_EQ(s.fourth_time.microseconds, 1500);
  EXPECT_EQ(s.first_count, 8'000'000);
  EXPECT_EQ(s.second_count, 3);
  EXPECT_EQ(s.third_count, 4);
}

// Keeps the local-network permission questions and their replies.
class PermissionObserver : public RecordingNetworkServiceObserver {
 public:
  // Keeps the reply callback instead of running it, so the test decides when and how the question
  // is answered, or drops it unanswered.
  void AskPrivateNetworkPermission(
      int32_t transport_type, int32_t space,
      AskPrivateNetworkPermissionCallback callback) override {
    asked.push_back(std::to_string(transport_type) + " " +
                    std::to_string(space));
    asks.push_back(std::move(callback));
  }
  // The two-valued question belongs to other callers.
  void AskLocalNetworkPermission(AskLocalNetworkPermissionCallback) override {
    ++two_valued_questions;
  }
  std::vector<AskPrivateNetworkPermissionCallback> asks;
  // "transport space" of each question.
  std::vector<std::string> asked;
  int two_valued_questions = 0;
};

// Turns each permission entry of the log into one line of the form "space transport result", with
// "-" for a value that is absent. Entries of other types are passed over.
class PermissionLogObserver : public net::NetLogObserverBase {
 public:
  void OnAddEntry(const net::NetLogEntry& entry) override {
    if (entry.type !=
        net::NetLogEventType::LOCAL_NETWORK_ACCESS_PERMISSION_REQUESTED)
      return;
    const std::string* space = base::DictFindString(entry.params, "address_space");
    const std::string* transport =
        base::DictFindString(entry.params, "transport_type");
    const std::string* result = base::DictFindString(entry.params, "result");
    entries.push_back((space ? *space : "-") + " " +
                      (transport ? *transport : "-") + " " +
                      (result ? *result : "-"));
  }
  std::vector<std::string> entries;
};

TEST_F(WebTransportEndpointTest, ThePermissionAnswerDecidesTheServerAddressCheck) {
  // What becomes of the question. In cases that expect no question the value is not used.
  enum class Answer {
    kGrant,
    kDeny,
    kRetryDueToCache,
    kObserverGoes,
    kEndpointGoes
  };
  // asks is the number of questions expected. An empty result means that the callback of the check
  // must not have run at all.
  struct Case {
    const char* name;
    int32_t policy;
    bool observer;
    Answer answer;
    int asks;
    std::optional<int> result;
    std::vector<std::string> logged;
  } cases[] = {
      {"granted", static_cast<int32_t>(LocalNetworkRequestPolicy::LocalNetworkPermission),
       true, Answer::kGrant, 1, net::OK, {"loopback direct granted"}},
      {"denied", static_cast<int32_t>(LocalNetworkRequestPolicy::LocalNetworkPermission),
       true, Answer::kDeny, 1, net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS,
       {"loopback direct denied"}},
      {"retry past the cache",
       static_cast<int32_t>(LocalNetworkRequestPolicy::LocalNetworkPermission), true,
       Answer::kRetryDueToCache, 1, net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS,
       {"loopback direct retryDueToCache"}},
      {"observer gone unanswered",
       static_cast<int32_t>(LocalNetworkRequestPolicy::LocalNetworkPermission), true,
       Answer::kObserverGoes, 1, net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS, {}},
      {"endpoint gone first",
       static_cast<int32_t>(LocalNetworkRequestPolicy::LocalNetworkPermission), true,
       Answer::kEndpointGoes, 1, std::nullopt, {}},
      {"nobody to ask",
       static_cast<int32_t>(LocalNetworkRequestPolicy::LocalNetworkPermission), false,
       Answer::kGrant, 0, net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS, {}},
      {"blocked outright", static_cast<int32_t>(LocalNetworkRequestPolicy::Block),
       true, Answer::kGrant, 0, net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own log, so the entries compared at the end are of this case alone.
    net::NetLog net_log;
    PermissionLogObserver log_observer;
    net_log.AddObserver(&log_observer, net::NetLogCaptureMode::kDefault);
    PermissionObserver observer;
    std::unique_ptr<lumom::URLLoaderNetworkServiceObserverReceiver> receiver;
    if (c.observer) {
      lumo::ScopedHandle ours, theirs;
      ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
      receiver = std::make_unique<lumom::URLLoaderNetworkServiceObserverReceiver>(
          &observer, std::move(ours), executor_.GetTaskRunner());
      observer_for_endpoint_ = lumo::PendingRemoteHandle(std::move(theirs), 0);
    }
    lumom::ClientSecurityStateRecord state;
    // A page in the public space that reaches for a loopback address is subject to the check; the
    // policy then decides between asking and blocking.
    state.ip_address_space = static_cast<int32_t>(IPAddressSpace::kPublic);
    state.network_access_policy = c.policy;
    security_state_ = state;
    Create("https://wt.test/session");

    std::optional<int> result;
    // Runs the check alone, without a connection. The callback gets the net error of the check,
    // where net::OK lets the attempt go on.
    visitor_->OnBeforeConnectCheck(
        net::IPEndPoint(net::IPAddress(127, 0, 0, 1), 4433),
        net::SourcedNetLog::Make(&net_log,
                                 net::NetLogSourceType::WEB_TRANSPORT_CLIENT),
        base::BindSingleUse([&](int r) { result = r; }));
    RunUntilIdle();
    // An assertion and not an expectation, because the switch below uses asks[0].
    ASSERT_EQ(observer.asks.size(), static_cast<size_t>(c.asks));
    if (c.asks) {
      // The question waits for its answer.
      EXPECT_FALSE(result);
      switch (c.answer) {
        case Answer::kGrant:
          // The answers are plain numbers: 0 grants, 1 denies and 2 stands for the retry past the
          // cache. Only 0 leads to net::OK; 1 and 2 both block, and the log entry is what tells
          // them apart.
          std::move(observer.asks[0]).Run(0);
          break;
        case Answer::kDeny:
          std::move(observer.asks[0]).Run(1);
          break;
        case Answer::kRetryDueToCache:
          std::move(observer.asks[0]).Run(2);
          break;
        case Answer::kObserverGoes:
          // Destroys the callback unanswered before the pipe closes. The check must still finish,
          // as blocked, and logs nothing because there was no answer.
          observer.asks.clear();
          receiver.reset();
          break;
        case Answer::kEndpointGoes:
          // The grant comes after the asker is gone, so the callback of the check must not run and
          // result stays empty.
          endpoint_.reset();
          std::move(observer.asks[0]).Run(0);
          break;
      }
      RunUntilIdle();
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(log_observer.entries, c.logged);
    // Asked with the direct transport (0) and the loopback target (0).
    EXPECT_EQ(observer.asked, std::vector<std::string>(c.asks, "0 0"));
    EXPECT_EQ(observer.two_valued_questions, 0);
    // The observer is local to this turn and has to leave the log before it is destroyed.
    net_log.RemoveObserver(&log_observer);
    // Goes while the log and result of this turn still exist, since the endpoint was given a
    // handle to one and a callback that writes to the other.
    endpoint_.reset();
    receiver.reset();
    RunUntilIdle();
  }
}

// With "LocalNetworkAccessChecksWebTransport" off, a public page reaches
// the loopback server unasked whatever its policy.
TEST_F(WebTransportEndpointTest, WithoutItsSwitchTheServerAddressIsNotChecked) {
  struct Case {
    LocalNetworkRequestPolicy policy;
    bool enabled;
    // Empty where the check is still waiting for an answer when the case ends.
    std::optional<int> result;
    size_t asks;
  } cases[] = {
      {LocalNetworkRequestPolicy::Block, true,
       net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS, 0},
      {LocalNetworkRequestPolicy::Block, false, net::OK, 0},
      // The question waits for an answer the test never gives.
      {LocalNetworkRequestPolicy::LocalNetworkPermission, true, std::nullopt, 1},
      {LocalNetworkRequestPolicy::LocalNetworkPermission, false, net::OK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << static_cast<int>(c.policy) << " switch " << c.enabled);
    // In place before Create and held for this turn only, so each case runs under its own setting.
    base::ScopedFeatureStateForTesting checks(
        "LocalNetworkAccessChecksWebTransport", c.enabled);
    PermissionObserver observer;
    lumo::ScopedHandle ours, theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    lumom::URLLoaderNetworkServiceObserverReceiver receiver(
        &observer, std::move(ours), executor_.GetTaskRunner());
    observer_for_endpoint_ = lumo::PendingRemoteHandle(std::move(theirs), 0);
    lumom::ClientSecurityStateRecord state;
    state.ip_address_space = static_cast<int32_t>(IPAddressSpace::kPublic);
    state.network_access_policy = static_cast<int32_t>(c.policy);
    security_state_ = state;
    Create("https://wt.test/session");
    std::optional<int> result;
    // An empty log handle is enough here, as only the result and the number of questions are
    // checked.
    visitor_->OnBeforeConnectCheck(
        net::IPEndPoint(net::IPAddress(127, 0, 0, 1), 4433),
        net::SourcedNetLog(), base::BindSingleUse([&](int r) { result = r; }));
    RunUntilIdle();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(observer.asked.size(), c.asks);
    // Has to happen while result is in scope: in the waiting case the endpoint still holds a
    // callback that refers to it.
    endpoint_.reset();
    RunUntilIdle();
  }
}

// Datagram lifetimes reach the session in microseconds, the largest one
// as unlimited, and not once the client closed; statistics need a session.
TEST_F(WebTransportEndpointTest, LifetimesAndStatisticsNeedALiveSession) {
  Create("https://wt.test/session");
  // The outer optional tells whether a reply came and the inner one whether it held statistics.
  // Before the handshake the reply comes at once and is empty.
  std::optional<std::optional<lumom::WebTransportStats>> early;
  endpoint_->GetStats(base::BindSingleUse(
      [&](const std::optional<lumom::WebTransportStats>& s) { early = s; }));
  ASSERT_TRUE(early);
  EXPECT_FALSE(*early) << "statistics before the handshake";
  endpoint_.reset();

  ASSERT_NO_FATAL_FAILURE(Establish());
  (*transport_)->SetDatagramLifetime(
      lumom::TimeRecord{std::numeric_limits<int64_t>::max()});
  RunUntilIdle();
  ASSERT_TRUE(session_.max_time_in_queue);
  EXPECT_TRUE(session_.max_time_in_queue->IsMax());
  (*transport_)->SetDatagramLifetime(lumom::TimeRecord{1500});
  RunUntilIdle();
  EXPECT_EQ(session_.max_time_in_queue, base::TimeDelta::FromMicroseconds(1500));

  // Takes effect at once: the 9 seconds set next must not reach the session, whose last value
  // stays at 1500 microseconds.
  endpoint_->Close(std::nullopt);
  endpoint_->SetDatagramExpiration(base::TimeDelta::FromSeconds(9));
  EXPECT_EQ(session_.max_time_in_queue, base::TimeDelta::FromMicroseconds(1500));
  // A close without code and reason is passed on as an empty info, once.
  ASSERT_EQ(closes_.size(), 1u);
  EXPECT_FALSE(closes_[0]);
}

TEST_F(WebTransportEndpointTest, AHandshakeClientThatGoesAwayEndsTheEndpoint) {
  Create("https://wt.test/session");
  // Closes the pipe on which the endpoint would report. With nobody left to hear the outcome it
  // has its owner remove it.
  handshake_receiver_.reset();
  RunUntilIdle();
  EXPECT_EQ(removals_, 1);
  EXPECT_FALSE(endpoint_);
  // Without a session there is nothing to close.
  EXPECT_TRUE(closes_.empty());
}

TEST_F(WebTransportEndpointTest, DatagramRepliesComeInOrderTrueOnlyForSuccess) {
  ASSERT_NO_FATAL_FAILURE(Establish());
  std::vector<bool> replies;
  for (const char* d : {"one", "two", "three"}) {
    (*transport_)->TransmitDatagram(std::vector<uint8_t>(d, d + strlen(d)),
                                    base::BindSingleUse([&](bool sent) {
                                      replies.push_back(sent);
                                    }));
  }
  RunUntilIdle();
  // All three datagrams are with the session, yet no reply has gone out: handing a datagram over
  // does not count as having sent it.
  EXPECT_EQ(session_.datagrams,
            (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(replies.empty());
  // An outcome does not name its datagram; it answers the oldest reply still waiting. No value
  // gives false, 0 gives true and -1 gives false, which makes the list below false, true, false.
  visitor_->OnDatagramProcessed(std::nullopt);
  visitor_->OnDatagramProcessed(0);
  visitor_->OnDatagramProcessed(-1);
  RunUntilIdle();
  EXPECT_EQ(replies, (std::vector<bool>{false, true, false}));
  // One more outcome than datagrams is logged, not fatal.
  visitor_->OnDatagramProcessed(0);
  EXPECT_EQ(replies.size(), 3u);

  visitor_->OnDatagramReceived("from the peer");
  // Changed after the handshake, so the 9 found in third_count shows that QueryStats reads the
  // session anew instead of repeating the first statistics.
  session_.stats.datagrams_lost_outgoing = 9;
  (*transport_)->SetDatagramLifetime(lumom::TimeRecord{250000});
  std::optional<lumom::WebTransportStats> stats;
  // Kept beside stats, because a reply without statistics is possible and would look like no
  // reply.
  bool answered = false;
  (*transport_)->QueryStats(base::BindSingleUse(
      [&](const std::optional<lumom::WebTransportStats>& s) {
        stats = s;
        answered = true;
      }));
  RunUntilIdle();
  EXPECT_EQ(client_events_.datagrams, (std::vector<std::string>{"from the peer"}));
  // The interface counts in microseconds, and 250000 of them are 250 ms.
  EXPECT_EQ(session_.max_time_in_queue,
            base::TimeDelta::FromMilliseconds(250));
  ASSERT_TRUE(answered);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->third_count, 9);
}

TEST_F(WebTransportEndpointTest, OutgoingStreamsOpenUntilTheSessionRefuses) {
  ASSERT_NO_FATAL_FAILURE(Establish());
  lumo::ScopedHandle send, receive;
  const uint32_t bidi = OpenStream(true, &send, &receive);
  lumo::ScopedHandle send_uni, none;
  const uint32_t uni = OpenStream(false, &send_uni, &none);
  // The ids follow from the shared counter of ScriptedSession: 0 * 4 for the first stream and 1 *
  // 4 + 2 for the second.
  EXPECT_EQ(bidi, 0u);
  EXPECT_EQ(uni, 6u);
  EXPECT_TRUE(endpoint_->HasStream(bidi));
  EXPECT_TRUE(endpoint_->HasStream(uni));
  // One visitor for the two directions of a bidirectional stream.
  EXPECT_EQ(session_.stream(bidi)->visitors_set, 1);

  Write(send, "hello ");
  Write(send_uni, "uni bytes");
  RunUntilIdle();
  // No visitor call was needed here: the pipe's watcher wakes SendFromPipe, which writes to the
  // QUIC stream.
  EXPECT_EQ(session_.stream(bidi)->written, "hello ");
  EXPECT_EQ(session_.stream(uni)->written, "uni bytes");
  session_.stream(bidi)->incoming = "answer";
  session_.stream(bidi)->visitor->OnCanRead();
  // Not inside the library's call: the read is posted.
  EXPECT_EQ(session_.stream(bidi)->incoming, "answer");
  RunUntilIdle();
  EXPECT_EQ(Drain(receive), "answer");
  // So is the write that OnCanWrite resumes.
  Write(send, "more");
  // With this off SendFromPipe does not enter its loop, leaves the bytes in the pipe and does not
  // arm the watcher. Only OnCanWrite can set it going again.
  session_.stream(bidi)->can_write = false;
  RunUntilIdle();
  EXPECT_EQ(session_.stream(bidi)->written, "hello ");
  session_.stream(bidi)->can_write = true;
  session_.stream(bidi)->visitor->OnCanWrite();
  // Still the old bytes, since OnCanWrite has done no more than post a task.
  EXPECT_EQ(session_.stream(bidi)->written, "hello ");
  RunUntilIdle();
  EXPECT_EQ(session_.stream(bidi)->written, "hello more");

  session_.can_open_bidi = false;
  session_.can_open_uni = false;
  // Both kinds are refused alike. In the unidirectional turn producer2 stays invalid, as it does
  // in OpenStream.
  for (bool bidirectional : {true, false}) {
    const uint32_t options[4] = {16, 0, 1, 64};
    LumoHandle p = 0, c = 0, p2 = 0, c2 = 0;
    ASSERT_EQ(lumo::SystemThunks::Entry136(options, &p, &c), LUMO_RESULT_OK);
    lumo::ScopedHandle producer(p), consumer(c), producer2, consumer2;
    if (bidirectional) {
      ASSERT_EQ(lumo::SystemThunks::Entry136(options, &p2, &c2), LUMO_RESULT_OK);
      producer2 = lumo::ScopedHandle(p2);
      consumer2 = lumo::ScopedHandle(c2);
    }
    std::optional<std::pair<bool, uint32_t>> result;
    (*transport_)->OpenStream(std::move(consumer), std::move(producer2),
                              base::BindSingleUse([&](bool ok, uint32_t id) {
                                result = {ok, id};
                              }));
    RunUntilIdle();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::make_pair(false, 0u));
  }
  // The refused requests left nothing behind; the count is that of the two streams opened at the
  // start.
  EXPECT_EQ(endpoint_->stream_count(), 2u);
}

TEST_F(WebTransportEndpointTest, WaitingAcceptsAreAnsweredOldestFirst) {
  ASSERT_NO_FATAL_FAILURE(Establish());
  // Holds the client's pipe ends after the reply has returned. Letting them go would close the
  // client's side of both directions.
  struct Accepted {
    uint32_t id;
    lumo::ScopedHandle readable, writable;
  };
  std::vector<std::pair<int, Accepted>> accepted;
  // i marks the request, so the order of the answers can be checked apart from the stream ids.
  for (int i = 0; i < 2; ++i) {
    (*transport_)->TakeBidirectionalStream(base::BindSingleUse(
        [&accepted, i](uint32_t id, lumo::ScopedHandle r, lumo::ScopedHandle w) {
          Accepted a{id, std::move(r), std::move(w)};
          accepted.emplace_back(i, std::move(a));
        }));
  }
  RunUntilIdle();
  // The peer has opened nothing yet, so both requests are kept waiting by the endpoint.
  EXPECT_TRUE(accepted.empty());
  // Ids 1 and 5 have the form that QUIC gives to bidirectional streams opened by the server.
  ScriptedStream* first = session_.PeerOpens(1, true);
  first->incoming = "first peer data";
  // The notice makes the endpoint look for a stream; until then the peer's stream only sits in the
  // session's queue.
  visitor_->OnIncomingBidirectionalStreamAvailable();
  session_.PeerOpens(5, true);
  visitor_->OnIncomingBidirectionalStreamAvailable();
  RunUntilIdle();
  ASSERT_EQ(accepted.size(), 2u);
  // The older request got stream 1 and the younger one stream 5.
  EXPECT_EQ(accepted[0].first, 0);
  EXPECT_EQ(accepted[0].second.id, 1u);
  EXPECT_EQ(accepted[1].first, 1);
  EXPECT_EQ(accepted[1].second.id, 5u);
  // These bytes were there before the stream was accepted. The first arming of the writable
  // watcher moves them, with no OnCanRead from the test.
  EXPECT_EQ(Drain(accepted[0].second.readable), "first peer data");
  Write(accepted[1].second.writable, "to five");
  RunUntilIdle();
  EXPECT_EQ(session_.stream(5)->written, "to five");

  // A unidirectional stream from the peer: receiving only.
  std::optional<uint32_t> uni_id;
  lumo::ScopedHandle uni_readable;
  // Queued before the request is made, so the accept is answered without a notice from the
  // session.
  session_.PeerOpens(3, false)->incoming = "one way";
  (*transport_)->TakeUnidirectionalStream(
      base::BindSingleUse([&](uint32_t id, lumo::ScopedHandle r) {
        uni_id = id;
        uni_readable = std::move(r);
      }));
  RunUntilIdle();
  ASSERT_EQ(uni_id, 3u);
  EXPECT_EQ(Drain(uni_readable), "one way");
}

TEST_F(WebTransportEndpointTest, PipesThatCannotBeMadeFailTheWaitingAccept) {
  // Comes before Establish because Create copies it into the endpoint's options.
  make_pipe_ = [](lumo::ScopedHandle*, lumo::ScopedHandle*) { return false; };
  ASSERT_NO_FATAL_FAILURE(Establish());
  bool answered = false;
  ScriptedStream* stream = session_.PeerOpens(1, true);
  (*transport_)->TakeBidirectionalStream(base::BindSingleUse(
      [&](uint32_t, lumo::ScopedHandle, lumo::ScopedHandle) {
        answered = true;
      }));
  RunUntilIdle();
  EXPECT_FALSE(answered);
  // The stream had already left the session's queue, so it is reset instead of staying open with
  // nobody to serve it.
  EXPECT_EQ(stream->internal_resets, 1);
  // A reply dropped unanswered closes the client's pipe, so the client is
  // not left waiting; that pipe's end ends the endpoint.
  EXPECT_EQ(removals_, 1);
  EXPECT_FALSE(endpoint_);
}

// FIN goes out only once the client both asked for it and closed its
// producer, after the bytes before it.
TEST_F(WebTransportEndpointTest, TheFinFollowsTheLastByteAndTheRequest) {
  ASSERT_NO_FATAL_FAILURE(Establish());
  struct Case {
    const char* name;
    bool send_fin;
    bool close_producer;
    bool fin_expected;
  } cases[] = {
      {"fin first, then close", true, true, true},
      {"close without fin", false, true, false},
      {"fin without close", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumo::ScopedHandle send, none;
    const uint32_t id = OpenStream(false, &send, &none);
    ScriptedStream* quic = session_.stream(id);
    // Asked for before any byte is written. SendFin only notes the request, because the pipe has
    // not ended, and so the FIN is still missing below.
    if (c.send_fin) (*transport_)->FinishStream(id);
    RunUntilIdle();
    EXPECT_FALSE(quic->fin_written);
    // The write and the close both happen before the loop runs again. SendFromPipe first moves the
    // bytes; the read after that fails, sets readable_eof and lets MaySendFin decide about the
    // FIN.
    Write(send, "last bytes");
    if (c.close_producer) send.reset();
    RunUntilIdle();
    EXPECT_EQ(quic->written, "last bytes");
    // The bytes go out in all three cases and the FIN only where both conditions are met.
    EXPECT_EQ(quic->fin_written, c.fin_expected);
    if (c.fin_expected) {
      // The direction ends when the library says so; the stream goes one
      // task later and a further FinishStream finds nothing.
      EXPECT_TRUE(endpoint_->HasStream(id));
      // The pipe end is closed by now, and the outgoing_ pointer is what has kept the stream in
      // place until this call.
      quic->visitor->OnWriteSideFinished();
      EXPECT_TRUE(endpoint_->HasStream(id));
      RunUntilIdle();
      EXPECT_FALSE(endpoint_->HasStream(id));
      (*transport_)->FinishStream(id);
      RunUntilIdle();
      // The newest event is still the one from OnWriteSideFinished, so the FinishStream for an id
      // that is gone added none.
      EXPECT_EQ(client_events_.events.back(),
                "outgoing-closed " + std::to_string(id));
    }
  }
}

TEST_F(WebTransportEndpointTest, AFailedWriteKeepsTheBytesUntilCanWrite) {
  ASSERT_NO_FATAL_FAILURE(Establish());
  lumo::ScopedHandle send, none;
  const uint32_t id = OpenStream(false, &send, &none);
  ScriptedStream* quic = session_.stream(id);
  // can_write stays true, so SendFromPipe gets as far as Write and is refused there. It then ends
  // its pipe read with 0 bytes consumed.
  quic->fail_writes = true;
  Write(send, "kept");
  RunUntilIdle();
  EXPECT_EQ(quic->written, "");
  quic->fail_writes = false;
  // The watcher was not armed after the refusal, so this call is what starts the second attempt.
  quic->visitor->OnCanWrite();
  RunUntilIdle();
  // An exact match, which also rules out that the bytes were sent twice.
  EXPECT_EQ(quic->written, "kept");
}

TEST_F(WebTransportEndpointTest, AFinWithoutDataClosesTheIncomingSide) {
  ASSERT_NO_FATAL_FAILURE(Establish());
  std::optional<uint32_t> id;
  lumo::ScopedHandle readable;
  // No byte comes before this FIN. ReadableBytes is 0, so ReceiveToPipe finds it through its empty
  // Read.
  session_.PeerOpens(7, false)->fin_arrived = true;
  (*transport_)->TakeUnidirectionalStream(
      base::BindSingleUse([&](uint32_t i, lumo::ScopedHandle r) {
        id = i;
        readable = std::move(r);
      }));
  RunUntilIdle();
  ASSERT_EQ(id, 7u);
  EXPECT_EQ(client_events_.events,
            (std::vector<std::string>{"incoming-closed 7 fin"}));
  // The pipe was closed without a byte in it, so only the mark for the closed producer is left.
  EXPECT_EQ(Drain(readable), "<closed>");
  EXPECT_FALSE(endpoint_->HasStream(7));
}

TEST_F(WebTransportEndpointTest, DirectionsEndByTheClientAndByThePeer) {
  ASSERT_NO_FATAL_FAILURE(Establish());
  // AbortStream on a receiving-only stream and StopSending on a
  // sending-only one do nothing.
  lumo::ScopedHandle send, none;
  const uint32_t out = OpenStream(false, &send, &none);
  session_.PeerOpens(3, false);
  lumo::ScopedHandle in_readable;
  (*transport_)->TakeUnidirectionalStream(base::BindSingleUse(
      [&](uint32_t, lumo::ScopedHandle r) { in_readable = std::move(r); }));
  RunUntilIdle();
  (*transport_)->ResetStream(3, 9);
  (*transport_)->StopStreamReading(out, 9);
  RunUntilIdle();
  // A request for the direction a stream does not have leaves no code at the QUIC stream and does
  // not end the other direction.
  EXPECT_TRUE(session_.stream(3)->reset_codes.empty());
  EXPECT_TRUE(session_.stream(out)->stop_codes.empty());
  EXPECT_TRUE(endpoint_->HasStream(3));
  EXPECT_TRUE(endpoint_->HasStream(out));
  // The right way round they act and end the stream.
  (*transport_)->ResetStream(out, 11);
  (*transport_)->StopStreamReading(3, 12);
  RunUntilIdle();
  EXPECT_EQ(session_.stream(out)->reset_codes, (std::vector<uint32_t>{11}));
  EXPECT_EQ(session_.stream(3)->stop_codes, (std::vector<uint32_t>{12}));
  // Each of these streams had a single direction, so ending that one was enough to have the whole
  // stream erased.
  EXPECT_FALSE(endpoint_->HasStream(out));
  EXPECT_FALSE(endpoint_->HasStream(3));
  EXPECT_EQ(Drain(in_readable), "<closed>");

  // The peer's events on a bidirectional stream reach the client.
  lumo::ScopedHandle bsend, breceive;
  const uint32_t bidi = OpenStream(true, &bsend, &breceive);
  ScriptedStream* quic = session_.stream(bidi);
  // Ends receiving only: the client's pipe closes, while the stream stays because it can still
  // send.
  quic->visitor->OnResetReceived(21);
  RunUntilIdle();
  EXPECT_TRUE(endpoint_->HasStream(bidi));
  EXPECT_EQ(Drain(breceive), "<closed>");
  // Ends the direction that was left, and the stream with it.
  quic->visitor->OnStopSendingReceived(22);
  RunUntilIdle();
  EXPECT_FALSE(endpoint_->HasStream(bidi));

  // The library dropping a stream closes the client's ends.
  lumo::ScopedHandle dsend, dreceive;
  const uint32_t dropped = OpenStream(true, &dsend, &dreceive);
  // Destroying the visitor leads to OnVisitorGone, which ends both directions in one call.
  session_.Drop(dropped);
  RunUntilIdle();
  EXPECT_FALSE(endpoint_->HasStream(dropped));
  EXPECT_EQ(Drain(dreceive), "<closed>");
  // The list has no entry for the client's own ResetStream and StopStreamReading, nor for the
  // sending side of the dropped stream, as those are not reported.
  EXPECT_EQ(client_events_.events,
            (std::vector<std::string>{
                "reset " + std::to_string(bidi) + " 21",
                "stop-sending " + std::to_string(bidi) + " 22",
                "incoming-closed " + std::to_string(dropped) + " no-fin"}));
}

TEST_F(WebTransportEndpointTest, AClientThatClosesItsConsumerEndsReceivingQuietly) {
  ASSERT_NO_FATAL_FAILURE(Establish());
  lumo::ScopedHandle send, receive;
  const uint32_t id = OpenStream(true, &send, &receive);
  // Comes to light in ReceiveToPipe, when there is data to pass on and BeginWriteData fails.
  receive.reset();
  session_.stream(id)->incoming = "unwanted";
  session_.stream(id)->visitor->OnCanRead();
  RunUntilIdle();
  // The peer gets no stop-sending and the client no event, although the direction has ended.
  EXPECT_TRUE(session_.stream(id)->stop_codes.empty());
  EXPECT_TRUE(client_events_.events.empty());
  // Only the sending side is left.
  Write(send, "still sending");
  RunUntilIdle();
  EXPECT_EQ(session_.stream(id)->written, "still sending");
  EXPECT_TRUE(endpoint_->HasStream(id));
}

// A stream whose id is taken is reset as gone; streams still open when
// the endpoint goes are left to the session, and their later events find
// nothing.
TEST_F(WebTransportEndpointTest, ADuplicateIdIsResetAndTheFirstStreamKept) {
  ASSERT_NO_FATAL_FAILURE(Establish());
  lumo::ScopedHandle send, receive;
  const uint32_t id = OpenStream(true, &send, &receive);
  ScriptedStream* first = session_.stream(id);
  // Has the id of the first stream. The pointer is kept because stream(id) finds the earlier one.
  ScriptedStream* duplicate = session_.PeerOpens(id, true);
  (*transport_)->TakeBidirectionalStream(base::BindSingleUse(
      [](uint32_t, lumo::ScopedHandle, lumo::ScopedHandle) {}));
  RunUntilIdle();
  // gone_resets counts the call that ~Stream makes for a QUIC stream with a direction still open.
  EXPECT_EQ(duplicate->gone_resets, 1);
  EXPECT_EQ(first->gone_resets, 0);
  Write(send, "first still works");
  RunUntilIdle();
  EXPECT_EQ(first->written, "first still works");

  // Here the endpoint goes as a whole, and ~Stream then makes no such call: the QUIC stream lives
  // on in the session, still holding its visitor.
  endpoint_.reset();
  EXPECT_EQ(first->gone_resets, 0);
  // The visitor's weak handle is empty by now. OnCanRead posts a task that does nothing, and the
  // reset and the visitor's destructor find no Stream to tell.
  first->visitor->OnCanRead();
  first->visitor->OnResetReceived(1);
  first->visitor.reset();
  RunUntilIdle();
  EXPECT_TRUE(client_events_.events.empty());
}

TEST_F(WebTransportEndpointTest, CloseCutsTheReasonAndHidesTheLaterClose) {
  ASSERT_NO_FATAL_FAILURE(Establish());
  // 1023 ASCII bytes, then two-byte characters: the 1024th byte would
  // split the first of them.
  std::string reason(1023, 'r');
  for (int i = 0; i < 500; ++i) reason += "\xC3\xA9";
  // 1023 + 500 * 2 = 2023 bytes, well past the 1024 that are kept at most.
  ASSERT_GT(reason.size(), 2000u);
  (*transport_)->CloseSession(lumom::WebTransportCloseInfo{7, reason});
  RunUntilIdle();
  ASSERT_EQ(closes_.size(), 1u);
  ASSERT_TRUE(closes_[0]);
  EXPECT_EQ(closes_[0]->code, 7u);
  // Keeping 1024 bytes would leave half of a two-byte character at the end, so the cut falls one
  // byte earlier.
  EXPECT_EQ(closes_[0]->reason, std::string(1023, 'r'));
  EXPECT_TRUE(endpoint_->closing());
  // Follows a close that the client itself asked for. The client is not told of it, and the
  // endpoint is still removed, once.
  visitor_->OnClosed(net::WebTransportCloseInfo{7, "peer's reason"});
  RunUntilIdle();
  EXPECT_FALSE(client_events_.closed);
  EXPECT_EQ(removals_, 1);
}

TEST_F(WebTransportEndpointTest, APeerCloseReachesTheClientWithStats) {
  ASSERT_NO_FATAL_FAILURE(Establish());
  // Changed after the handshake, so the 1234 below shows that the close carries statistics taken
  // later than the first ones.
  session_.stats.estimated_send_rate_bps = 1234;
  visitor_->OnClosed(net::WebTransportCloseInfo{42, "done"});
  RunUntilIdle();
  ASSERT_TRUE(client_events_.closed);
  ASSERT_TRUE(client_events_.close_info);
  EXPECT_EQ(client_events_.close_info->code, 42u);
  EXPECT_EQ(client_events_.close_info->reason, "done");
  EXPECT_EQ(client_events_.final_stats.first_count, 1234);
  // The endpoint also has itself removed after a close by the peer; the client need not drop its
  // pipes first.
  EXPECT_EQ(removals_, 1);
}

TEST_F(WebTransportEndpointTest, AnErrorOrAGoneClientEndsTheEndpointSilently) {
  ASSERT_NO_FATAL_FAILURE(Establish());
  // The client hears no SessionClosed after an error; the endpoint just goes, without a Close on
  // the session.
  visitor_->OnError(net::WebTransportError(net::ERR_CONNECTION_RESET));
  RunUntilIdle();
  EXPECT_FALSE(client_events_.closed);
  EXPECT_EQ(removals_, 1);

  EXPECT_TRUE(closes_.empty());

  // The client closing its pipe to the endpoint closes the session.
  ASSERT_NO_FATAL_FAILURE(Establish());
  transport_.reset();
  RunUntilIdle();
  // Counts the endpoint of the first half as well as this one.
  EXPECT_EQ(removals_, 2);
  EXPECT_FALSE(endpoint_);
  ASSERT_EQ(closes_.size(), 1u);
  // A client that only drops its pipe gives no code or reason, so the close carries none.
  EXPECT_FALSE(closes_[0].has_value());
}

// Always direct, answered at once.
class DirectProxyService : public net::ProxyResolutionService {
 public:
  // The decision is complete when the call returns, so the callback and the slot for a pending
  // request are not used.
  int ResolveProxyForUrl(const url::CanonicalURL&, std::string_view,
                         const net::NetworkAnonymizationKey&,
                         net::ProxyDecision* decision,
                         net::NetCompletionCallback,
                         std::unique_ptr<net::ProxyResolveRequest>*,
                         const net::SourcedNetLog&,
                         net::NetRequestPriority) override {
    decision->UseDirect();
    return net::OK;
  }
  void ReportSuccess(const net::ProxyDecision&) override {}
  void SetProxyDelegate(net::ProxyDecisionDelegate*) override {}
  void OnShutdown() override {}
  void ClearBadProxies() override {}
  // Refers to a table that no method here fills.
  const net::BadProxyTable& BadProxies() const override { return bad_; }
  base::DictValue ProxyNetLogValues() override { return base::DictValue(); }
  // Says that this is not a ConfiguredProxyResolutionService and leaves the out pointer untouched.
  bool CastToConfiguredService(
      net::ConfiguredProxyResolutionService**) override {
    return false;
  }

 private:
  net::BadProxyTable bad_;
};

// The endpoint over the net layer's HTTP/3 client against the QUIC
// library's example server on 127.0.0.1. The server is accepted by the
// fingerprint of its certificate. Its SETTINGS offer no WebTransport, so a
// completed QUIC handshake ends with ERR_METHOD_NOT_SUPPORTED; a page in
// the public address space may not reach the loopback server.
class WebTransportLiveTest : public testing::Test, public WebTransportOwner {
 protected:
  static constexpr char kServerName[] = "wt.test";

  // The steps depend on each other: the server needs the certificate, and the fingerprint is taken
  // from the same certificate so that Connect can name it as the accepted one.
  void SetUp() override {
    lumo::test::UseCoreThunks();
    ASSERT_TRUE(certs_.Make(kServerName));
    ASSERT_TRUE(docroot_.CreateUniqueTempDir());
    base::ThreadPool::CreateAndStartInstance("WebTransportLiveTest");
    StartServer();
    // An assertion that fails inside StartServer returns from that method only, so SetUp has to
    // look for the failure itself before going on.
    ASSERT_FALSE(HasFatalFailure());
    const std::string out = docroot_.GetPath().value() + "/fingerprint.txt";
    ASSERT_EQ(0, std::system(("openssl x509 -in " + certs_.cert_file() +
                              " -noout -fingerprint -sha256 > " + out)
                                 .c_str()));
    ASSERT_TRUE(base::ReadFileToString(base::FilePath(out), &fingerprint_));
    // Keeps what follows the "=" in the output. Without a "=" find returns npos, npos + 1 wraps to
    // 0 and the text stays whole.
    fingerprint_ = fingerprint_.substr(fingerprint_.find('=') + 1);
    // The line break at the end of the output would make the fingerprint differ from the
    // certificate's.
    while (!fingerprint_.empty() && fingerprint_.back() == '\n')
      fingerprint_.pop_back();
  }

  // Virtual, so a derived fixture can start another server. Whatever it starts, it has to set
  // port_, from which OwnPieces and Connect build the address.
  virtual void StartServer() {
    server_.Start(certs_, docroot_.GetPath().value());
    port_ = server_.port();
  }

  // The endpoint goes before request_context_, whose pieces it may be using, and before the server
  // stops. Work left in the thread pool and on the loop then runs out before the pool instance is
  // taken away.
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
    ASSERT_EQ(endpoint, endpoint_.get());
    ++removals_;
    endpoint_.reset();
  }

  // Runs the loop until `done` holds or 20 seconds pass.
  bool WaitFor(const std::function<bool()>& done) {
    // Taken from the monotonic clock, so a change of the wall clock does not shorten or stretch
    // the wait.
    const base::MonotonicTime deadline =
        base::MonotonicNow() + base::TimeDelta::FromSeconds(20);
    while (!done()) {
      if (base::MonotonicNow() > deadline) return false;
      // Real sockets are involved, so an idle loop does not mean that all has arrived. Each round
      // runs the loop for about 5 ms and looks again. The condition is tested before the deadline,
      // so a result from the last round still counts.
      base::RunLoop loop;
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(5));
      loop.Run();
    }
    return true;
  }

  // The net client's pieces of our own: "wt.test" resolves to the server.
  net::WebTransportClientContext OwnPieces() {
    // The scripted answer leads to the loopback address at port_, so this name needs no real
    // lookup.
    net::ResolvedEndpointGroup group;
    group.endpoints = {net::test::Loopback(port_)};
    resolver_.answer.groups = {group};
    // Holds pointers to members of the fixture and owns none of them. They outlive the endpoint,
    // which TearDown drops first.
    net::WebTransportClientContext context;
    context.proxy_resolution_service = &proxy_;
    context.host_resolver = &resolver_;
    context.socket_factory = net::SocketFactory::GetDefault();
    context.quic_context = &quic_context_;
    context.connection_factory = &connections_;
    context.crypto_stream_factory = connections_.crypto_stream_factory();
    context.clock = connections_.clock();
    context.net_log = &net_log_;
    return context;
  }

  // Starts an endpoint and waits for the outcome of its handshake. With ends left true it also
  // waits for the removal that follows a failure; tests whose session goes on pass false. An
  // assertion in here returns only from here, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
  void Connect(std::optional<lumom::ClientSecurityStateRecord> security_state,
               std::optional<net::WebTransportClientContext> client_context =
                   std::nullopt,
               const std::string& host = kServerName, bool ends = true) {
    // No client_factory is set, so the endpoint uses the net layer's own client with the pieces
    // given below.
    WebTransport::Options options;
    options.client_context = client_context ? *client_context : OwnPieces();

    lumo::ScopedHandle ours, theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    handshake_receiver_ =
        std::make_unique<lumom::WebTransportHandshakeClientReceiver>(
            &handshake_, std::move(ours), executor_.GetTaskRunner());
    const std::string url =
        "https://" + host + ":" + std::to_string(port_) + "/wt";
    endpoint_ = std::make_unique<WebTransport>(
        url::CanonicalURL(url),
        url::SecurityOrigin(url::CanonicalURL("https://page.test")),
        net::NetworkAnonymizationKey(),
        std::vector<net::CertificateFingerprint>{{"sha-256", fingerprint_}},
        std::vector<std::string>{}, 0, this,
        lumo::PendingRemoteHandle(std::move(theirs), 0),
        lumo::PendingRemoteHandle(), std::move(security_state),
        std::move(options));
    // Either outcome ends the wait, and the calling test checks which one it was.
    ASSERT_TRUE(WaitFor([&] { return handshake_.failed || handshake_.succeeded; }));
    if (ends) {
      ASSERT_TRUE(WaitFor([&] { return removals_ == 1; }));
    }
  }

  // The first member and so the last to be destroyed: the receivers, the remote and the endpoint
  // below work on its loop.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  net::test::QuicTestCertificates certs_;
  base::ScopedTempDir docroot_;
  net::test::GtlsServer server_;
  uint16_t port_ = 0;
  std::string fingerprint_;
  net::NetLog net_log_;
  net::QuicContext quic_context_;
  DirectProxyService proxy_;
  net::test::ScriptedHostResolver resolver_;
  net::Ngtcp2QuicConnectionFactory connections_;
  // Set only by the test that takes its pieces from a real request context.
  std::unique_ptr<net::URLRequestContextImpl> request_context_;
  RecordingHandshakeClient handshake_;
  std::unique_ptr<lumom::WebTransportHandshakeClientReceiver> handshake_receiver_;
  std::unique_ptr<WebTransport> endpoint_;
  int removals_ = 0;
  // Bound once a handshake succeeded.
  RecordingClient client_events_;
  std::unique_ptr<lumom::WebTransportRemote> transport_;
  std::unique_ptr<lumom::WebTransportClientReceiver> client_receiver_;
};

TEST_F(WebTransportLiveTest, TheServerAddressThenTheHandshakeOutcomeArrive) {
  ASSERT_NO_FATAL_FAILURE(Connect(std::nullopt));
  // The address is reported before the outcome, so it is there although the handshake then fails.
  ASSERT_TRUE(handshake_.server_address);
  EXPECT_EQ(handshake_.server_address->address.address_bytes,
            (std::vector<uint8_t>{127, 0, 0, 1}));
  EXPECT_EQ(handshake_.server_address->port, server_.port());
  EXPECT_FALSE(handshake_.succeeded);
  ASSERT_TRUE(handshake_.failure);
  EXPECT_EQ(handshake_.failure->net_error, net::ERR_METHOD_NOT_SUPPORTED)
      << handshake_.failure->details;
  // The failure did not lead to a second attempt.
  EXPECT_EQ(connections_.connections_made(), 1);
}

// What a network context hands its endpoints: the pieces of its URL
// request context.
TEST_F(WebTransportLiveTest, ARequestContextSuppliesTheNetClient) {
  net::RequestContextBuilder builder;
  builder.BuilderDisableHttpCache();
  // A fixed direct configuration keeps the machine's own proxy settings out of the test.
  builder.set_proxy_config_source(
      std::make_unique<net::FixedProxyConfigService>(
          net::CreateDirectProxyConfig()));
  request_context_ = builder.BuildRequestContext();
  // Points into request_context_, which therefore has to outlive the endpoint; TearDown drops them
  // in that order.
  const net::WebTransportClientContext pieces =
      WebTransportClientContextFor(*request_context_);
  EXPECT_NE(pieces.connection_factory, nullptr);
  EXPECT_NE(pieces.crypto_stream_factory, nullptr);
  EXPECT_NE(pieces.clock, nullptr);
  EXPECT_NE(pieces.host_resolver, nullptr);
  // An address literal, because this context brings its own host resolver and the answer scripted
  // for "wt.test" is in resolver_ only.
  ASSERT_NO_FATAL_FAILURE(Connect(std::nullopt, pieces, "127.0.0.1"));
  ASSERT_TRUE(handshake_.server_address);
  EXPECT_EQ(handshake_.server_address->port, server_.port());
  ASSERT_TRUE(handshake_.failure);
  EXPECT_EQ(handshake_.failure->net_error, net::ERR_METHOD_NOT_SUPPORTED)
      << handshake_.failure->details;
}

TEST_F(WebTransportLiveTest, APublicPageMayNotReachALoopbackServer) {
  lumom::ClientSecurityStateRecord state;
  state.ip_address_space = static_cast<int32_t>(IPAddressSpace::kPublic);
  state.network_access_policy =
      static_cast<int32_t>(LocalNetworkRequestPolicy::Block);
  ASSERT_NO_FATAL_FAILURE(Connect(state));
  // Refused before the connection: the server address is never reported.
  EXPECT_FALSE(handshake_.server_address);
  ASSERT_TRUE(handshake_.failure);
  EXPECT_EQ(handshake_.failure->net_error,
            net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS);
  // Pins the number as well as the name.
  EXPECT_EQ(handshake_.failure->net_error, -385);
  // Shows that the check came before any QUIC connection was made, and not after one had failed.
  EXPECT_EQ(connections_.connections_made(), 0);
}

// The endpoint over the net layer's HTTP/3 client against the tests' own
// HTTP/3 server (over ngtcp2 and nghttp3), whose SETTINGS offer
// WebTransport: after the handshake the client's datagrams, streams both
// ways, statistics and close reach the server, and the server's streams
// and datagrams reach the client, through the interface's pipes.
class WebTransportTrafficTest : public WebTransportLiveTest {
 protected:
  // Takes the place of the base's server, which is not started here. As port_ names the new one,
  // OwnPieces and Connect work unchanged.
  void StartServer() override {
    ASSERT_TRUE(h3_server_.Start(certs_.cert_file(), certs_.key_file()));
    port_ = h3_server_.port();
  }

  // A data pipe of 1-byte elements.
  static void MakePipe(lumo::ScopedHandle* producer, lumo::ScopedHandle* consumer) {
    const uint32_t options[4] = {16, 0, 1, 262144};
    LumoHandle p = 0, c = 0;
    ASSERT_EQ(lumo::SystemThunks::Entry136(options, &p, &c), LUMO_RESULT_OK);
    *producer = lumo::ScopedHandle(p);
    *consumer = lumo::ScopedHandle(c);
  }
  static void Put(const lumo::ScopedHandle& producer, const std::string& data) {
    // The check on n requires the pipe to take the whole string in one call. The longest string
    // written this way is the 50023-byte body of the traffic test.
    uint32_t n = static_cast<uint32_t>(data.size());
    ASSERT_EQ(lumo::SystemThunks::WriteData(producer.get(), data.data(), &n, nullptr),
              LUMO_RESULT_OK);
    ASSERT_EQ(n, data.size());
  }
  // Reads `consumer` until its producer closes.
  std::string ReadAll(const lumo::ScopedHandle& consumer) {
    std::string out;
    bool closed = false;
    // The inner loop empties the pipe and then returns to WaitFor, which lets the loop run until
    // more has come. A body of 50023 bytes takes at least 13 reads of up to 4096.
    EXPECT_TRUE(WaitFor([&] {
      char buffer[4096];
      for (;;) {
        uint32_t n = sizeof(buffer);
        const LumoResult result =
            lumo::SystemThunks::ReadData(consumer.get(), nullptr, buffer, &n);
        if (result == LUMO_RESULT_OK) {
          out.append(buffer, n);
          continue;
        }
        // SHOULD_WAIT leads to another round; any other failure counts as a closed producer and
        // ends the wait with what was read.
        closed = result != LUMO_RESULT_SHOULD_WAIT;
        return closed;
      }
    })) << "read so far: " << out.size() << " bytes";
    return out;
  }

  net::test::Http3TestServer h3_server_;
};

TEST_F(WebTransportTrafficTest, StreamsDatagramsStatsAndCloseFlowBothWays) {
  ASSERT_NO_FATAL_FAILURE(Connect(std::nullopt, std::nullopt, kServerName,
                                  /*ends=*/false));
  ASSERT_TRUE(handshake_.succeeded)
      << (handshake_.failure ? handshake_.failure->details : "");
  ASSERT_TRUE(handshake_.server_address);
  EXPECT_EQ(handshake_.server_address->port, port_);
  // third_time is the smoothed round-trip time. A real handshake has taken place by now, so there
  // is a measurement to report.
  EXPECT_GT(handshake_.initial_stats.third_time.microseconds, 0)
      << "no smoothed RTT in the first statistics";
  transport_ = std::make_unique<lumom::WebTransportRemote>(
      handshake_.transport.PassPipe(), executor_.GetTaskRunner());
  client_receiver_ = std::make_unique<lumom::WebTransportClientReceiver>(
      &client_events_, handshake_.client.PassPipe(), executor_.GetTaskRunner());

  // Datagrams: sent (the reply says so) and echoed back.
  std::vector<bool> sent;
  for (const char* d : {"first datagram", "second datagram"}) {
    (*transport_)->TransmitDatagram(
        std::vector<uint8_t>(d, d + strlen(d)),
        base::BindSingleUse([&](bool ok) { sent.push_back(ok); }));
  }
  ASSERT_TRUE(WaitFor([&] { return client_events_.datagrams.size() == 2; }));
  // Both replies carry true only if the session reported each datagram as sent.
  EXPECT_EQ(sent, (std::vector<bool>{true, true}));
  EXPECT_EQ(client_events_.datagrams,
            (std::vector<std::string>{"first datagram", "second datagram"}));

  // A bidirectional stream: the server echoes it, FIN for FIN.
  lumo::ScopedHandle send_producer, send_consumer, receive_producer, receive_consumer;
  MakePipe(&send_producer, &send_consumer);
  MakePipe(&receive_producer, &receive_consumer);
  std::optional<std::pair<bool, uint32_t>> bidi;
  (*transport_)->OpenStream(std::move(send_consumer), std::move(receive_producer),
                            base::BindSingleUse([&](bool ok, uint32_t id) {
                              bidi = {ok, id};
                            }));
  ASSERT_TRUE(WaitFor([&] { return bidi.has_value(); }));
  ASSERT_TRUE(bidi->first);
  // 23 + 50000 = 50023 bytes, far more than one QUIC packet holds, so the body crosses in many
  // pieces and their order is tested too.
  const std::string body = "to the server and back " + std::string(50000, 'b');
  Put(send_producer, body);
  // The FIN needs both this close and the FinishStream that follows. MaySendFin accepts them in
  // either order.
  send_producer.reset();
  (*transport_)->FinishStream(bidi->second);
  // ReadAll returns once the server's FIN has closed the pipe. Comparing inside EXPECT_TRUE keeps
  // a mismatch from printing both long strings.
  EXPECT_TRUE(ReadAll(receive_consumer) == body);
  EXPECT_TRUE(WaitFor([&] { return h3_server_.HasLog("stream fin " + std::to_string(bidi->second)); }));

  // A unidirectional stream: the server answers on one of its own.
  lumo::ScopedHandle uni_producer, uni_consumer;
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
  // The server's answer to this stream is not accepted yet; it is one of the two unidirectional
  // streams taken below.
  EXPECT_TRUE(WaitFor([&] { return h3_server_.HasLog("uni data one way"); }));

  // The server's streams: one bidirectional, two unidirectional.
  std::vector<std::string> incoming;
  // One of the two is the server's own "server uni" and the other its answer to the stream above,
  // "uni:one way".
  for (int i = 0; i < 2; ++i) {
    // Optional, because a handle alone would not tell a reply that has not come from one that
    // brought an invalid handle.
    std::optional<lumo::ScopedHandle> readable;
    (*transport_)->TakeUnidirectionalStream(base::BindSingleUse(
        [&](uint32_t, lumo::ScopedHandle r) { readable = std::move(r); }));
    ASSERT_TRUE(WaitFor([&] { return readable.has_value(); }));
    incoming.push_back(ReadAll(*readable));
  }
  std::optional<lumo::ScopedHandle> bidi_readable, bidi_writable;
  (*transport_)->TakeBidirectionalStream(base::BindSingleUse(
      [&](uint32_t, lumo::ScopedHandle r, lumo::ScopedHandle w) {
        bidi_readable = std::move(r);
        bidi_writable = std::move(w);
      }));
  ASSERT_TRUE(WaitFor([&] { return bidi_readable.has_value(); }));
  incoming.push_back(ReadAll(*bidi_readable));
  // Sorted because the test does not rely on the order in which the two unidirectional streams are
  // accepted.
  std::sort(incoming.begin(), incoming.end());
  EXPECT_EQ(incoming, (std::vector<std::string>{"server bidi", "server uni",
                                                "uni:one way"}));

  std::optional<lumom::WebTransportStats> stats;
  bool answered = false;
  (*transport_)->QueryStats(base::BindSingleUse(
      [&](const std::optional<lumom::WebTransportStats>& s) {
        stats = s;
        answered = true;
      }));
  ASSERT_TRUE(WaitFor([&] { return answered; }));
  // After real traffic the exact figures are unknown, so the checks below only ask that they be
  // above zero.
  ASSERT_TRUE(stats);
  EXPECT_GT(stats->third_time.microseconds, 0) << "no smoothed RTT";
  EXPECT_GT(stats->first_count, 0) << "no send rate";

  // A reset by the server reaches the client with its code.
  lumo::ScopedHandle reset_producer, reset_consumer, unused_producer, unused_consumer;
  // Opened with both pipes, because a reset by the peer concerns the receiving direction and a
  // sending-only stream has none. The server resets the stream when it reads "reset-me".
  MakePipe(&reset_producer, &reset_consumer);
  MakePipe(&unused_producer, &unused_consumer);
  std::optional<std::pair<bool, uint32_t>> reset;
  (*transport_)->OpenStream(std::move(reset_consumer), std::move(unused_producer),
                            base::BindSingleUse([&](bool ok, uint32_t id) {
                              reset = {ok, id};
                            }));
  ASSERT_TRUE(WaitFor([&] { return reset.has_value(); }));
  ASSERT_TRUE(reset->first);
  // No close and no FinishStream follow: the text alone makes the server act while the stream is
  // still open.
  Put(reset_producer, "reset-me");
  const std::string reset_event = "reset " + std::to_string(reset->second) + " 9";
  // Looked for anywhere in the list, since the earlier streams have left their own events there.
  EXPECT_TRUE(WaitFor([&] {
    return std::find(client_events_.events.begin(), client_events_.events.end(),
                     reset_event) != client_events_.events.end();
  }));

  // The close's code and reason reach the server; the endpoint then goes.
  (*transport_)->CloseSession(lumom::WebTransportCloseInfo{7, "all done"});
  // Read from the server's log, so the code and reason did cross the connection and were not
  // merely taken by the endpoint.
  EXPECT_TRUE(WaitFor([&] { return h3_server_.HasLog("close 7 all done"); }));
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
  // The word "close" in the datagram makes the server end the session. The datagram's own reply is
  // of no interest, so its callback is empty.
  ASSERT_TRUE(WaitFor([&] { return client_events_.closed; }));
  ASSERT_TRUE(client_events_.close_info);
  EXPECT_EQ(client_events_.close_info->code, 42u);
  EXPECT_EQ(client_events_.close_info->reason, "bye");
  // The closing report carries the measured figures of the session and not an empty record.
  EXPECT_GT(client_events_.final_stats.third_time.microseconds, 0);
  ASSERT_TRUE(WaitFor([&] { return removals_ == 1; }));
}

TEST(TruncateUTF8ToByteSizeTest, CutsBeforeAnIncompleteCharacter) {
  // limit counts bytes, not characters, and a character that would be split is dropped whole. Two
  // 3-byte characters cut at 5 leave the first 3 bytes; a 4-byte one cut at 3 leaves nothing,
  // while a limit of 4 ends exactly behind it and keeps it.
  const struct {
    std::string text;
    size_t limit;
    std::string expected;
  } cases[] = {
      {"abc", 1024, "abc"},
      {"abcdef", 3, "abc"},
      {"a\xC3\xA9", 2, "a"},
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80x", 3, ""},
      {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TruncateUTF8ToByteSize(c.text, c.limit), c.expected);
  }
}

}  // namespace
}  // namespace network
