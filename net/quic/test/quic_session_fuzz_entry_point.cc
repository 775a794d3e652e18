#include "net/quic/test/quic_session_fuzz_entry_point.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/test/fuzz_input.h"
#include "base/test/mock_time_task_runner.h"
#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/base/upload_bytes_element_reader.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_response_info.h"
#include "net/log/net_log.h"
#include "net/quic/bidirectional_stream_quic_impl.h"
#include "net/quic/quic_argentor_client_session.h"
#include "net/quic/quic_argentor_packet_writer.h"
#include "net/quic/quic_connectivity_monitor.h"
#include "net/quic/quic_fake_library_for_testing.h"
#include "net/quic/quic_http_stream.h"
#include "net/quic/quic_test_session_owner_for_testing.h"
#include "net/upload/elements_upload_data_stream.h"

namespace net::test {
namespace {

using base::test::FuzzInput;

// What the WebSocket layer makes of a served WebSocket request: one
// outgoing bidirectional stream on the session, activated there. The
// session's handle finds the maker through the delegate's namespace.
struct WebSocketFuzzDelegate {};
struct WebSocketFuzzAdapter {};
class WebSocketFuzzStream : public QuicClientStreamBase {
 public:
  using QuicClientStreamBase::QuicClientStreamBase;
  void OnBodyAvailable() override {}
};

std::unique_ptr<WebSocketFuzzAdapter> CreateWebSocketHttp3StreamAdapter(
    QuicSpdyClientSessionBase* session, WebSocketFuzzDelegate*) {
  session->ActivateStream(std::make_unique<WebSocketFuzzStream>(
      session->GetNextOutgoingBidirectionalStreamId(), session,
      QuicStreamType::kBidirectional));
  return std::make_unique<WebSocketFuzzAdapter>();
}

// Takes every entry, so that every event's parameters are built.
class CountingNetLogObserver : public NetLogObserverBase {
 public:
  void OnAddEntry(const NetLogEntry&) override { ++entries_; }

 private:
  size_t entries_ = 0;
};

constexpr int32_t kAnnotation = 7;
// The networks a migrating session may see; the initial socket is on the
// first.
constexpr std::array<NetworkHandle, 3> kNetworks = {1, 2, 3};

// Read lengths from one byte up to the largest a buffer may have. A read
// buffer of that size is real memory: one region, reserved once and only
// touched where bytes arrive.
char* ReadRegion() {
  static char* const region = [] {
    void* mapped = mmap(nullptr, NetBuffer::kMaxSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    CHECK(mapped != MAP_FAILED);
    return static_cast<char*>(mapped);
  }();
  return region;
}

int ReadLength(FuzzInput& in) {
  switch (in.Pick(4)) {
    case 0: return 1;
    case 1: return static_cast<int>(NetBuffer::kMaxSize);
    case 2: return 1 + static_cast<int>(in.UpTo(64));
    default: return 1 + static_cast<int>(in.U32() % NetBuffer::kMaxSize);
  }
}

NetBufferRef<NetBuffer> ReadBuffer(int length) {
  return MakeNetBuffer<BorrowedNetBuffer>(ReadRegion(), static_cast<size_t>(length));
}

// Errors a caller or the pool may close with (never OK or ERR_IO_PENDING).
int NetErrorFrom(FuzzInput& in) {
  static constexpr int kErrors[] = {
      ERR_FAILED,          ERR_UNEXPECTED,          ERR_CONNECTION_CLOSED,
      ERR_CONNECTION_RESET, ERR_NETWORK_CHANGED,    ERR_INTERNET_DISCONNECTED,
      ERR_QUIC_PROTOCOL_ERROR, ERR_QUIC_HANDSHAKE_FAILED, ERR_ABORTED,
      ERR_ADDRESS_UNREACHABLE, ERR_MSG_TOO_BIG,     ERR_TIMED_OUT};
  return kErrors[in.Pick(std::size(kErrors))];
}

QuicErrorCode QuicErrorFrom(FuzzInput& in) {
  const auto names = QuicErrorCodeNames();
  if (in.Flag()) return static_cast<QuicErrorCode>(names[in.Pick(names.size())].code);
  return static_cast<QuicErrorCode>(static_cast<int32_t>(in.U32()));
}

QuicRstStreamErrorCode StreamErrorFrom(FuzzInput& in) {
  const auto names = QuicRstStreamErrorCodeNames();
  return static_cast<QuicRstStreamErrorCode>(names[in.Pick(names.size())].code);
}

QuicEncryptionLevel LevelFrom(FuzzInput& in) {
  return static_cast<QuicEncryptionLevel>(in.Pick(4));
}

// A stream id: one the client opened (or will open), one of the server's,
// or any.
QuicStreamId StreamIdFrom(FuzzInput& in) {
  switch (in.Pick(3)) {
    case 0: return static_cast<QuicStreamId>(4 * in.UpTo(15));
    case 1: return static_cast<QuicStreamId>(4 * in.UpTo(15) + 1 + in.Pick(3));
    default: return in.U32();
  }
}

QuicHeaderList ResponseHeadersFrom(FuzzInput& in) {
  static constexpr const char* kStatuses[] = {"200", "103", "100", "404",
                                              "", "abc", "999", "204"};
  QuicHeaderList list;
  if (in.Pick(8) != 0) list.emplace_back(":status", kStatuses[in.Pick(8)]);
  const size_t extra = in.UpTo(3);
  for (size_t i = 0; i < extra; ++i) {
    switch (in.Pick(4)) {
      case 0: list.emplace_back("content-length", std::to_string(in.U16())); break;
      case 1: list.emplace_back("x-h", std::string(in.Bytes(in.UpTo(8)))); break;
      case 2: list.emplace_back("Upper", "v"); break;
      default: list.emplace_back("link", "</a>"); break;
    }
  }
  return list;
}

Http2HeaderBlock RequestBlockFrom(FuzzInput& in) {
  Http2HeaderBlock block;
  block.Insert(":method", in.Flag() ? "GET" : "POST");
  block.Insert(":scheme", "https");
  block.Insert(":authority", "example.test");
  block.Insert(":path", "/");
  if (in.Flag()) block.Insert("x-h", std::string(in.Bytes(in.UpTo(16))));
  return block;
}

// A UDP socket whose writes complete at once, wait until the script
// completes them, or fail, as the script says. It is listed in `live`
// while it exists, so that the script reaches only sockets that are.
class ScriptedDatagramSocket : public FakeDatagramClientSocket {
 public:
  ScriptedDatagramSocket(std::set<ScriptedDatagramSocket*>* live, uint16_t port)
      : FakeDatagramClientSocket(kInvalidNetworkHandle, port), live_(live) {
    live_->insert(this);
  }
  ~ScriptedDatagramSocket() override { live_->erase(this); }

  [[nodiscard]] int Write(NetBuffer*, int buf_len, NetCompletionCallback callback,
                          const TrafficAnnotation&) override {
    const int rv = next_write_result_;
    if (rv == ERR_IO_PENDING) {
      write_callback_ = std::move(callback);
      pending_length_ = buf_len;
      return rv;
    }
    return rv == OK ? buf_len : rv;
  }
  // OK writes the whole datagram; ERR_IO_PENDING holds the write.
  void set_next_write_result(int rv) { next_write_result_ = rv; }
  bool write_pending() const { return static_cast<bool>(write_callback_); }
  void CompleteWrite(int error) {
    std::move(write_callback_).Run(error == OK ? pending_length_ : error);
  }

 private:
  std::set<ScriptedDatagramSocket*>* const live_;
  int next_write_result_ = OK;
  NetCompletionCallback write_callback_;
  int pending_length_ = 0;
};

// The pool's side: the sockets of new paths are scripted, and their
// writers are the real packet writer when the input asks for it.
class FuzzSessionOwner : public TestQuicSessionOwner {
 public:
  FuzzSessionOwner(base::MonotonicClockSource* tick_clock,
                   base::TaskRunnerRef<base::SequencedTaskRunner> runner)
      : tick_clock_(tick_clock), runner_(std::move(runner)) {}

  std::unique_ptr<DatagramClientSocket> CreateSocket(const SourcedNetLog&) override {
    ++sockets_created;
    return std::make_unique<ScriptedDatagramSocket>(
        &live_sockets, static_cast<uint16_t>(40000 + sockets_created));
  }
  std::unique_ptr<QuicPacketWriter> CreatePacketWriter(
      DatagramClientSocket* socket) override {
    if (!real_writers) return TestQuicSessionOwner::CreatePacketWriter(socket);
    auto writer =
        std::make_unique<QuicArgentorPacketWriter>(socket, tick_clock_, runner_);
    writer_sockets[writer.get()] = static_cast<ScriptedDatagramSocket*>(socket);
    return writer;
  }

  bool real_writers = false;
  // Every real writer made, with its socket; either may be gone, so an
  // entry is used only for the connection's current writer and a socket
  // that is still live.
  std::map<const QuicPacketWriter*, ScriptedDatagramSocket*> writer_sockets;
  std::set<ScriptedDatagramSocket*> live_sockets;

 private:
  base::MonotonicClockSource* const tick_clock_;
  base::TaskRunnerRef<base::SequencedTaskRunner> runner_;
};

// A request body whose reads wait until the script completes them, with
// bytes or with an error.
class ScriptedUploadReader : public UploadElementReader {
 public:
  explicit ScriptedUploadReader(uint64_t size) : size_(size) {}
  [[nodiscard]] int Init(NetCompletionCallback) override {
    delivered_ = 0;
    callback_.Reset();
    buffer_ = NetBufferRef<NetBuffer>();
    return OK;
  }
  uint64_t GetContentLength() const override { return size_; }
  uint64_t BytesRemaining() const override { return size_ - delivered_; }
  [[nodiscard]] int Read(NetBuffer* buf, int buf_length,
                         NetCompletionCallback callback) override {
    buffer_ = NetBufferRef<NetBuffer>(buf);
    length_ = buf_length;
    callback_ = std::move(callback);
    return ERR_IO_PENDING;
  }
  bool read_pending() const { return static_cast<bool>(callback_); }
  // Ends the pending read with up to `bytes` bytes, or with `error`.
  void Complete(size_t bytes, int error) {
    int rv = error;
    if (error == OK) {
      const uint64_t count = std::min<uint64_t>(
          {bytes, static_cast<uint64_t>(length_), BytesRemaining()});
      std::fill(buffer_->data(), buffer_->data() + count, 'u');
      delivered_ += count;
      rv = static_cast<int>(count);
    }
    buffer_ = NetBufferRef<NetBuffer>();
    std::move(callback_).Run(rv);
  }

 private:
  const uint64_t size_;
  uint64_t delivered_ = 0;
  NetBufferRef<NetBuffer> buffer_;
  int length_ = 0;
  NetCompletionCallback callback_;
};

// A caller of the session handle alone: it asks for a stream and works
// the stream handle it is given.
struct RawUser {
  std::unique_ptr<QuicClientSession::Handle> session;
  std::unique_ptr<QuicArgentorClientStream::Handle> stream;
  WebSocketFuzzDelegate websocket_delegate;
  std::unique_ptr<WebSocketFuzzAdapter> websocket;
  // The caller gives up inside the callbacks it gets: the whole user in
  // the stream request's, the stream handle in the stream's.
  bool give_up_in_callback = false;
  bool request_pending = false;
  bool request_succeeded = false;
  bool headers_pending = false;
  bool body_pending = false;
  bool write_pending = false;
  Http2HeaderBlock headers;
};

// A caller of QuicHttpStream in the order an HTTP transaction makes the
// calls: initialise, send, read headers (again after a 1xx), read the body.
struct HttpUser {
  enum class Step { kInitialize, kSend, kReadHeaders, kReadBody, kDone };
  // The body outlives the request that points at it.
  std::unique_ptr<UploadDataStream> upload;
  // The body's reader when its reads wait for the script (owned by the
  // body).
  ScriptedUploadReader* scripted_body = nullptr;
  HttpRequestInfo request;
  HttpResponseInfo response;
  std::unique_ptr<QuicHttpStream> stream;
  Step step = Step::kInitialize;
  bool pending = false;
  bool closed = false;
  // The transaction is destroyed by the callback that completes a step.
  bool give_up_in_callback = false;
  // Inside one of the transaction's own calls to the stream.
  bool in_call = false;
};

// A caller of the bidirectional stream; what its delegate was told.
struct BidiUser : public BidirectionalStreamImpl::Delegate {
  void OnStreamReady(bool sent) override {
    ready = true;
    headers_sent = sent;
    Notified();
  }
  void OnHeadersReceived(const Http2HeaderBlock&) override {
    headers = true;
    Notified();
  }
  void OnDataRead(int) override {
    read_pending = false;
    Notified();
  }
  void OnDataSent() override {
    send_pending = false;
    Notified();
  }
  void OnTrailersReceived(const Http2HeaderBlock&) override { Notified(); }
  void OnFailed(int) override {
    failed = true;
    Notified();
  }
  // The delegate may destroy the stream in any notification; `this` is
  // gone when it does.
  void Notified() {
    if (give_up_in_callback) retire(this);
  }

  std::function<void(BidiUser*)> retire;
  bool give_up_in_callback = false;

  BidirectionalStreamRequestInfo info;
  std::unique_ptr<BidirectionalStreamQuicImpl> impl;
  bool automatic = true;
  bool ready = false;
  bool headers_sent = false;
  bool headers = false;
  bool read_pending = false;
  bool send_pending = false;
  bool ended = false;
  bool failed = false;
};

class QuicSessionFuzzer {
 public:
  QuicSessionFuzzer(const uint8_t* data, size_t size) : in_(data, size) {}

  void Run() {
    MakeSession();
    while (!in_.empty()) Step();
    // Whoever goes first, the other side copes: the users' handles outlive
    // the session, and the pool may destroy a session with users left.
    ++depth_;
    if (in_.Flag()) owner_.session.reset();
    while (!raw_.empty()) Retire(raw_, raw_.back().get());
    while (!http_.empty()) Retire(http_, http_.back().get());
    while (!bidi_.empty()) Retire(bidi_, bidi_.back().get());
    owner_.session.reset();
    --depth_;
    env_.RunUntilIdle();
    if (observer_.net_log()) net_log_.RemoveObserver(&observer_);
  }

 private:
  QuicClientSession* session() { return owner_.session.get(); }

  void MakeSession() {
    QuicClientSession::Config config;
    config.require_confirmation = in_.Flag();
    const uint8_t migration = in_.Byte();
    config.migrate_sessions_on_network_change = migration & 1;
    config.migrate_sessions_early = migration & 2;
    config.migrate_idle_sessions = migration & 4;
    config.allow_port_migration = migration & 8;
    config.allow_server_preferred_address = migration & 16;
    config.enable_origin_frame = migration & 32;
    config.default_network = (migration & 64) ? kNetworks[0] : kInvalidNetworkHandle;
    config.max_migrations_to_non_default_network_on_write_error =
        static_cast<int>(in_.UpTo(3));
    config.max_migrations_to_non_default_network_on_path_degrading =
        static_cast<int>(in_.UpTo(3));
    owner_.require_confirmation_for_all = migration & 128;
    static constexpr NetLogCaptureMode kModes[] = {
        NetLogCaptureMode::kDefault, NetLogCaptureMode::kIncludeSensitive};
    const size_t capture = in_.Pick(3);
    if (capture > 0) net_log_.AddObserver(&observer_, kModes[capture - 1]);
    owner_.networks.assign(kNetworks.begin(), kNetworks.end());
    const uint8_t options = in_.Byte();
    config.register_connection_close_payload = options & 1;
    config.multi_port_probing_interval = (options & 2) ? 5 : 0;
    if (options & 4)
      config.retransmittable_on_wire_timeout = base::TimeDelta::FromMilliseconds(200);
    if (options & 8)
      config.session_creation_initiator = SessionCreationInitiator::kPreconnect;
    config.ignore_disconnect_signal_during_probing = options & 16;
    config.async_multi_port_path = options & 32;
    if (options & 64) {
      config.ssl_context_config.emplace();
      config.ech_config_list = {1, 2, 3};
    }
    const bool keep_alive = options & 128;

    auto connection = std::make_unique<FakeQuicConnection>();
    connection_ = connection.get();
    const IPEndPoint peer(IPAddress::IPv4Localhost(), 443);
    connection_->set_peer_address(peer);
    connection_->set_spare_connection_ids(static_cast<int>(in_.UpTo(3)));
    owner_.real_writers = in_.Flag();
    auto socket = std::make_unique<FakeDatagramClientSocket>(kNetworks[0]);
    CHECK_EQ(OK, socket->Connect(peer));
    connection_->fake_writer().AddSocket(socket.get());
    initial_socket_ = socket.get();
    QuicSessionKey key;
    key.server_id = QuicServerId("example.test", 443);
    owner_.session = std::make_unique<QuicClientSession>(
        std::move(connection), std::move(socket), &owner_, &crypto_factory_,
        &clock_, TestDestination(), key, config, env_.GetMockTickClock(),
        base::TaskRunnerRef<base::SequencedTaskRunner>(env_.runner()),
        SourcedNetLog::Make(&net_log_, NetLogSourceType::NONE));
    session()->Initialize();
    session()->set_keep_alive_after_handshake(keep_alive);
    monitor_ = std::make_unique<QuicConnectivityMonitor>(config.default_network);
  }

  void Step() {
    // One operation: a library event, a caller's call or time passing.
    // The library's multi-port path lives no longer than its session.
    if (!session()) multi_port_context_.reset();
    const size_t op = in_.Pick(40);
    // Posted work runs only while time moves; every other step is a call
    // into the session or its users, inside which nothing that must be
    // posted may arrive.
    switch (op) {
      // These count their own calls around the time they move.
      case 17: IdleTimeout(); return;
      case 38: MiscLibraryCalls(); return;
      case 39: ConnectivityObserver(); return;
      case 31:
      case 32: AdvanceTime(); return;
      case 35: env_.RunUntilIdle(); return;
      default: break;
    }
    ++depth_;
    Dispatch(op);
    --depth_;
  }

  void Dispatch(size_t op) {
    switch (op) {
      case 0: CryptoConnect(); break;
      case 1: Library([&] { InstallZeroRttKeys(session()); }); break;
      case 2: Library([&] { CompleteHandshake(session()); }); break;
      case 3: Library([&] { ConfirmHandshake(session()); }); break;
      case 4: {
        const QuicEncryptionLevel level = LevelFrom(in_);
        Library([&] { session()->OnNewEncryptionKeyAvailable(level); });
        break;
      }
      case 5: {
        const QuicEncryptionLevel level = LevelFrom(in_);
        Library([&] { session()->SetDefaultEncryptionLevel(level); });
        break;
      }
      case 6: GrantCredit(); break;
      case 7: NegotiateConfig(); break;
      case 8: DeliverToStream(); break;
      case 9: ResetStream(); break;
      case 10: GoAway(); break;
      case 11: PeerClose(); break;
      case 12: WriteState(); break;
      case 13: PathEvent(); break;
      case 14: NetworkEvent(); break;
      case 15: FinishProbe(); break;
      case 16: Packet(); break;
      case 18: IncomingStream(); break;
      case 19: FramesAndSettings(); break;
      case 20: NewRawUser(); break;
      case 21: RawUserCall(); break;
      case 22: NewHttpUser(); break;
      case 23: HttpUserCall(); break;
      case 24: NewBidiUser(); break;
      case 25: BidiUserCall(); break;
      case 26: DestroyUser(); break;
      case 27: PoolClose(); break;
      case 28: Library([&] { owner_.session.reset(); }); break;
      case 29: StreamWriteState(); break;
      case 30: QueryHandles(); break;
      case 33: HttpUserCall(); break;
      case 34: RawUserCall(); break;
      case 36: MultiPortPath(); break;
      case 37: ProbeWriteError(); break;
      default: break;
    }
  }

  // Runs `event` when the library still has a session to tell.
  template <typename Event>
  void Library(Event event) {
    if (session()) event();
  }

  void CryptoConnect() {
    if (!session() || crypto_connected_) return;
    crypto_connected_ = true;
    crypto_factory_.outcome.connect_ok = in_.Pick(8) != 0;
    // The TLS library's early-data reason: 2 is "accepted", the others
    // say why 0-RTT was not (or was refused).
    crypto_factory_.outcome.early_data_reason = static_cast<int>(in_.UpTo(14));
    crypto_factory_.outcome.resumption = in_.Flag();
    static_cast<void>(session()->CryptoConnect(
        in_.Flag() ? base::BindSingleUse([](int rv) { CHECK_NE(rv, ERR_IO_PENDING); })
                   : NetCompletionCallback()));
  }

  void GrantCredit() {
    const uint64_t rise = in_.UpTo(4);
    Library([&] {
      credit_ += rise;
      GrantStreams(session(), credit_);
    });
  }

  void NegotiateConfig() {
    QuicNegotiatedConfig config;
    config.disable_connection_migration = in_.Flag();
    config.max_bidirectional_streams = in_.UpTo(8);
    if (in_.Flag()) config.connection_options.push_back(in_.U32());
    Library([&] {
      if (config.max_bidirectional_streams > credit_)
        credit_ = config.max_bidirectional_streams;
      session()->OnConfigNegotiated(config);
    });
  }

  // One of the active streams, or the stream of any id (none when no
  // such stream is active). The bytes read do not depend on the state, so
  // that an input means the same whatever came before.
  QuicSpdyStream* ActiveStream() {
    const uint8_t choice = in_.Byte();
    const QuicStreamId id = StreamIdFrom(in_);
    if (!session()) return nullptr;
    const std::vector<QuicSpdyStream*> streams = session()->ActiveStreams();
    if (streams.empty() || choice % 8 == 0) return session()->GetActiveStream(id);
    return streams[(choice / 8) % streams.size()];
  }

  void DeliverToStream() {
    QuicSpdyStream* stream = ActiveStream();
    const uint8_t what = in_.Pick(4);
    const bool fin = in_.Flag();
    const size_t frame_length = 1 + in_.UpTo(300);
    const QuicHeaderList headers = ResponseHeadersFrom(in_);
    const std::string data(in_.Bytes(in_.UpTo(64)));
    const uint64_t offset = in_.UpTo(64);
    // A peer sends nothing past its FIN (the transport refuses it).
    if (!stream || stream->fin_received()) return;
    switch (what) {
      case 0:
      case 1:
        stream->OnHeadersDecoded(fin, frame_length, headers);
        break;
      case 2:
        // Body bytes come after a final header block (HTTP/3 refuses a
        // DATA frame before it).
        if (!stream->headers_decompressed()) break;
        stream->OnStreamFrameReceived(offset, data.size());
        stream->OnStreamData(data, fin);
        break;
      default:
        stream->OnStreamData("", true);
        break;
    }
  }

  // The peer's RESET_STREAM, or its STOP_SENDING, which the library turns
  // into a reset of the stream with "cancelled".
  void ResetStream() {
    QuicSpdyStream* stream = ActiveStream();
    const bool stop_sending = in_.Flag();
    const QuicRstStreamErrorCode code = StreamErrorFrom(in_);
    const uint64_t application_error = in_.U32();
    if (!stream) return;
    stream->OnStreamReset(stop_sending ? QUIC_STREAM_CANCELLED : code,
                          application_error);
  }

  void GoAway() {
    const bool http3 = in_.Pick(4) != 0;
    QuicGoAwayFrame frame;
    frame.error_code = QuicErrorFrom(in_);
    frame.last_good_stream_id = StreamIdFrom(in_);
    const QuicStreamId id = StreamIdFrom(in_);
    Library([&] {
      if (http3)
        session()->OnHttp3GoAway(id);
      else
        session()->OnGoAway(frame);
    });
  }

  void PeerClose() {
    const QuicErrorCode error = QuicErrorFrom(in_);
    const auto type = static_cast<QuicConnectionCloseFrame::Type>(in_.Pick(3));
    const uint64_t wire = in_.U32();
    Library([&] { connection_->CloseFromPeer(error, "peer", type, wire); });
  }

  // The real writer of the current path, with its socket; null for the
  // scripted writer.
  QuicArgentorPacketWriter* RealWriter(ScriptedDatagramSocket** socket) {
    auto it = owner_.writer_sockets.find(connection_->writer());
    if (it == owner_.writer_sockets.end() || !owner_.live_sockets.count(it->second))
      return nullptr;
    *socket = it->second;
    return static_cast<QuicArgentorPacketWriter*>(connection_->writer());
  }

  // The default path's writer: blocked, unblocked, or a write that fails.
  // A real writer's socket also holds or fails writes, and the library
  // writes packets through it.
  void WriteState() {
    const uint8_t what = in_.Pick(4);
    const int error = NetErrorFrom(in_);
    const uint8_t socket_what = in_.Pick(4);
    const std::string packet(in_.Bytes(1 + in_.UpTo(40)));
    Library([&] {
      ScriptedDatagramSocket* socket = nullptr;
      if (QuicArgentorPacketWriter* real = RealWriter(&socket)) {
        switch (socket_what) {
          case 0:
            socket->set_next_write_result(what == 0 ? OK
                                          : what == 1 ? ERR_IO_PENDING
                                          : what == 2 ? ERR_NO_BUFFER_SPACE
                                                      : error);
            break;
          case 1:
            if (socket->write_pending()) socket->CompleteWrite(what == 0 ? OK : error);
            break;
          case 2:
            real->SetForceWriteBlocked(what & 1);
            break;
          default:
            static_cast<void>(real->WritePacket(
                reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), what));
            break;
        }
        return;
      }
      FakeQuicPacketWriter& writer = connection_->fake_writer();
      switch (what) {
        case 0: writer.SetForceWriteBlocked(true); break;
        case 1: writer.SetForceWriteBlocked(false); break;
        default:
          if (writer.delegate()) static_cast<void>(writer.FailWrite(error));
          break;
      }
    });
  }

  void PathEvent() {
    const uint8_t what = in_.Pick(4);
    const int spare_ids = static_cast<int>(in_.UpTo(2));
    Library([&] {
      switch (what) {
        case 0:
          connection_->set_path_degrading(true);
          session()->OnPathDegrading();
          break;
        case 1:
          connection_->set_path_degrading(false);
          session()->OnPathRecovered();
          break;
        case 2:
          session()->OnServerPreferredAddressAvailable(QuicSocketAddress::FromIPEndPoint(
              IPEndPoint(IPAddress::IPv4Localhost(), 4433)));
          break;
        default:
          connection_->set_spare_connection_ids(spare_ids);
          break;
      }
    });
  }

  void NetworkEvent() {
    const uint8_t what = in_.Pick(3);
    const NetworkHandle network = kNetworks[in_.Pick(kNetworks.size())];
    const bool fail_connect = in_.Pick(4) == 0;
    Library([&] {
      owner_.connect_result = fail_connect ? ERR_ADDRESS_UNREACHABLE : OK;
      switch (what) {
        case 0: session()->OnNetworkMadeDefault(network); break;
        case 1: session()->OnNetworkDisconnected(network); break;
        default: session()->OnNetworkConnected(network); break;
      }
    });
  }

  // The running path validation ends, as the peer answers or does not.
  void FinishProbe() {
    const bool success = in_.Flag();
    Library([&] {
      if (connection_->GetPathValidationContext())
        connection_->FinishPathValidation(success);
    });
  }

  // The library asks for a path on another port once the handshake is
  // confirmed, and switches to it when the default path degrades.
  class MultiPortObserver
      : public QuicSpdyClientSessionBase::MultiPortPathContextObserver {
   public:
    explicit MultiPortObserver(QuicSessionFuzzer* fuzzer) : fuzzer_(fuzzer) {}
    void OnMultiPortPathContextAvailable(
        std::unique_ptr<QuicPathValidationContext> context) override {
      fuzzer_->multi_port_context_ = std::move(context);
    }

   private:
    QuicSessionFuzzer* const fuzzer_;
  };

  void MultiPortPath() {
    const bool create = in_.Flag();
    const bool fail_connect = in_.Pick(4) == 0;
    Library([&] {
      if (create) {
        owner_.connect_result = fail_connect ? ERR_ADDRESS_UNREACHABLE : OK;
        session()->CreateMultiPortPathContext(std::make_unique<MultiPortObserver>(this));
      } else if (multi_port_context_) {
        session()->SwitchToMultiPortPath(std::move(multi_port_context_));
      }
    });
  }

  // What the library reports besides: its statistics, the pre-IETF
  // crypto handshake messages and headers stream, the version it settled
  // on and connection ids it retires.
  void MiscLibraryCalls() {
    const uint8_t what = in_.Pick(6);
    QuicConnectionStats stats;
    stats.packets_sent = in_.UpTo(1000);
    stats.packets_retransmitted = in_.UpTo(stats.packets_sent);
    stats.max_sequence_reordering = in_.UpTo(8);
    stats.min_rtt_us = static_cast<int64_t>(in_.UpTo(300000));
    stats.max_time_reordering_us = static_cast<int64_t>(in_.UpTo(300000));
    stats.num_path_degrading = in_.UpTo(3);
    stats.num_forward_progress_after_path_degrading = in_.UpTo(3);
    stats.key_update_count = in_.UpTo(3);
    stats.ping_frames_sent = in_.UpTo(9);
    stats.last_in_flight_packet_sent_time_us = static_cast<int64_t>(in_.U32());
    if (in_.Flag()) {
      QuicConnectionStats::MultiPortStats multi_port;
      multi_port.num_client_probing_attempts = in_.UpTo(9);
      multi_port.num_multi_port_probe_failures_when_path_degrading = in_.UpTo(3);
      multi_port.num_multi_port_probe_failures_when_path_not_degrading = in_.UpTo(3);
      multi_port.rtt_us = static_cast<int64_t>(in_.UpTo(300000));
      multi_port.rtt_us_when_default_path_degrading = static_cast<int64_t>(in_.UpTo(300000));
      stats.multi_port_stats = multi_port;
    }
    QuicSpdyClientSessionBase::CryptoHandshakeMessage message;
    message.tag = in_.Flag() ? ('R' | ('E' << 8) | ('J' << 16)) : in_.U32();
    message.serialized_length = in_.UpTo(20000);
    message.has_proof = in_.Flag();
    const QuicStreamId id = StreamIdFrom(in_);
    Http2HeaderBlock block = RequestBlockFrom(in_);
    const bool fin = in_.Flag();
    const uint8_t priority = static_cast<uint8_t>(in_.Pick(8));
    ++depth_;
    Library([&] {
      switch (what) {
        case 0: {
          const QuicConnectionStats::MultiPortStats* multi_port =
              stats.multi_port_stats ? &*stats.multi_port_stats : nullptr;
          QuicConnectionStats& kept = connection_->stats();
          kept.packets_sent = stats.packets_sent;
          kept.packets_retransmitted = stats.packets_retransmitted;
          kept.max_sequence_reordering = stats.max_sequence_reordering;
          kept.min_rtt_us = stats.min_rtt_us;
          kept.max_time_reordering_us = stats.max_time_reordering_us;
          kept.num_path_degrading = stats.num_path_degrading;
          kept.num_forward_progress_after_path_degrading =
              stats.num_forward_progress_after_path_degrading;
          kept.key_update_count = stats.key_update_count;
          kept.ping_frames_sent = stats.ping_frames_sent;
          kept.last_in_flight_packet_sent_time_us = stats.last_in_flight_packet_sent_time_us;
          if (multi_port) kept.multi_port_stats = *multi_port;
          break;
        }
        case 1: session()->OnCryptoHandshakeMessageSent(message); break;
        case 2: session()->OnCryptoHandshakeMessageReceived(message); break;
        case 3: session()->OnVersionNegotiated(kQuicVersionRfcV1); break;
        case 4: session()->RetireConnectionId(id); break;
        default:
          static_cast<void>(session()->WriteHeadersOnHeadersStream(id, block, fin, priority));
          break;
      }
    });
    --depth_;
  }

  // The pool's connectivity monitor joins the session's observers and
  // leaves them again; the session starts its readers.
  void ConnectivityObserver() {
    const uint8_t what = in_.Pick(3);
    ++depth_;
    Library([&] {
      switch (what) {
        case 0:
          if (!monitor_added_) session()->AddConnectivityObserver(monitor_.get());
          monitor_added_ = true;
          break;
        case 1:
          session()->RemoveConnectivityObserver(monitor_.get());
          monitor_added_ = false;
          break;
        default:
          session()->StartReadingAll();
          break;
      }
    });
    --depth_;
  }

  // A write on the path being validated fails.
  void ProbeWriteError() {
    const int error = NetErrorFrom(in_);
    const bool report = in_.Flag();
    Library([&] {
      QuicPathValidationContext* context = connection_->validating_path();
      if (!context) return;
      auto real = owner_.writer_sockets.find(context->WriterToUse());
      if (real != owner_.writer_sockets.end()) {
        // The probe's packet goes out through a socket that fails it.
        if (!owner_.live_sockets.count(real->second)) return;
        real->second->set_next_write_result(error);
        const uint8_t probe[] = {1, 2, 3};
        static_cast<void>(context->WriterToUse()->WritePacket(probe, sizeof(probe), 0));
        real->second->set_next_write_result(OK);
        return;
      }
      auto* writer = static_cast<FakeQuicPacketWriter*>(context->WriterToUse());
      if (!writer || !writer->delegate()) return;
      if (report)
        writer->delegate()->OnWriteError(error);
      else
        static_cast<void>(writer->FailWrite(error));
    });
  }

  // A packet from the path: a good one, one that fails to decrypt, one
  // that carries the peer's close, or a read error.
  void Packet() {
    const uint8_t what = in_.Pick(4);
    const std::string data(in_.Bytes(in_.UpTo(32)));
    const int error = NetErrorFrom(in_);
    Library([&] {
      if (what == 3) {
        // The first path's reader, or one of an old path.
        const bool first_path = session()->num_migrations() == 0 &&
                                session()->num_packet_readers() == 1;
        static_cast<void>(
            session()->OnReadError(error, first_path ? initial_socket_ : nullptr));
        return;
      }
      if (what == 1) ++connection_->stats().undecryptable_packets_received;
      connection_->set_close_on_packet(what == 2);
      connection_->stats().bytes_received += data.size();
      const QuicReceivedPacket packet(data.data(), data.size(), clock_.Now(), 0,
                                      true, 0);
      static_cast<void>(session()->OnPacket(packet, QuicSocketAddress(),
                                            QuicSocketAddress()));
    });
  }

  // The library's idle timer runs out: the time passes, then the
  // connection closes itself silently.
  void IdleTimeout() {
    AdvanceBy(base::TimeDelta::FromSeconds(30));
    ++depth_;
    Library([&] {
      connection_->CloseConnection(QUIC_NETWORK_IDLE_TIMEOUT,
                                   "No recent network activity",
                                   ConnectionCloseBehavior::kSilentClose);
    });
    --depth_;
  }

  void IncomingStream() {
    const QuicStreamId id = StreamIdFrom(in_);
    Library([&] { static_cast<void>(session()->GetOrCreateIncomingStream(id)); });
  }

  void FramesAndSettings() {
    const uint8_t what = in_.Pick(5);
    QuicClientSession::ProofVerifyDetails proof;
    proof.pkp_bypassed = in_.Flag();
    proof.is_fatal_cert_error = in_.Flag();
    proof.net_error = in_.Flag() ? NetErrorFrom(in_) : OK;
    std::vector<std::string> origins;
    const size_t count = in_.UpTo(24);
    for (size_t i = 0; i < count; ++i)
      origins.push_back("https://o" + std::to_string(in_.Byte()) + ".test");
    Library([&] {
      switch (what) {
        case 0: session()->OnOriginFrame(origins); break;
        case 1:
          session()->OnAcceptChFrameReceivedViaAlps(
              {{origins.empty() ? "" : origins[0], "Sec-CH-UA"}});
          break;
        case 2: session()->OnSettingsFrame({{8, 1}, {0x33, 1}}); break;
        case 3: session()->OnKeyUpdated(static_cast<int>(count % 6)); break;
        default: session()->OnVerifyDetails(proof); break;
      }
    });
  }

  // Whether the library holds a stream's writes, and lets them go.
  void StreamWriteState() {
    QuicSpdyStream* stream = ActiveStream();
    const uint8_t what = in_.Pick(3);
    if (!stream) return;
    switch (what) {
      case 0: stream->SetWriteBlocked(true); break;
      case 1: stream->OnWriteUnblocked(); break;
      default: stream->OnCanWrite(); break;
    }
  }

  void NewRawUser() {
    const bool give_up = in_.Pick(4) == 0;
    if (!session() || raw_.size() >= 8) return;
    auto user = std::make_unique<RawUser>();
    user->give_up_in_callback = give_up;
    user->session = session()->CreateSessionHandle(TestDestination());
    raw_.push_back(std::move(user));
  }

  // Destroys `user` once it has left the list, so that what its
  // destruction sets off finds the list whole.
  template <typename T>
  static void Retire(std::vector<std::unique_ptr<T>>& users, T* user) {
    for (auto it = users.begin(); it != users.end(); ++it) {
      if (it->get() != user) continue;
      std::unique_ptr<T> doomed = std::move(*it);
      users.erase(it);
      return;
    }
  }

  static void DropStream(RawUser* user) {
    std::unique_ptr<QuicArgentorClientStream::Handle> doomed = std::move(user->stream);
    user->headers_pending = user->body_pending = user->write_pending = false;
  }

  template <typename T>
  T* Pick(std::vector<std::unique_ptr<T>>& users) {
    const uint8_t choice = in_.Byte();
    if (users.empty()) return nullptr;
    return users[choice % users.size()].get();
  }

  void RawUserCall() {
    RawUser* user = Pick(raw_);
    const uint8_t what = in_.Pick(13);
    const bool flag = in_.Flag();
    const int length = ReadLength(in_);
    const QuicRstStreamErrorCode code = StreamErrorFrom(in_);
    Http2HeaderBlock block = RequestBlockFrom(in_);
    const std::string data(in_.Bytes(in_.UpTo(40)));
    if (!user) return;
    switch (what) {
      case 0: {
        if (user->request_pending) break;
        user->request_succeeded = false;
        user->request_pending = true;
        const int rv = user->session->RequestStream(
            flag, base::BindSingleUse([this, user](int rv) {
              CHECK_NE(rv, ERR_IO_PENDING);
              CHECK(rv == OK || depth_ == 0) << "a stream request's failure is posted";
              user->request_pending = false;
              user->request_succeeded = rv == OK;
              if (user->give_up_in_callback) Retire(raw_, user);
            }),
            kAnnotation);
        if (rv != ERR_IO_PENDING) {
          user->request_pending = false;
          user->request_succeeded = rv == OK;
        }
        break;
      }
      case 1:
        if (!user->request_succeeded) break;
        user->request_succeeded = false;
        user->stream = user->session->ReleaseStream();
        user->headers_pending = user->body_pending = user->write_pending = false;
        break;
      case 2:
        // The session keeps the waiter's callback past the handle's
        // life: it reports to a count of the fuzzer's own.
        static_cast<void>(user->session->WaitForHandshakeConfirmation(
            base::BindSingleUse([this](int) {
              CHECK_EQ(depth_, 0) << "confirmation waiters hear from posted tasks";
              ++confirmations_;
            })));
        break;
      case 3:
        if (!user->stream || user->headers_pending) break;
        user->headers_pending =
            user->stream->ReadInitialHeaders(
                &user->headers, base::BindSingleUse([user](int) {
                  user->headers_pending = false;
                  if (user->give_up_in_callback) DropStream(user);
                })) == ERR_IO_PENDING;
        break;
      case 4:
        if (!user->stream || user->body_pending) break;
        user->body_pending =
            user->stream->ReadBody(ReadBuffer(length).get(), length,
                                   base::BindSingleUse([user](int) {
                                     user->body_pending = false;
                                     if (user->give_up_in_callback) DropStream(user);
                                   })) == ERR_IO_PENDING;
        break;
      case 5:
        if (user->stream)
          static_cast<void>(user->stream->WriteHeaders(std::move(block), flag));
        break;
      case 6:
        if (!user->stream || user->write_pending) break;
        user->write_pending =
            user->stream->WriteStreamData(data, flag,
                                          base::BindSingleUse([user](int) {
                                            user->write_pending = false;
                                            if (user->give_up_in_callback)
                                              DropStream(user);
                                          })) == ERR_IO_PENDING;
        break;
      case 7:
        if (user->stream) user->stream->Reset(code);
        break;
      case 8:
        if (user->stream) user->stream->OnFinRead();
        break;
      case 10:
        if (user->request_pending) break;
        user->websocket =
            user->session->CreateWebSocketQuicStreamAdapter(&user->websocket_delegate);
        break;
      case 11:
        if (user->request_pending) break;
        user->request_succeeded = false;
        user->websocket = user->session->CreateWebSocketQuicStreamAdapter(
            &user->websocket_delegate,
            base::BindSingleUse(
                [this, user](std::unique_ptr<WebSocketFuzzAdapter> adapter) {
                  CHECK(adapter || depth_ == 0) << "a WebSocket request's failure is posted";
                  user->request_pending = false;
                  user->websocket = std::move(adapter);
                }),
            kAnnotation);
        user->request_pending = !user->websocket;
        break;
      case 12: {
        // A caller that opens its stream itself waits for credit.
        if (user->request_pending) break;
        user->request_succeeded = false;
        user->request_pending = true;
        const int rv = user->session->WaitForStreamCredit(
            base::BindSingleUse([this, user](int rv) {
              CHECK_NE(rv, ERR_IO_PENDING);
              CHECK(rv == OK || depth_ == 0) << "a credit wait's failure is posted";
              user->request_pending = false;
            }));
        if (rv != ERR_IO_PENDING) user->request_pending = false;
        break;
      }
      default: {
        // What a closed handle answers from its copy.
        IPEndPoint address;
        static_cast<void>(user->session->GetPeerAddress(&address));
        static_cast<void>(user->session->GetSelfAddress(&address));
        NetErrorDetails details;
        user->session->PopulateNetErrorDetails(&details);
        static_cast<void>(user->session->GetConnectTiming());
        static_cast<void>(user->session->GetNetworkNotificationCounts());
        static_cast<void>(user->session->WasEverUsed());
        static_cast<void>(user->session->CreatePacketBundler());
        static_cast<void>(user->session->GetDnsAliasesForSessionKey(QuicSessionKey()));
        static_cast<void>(user->session->GetSessionCreationRecord());
        static_cast<void>(user->session->GetCloseDetails());
        break;
      }
    }
  }

  void NewHttpUser() {
    const uint8_t shape = in_.Byte();
    const size_t body = in_.UpTo(3000);
    if (!session() || http_.size() >= 6) return;
    auto user = std::make_unique<HttpUser>();
    user->give_up_in_callback = shape & 4;
    user->request.url = url::CanonicalURL("https://example.test/p");
    user->request.method = (shape & 1) ? "POST" : "GET";
    if (shape & 8) {
      auto reader = std::make_unique<ScriptedUploadReader>(body);
      user->scripted_body = reader.get();
      user->upload = ElementsUploadDataStream::CreateWithReader(std::move(reader));
      CHECK_EQ(OK, user->upload->Init(NetCompletionCallback(), SourcedNetLog::Unbound()));
      user->request.upload_data_stream = user->upload.get();
    } else if (shape & 2) {
      user->upload = ElementsUploadDataStream::CreateWithReader(
          std::make_unique<UploadOwnedBytesElementReader>(
              std::vector<char>(body, 'b')));
      CHECK_EQ(OK, user->upload->Init(NetCompletionCallback(), SourcedNetLog::Unbound()));
      user->request.upload_data_stream = user->upload.get();
    }
    user->stream = std::make_unique<QuicHttpStream>(
        session()->CreateSessionHandle(TestDestination()), std::set<std::string>());
    user->stream->RegisterRequest(&user->request);
    http_.push_back(std::move(user));
  }

  NetCompletionCallback HttpCallback(HttpUser* user) {
    return base::BindSingleUse([this, user](int rv) {
      CHECK(!user->in_call) << "no callback inside the call that returned pending";
      HttpDone(user, rv);
      if (user->give_up_in_callback) Retire(http_, user);
    });
  }

  // The transaction's next step after a result.
  static void HttpDone(HttpUser* user, int rv) {
    CHECK_NE(rv, ERR_IO_PENDING);
    user->pending = false;
    if (rv < 0) {
      user->step = HttpUser::Step::kDone;
      return;
    }
    switch (user->step) {
      case HttpUser::Step::kInitialize: user->step = HttpUser::Step::kSend; break;
      case HttpUser::Step::kSend: user->step = HttpUser::Step::kReadHeaders; break;
      case HttpUser::Step::kReadHeaders:
        // An informational response is followed by another header block.
        if (!user->response.headers ||
            user->response.headers->response_code() / 100 != 1)
          user->step = HttpUser::Step::kReadBody;
        break;
      case HttpUser::Step::kReadBody:
        if (rv == 0) user->step = HttpUser::Step::kDone;
        break;
      case HttpUser::Step::kDone: break;
    }
  }

  void HttpUserCall() {
    HttpUser* user = Pick(http_);
    const uint8_t what = in_.Pick(8);
    const bool flag = in_.Flag();
    const auto priority = static_cast<NetRequestPriority>(in_.Pick(6));
    const int length = ReadLength(in_);
    const int body_error = NetErrorFrom(in_);
    if (!user) return;
    if (what == 0) {
      user->stream->Close(flag);
      user->closed = true;
      return;
    }
    if (what == 7) {
      // The body's pending read ends.
      if (user->scripted_body && user->scripted_body->read_pending())
        user->scripted_body->Complete(static_cast<size_t>(length),
                                      flag ? OK : body_error);
      return;
    }
    if (what == 1) {
      static_cast<void>(user->stream->GetTotalReceivedBytes());
      static_cast<void>(user->stream->GetTotalSentBytes());
      static_cast<void>(user->stream->IsResponseBodyComplete());
      LoadTimingRecord timing;
      static_cast<void>(user->stream->GetLoadTimingInfo(&timing));
      NetErrorDetails details;
      user->stream->PopulateNetErrorDetails(&details);
      static_cast<void>(user->stream->GetQuicErrorDetails());
      user->stream->SetPriority(priority);
      return;
    }
    if (user->pending || user->closed) return;
    int rv = OK;
    user->pending = true;
    user->in_call = true;
    switch (user->step) {
      case HttpUser::Step::kInitialize:
        rv = user->stream->InitializeStream(
            flag, priority, SourcedNetLog::Make(&net_log_, NetLogSourceType::NONE),
            HttpCallback(user));
        break;
      case HttpUser::Step::kSend: {
        HttpRequestHeaders headers;
        if (flag) headers.Put("x-h", "1");
        rv = user->stream->SendRequest(headers, &user->response, HttpCallback(user));
        break;
      }
      case HttpUser::Step::kReadHeaders:
        rv = user->stream->ReadResponseHeaders(HttpCallback(user));
        break;
      case HttpUser::Step::kReadBody:
        rv = user->stream->ReadResponseBody(ReadBuffer(length).get(), length,
                                            HttpCallback(user));
        break;
      case HttpUser::Step::kDone:
        user->pending = false;
        break;
    }
    user->in_call = false;
    if (rv != ERR_IO_PENDING && user->pending) HttpDone(user, rv);
  }

  void NewBidiUser() {
    const uint8_t shape = in_.Byte();
    if (!session() || bidi_.size() >= 4) return;
    auto user = std::make_unique<BidiUser>();
    user->info.url = url::CanonicalURL("https://example.test/b");
    user->info.method = (shape & 1) ? "POST" : "GET";
    user->info.end_stream_on_headers = shape & 2;
    user->info.allow_early_data_override = shape & 4;
    user->automatic = !(shape & 8);
    user->give_up_in_callback = shape & 16;
    user->retire = [this](BidiUser* done) { Retire(bidi_, done); };
    user->ended = user->info.end_stream_on_headers;
    user->impl = std::make_unique<BidirectionalStreamQuicImpl>(
        session()->CreateSessionHandle(TestDestination()));
    user->impl->Start(&user->info, SourcedNetLog::Make(&net_log_, NetLogSourceType::NONE),
                      user->automatic, user.get(), nullptr,
                      TrafficAnnotation{kAnnotation});
    bidi_.push_back(std::move(user));
  }

  void BidiUserCall() {
    BidiUser* user = Pick(bidi_);
    const uint8_t what = in_.Pick(4);
    const int length = ReadLength(in_);
    const bool end = in_.Flag();
    std::vector<NetBufferRef<NetBuffer>> buffers;
    std::vector<int32_t> lengths;
    const size_t count = in_.UpTo(2);
    for (size_t i = 0; i < count; ++i) {
      const std::string_view bytes = in_.Bytes(in_.UpTo(24));
      buffers.push_back(MakeNetBuffer<StringNetBuffer>(std::string(bytes)));
      lengths.push_back(static_cast<int32_t>(bytes.size()));
    }
    if (!user || user->failed) return;
    switch (what) {
      case 0:
        if (!user->ready || user->automatic || user->headers_sent) break;
        user->headers_sent = true;
        user->impl->SendRequestHeaders();
        break;
      case 1:
        if (!user->ready || user->read_pending) break;
        user->read_pending =
            user->impl->ReadData(ReadBuffer(length).get(), length) == ERR_IO_PENDING;
        break;
      case 2:
        if (!user->ready || user->send_pending || user->ended) break;
        user->send_pending = true;
        user->ended = end;
        user->headers_sent = true;
        user->impl->SendvData(buffers, lengths, end);
        break;
      default: {
        static_cast<void>(user->impl->GetTotalReceivedBytes());
        static_cast<void>(user->impl->GetTotalSentBytes());
        LoadTimingRecord timing;
        static_cast<void>(user->impl->GetLoadTimingInfo(&timing));
        NetErrorDetails details;
        user->impl->PopulateNetErrorDetails(&details);
        break;
      }
    }
  }

  // A caller gives up at any point: its stream, HTTP stream or
  // bidirectional stream goes, pending or not.
  void DestroyUser() {
    const uint8_t what = in_.Pick(4);
    const uint8_t choice = in_.Byte();
    auto erase = [choice](auto& users) {
      if (!users.empty()) Retire(users, users[choice % users.size()].get());
    };
    switch (what) {
      case 0: erase(raw_); break;
      case 1:
        if (!raw_.empty()) DropStream(raw_[choice % raw_.size()].get());
        break;
      case 2: erase(http_); break;
      default: erase(bidi_); break;
    }
  }

  // The pool closes the session with an error, at once or later.
  void PoolClose() {
    const bool later = in_.Flag();
    const int error = NetErrorFrom(in_);
    const QuicErrorCode quic_error = QuicErrorFrom(in_);
    const auto behavior = static_cast<ConnectionCloseBehavior>(in_.Pick(2));
    Library([&] {
      if (later)
        session()->CloseSessionOnErrorLater(error, quic_error, behavior);
      else
        session()->CloseSessionOnError(error, quic_error, behavior);
    });
  }

  void QueryHandles() {
    Library([&] {
      static_cast<void>(session()->GetConnectTiming());
      static_cast<void>(session()->WasConnectionEverUsed());
      static_cast<void>(session()->ShouldKeepConnectionAlive());
      static_cast<void>(session()->GetInfoAsValue({}));
      SSLInfo ssl_info;
      static_cast<void>(session()->GetSSLInfo(&ssl_info));
      IPEndPoint endpoint;
      static_cast<void>(session()->GetRemoteEndpoint(&endpoint));
      session()->SendPing();
    });
  }

  void AdvanceTime() {
    switch (in_.Pick(4)) {
      case 0: AdvanceBy(base::TimeDelta::FromMilliseconds(in_.UpTo(50))); break;
      case 1: AdvanceBy(base::TimeDelta::FromSeconds(1 + in_.UpTo(3))); break;
      case 2: AdvanceBy(base::TimeDelta::FromSeconds(in_.UpTo(200))); break;
      default: env_.RunUntilIdle(); break;
    }
  }

  void AdvanceBy(base::TimeDelta delta) {
    clock_.Advance(QuicTimeDelta::FromMicroseconds(delta.InMicroseconds()));
    env_.FastForwardBy(delta);
  }

  FuzzInput in_;
  // The runner outlives everything that posts to it.
  base::MockTimeEnvironment env_;
  NetLog net_log_;
  CountingNetLogObserver observer_;
  FakeQuicClock clock_;
  FakeCryptoClientStreamFactory crypto_factory_;
  // The pool's monitor outlives the sessions it observes.
  std::unique_ptr<QuicConnectivityMonitor> monitor_;
  bool monitor_added_ = false;
  FuzzSessionOwner owner_{env_.GetMockTickClock(),
                         base::TaskRunnerRef<base::SequencedTaskRunner>(env_.runner())};
  FakeQuicConnection* connection_ = nullptr;
  bool crypto_connected_ = false;
  // Above 0 while a step calls into the session or its users.
  int depth_ = 0;
  std::unique_ptr<QuicPathValidationContext> multi_port_context_;
  int confirmations_ = 0;
  // The socket of the first path while it is surely still the reader's.
  const DatagramClientSocket* initial_socket_ = nullptr;
  uint64_t credit_ = 0;
  std::vector<std::unique_ptr<RawUser>> raw_;
  std::vector<std::unique_ptr<HttpUser>> http_;
  std::vector<std::unique_ptr<BidiUser>> bidi_;
};

}  // namespace

void FuzzQuicSession(const uint8_t* data, size_t size) {
  QuicSessionFuzzer(data, size).Run();
}

}  // namespace net::test
