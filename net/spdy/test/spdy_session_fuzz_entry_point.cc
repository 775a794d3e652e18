#include "net/spdy/test/spdy_session_fuzz_entry_point.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/json/json_writer.h"
#include "base/test/fuzz_input.h"
#include "base/test/mock_time_task_runner.h"
#include "base/timer/timer.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/base/upload_bytes_element_reader.h"
#include "net/http/bidirectional_stream_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"
#include "net/log/net_log_source_type.h"
#include "net/spdy/bidirectional_stream_spdy_impl.h"
#include "net/spdy/fed_socket_for_testing.h"
#include "net/spdy/http2_frame_decoder.h"
#include "net/spdy/http2_frame_encoder.h"
#include "net/spdy/http2_frame_test_util.h"
#include "net/spdy/self_signed_certificate_test_util.h"
#include "net/spdy/spdy_http_stream.h"
#include "net/spdy/spdy_read_queue.h"
#include "net/spdy/spdy_session.h"
#include "net/spdy/spdy_stream.h"
#include "net/upload/elements_upload_data_stream.h"
#include "net/upload/failing_upload_reader_for_testing.h"
#include "url/canonical_url.h"

namespace net::test {
namespace {

using base::test::FuzzInput;

[[noreturn]] void Broken(const char* what, const std::string& detail) {
  fprintf(stderr, "HTTP/2 session fuzz: %s: %s\n", what, detail.c_str());
  abort();
}

constexpr uint32_t kLargestInt = std::numeric_limits<int32_t>::max();

// One buffer of 2^31-1 bytes, reserved once: body reads of every allowed
// length land in it, and only the pages a read fills are ever touched.
char* LargestBuffer() {
  static char* const block = [] {
    void* memory = mmap(nullptr, kLargestInt, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) abort();
    return static_cast<char*>(memory);
  }();
  return block;
}

// A certificate for h.test and its subdomains, made once; null where the
// openssl program cannot make one.
const X509CertificateRef& Certificate() {
  static const X509CertificateRef cert =
      MakeSelfSignedCertificate("DNS:h.test,DNS:*.h.test");
  return cert;
}

// The session's socket, whose writes the fuzzer may also hold and then
// complete in part, in whole or with an error.
class FuzzSocket : public FedSocket {
 public:
  using FedSocket::FedSocket;

  [[nodiscard]] int Write(NetBuffer* buf, int buf_len,
                          NetCompletionCallback callback,
                          const TrafficAnnotation& annotation) override {
    if (!hold_writes) {
      return FedSocket::Write(buf, buf_len, std::move(callback), annotation);
    }
    held_buffer_ = NetBufferRef<NetBuffer>(buf);
    held_length_ = buf_len;
    held_callback_ = std::move(callback);
    held_annotation_ = annotation;
    return ERR_IO_PENDING;
  }

  bool HasHeldWrite() const { return !!held_callback_; }
  int held_length() const { return held_length_; }

  // Completes the held write with `n` of its bytes taken, or with an
  // error when `n` is negative.
  void CompleteHeldWrite(int n) {
    NetCompletionCallback callback = std::move(held_callback_);
    NetBufferRef<NetBuffer> buffer = std::move(held_buffer_);
    // A write chunk set on the socket may take fewer still.
    if (n > 0) {
      n = FedSocket::Write(buffer.get(), n, NetCompletionCallback(),
                           held_annotation_);
    }
    std::move(callback).Run(n);
  }

  bool hold_writes = false;

 private:
  NetBufferRef<NetBuffer> held_buffer_;
  int held_length_ = 0;
  NetCompletionCallback held_callback_;
  TrafficAnnotation held_annotation_;
};

// What the server side promised the client it may send: the session window
// and, per stream, the largest initial window it announced plus every
// increment, counted only while every byte fed was framed as built.
struct PeerCredit {
  bool exact = true;
  uint64_t session = 65535;
  uint64_t initial = 65535;
  std::map<uint32_t, uint64_t> streams;
  uint32_t largest_table_size = 4096;
};

// Reads back what the client wrote: every frame must decode, HEADERS go
// out on rising odd ids, DATA stays within the credit, and the client's
// GOAWAY names no stream.
class WireChecker : public RecordingFrameVisitor {
 public:
  explicit WireChecker(const PeerCredit& credit) : credit_(credit) {}

  void OnError(Http2DecoderError error, std::string detail) override {
    Broken("the client wrote a frame that does not decode",
           std::string(Http2DecoderErrorToString(error)) + " " + detail);
  }
  void OnDataFrameHeader(uint32_t id, size_t length, bool) override {
    data_[id] += length;
    session_data_ += length;
    if (!credit_.exact) return;
    if (session_data_ > credit_.session) {
      Broken("DATA past the session window",
             std::to_string(session_data_) + " > " +
                 std::to_string(credit_.session));
    }
    auto it = credit_.streams.find(id);
    const uint64_t allowed =
        credit_.initial + (it == credit_.streams.end() ? 0 : it->second);
    if (data_[id] > allowed) {
      Broken("DATA past the stream window",
             std::to_string(id) + ": " + std::to_string(data_[id]) + " > " +
                 std::to_string(allowed));
    }
  }
  void OnStreamFrameData(uint32_t, const char*, size_t) override {}
  void OnHeader(std::string_view, std::string_view) override {}
  void OnHeaders(uint32_t id, size_t, bool, int, uint32_t, bool, bool,
                 bool) override {
    if (id % 2 == 0 || id <= last_headers_id_ || id > kLargestInt) {
      Broken("HEADERS out of order",
             std::to_string(last_headers_id_) + " then " + std::to_string(id));
    }
    last_headers_id_ = id;
  }
  void OnRstStream(uint32_t id, uint32_t code) override {
    // The codes a reset of this side may carry: PROTOCOL_ERROR,
    // INTERNAL_ERROR, FLOW_CONTROL_ERROR, STREAM_CLOSED, REFUSED_STREAM and
    // CANCEL.
    if (code != 1 && code != 2 && code != 3 && code != 5 && code != 7 &&
        code != 8) {
      Broken("the client reset a stream with",
             std::to_string(id) + " " + std::to_string(code));
    }
  }
  void OnGoAway(uint32_t last, uint32_t code) override {
    if (last != 0) Broken("the client's GOAWAY names", std::to_string(last));
    goaways.push_back({code, ""});
  }
  void OnGoAwayFrameData(const char* data, size_t length) override {
    goaways.back().second.append(data, length);
  }

  // Each GOAWAY the client wrote: its code and debug data.
  std::vector<std::pair<uint32_t, std::string>> goaways;

 private:
  const PeerCredit& credit_;
  std::map<uint32_t, uint64_t> data_;
  uint64_t session_data_ = 0;
  uint32_t last_headers_id_ = 0;
};

// Writes every net-log entry out as a log file would, so that the
// parameters built only while someone captures are built and read too.
class WritingObserver : public NetLogObserverBase {
 public:
  void OnAddEntry(const NetLogEntry& entry) override {
    if (!base::JsonWriteToString(base::JSON_MAX_DEPTH, entry.ToDict()))
      Broken("a net-log entry that does not write", "");
  }
};

// The code of the GOAWAY a session drained with `error` sends, or none for
// the errors that end the connection cleanly or find it already gone
// (unless the drain asked for one all the same).
std::optional<uint32_t> GoAwayCodeFor(NetError error, bool forced) {
  switch (error) {
    case OK:
    case ERR_HTTP_1_1_REQUIRED:
    case ERR_CONNECTION_RESET:
    case ERR_CONNECTION_CLOSED:
    case ERR_NETWORK_CHANGED:
    case ERR_SOCKET_NOT_CONNECTED:
    case ERR_ABORTED:
      if (!forced) return std::nullopt;
      break;
    default:
      break;
  }
  switch (error) {
    case OK: return 0;                                        // NO_ERROR
    case ERR_HTTP2_FLOW_CONTROL_ERROR: return 3;              // FLOW_CONTROL
    case ERR_HTTP2_FRAME_SIZE_ERROR: return 6;                // FRAME_SIZE
    case ERR_HTTP2_COMPRESSION_ERROR: return 9;               // COMPRESSION
    case ERR_HTTP2_INADEQUATE_TRANSPORT_SECURITY: return 12;  // INADEQUATE
    default: return 1;                                        // PROTOCOL
  }
}

// The descriptions of the drains this fuzzer asks to send a GOAWAY in any
// case: its own forced close and a transaction's need for HTTP/1.1.
constexpr std::string_view kForcedClose = "fuzz, with a GOAWAY";
constexpr std::string_view kHttp11Drain = "HTTP/1.x is required.";

// One user of the session: its request, its stream once it has one, and
// the body it read or was sent.
struct User;

class UserDelegate : public SpdyStream::Delegate {
 public:
  // What the user does from inside the stream's own callbacks.
  enum Reaction { kNothing, kCancelOnHeaders, kCloseOnData, kConsumeOnData };

  explicit UserDelegate(User* user) : user_(user) {}

  void OnHeadersSent() override;
  void OnEarlyHintsReceived(const Http2HeaderBlock&) override {}
  void OnHeadersReceived(const Http2HeaderBlock&) override;
  void OnDataReceived(std::unique_ptr<SpdyBuffer> buffer) override;
  void OnDataSent() override;
  void OnTrailers(const Http2HeaderBlock&) override {}
  void OnClose(int status) override;
  bool CanGreaseFrameType() const override { return grease; }
  NetLogSource SourceDependency() const override { return NetLogSource(); }

  bool grease = false;
  Reaction reaction = kNothing;

 private:
  User* const user_;
};

struct User {
  User() : delegate(this) {}
  ~User() {
    // A user going away detaches, as every stream user must.
    if (stream) stream->DetachDelegate();
  }

  void TakeStream() {
    stream = request.TakeStream();
    if (!stream) Broken("a started request gave no stream", "");
    stream->SetDelegate(&delegate);
  }

  SpdyStreamRequest request;
  UserDelegate delegate;
  base::WeakHandle<SpdyStream> stream;
  bool started = false;
  bool headers_requested = false;
  // The request side is complete: no further body may be sent.
  bool final_sent = false;
  // A body chunk is being sent; the next waits for OnDataSent.
  bool data_pending = false;
  NetBufferRef<NetBuffer> body;
  SpdyReadQueue read_queue;
  bool closed = false;
};

void UserDelegate::OnHeadersSent() {}

void UserDelegate::OnHeadersReceived(const Http2HeaderBlock&) {
  if (reaction == kCancelOnHeaders && user_->stream) {
    user_->stream->DetachDelegate();
  }
}

void UserDelegate::OnDataReceived(std::unique_ptr<SpdyBuffer> buffer) {
  if (!buffer) return;
  if (reaction == kConsumeOnData) {
    buffer->Consume(buffer->GetRemainingSize());
    return;
  }
  user_->read_queue.Enqueue(std::move(buffer));
  if (reaction == kCloseOnData && user_->stream) user_->stream->Close();
}

void UserDelegate::OnDataSent() { user_->data_pending = false; }

void UserDelegate::OnClose(int) {
  user_->closed = true;
  user_->stream.reset();
}

// One transaction's use of the HTTP stream adapter over the session, with
// the state that says which of its calls may come next.
struct HttpUser {
  HttpRequestInfo info;
  std::string body;
  std::unique_ptr<UploadDataStream> upload;
  HttpResponseInfo response;
  // After the request and upload it reads, which it must outlive.
  std::unique_ptr<SpdyHttpStream> stream;
  bool initialised = false;
  bool init_pending = false;
  bool sent = false;
  bool headers_done = false;
  bool headers_pending = false;
  bool read_pending = false;
  bool failed = false;
  // Its user closed it, perhaps while it still waited for its stream.
  bool closed = false;
  bool closed_before_init = false;
  // Where body reads land: the largest buffer, seen at the read's length.
  NetBufferRef<NetBuffer> read_buffer;

  // Informational responses come one read each; the body follows a final
  // one.
  void OnHeaders(int rv) {
    if (rv != OK) {
      failed = true;
      return;
    }
    headers_done = response.headers && response.headers->response_code() >= 200;
  }
};

// One user of a bidirectional stream over the session, with the state that
// says which of its calls may come next.
struct BidiUser : public BidirectionalStreamImpl::Delegate {
  void OnStreamReady(bool) override { ready = true; }
  void OnHeadersReceived(const Http2HeaderBlock&) override {}
  void OnDataRead(int bytes_read) override {
    read_pending = false;
    if (bytes_read > read_length)
      Broken("a bidirectional read returned", std::to_string(bytes_read));
  }
  void OnDataSent() override { write_pending = false; }
  void OnTrailersReceived(const Http2HeaderBlock&) override {}
  void OnFailed(int) override {
    // The last word: only queries are left.
    failed = true;
    read_pending = write_pending = false;
  }

  BidirectionalStreamRequestInfo info;
  std::unique_ptr<BidirectionalStreamSpdyImpl> stream;
  bool ready = false;
  bool read_pending = false;
  bool write_pending = false;
  // End of stream went out, with the headers or with the last write.
  bool end_sent = false;
  bool failed = false;
  int read_length = 0;
  NetBufferRef<NetBuffer> read_buffer;
};

Http2HeaderBlock RequestHeaders() {
  Http2HeaderBlock headers;
  headers.Insert(":method", "POST");
  headers.Insert(":scheme", "https");
  headers.Insert(":authority", "h.test");
  headers.Insert(":path", "/");
  return headers;
}

class SessionFuzzer {
 public:
  SessionFuzzer(const uint8_t* data, size_t size) : in_(data, size) {}

  void Run() {
    StartSession();
    while (!in_.empty()) Step();
    Deliver(0);
    env_.RunUntilIdle();
    users_.clear();
    http_users_.clear();
    bidi_users_.clear();
    env_.RunUntilIdle();
    const bool session_left = !!owner_.session;
    // Removed by its owner once it drained and wrote all it had queued.
    const bool removed = !session_left && !destroyed_;
    if (trace_) {
      fprintf(stderr, "end: session %s; closed with %d \"%s\"\n",
              session_left ? "left" : "removed", owner_.error_on_close,
              owner_.drain_description.c_str());
    }
    owner_.session.reset();
    socket_ = nullptr;
    if (observer_.net_log()) net_log_.RemoveObserver(&observer_);
    CheckWire(removed);
  }

 private:
  void StartSession() {
    SpdySessionParams params;
    params.host_port = "h.test:443";
    static constexpr uint32_t kTableSizes[] = {4096, 0, 65536};
    static constexpr uint32_t kWindows[] = {6291456, 65535, 1, kLargestInt};
    static constexpr uint32_t kListSizes[] = {262144, 100, 0xffffffff};
    params.initial_settings = {
        {SETTINGS_HEADER_TABLE_SIZE, kTableSizes[in_.Pick(3)]},
        {SETTINGS_INITIAL_WINDOW_SIZE, kWindows[in_.Pick(4)]},
        {SETTINGS_MAX_HEADER_LIST_SIZE, kListSizes[in_.Pick(3)]}};
    // Settings the pool may add; those at their defaults are not sent.
    const uint8_t extra = in_.Byte();
    if (extra & 1) params.initial_settings[SETTINGS_ENABLE_PUSH] = 0;
    if (extra & 2) {
      params.initial_settings[SETTINGS_MAX_FRAME_SIZE] =
          extra & 4 ? 16384 : 32768;
    }
    if (extra & 8) {
      params.initial_settings[SETTINGS_ENABLE_CONNECT_PROTOCOL] =
          extra & 16 ? 0 : 1;
    }
    if (in_.Flag()) {
      params.initial_settings[SETTINGS_MAX_CONCURRENT_STREAMS] = in_.U32();
    }
    static constexpr int32_t kSessionWindows[] = {15 * 1024 * 1024, 65535,
                                                  static_cast<int32_t>(
                                                      kLargestInt)};
    params.session_max_recv_window_size = kSessionWindows[in_.Pick(3)];
    static constexpr size_t kCaps[] = {kDefaultCap, 1, 3};
    cap_ = kCaps[in_.Pick(3)];
    params.session_max_queued_capped_frames = cap_;
    const uint8_t flags = in_.Byte();
    params.enable_http2_settings_grease = flags & 1;
    if (flags & 2) {
      params.greased_http2_frame =
          GreasedHttp2Frame{0x0b, static_cast<uint8_t>(flags >> 5), "grease"};
    }
    // Where ALTSVC frames and the need for HTTP/1.1 are kept.
    if (flags & 16) {
      params.http_server_properties = &server_properties_.emplace();
    }
    params.enable_ping_based_connection_checking = flags & 4;
    params.http2_end_stream_with_data_frame = flags & 8;
    params.clock = env_.GetMockTickClock();
    params.net_log = &net_log_;
    const size_t capture = in_.Pick(4);
    if (capture > 0) {
      net_log_.AddObserver(&observer_,
                           static_cast<NetLogCaptureMode>(capture));
    }
    auto socket = std::make_unique<FuzzSocket>(&env_, &net_log_, &written_);
    socket_ = socket.get();
    const bool pooled = in_.Flag();
    const bool alps = in_.Flag();
    if (alps) socket->alps = AlpsData();
    owner_.session = std::make_unique<SpdySession>(std::move(params));
    if (pooled) {
      auto handle = std::make_unique<StallableSocketHandle>(&handle_record_);
      handle->SetSocket(std::move(socket));
      handle->set_reuse_type(in_.Flag()
                                 ? StreamSocketHandle::SocketReuseType::kUnused
                                 : StreamSocketHandle::SocketReuseType::kUnusedIdle);
      owner_.session->InitWithSocketHandle(std::move(handle), &owner_);
    } else {
      owner_.session->InitWithSocket(std::move(socket), &owner_);
    }
    // As the pool does once the session is in: data that does not decode
    // drains the session, which then goes as any other.
    if (alps) (void)owner_.session->ApplyAlpsData();
  }

  // What the TLS handshake carried as application settings: any bytes, or
  // frames the server may put there (SETTINGS, ACCEPT_CH) of any content.
  std::string AlpsData() {
    std::string data;
    for (size_t n = in_.Pick(4); n > 0; --n) {
      switch (in_.Pick(3)) {
        case 0: {
          SpdySettingsIR settings;
          for (size_t m = in_.Pick(4); m > 0; --m) {
            const uint16_t id = static_cast<uint16_t>(1 + in_.Pick(9));
            const uint32_t value = Value32();
            settings.values[id] = value;
            if (id == SETTINGS_INITIAL_WINDOW_SIZE && value <= kLargestInt)
              credit_.initial = std::max<uint64_t>(credit_.initial, value);
          }
          data += peer_.SerializeFrame(settings);
          break;
        }
        case 1: {
          static constexpr const char* kOrigins[] = {
              "https://h.test", "https://h.test:443", "https://other.test",
              "h.test", ""};
          std::string payload;
          for (size_t m = in_.Pick(3); m > 0; --m) {
            const std::string origin = kOrigins[in_.Pick(5)];
            const std::string value(in_.Pick(8), 'v');
            payload += static_cast<char>(origin.size() >> 8);
            payload += static_cast<char>(origin.size());
            payload += origin;
            payload += static_cast<char>(value.size() >> 8);
            payload += static_cast<char>(value.size());
            payload += value;
          }
          // ACCEPT_CH frames are of type 0x89, on stream 0.
          data += peer_.SerializeFrame(
              SpdyUnknownIR{0, 0x89, in_.Byte(), std::move(payload)});
          break;
        }
        default:
          // Any bytes may hold settings that grant credit.
          credit_.exact = false;
          data += in_.Bytes(in_.UpTo(32));
          break;
      }
    }
    return data;
  }

  SpdySession* session() { return owner_.session.get(); }
  // The socket lives as long as the session.
  FuzzSocket* socket() { return owner_.session ? socket_ : nullptr; }

  void Step() {
    const size_t op = in_.Pick(40);
    if (trace_) Trace(op);
    switch (op) {
      case 0: PeerSettings(); break;
      case 1: PeerWindowUpdate(); break;
      case 2: case 3: PeerHeaders(); break;
      case 4: PeerRawHeaders(); break;
      case 5: case 6: PeerData(); break;
      case 7: PeerRstStream(); break;
      case 8: PeerPing(); break;
      case 9: PeerGoAway(); break;
      case 10: PeerPriority(); break;
      case 11: PeerPushPromise(); break;
      case 12: PeerUnknown(); break;
      case 13: PeerAtLimit(); break;
      case 14: PeerRaw(); break;
      case 15: case 16: Deliver(in_.Byte()); break;
      case 17: FeedReadResult(); break;
      case 18: case 19: NewRequest(); break;
      case 20: SendHeaders(); break;
      case 21: SendData(); break;
      case 22: ReadBody(); break;
      case 23: Cancel(); break;
      case 24: SetPriority(); break;
      case 25: CloseSession(); break;
      case 26: PoolCalls(); break;
      case 27: case 28: RunTasks(); break;
      case 29: SocketControl(); break;
      case 30: Queries(); break;
      case 31: DestroySession(); break;
      case 32: HttpNew(); break;
      case 33: HttpSend(); break;
      case 34: HttpRead(); break;
      case 35: HttpEnd(); break;
      case 36: PeerAltSvc(); break;
      case 37: BidiNew(); break;
      case 38: BidiRead(); break;
      case 39: BidiSendOrEnd(); break;
    }
    if (session() && session()->session_send_window_size() < 0) {
      Broken("negative session send window",
             std::to_string(session()->session_send_window_size()));
    }
  }

  // With SPDY_SESSION_FUZZ_TRACE set, each operation and the state it
  // found go to stderr: how a seed is checked to do what it is meant to.
  void Trace(size_t op) {
    fprintf(stderr, "op %zu: session %s, %zu users, %zu wire bytes\n", op,
            !session()                ? "gone"
            : session()->IsAvailable() ? "available"
            : session()->IsGoingAway() ? "going away"
                                       : "draining",
            users_.size(), wire_.size());
  }

  // Stream ids the server may name: the connection, ids this side used or
  // will use, the largest, even ones and anything at all.
  uint32_t PeerStreamId() {
    switch (in_.Pick(8)) {
      case 0: return 0;
      case 1: case 2: case 3: return 2 * static_cast<uint32_t>(in_.Pick(16)) + 1;
      case 4: {
        std::vector<uint32_t> ids;
        for (const auto& user : users_) {
          if (user->stream && user->stream->stream_id())
            ids.push_back(user->stream->stream_id());
        }
        return ids.empty() ? 1 : ids[in_.Pick(ids.size())];
      }
      case 5: return kLargestInt;
      case 6: return 2 * static_cast<uint32_t>(in_.Pick(16)) + 2;
      default: return in_.U32();
    }
  }
  uint32_t Value32() {
    static constexpr uint32_t kValues[] = {0, 1, 100, 16384, 65535,
                                           kLargestInt, 0x80000000u,
                                           0xffffffffu};
    const size_t pick = in_.Pick(9);
    return pick < 8 ? kValues[pick] : in_.U32();
  }
  uint32_t ErrorCode() {
    const size_t pick = in_.Pick(15);
    return pick < 14 ? static_cast<uint32_t>(pick) : in_.U32();
  }

  void Add(std::string frame) { wire_ += frame; }

  void PeerSettings() {
    SpdySettingsIR settings;
    settings.is_ack = in_.Pick(8) == 0;
    static constexpr uint16_t kIds[] = {1, 2, 3, 4, 5, 6, 8, 9};
    for (size_t n = settings.is_ack ? 0 : in_.Pick(4); n > 0; --n) {
      const size_t pick = in_.Pick(9);
      const uint16_t id = pick < 8 ? kIds[pick] : in_.U16();
      const uint32_t value = Value32();
      settings.values[id] = value;
      if (id == SETTINGS_INITIAL_WINDOW_SIZE && value <= kLargestInt)
        credit_.initial = std::max<uint64_t>(credit_.initial, value);
      if (id == SETTINGS_HEADER_TABLE_SIZE)
        credit_.largest_table_size = std::max(credit_.largest_table_size, value);
    }
    Add(peer_.SerializeFrame(settings));
  }

  void PeerWindowUpdate() {
    const uint32_t id = PeerStreamId();
    const uint32_t delta = Value32();
    // The top bit is reserved and dropped by the reader.
    const uint32_t credit = delta & kLargestInt;
    if (id == 0) {
      credit_.session += credit;
    } else {
      credit_.streams[id & kLargestInt] += credit;
    }
    Add(peer_.SerializeFrame(SpdyWindowUpdateIR{id, delta}));
  }

  Http2HeaderBlock PeerBlock() {
    Http2HeaderBlock block;
    static constexpr const char* kStatus[] = {"200", "100", "103", "101",
                                              "302", "204", "abc"};
    const size_t status = in_.Pick(8);
    if (status < 7) block.Insert(":status", kStatus[status]);
    const uint8_t extras = in_.Byte();
    if (extras & 1) block.Insert("content-type", "text/plain");
    if (extras & 2) block.Insert("transfer-encoding", "chunked");
    if (extras & 4) block.Insert(":path", "/");  // after a regular one
    if (extras & 8) block.Insert("X-Upper", "v");
    if (extras & 16) block.Insert("bad", "a\nb");
    if (extras & 32) block.Insert("big", std::string(in_.UpTo(70000), 'b'));
    if (extras & 64) {
      block.AppendValueOrAddHeader("set-cookie", "a=1");
      block.AppendValueOrAddHeader("set-cookie", "b=2");
      // Two places to go: a response no transaction may follow.
      block.AppendValueOrAddHeader("location", "/a");
      block.AppendValueOrAddHeader("location", "/b");
    }
    if (extras & 128) block.Insert("a b", "c");
    return block;
  }

  void PeerHeaders() {
    SpdyHeadersIR headers;
    headers.stream_id = PeerStreamId();
    headers.header_block = PeerBlock();
    const uint8_t flags = in_.Byte();
    headers.fin = flags & 1;
    headers.has_priority = flags & 2;
    headers.weight = 1 + in_.Pick(256);
    headers.parent_stream_id = flags & 4 ? PeerStreamId() : 0;
    headers.exclusive = flags & 8;
    headers.padded = flags & 16;
    headers.padding_length = headers.padded ? in_.Byte() : 0;
    // Small enough to split blocks into CONTINUATIONs, large enough for the
    // padding and priority fields of the first frame.
    static constexpr uint32_t kFrameSizes[] = {16384, 300, 1000};
    peer_.set_max_frame_size(kFrameSizes[in_.Pick(3)]);
    Add(peer_.SerializeFrame(headers));
  }

  // A HEADERS or CONTINUATION frame of any flags around any block bytes.
  void PeerRawHeaders() {
    const uint8_t type = in_.Flag() ? 1 : 9;
    const uint8_t flags = in_.Byte();
    const uint32_t id = PeerStreamId();
    const std::string_view block = in_.Bytes(in_.UpTo(64));
    std::string frame;
    AppendFrameHeader(static_cast<uint32_t>(block.size()), type, flags, id,
                      &frame);
    frame += block;
    Add(std::move(frame));
  }

  void PeerData() {
    SpdyDataIR data;
    data.stream_id = PeerStreamId();
    static constexpr size_t kLengths[] = {0, 1, 16384};
    const size_t pick = in_.Pick(4);
    data.data.assign(pick < 3 ? kLengths[pick] : in_.UpTo(16384), 'd');
    const uint8_t flags = in_.Byte();
    data.fin = flags & 1;
    data.padded = flags & 2;
    data.padding_length = data.padded ? in_.Byte() : 0;
    Add(peer_.SerializeFrame(data));
  }

  void PeerRstStream() {
    const uint32_t id = PeerStreamId();
    Add(peer_.SerializeFrame(SpdyRstStreamIR{id, ErrorCode()}));
  }

  void PeerPing() {
    const bool ack = in_.Flag();
    Add(peer_.SerializeFrame(SpdyPingIR{in_.Pick(4), ack}));
  }

  void PeerGoAway() {
    SpdyGoAwayIR goaway;
    goaway.last_good_stream_id = PeerStreamId();
    goaway.error_code = ErrorCode();
    goaway.debug_data.assign(in_.UpTo(1100), 'g');
    Add(peer_.SerializeFrame(goaway));
  }

  void PeerAltSvc() {
    static constexpr const char* kOrigins[] = {"", "https://h.test",
                                               "https://other.test", "h.test",
                                               "https://a.h.test"};
    static constexpr const char* kValues[] = {
        "h2=\":443\"; ma=100", "h3=\":443\", h2=\"alt.test:8443\"", "clear",
        "garbage"};
    const uint32_t id = PeerStreamId();
    const char* origin = kOrigins[in_.Pick(5)];
    Add(peer_.SerializeFrame(SpdyAltSvcIR{id, origin, kValues[in_.Pick(4)]}));
  }

  void PeerPriority() {
    SpdyPriorityIR priority;
    priority.stream_id = PeerStreamId();
    priority.parent_stream_id = PeerStreamId();
    priority.weight = 1 + in_.Pick(256);
    priority.exclusive = in_.Flag();
    Add(peer_.SerializeFrame(priority));
  }

  void PeerPushPromise() {
    SpdyPushPromiseIR push;
    push.stream_id = PeerStreamId();
    push.promised_stream_id = PeerStreamId();
    push.header_block = PeerBlock();
    Add(peer_.SerializeFrame(push));
  }

  void PeerUnknown() {
    SpdyUnknownIR unknown;
    unknown.stream_id = PeerStreamId();
    unknown.type = in_.Flag() ? static_cast<uint8_t>(0x0a + in_.Pick(0xf6))
                              : in_.Byte();
    unknown.flags = in_.Byte();
    unknown.payload = std::string(in_.Bytes(in_.UpTo(32)));
    if (unknown.type == 4 || unknown.type == 8) {
      // Settings or a window update of any bytes may grant credit.
      credit_.exact = false;
    }
    Add(peer_.SerializeFrame(unknown));
  }

  // A frame whose header announces a length at or past the limits.
  void PeerAtLimit() {
    static constexpr uint8_t kTypes[] = {0, 1, 3, 4, 6, 7, 8, 9, 0xfa};
    static constexpr uint32_t kLengths[] = {16384, 16385, 0xffffff, 0, 1,
                                            3,     5,     7,        9};
    const uint8_t type = kTypes[in_.Pick(9)];
    const uint32_t length = kLengths[in_.Pick(9)];
    const uint8_t flags = in_.Byte();
    const uint32_t id = PeerStreamId();
    std::string frame;
    AppendFrameHeader(length, type, flags, id, &frame);
    // All of it or half, 20,000 bytes at most: past 16,384 the session
    // refuses the frame by its header.
    const size_t given =
        std::min<size_t>(in_.Flag() ? length : length / 2, 20000);
    frame.append(given, '\0');
    // Zero bytes grant no credit; a shortfall lets later frames be read as
    // this one's payload and its end as something else.
    if (given < length) credit_.exact = false;
    Add(std::move(frame));
  }

  void PeerRaw() {
    credit_.exact = false;
    Add(std::string(in_.Bytes(in_.UpTo(64))));
  }

  // Hands the bytes built so far to the socket in pieces of a size the
  // input picks (0: all at once).
  void Deliver(uint8_t piece) {
    FuzzSocket* s = socket();
    if (!s) {
      wire_.clear();
      return;
    }
    static constexpr size_t kPieces[] = {0, 1, 9, 100, 8192, 8193};
    size_t size = piece < 6 ? kPieces[piece] : piece;
    // Pieces stay few enough for the fuzzer's memory: a long run of
    // built frames goes in larger ones.
    if (size != 0) size = std::max(size, wire_.size() / 4096);
    std::string_view rest(wire_);
    while (!rest.empty()) {
      const size_t n = size == 0 ? rest.size() : std::min(size, rest.size());
      s->Feed(std::string(rest.substr(0, n)));
      rest.remove_prefix(n);
    }
    wire_.clear();
  }

  void FeedReadResult() {
    static constexpr int kResults[] = {0, ERR_CONNECTION_RESET, ERR_FAILED,
                                       ERR_CONNECTION_CLOSED};
    const int result = kResults[in_.Pick(4)];
    Deliver(0);
    if (FuzzSocket* s = socket()) s->Feed("", result);
  }

  User* PickUser() {
    if (users_.empty()) return nullptr;
    return users_[in_.Pick(users_.size())].get();
  }

  void NewRequest() {
    const SpdyStreamType type = in_.Flag() ? SPDY_REQUEST_RESPONSE_STREAM
                                           : SPDY_BIDIRECTIONAL_STREAM;
    const auto priority = static_cast<NetRequestPriority>(in_.Pick(6));
    const uint8_t flags = in_.Byte();
    auto user = std::make_unique<User>();
    user->delegate.reaction =
        static_cast<UserDelegate::Reaction>(in_.Pick(4));
    user->delegate.grease = flags & 4;
    if (!session()) return;
    User* raw = user.get();
    const url::CanonicalURL url(flags & 8 ? "https://u:p@h.test/a#f"
                                          : "https://h.test/");
    const int rv = user->request.Start(
        type, session()->GetWeakHandle(), url, /*can_send_early=*/flags & 1,
        priority,
        SourcedNetLog::Make(&net_log_, NetLogSourceType::HTTP_STREAM_JOB),
        base::BindSingleUse(
            [](User* user, int rv) {
              if (rv == OK) user->TakeStream();
            },
            raw),
        TrafficAnnotation{}, /*detect_broken_connection=*/flags & 2,
        base::TimeDelta::FromSeconds(flags & 16 ? 1 : 10));
    user->started = true;
    if (rv == OK) user->TakeStream();
    users_.push_back(std::move(user));
  }

  void SendHeaders() {
    User* user = PickUser();
    if (!user || !user->stream || user->headers_requested ||
        !user->stream->IsIdle()) {
      return;
    }
    user->headers_requested = true;
    const bool final = in_.Flag();
    user->final_sent = final;
    const int rv = user->stream->SendRequestHeaders(
        RequestHeaders(), final ? NO_MORE_DATA_TO_SEND : MORE_DATA_TO_SEND);
    if (rv != ERR_IO_PENDING) Broken("SendRequestHeaders gave", std::to_string(rv));
  }

  void SendData() {
    User* user = PickUser();
    if (!user || !user->stream || user->final_sent || user->data_pending)
      return;
    const SpdyStream::State state = user->stream->io_state();
    if (state != SpdyStream::STATE_OPEN &&
        state != SpdyStream::STATE_HALF_CLOSED_REMOTE) {
      return;
    }
    static constexpr size_t kLengths[] = {0, 1, 16375, 16376, 65536};
    const size_t pick = in_.Pick(6);
    size_t length = pick < 5 ? kLengths[pick] : in_.UpTo(70000);
    const bool final = length == 0 || in_.Flag();
    user->body = SizedNetBuffer::Create(std::max<size_t>(length, 1));
    memset(user->body->data(), 'u', std::max<size_t>(length, 1));
    user->final_sent = final;
    user->data_pending = true;
    user->stream->SendData(user->body.get(), static_cast<int>(length),
                           final ? NO_MORE_DATA_TO_SEND : MORE_DATA_TO_SEND);
  }

  void ReadBody() {
    User* user = PickUser();
    static constexpr size_t kLengths[] = {1, kLargestInt, 9};
    const size_t pick = in_.Pick(4);
    const size_t length = pick < 3 ? kLengths[pick] : 1 + in_.UpTo(20000);
    if (!user || user->read_queue.IsEmpty()) return;
    const size_t before = user->read_queue.GetTotalSize();
    const size_t copied = user->read_queue.Dequeue(LargestBuffer(), length);
    if (copied != std::min(before, length) ||
        user->read_queue.GetTotalSize() != before - copied) {
      Broken("a body read copied", std::to_string(copied));
    }
  }

  void Cancel() {
    User* user = PickUser();
    const size_t how = in_.Pick(4);
    if (!user) return;
    switch (how) {
      case 0:
        user->request.Cancel();
        break;
      case 1:
        if (user->stream) user->stream->DetachDelegate();
        break;
      case 2:
        if (user->stream) user->stream->Close();
        break;
      default:
        std::erase_if(users_, [user](const std::unique_ptr<User>& u) {
          return u.get() == user;
        });
        break;
    }
  }

  void SetPriority() {
    User* user = PickUser();
    const auto priority = static_cast<NetRequestPriority>(in_.Pick(6));
    if (user && user->stream) user->stream->SetPriority(priority);
  }

  void CloseSession() {
    static constexpr NetError kErrors[] = {
        ERR_ABORTED,         ERR_CONNECTION_CLOSED,
        ERR_HTTP_1_1_REQUIRED, ERR_HTTP2_PROTOCOL_ERROR,
        ERR_NETWORK_CHANGED, ERR_FAILED,
        ERR_HTTP2_INADEQUATE_TRANSPORT_SECURITY};
    const NetError error = kErrors[in_.Pick(7)];
    const bool force = in_.Flag();
    if (session()) {
      session()->CloseSessionOnError(error, force ? kForcedClose : "fuzz",
                                     force);
    }
  }

  // What the pool does to a session it no longer hands out.
  void PoolCalls() {
    const size_t what = in_.Pick(4);
    const uint32_t last = PeerStreamId();
    if (!session()) return;
    switch (what) {
      case 0:
        session()->MakeUnavailable(ERR_NETWORK_CHANGED);
        session()->StartGoingAway(last, ERR_NETWORK_CHANGED);
        session()->MaybeFinishGoingAway();
        break;
      case 1:
        (void)session()->CloseOneIdleConnection();
        break;
      case 2:
        (void)session()->ChangeSocketTag(SocketTag());
        break;
      default: {
        const int rv = session()->ConfirmHandshake(
            base::BindSingleUse([](int) {}));
        (void)rv;
        break;
      }
    }
  }

  void RunTasks() {
    static constexpr int64_t kMicroseconds[] = {0, 1000, 5000000, 10000001,
                                                60000000};
    const size_t pick = in_.Pick(6);
    if (pick == 0) {
      env_.RunUntilIdle();
    } else if (pick < 5) {
      env_.FastForwardBy(base::TimeDelta::FromMicroseconds(kMicroseconds[pick]));
    } else {
      env_.AdvanceClock(base::TimeDelta::FromSeconds(11));
    }
  }

  void SocketControl() {
    const size_t what = in_.Pick(9);
    FuzzSocket* s = socket();
    const uint32_t arg = in_.U16();
    if (!s) return;
    switch (what) {
      case 0:
        s->hold_writes = !s->hold_writes;
        break;
      case 1:
        if (s->HasHeldWrite()) {
          if (arg % 8 == 0) {
            // The bytes before a failed write are all that is known to
            // have left; the rest is not read back.
            write_error_at_ = std::min(write_error_at_, s->written().size());
            s->CompleteHeldWrite(ERR_CONNECTION_RESET);
          } else {
            s->CompleteHeldWrite(
                1 + static_cast<int>(arg % static_cast<uint32_t>(
                                               s->held_length())));
          }
        }
        break;
      case 2:
        s->set_write_chunk(arg % 3 == 0 ? 0 : static_cast<int>(arg % 64) + 1);
        break;
      case 3:
        s->hold_confirmation = !s->hold_confirmation;
        break;
      case 4:
        // The socket pool asks idle sessions to give their sockets back.
        handle_record_.stalled = !handle_record_.stalled;
        break;
      case 5:
        if (s->held_confirmation) {
          NetCompletionCallback callback = std::move(s->held_confirmation);
          std::move(callback).Run(arg % 2 ? OK : ERR_FAILED);
        }
        break;
      case 6:
        // Reads wait for data without a buffer, or with one.
        s->read_when_ready = !s->read_when_ready;
        break;
      case 7:
        // The connection is gone, as the session may find when it next
        // creates a stream.
        s->Disconnect();
        break;
      default: {
        // The connection turns out to be TLS: some version and suite, a
        // certificate for h.test, perhaps with an error or a client
        // certificate sent.
        SSLInfo info;
        info.cert = Certificate();
        static constexpr int kVersions[] = {4, 5, 6};  // TLS 1.1 to 1.3
        SSLConnectionStatusSetVersion(kVersions[arg % 3],
                                      &info.connection_status);
        static constexpr uint16_t kSuites[] = {0x1301, 0xc02f, 0x002f};
        info.connection_status |= kSuites[(arg >> 2) % 3];
        info.cert_status = arg & 0x1000 ? 1 : 0;
        info.client_cert_sent = arg & 0x2000;
        s->tls_info = std::move(info);
        break;
      }
    }
  }

  void Queries() {
    const uint32_t id = PeerStreamId();
    if (!session()) return;
    (void)session()->GetInfoAsValue();
    (void)session()->IsReused();
    LoadTimingRecord timing;
    (void)session()->GetLoadTimingInfo(id, &timing);
    // The pool's questions before it shares the session with another host.
    IPEndPoint remote;
    (void)session()->GetRemoteEndpoint(&remote);
    for (const char* host : {"h.test", "a.h.test", "other.test"})
      (void)session()->VerifyDomainAuthentication(host);
    // Asked by the pool of TLS sessions only.
    if (socket() && socket()->tls_info)
      (void)session()->HasAcceptableTransportSecurity();
    SpdySessionKey alias;
    session()->AddPooledAlias(alias);
    (void)session()->GetInfoAsValue();
    session()->RemovePooledAlias(alias);
    (void)session()->GetAcceptChViaAlps(
        url::SchemeHostPortTuple(url::CanonicalURL("https://h.test")));
    for (int priority = 0; priority < 6; ++priority) {
      (void)session()->pending_create_stream_queue_size(
          static_cast<NetRequestPriority>(priority));
    }
    IPEndPoint address;
    SSLInfo ssl_info;
    for (const auto& user : users_) {
      if (!user->stream) continue;
      (void)user->stream->GetInfoAsValue();
      (void)user->stream->GetLoadTimingInfo(&timing);
      (void)user->stream->GetPeerAddress(&address);
      (void)user->stream->GetLocalAddress(&address);
      (void)user->stream->GetSSLInfo(&ssl_info);
      (void)user->stream->GetNegotiatedProtocol();
      (void)user->stream->WasEverUsed();
    }
  }

  HttpUser* PickHttpUser() {
    if (http_users_.empty()) return nullptr;
    return http_users_[in_.Pick(http_users_.size())].get();
  }

  // A transaction's stream: its request, with no body, a body of any size
  // or an upload that fails part way, and its initialisation.
  void HttpNew() {
    auto user = std::make_unique<HttpUser>();
    const uint8_t flags = in_.Byte();
    const auto priority = static_cast<NetRequestPriority>(in_.Pick(6));
    user->info.url = url::CanonicalURL("https://h.test/p");
    user->info.method = flags & 1 ? "POST" : "GET";
    std::unique_ptr<UploadElementReader> reader;
    switch ((flags >> 1) & 3) {
      case 1:
        user->body.assign(in_.UpTo(70000), 'b');
        reader = std::make_unique<UploadBytesElementReader>(
            user->body.data(), user->body.size());
        break;
      case 2:
        reader = std::make_unique<FailingUploadReader>(
            static_cast<int>(in_.Pick(101)), ERR_FAILED);
        break;
      default:
        break;
    }
    if (reader) {
      user->upload =
          ElementsUploadDataStream::CreateWithReader(std::move(reader));
      if (user->upload->Init(NetCompletionCallback(), SourcedNetLog()) != OK)
        Broken("an upload of bytes did not start at once", "");
      user->info.upload_data_stream = user->upload.get();
    }
    if (!session()) return;
    HttpUser* raw = user.get();
    user->stream = std::make_unique<SpdyHttpStream>(session()->GetWeakHandle(),
                                                    NetLogSource());
    user->stream->RegisterRequest(&user->info);
    const int rv = user->stream->InitializeStream(
        /*can_send_early=*/flags & 8, priority,
        SourcedNetLog::Make(&net_log_, NetLogSourceType::URL_REQUEST),
        base::BindSingleUse(
            [](HttpUser* user, int rv) {
              user->init_pending = false;
              user->initialised = rv == OK;
              user->failed = rv != OK;
            },
            raw));
    user->init_pending = rv == ERR_IO_PENDING;
    user->initialised = rv == OK;
    user->failed = rv != OK && rv != ERR_IO_PENDING;
    http_users_.push_back(std::move(user));
  }

  void HttpSend() {
    HttpUser* user = PickHttpUser();
    if (!user || !user->stream || !user->initialised || user->sent ||
        user->closed_before_init) {
      return;
    }
    // A send after Close answers with the close's status.
    user->sent = true;
    const int rv = user->stream->SendRequest(
        HttpRequestHeaders(), &user->response,
        base::BindSingleUse([](int) {}));
    if (rv != OK && rv != ERR_IO_PENDING) user->failed = true;
  }

  // The response headers, or a body read of any length once they are in
  // (or the stream is over).
  void HttpRead() {
    HttpUser* user = PickHttpUser();
    static constexpr int kLengths[] = {1, static_cast<int>(kLargestInt), 4096};
    const size_t pick = in_.Pick(4);
    const int length =
        pick < 3 ? kLengths[pick] : 1 + static_cast<int>(in_.UpTo(20000));
    if (!user || !user->stream || !user->sent || user->failed) return;
    if (!user->headers_done && !user->stream->IsResponseBodyComplete()) {
      if (user->headers_pending) return;
      HttpUser* raw = user;
      const int rv = user->stream->ReadResponseHeaders(base::BindSingleUse(
          [](HttpUser* user, int rv) {
            user->headers_pending = false;
            user->OnHeaders(rv);
          },
          raw));
      if (rv == ERR_IO_PENDING) {
        if (user->closed) Broken("a header read after Close waits", "");
        user->headers_pending = true;
      } else {
        user->OnHeaders(rv);
      }
      return;
    }
    if (user->read_pending) return;
    user->read_buffer =
        MakeNetBuffer<BorrowedNetBuffer>(LargestBuffer(),
                                         static_cast<size_t>(length));
    HttpUser* raw = user;
    const int rv = user->stream->ReadResponseBody(
        user->read_buffer.get(), length,
        base::BindSingleUse(
            [](HttpUser* user, int length, int rv) {
              user->read_pending = false;
              if (rv > length) Broken("a body read returned", std::to_string(rv));
            },
            raw, length));
    if (rv > length) Broken("a body read returned", std::to_string(rv));
    // After Close every read answers at once.
    if (rv == ERR_IO_PENDING && user->closed)
      Broken("a body read after Close waits", "");
    user->read_pending = rv == ERR_IO_PENDING;
  }

  void HttpEnd() {
    HttpUser* user = PickHttpUser();
    const size_t how = in_.Pick(5);
    const auto priority = static_cast<NetRequestPriority>(in_.Pick(6));
    if (!user || !user->stream) return;
    switch (how) {
      case 0:
        user->stream->Close(/*not_reusable=*/priority == NetRequestPriority::IDLE);
        // Its callbacks are dropped unrun. Only a stream request still
        // waiting goes on; its user, done with the stream, sends nothing
        // on what it brings.
        user->closed = true;
        user->closed_before_init = !user->initialised;
        user->init_pending = user->headers_pending = user->read_pending = false;
        break;
      case 1:
        user->stream->SetPriority(priority);
        break;
      case 2: {
        // What a transaction asks of its stream at any time, before and
        // after it is over.
        (void)user->stream->GetTotalReceivedBytes();
        (void)user->stream->GetTotalSentBytes();
        LoadTimingRecord timing;
        (void)user->stream->GetLoadTimingInfo(&timing);
        HttpStreamInternalTiming internal;
        user->stream->PopulateInternalTimingInfo(&internal);
        IPEndPoint endpoint;
        (void)user->stream->GetRemoteEndpoint(&endpoint);
        NetErrorDetails details;
        user->stream->PopulateNetErrorDetails(&details);
        (void)user->stream->GetAcceptChViaAlps();
        break;
      }
      case 3:
        // The transaction found the server wants HTTP/1.1.
        user->stream->RequireHttp11();
        break;
      default:
        std::erase_if(http_users_, [user](const std::unique_ptr<HttpUser>& u) {
          return u.get() == user;
        });
        break;
    }
  }

  BidiUser* PickBidiUser() {
    if (bidi_users_.empty()) return nullptr;
    return bidi_users_[in_.Pick(bidi_users_.size())].get();
  }

  void BidiNew() {
    auto user = std::make_unique<BidiUser>();
    const uint8_t flags = in_.Byte();
    user->info.url = url::CanonicalURL("https://h.test/b");
    user->info.method = flags & 1 ? "POST" : "GET";
    user->info.priority = static_cast<NetRequestPriority>(in_.Pick(6));
    user->info.end_stream_on_headers = flags & 2;
    user->info.detect_broken_connection = flags & 4;
    user->info.heartbeat_interval = base::TimeDelta::FromSeconds(1);
    user->end_sent = user->info.end_stream_on_headers;
    if (!session()) return;
    user->stream = std::make_unique<BidirectionalStreamSpdyImpl>(
        session()->GetWeakHandle(), NetLogSource());
    BidiUser* raw = user.get();
    bidi_users_.push_back(std::move(user));
    raw->stream->Start(
        &raw->info,
        SourcedNetLog::Make(&net_log_, NetLogSourceType::HTTP_STREAM_JOB),
        /*send_request_headers_automatically=*/true, raw,
        std::make_unique<base::OneShotTimer>(), TrafficAnnotation{});
  }

  // A read of any length once the stream is ready.
  void BidiRead() {
    BidiUser* user = PickBidiUser();
    static constexpr int kLengths[] = {1, static_cast<int>(kLargestInt), 4096};
    const size_t pick = in_.Pick(4);
    const int length =
        pick < 3 ? kLengths[pick] : 1 + static_cast<int>(in_.UpTo(20000));
    if (!user || !user->stream || !user->ready || user->failed ||
        user->read_pending) {
      return;
    }
    user->read_buffer = MakeNetBuffer<BorrowedNetBuffer>(
        LargestBuffer(), static_cast<size_t>(length));
    user->read_length = length;
    const int rv = user->stream->ReadData(user->read_buffer.get(), length);
    if (rv > length) Broken("a bidirectional read returned", std::to_string(rv));
    user->read_pending = rv == ERR_IO_PENDING;
  }

  // One write of up to three buffers, any of them empty, or the end of
  // the user: destroyed, or asked what a caller may always ask.
  void BidiSendOrEnd() {
    BidiUser* user = PickBidiUser();
    const size_t what = in_.Pick(3);
    const size_t count = in_.Pick(4);
    std::vector<NetBufferRef<NetBuffer>> buffers;
    std::vector<int32_t> lengths;
    for (size_t i = 0; i < count; ++i) {
      static constexpr size_t kSizes[] = {0, 1, 16375, 20000};
      const size_t size = kSizes[in_.Pick(4)];
      auto buffer = SizedNetBuffer::Create(std::max<size_t>(size, 1));
      memset(buffer->data(), 's', std::max<size_t>(size, 1));
      buffers.push_back(std::move(buffer));
      lengths.push_back(static_cast<int32_t>(in_.UpTo(size)));
    }
    const bool end_stream = in_.Flag();
    if (!user || !user->stream) return;
    switch (what) {
      case 0:
        if (!user->ready || user->failed || user->write_pending ||
            user->end_sent) {
          return;
        }
        user->write_pending = true;
        user->end_sent = end_stream;
        user->stream->SendvData(buffers, lengths, end_stream);
        break;
      case 1: {
        (void)user->stream->GetProtocol();
        (void)user->stream->GetTotalReceivedBytes();
        (void)user->stream->GetTotalSentBytes();
        LoadTimingRecord timing;
        (void)user->stream->GetLoadTimingInfo(&timing);
        NetErrorDetails details;
        user->stream->PopulateNetErrorDetails(&details);
        break;
      }
      default:
        std::erase_if(bidi_users_, [user](const std::unique_ptr<BidiUser>& u) {
          return u.get() == user;
        });
        break;
    }
  }

  // The pool destroys a session it still holds when it goes itself.
  void DestroySession() {
    if (in_.Pick(4) != 0) return;
    if (owner_.session) destroyed_ = true;
    owner_.session.reset();
    socket_ = nullptr;
  }

  void CheckWire(bool removed) {
    std::string_view wire(written_);
    wire = wire.substr(0, std::min(wire.size(), write_error_at_));
    if (!wire.starts_with(kHttp2ConnectionPreface)) {
      if (kHttp2ConnectionPreface.starts_with(wire)) return;
      Broken("the client did not start with the preface", "");
    }
    wire.remove_prefix(kHttp2ConnectionPreface.size());
    WireChecker checker(credit_);
    Http2FrameDecoder decoder(&checker);
    decoder.hpack_decoder().ApplyHeaderTableSizeSetting(
        std::numeric_limits<uint32_t>::max());
    decoder.ProcessInput(wire.data(), wire.size());
    // A session drains once, and only a drain sends a GOAWAY.
    if (checker.goaways.size() > 1) Broken("more than one GOAWAY", "");
    if (!removed || write_error_at_ != std::string::npos) return;
    const std::string& description = owner_.drain_description;
    const bool forced =
        description == kForcedClose || description == kHttp11Drain;
    const std::optional<uint32_t> code =
        GoAwayCodeFor(owner_.error_on_close, forced);
    if (!code) {
      if (!checker.goaways.empty()) {
        Broken("a GOAWAY after a drain that sends none",
               std::to_string(owner_.error_on_close) + " " + description);
      }
      return;
    }
    // A GOAWAY past the cap on queued control frames is dropped.
    if (checker.goaways.empty()) {
      if (cap_ == kDefaultCap) {
        Broken("no GOAWAY after a drain that sends one",
               std::to_string(owner_.error_on_close) + " " + description);
      }
      return;
    }
    const auto& [sent_code, debug_data] = checker.goaways.front();
    if (sent_code != *code || debug_data != description) {
      Broken("a GOAWAY unlike its drain",
             std::to_string(sent_code) + " \"" + debug_data + "\" for " +
                 std::to_string(owner_.error_on_close) + " \"" +
                 description + "\"");
    }
  }

  FuzzInput in_;
  const bool trace_ = getenv("SPDY_SESSION_FUZZ_TRACE") != nullptr;
  base::MockTimeEnvironment env_;
  NetLog net_log_;
  WritingObserver observer_;
  std::optional<HttpServerProperties> server_properties_;
  std::string written_;
  size_t write_error_at_ = std::string::npos;
  static constexpr size_t kDefaultCap = 10000;
  size_t cap_ = kDefaultCap;
  // The pool destroyed the session before it was done.
  bool destroyed_ = false;
  HandleRecord handle_record_;
  TestOwner owner_;
  FuzzSocket* socket_ = nullptr;
  Http2FrameEncoder peer_;
  std::string wire_;
  PeerCredit credit_;
  std::vector<std::unique_ptr<User>> users_;
  std::vector<std::unique_ptr<HttpUser>> http_users_;
  std::vector<std::unique_ptr<BidiUser>> bidi_users_;
};

}  // namespace

void FuzzSpdySession(const uint8_t* data, size_t size) {
  SessionFuzzer(data, size).Run();
}

}  // namespace net::test
