/*
 * Carries one HTTP/3 exchange between the QUIC library's stream hooks and the Handle a caller
 * reads and writes through. Arriving headers, trailers and body stay in the stream until a Deliver
 * or Read call takes them; a read that finds nothing parks its callback in the handle, and a later
 * notice completes it. Final headers, trailers and body are announced by posted tasks, but a 103
 * block at once. Body and trailer notices are held back until the final headers have been
 * delivered. On close the handle copies the stream's state, drops its pointer and posts the error
 * to whatever callbacks still wait.
 */
#include "net/quic/quic_argentor_client_stream.h"

#include <charconv>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_handle.h"
#include "base/task/single_thread_task_runner.h"
#include "net/base/net_errors.h"
#include "net/base/url_util.h"
#include "net/quic/quic_argentor_client_session.h"
#include "net/quic/quic_http_stream.h"
#include "net/spdy/spdy_log_util.h"

namespace net {

namespace {

// The first client-initiated bidirectional stream of an IETF connection.
constexpr QuicStreamId kFirstClientBidirectionalStreamId = 0;

// The status code, or -1 when missing or not a number.
int ParseStatus(const Http2HeaderBlock& headers) {
  // The value must be exactly three characters and be consumed whole: "200" gives 200, while "20"
  // fails on size and "2x0" fails because parsing stops after the 2. "-12" does parse, to -12, so
  // callers have to test for any negative result and not just for -1.
  const std::string* status = headers.Find(":status");
  if (!status || status->size() != 3) return -1;
  int value = 0;
  auto [end, ec] =
      std::from_chars(status->data(), status->data() + status->size(), value);
  if (ec != std::errc() || end != status->data() + status->size()) return -1;
  return value;
}

}  // namespace

QuicArgentorClientStream::QuicArgentorClientStream(
    QuicStreamId id, QuicClientSession* session, QuicServerId server_id,
    QuicStreamType type, const SourcedNetLog& net_log,
    std::optional<int32_t> traffic_annotation)
    : QuicClientStreamBase(id, session, type),
      net_log_(net_log),
      session_(session),
      server_id_(std::move(server_id)),
      traffic_annotation_(traffic_annotation) {}

QuicArgentorClientStream::~QuicArgentorClientStream() {
  // Covers a stream destroyed without OnClose() having run. If it did run, handle_ is already null
  // and the handle is not told twice.
  if (handle_) std::exchange(handle_, nullptr)->OnClose();
}

std::unique_ptr<QuicArgentorClientStream::Handle>
QuicArgentorClientStream::CreateHandle() {
  CHECK(traffic_annotation_.has_value());
  // One handle at a time. Destroying the old handle clears handle_, after which another may be
  // created.
  CHECK(!handle_);
  // The constructor is private and open to this class as a friend, so std::make_unique could not
  // call it.
  std::unique_ptr<Handle> handle(new Handle(this));
  handle_ = handle.get();
  // Headers that came before the handle existed were announced to nobody. No callback can be
  // stored yet, so this call just records the arrival time; the first ReadInitialHeaders() then
  // gets the block directly.
  if (initial_headers_arrived_) handle_->OnInitialHeadersAvailable();
  return handle;
}

void QuicArgentorClientStream::OnCanWrite() {
  QuicSpdyStream::OnCanWrite();
  // A write callback means that everything was handed on, so it waits until the buffer is empty.
  // handle_ is tested after the base call, which may have changed it.
  if (!HasBufferedData() && handle_) handle_->OnCanWrite();
}

void QuicArgentorClientStream::OnClose() {
  // The handle goes first, so that its copy of the state is taken before the base class closes.
  // handle_ is cleared before the call, which keeps the destructor from reporting the close again.
  if (handle_) std::exchange(handle_, nullptr)->OnClose();
  QuicSpdyStream::OnClose();
}

void QuicArgentorClientStream::OnBodyAvailable() {
  // Body that arrives before the final headers are delivered stays buffered without a notice.
  // Nothing is lost, since ReadBody() looks at the stream itself before it parks a callback.
  if (!FinishedReadingHeaders() || !headers_delivered_) return;
  // A fin without bytes still has to wake the reader, or a parked ReadBody() would not learn of
  // the end.
  if (!HasBytesToRead() && !fin_received()) return;
  if (handle_) NotifyHandleOfDataAvailableLater();
}

size_t QuicArgentorClientStream::WriteHeaders(Http2HeaderBlock headers,
                                              bool fin) {
  // Until the 1-RTT keys are available, a block without :method stops the process here.
  if (!session_->OneRttKeysAvailable()) CHECK(headers.Contains(":method"));
  // Logging has to come before the write, because the write moves the header block away.
  if (net_log_.IsCapturing()) {
    const QuicStreamId stream_id = id();
    net_log_.net_log()->AddEntry(
        NetLogEventType::QUIC_ARGENTOR_CLIENT_STREAM_SEND_REQUEST_HEADERS,
        net_log_.source(), NetLogEventPhase::NONE, [&](NetLogCaptureMode mode) {
          return QuicRequestNetLogParams(stream_id, headers, mode, priority());
        });
  }
  const size_t written = QuicSpdyStream::WriteHeaders(std::move(headers), fin);
  initial_headers_sent_ = true;
  return written;
}

void QuicArgentorClientStream::OnInitialHeadersComplete(
    bool fin, size_t frame_len, const QuicHeaderList& list) {
  QuicSpdyStream::OnInitialHeadersComplete(fin, frame_len, list);
  if (std::optional<base::TimeDelta> delay = header_decoding_delay()) {
    // The delay is cut to whole milliseconds before it is recorded: 2.7 ms counts as 2 ms. Hosts
    // accepted by IsMakerHost() are recorded in both histograms, the others in the first alone.
    const base::TimeDelta whole_ms =
        base::TimeDelta::FromMilliseconds(delay->InMilliseconds());
    static base::HistogramHandle delay_histogram, maker_delay_histogram;
    base::RecordHistogramTimes(delay_histogram,
                               "Net.QuicArgentorClientStream.HeaderDecodingDelay",
                               whole_ms);
    if (IsMakerHost(server_id_.host()))
      base::RecordHistogramTimes(
          maker_delay_histogram,
          "Net.QuicArgentorClientStream.HeaderDecodingDelayTalvio", whole_ms);
  }

  Http2HeaderBlock headers;
  int64_t content_length = -1;
  if (!CopyAndValidateHeaders(list, &content_length, &headers)) {
    ConsumeHeaderList();
    Reset(QUIC_BAD_APPLICATION_PAYLOAD);
    return;
  }
  const int status = ParseStatus(headers);
  // 101 is refused along with unreadable codes, as HTTP/3 has no protocol switch by status code.
  // The test must precede the 1xx branch, which would otherwise swallow 101 as informational.
  if (status < 0 || status == 101) {
    Reset(QUIC_BAD_APPLICATION_PAYLOAD);
    return;
  }
  // An informational block is not the response, so initial_headers_arrived_ stays false and a
  // parked read keeps waiting. Of these codes just 103 is passed to the reader; a 100, for
  // example, is consumed and dropped.
  if (status >= 100 && status <= 199) {
    // More header blocks may follow an informational one.
    set_headers_decompressed(false);
    ConsumeHeaderList();
    if (status == 103) {
      early_hints_.push_back({std::move(headers), frame_len});
      // This can run the reader's callback right here, inside the library's hook, so nothing of
      // the stream is touched afterwards. With no read parked, the hint stays queued for the next
      // ReadInitialHeaders().
      if (handle_) handle_->OnEarlyHintsAvailable();
    }
    return;
  }
  ConsumeHeaderList();
  initial_headers_arrived_ = true;
  initial_headers_ = std::move(headers);
  initial_headers_frame_len_ = frame_len;
  // Posted, so the reader's callback does not run inside the library's header processing. A read
  // made before the task runs can take the headers first.
  if (handle_) NotifyHandleOfInitialHeadersAvailableLater();
}

void QuicArgentorClientStream::OnTrailingHeadersComplete(
    bool fin, size_t frame_len, const QuicHeaderList& list) {
  QuicSpdyStream::OnTrailingHeadersComplete(fin, frame_len, list);
  trailing_headers_frame_len_ = frame_len;
  if (handle_) NotifyHandleOfTrailingHeadersAvailableLater();
}

void QuicArgentorClientStream::OnError(int net_error) {
  // Passes on the session's own error in place of one worked out in Handle::OnClose(). Clearing
  // handle_ first means a later close finds no handle to notify.
  if (handle_) std::exchange(handle_, nullptr)->OnError(net_error);
}

int QuicArgentorClientStream::DeliverEarlyHints(Http2HeaderBlock* headers) {
  // Hints leave in order of arrival, one per call, so two waiting 103 blocks take two reads.
  if (early_hints_.empty()) return ERR_IO_PENDING;
  EarlyHint hint = std::move(early_hints_.front());
  early_hints_.pop_front();
  *headers = std::move(hint.headers);
  LogHeaders(
      NetLogEventType::QUIC_ARGENTOR_CLIENT_STREAM_READ_EARLY_HINTS_RESPONSE_HEADERS,
      *headers);
  return static_cast<int>(hint.frame_len);
}

int QuicArgentorClientStream::DeliverInitialHeaders(Http2HeaderBlock* headers) {
  if (!initial_headers_arrived_) return ERR_IO_PENDING;
  // Opens the gate for body and trailer notices, and makes an initial-headers notice still in the
  // task queue do nothing. It is set even when the next line returns an error.
  headers_delivered_ = true;
  if (initial_headers_.empty()) return ERR_INVALID_RESPONSE;
  LogHeaders(NetLogEventType::QUIC_ARGENTOR_CLIENT_STREAM_READ_RESPONSE_HEADERS,
             initial_headers_);
  *headers = std::move(initial_headers_);
  return static_cast<int>(initial_headers_frame_len_);
}

bool QuicArgentorClientStream::DeliverTrailingHeaders(Http2HeaderBlock* headers,
                                                      int* frame_len) {
  // A zero frame length stands for trailers that have not arrived; OnTrailingHeadersComplete()
  // sets it.
  if (trailing_headers_frame_len_ == 0) return false;
  LogHeaders(NetLogEventType::QUIC_ARGENTOR_CLIENT_STREAM_READ_RESPONSE_TRAILERS,
             received_trailers());
  *headers = received_trailers();
  *frame_len = static_cast<int>(trailing_headers_frame_len_);
  MarkTrailersConsumed();
  return true;
}

int QuicArgentorClientStream::ReadInto(NetBuffer* buffer, int length) {
  // The end is tested before the empty buffer, which keeps 0 (finished) apart from ERR_IO_PENDING
  // (nothing yet). `length` must not be negative, as the cast to size_t would turn it into a huge
  // count.
  if (IsDoneReading()) return 0;
  if (!HasBytesToRead()) return ERR_IO_PENDING;
  return static_cast<int>(Readv(buffer->data(), static_cast<size_t>(length)));
}

bool QuicArgentorClientStream::WritevStreamData(
    const std::vector<NetBufferRef<NetBuffer>>& buffers,
    const std::vector<int>& lengths, bool fin) {
  // The two lists run in parallel, and a null buffer is accepted if its length is 0. Only the last
  // write carries `fin`: with lengths {3, 5} and fin set, the 3 bytes go without it and the 5
  // bytes with it.
  CHECK_EQ(buffers.size(), lengths.size());
  for (size_t i = 0; i < buffers.size(); ++i) {
    CHECK_GE(lengths[i], 0);
    CHECK(buffers[i] || lengths[i] == 0);
    const bool last = i + 1 == buffers.size();
    WriteOrBufferBody(std::string_view(buffers[i] ? buffers[i]->data() : "",
                                       static_cast<size_t>(lengths[i])),
                      fin && last);
  }
  return !HasBufferedData();
}

void QuicArgentorClientStream::NotifyHandleOfInitialHeadersAvailableLater() {
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          &QuicArgentorClientStream::NotifyHandleOfInitialHeadersAvailable,
          weak_factory_.GetWeakHandle()));
}

void QuicArgentorClientStream::NotifyHandleOfInitialHeadersAvailable() {
  // The reader may have taken the headers between the post and this run. Its next read may be for
  // trailers, which share the same callback slot, and without the second test that read would be
  // completed by the initial headers.
  if (handle_ && !headers_delivered_) handle_->OnInitialHeadersAvailable();
}

void QuicArgentorClientStream::NotifyHandleOfTrailingHeadersAvailableLater() {
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          &QuicArgentorClientStream::NotifyHandleOfTrailingHeadersAvailable,
          weak_factory_.GetWeakHandle()));
}

void QuicArgentorClientStream::NotifyHandleOfTrailingHeadersAvailable() {
  // Trailers announced before the final headers were delivered are not announced again. They stay
  // in the stream, and ReadTrailingHeaders() finds them there without a notice.
  if (!handle_ || !trailers_decompressed() || !headers_delivered_) return;
  // Body still buffered reaches the reader before the trailers.
  NotifyHandleOfDataAvailableLater();
  handle_->OnTrailingHeadersAvailable();
}

void QuicArgentorClientStream::NotifyHandleOfDataAvailableLater() {
  if (data_notice_pending_) return;
  data_notice_pending_ = true;
  if (!data_notice_) {
    data_notice_ =
        base::BindReusable(&QuicArgentorClientStream::NotifyHandleOfDataAvailable,
                           weak_factory_.GetWeakHandle());
  }
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE, base::SingleUseClosure(data_notice_));
}

void QuicArgentorClientStream::NotifyHandleOfDataAvailable() {
  // Cleared before the handle is called, so data that arrives while the reader's callback runs can
  // post a notice of its own.
  data_notice_pending_ = false;
  if (handle_) handle_->OnDataAvailable();
}

base::DictValue ClientStreamHeadersNetLogParams(const Http2HeaderBlock& headers,
                                                QuicStreamId stream_id, bool fin,
                                                NetLogCaptureMode mode) {
  base::DictValue dict = HttpHeaderBlockNetLogParams(headers, mode);
  dict.SetInt("quic_stream_id", static_cast<int32_t>(stream_id));
  dict.SetBool("fin", fin);
  return dict;
}

void QuicArgentorClientStream::LogHeaders(NetLogEventType type,
                                          const Http2HeaderBlock& headers) const {
  // Leaves early so that no parameters are built when nobody captures the log.
  if (!net_log_.IsCapturing()) return;
  const QuicStreamId stream_id = id();
  const bool fin = fin_received();
  net_log_.net_log()->AddEntry(
      type, net_log_.source(), NetLogEventPhase::NONE,
      [&](NetLogCaptureMode mode) {
        return ClientStreamHeadersNetLogParams(headers, stream_id, fin, mode);
      });
}

// Handle ---------------------------------------------------------------

class QuicArgentorClientStream::Handle::ScopedNoCallbacks {
 public:
  // Remembers the previous value instead of assuming true, so nested scopes unwind correctly and
  // the outer operation stays suppressed. The handle must outlive the scope, since the destructor
  // writes to it.
  explicit ScopedNoCallbacks(Handle* handle)
      : handle_(handle), saved_(handle->may_invoke_callbacks_) {
    handle_->may_invoke_callbacks_ = false;
  }
  ~ScopedNoCallbacks() { handle_->may_invoke_callbacks_ = saved_; }

 private:
  Handle* const handle_;
  const bool saved_;
};

// ERR_UNEXPECTED marks that no error has been set yet, and OnClose() tests for it. The first
// SaveState() gives the saved fields real values from the start.
QuicArgentorClientStream::Handle::Handle(QuicArgentorClientStream* stream)
    : stream_(stream),
      net_error_(ERR_UNEXPECTED),
      net_log_(stream->net_log_),
      traffic_annotation_(stream->traffic_annotation_) {
  SaveState();
}

QuicArgentorClientStream::Handle::~Handle() {
  if (!stream_) return;
  if (datagram_visitor_registered_) stream_->UnregisterHttp3DatagramVisitor();
  // Without this the stream would go on calling a destroyed handle. After a close stream_ is null,
  // and the stream has already dropped its own pointer.
  stream_->handle_ = nullptr;
}

int QuicArgentorClientStream::Handle::ReadInitialHeaders(
    Http2HeaderBlock* headers, NetCompletionCallback callback) {
  ScopedNoCallbacks scoped(this);
  if (!stream_) return net_error_;
  // Hints come before the final headers. If a 103 and then a 200 have arrived, the first call
  // returns the 103 block and the second the 200, so a caller that receives a 103 must read again.
  // The callback is parked only when neither is there, and `headers` must then stay valid until it
  // runs.
  int rv = stream_->DeliverEarlyHints(headers);
  if (rv == ERR_IO_PENDING) rv = stream_->DeliverInitialHeaders(headers);
  if (rv != ERR_IO_PENDING) return rv;
  read_headers_buffer_ = headers;
  SaveCallback(std::move(callback), read_headers_callback_);
  return ERR_IO_PENDING;
}

int QuicArgentorClientStream::Handle::ReadBody(NetBuffer* buffer, int length,
                                               NetCompletionCallback callback) {
  ScopedNoCallbacks scoped(this);
  // Tested before stream_, so a body that was read to its end still reports 0 after the stream is
  // gone, and not the close error.
  if (IsDoneReading()) return 0;
  if (!stream_) return net_error_;
  if (stream_->read_side_closed()) return 0;
  const int rv = stream_->ReadInto(buffer, length);
  if (rv != ERR_IO_PENDING) return rv;
  SaveCallback(std::move(callback), read_body_callback_);
  // Holds a reference to the buffer while the read is parked, because OnDataAvailable() fills it
  // later.
  read_body_buffer_ = NetBufferRef<NetBuffer>(buffer);
  read_body_buffer_len_ = length;
  return ERR_IO_PENDING;
}

int QuicArgentorClientStream::Handle::ReadTrailingHeaders(
    Http2HeaderBlock* headers, NetCompletionCallback callback) {
  ScopedNoCallbacks scoped(this);
  if (!stream_) return net_error_;
  int frame_len = 0;
  if (stream_->DeliverTrailingHeaders(headers, &frame_len)) return frame_len;
  read_headers_buffer_ = headers;
  SaveCallback(std::move(callback), read_headers_callback_);
  return ERR_IO_PENDING;
}

int QuicArgentorClientStream::Handle::WriteHeaders(Http2HeaderBlock headers,
                                                   bool fin) {
  if (!stream_) return 0;
  return HandleIOComplete(
      static_cast<int>(stream_->WriteHeaders(std::move(headers), fin)));
}

int QuicArgentorClientStream::Handle::WriteStreamData(
    std::string_view data, bool fin, NetCompletionCallback callback) {
  ScopedNoCallbacks scoped(this);
  if (!stream_) return net_error_;
  stream_->WriteOrBufferBody(data, fin);
  // The write itself can close the stream, which sets stream_ to null through OnClose(); hence the
  // second test. In that case no callback is stored and HandleIOComplete() supplies the result.
  if (stream_ && stream_->HasBufferedData()) {
    SaveCallback(std::move(callback), write_callback_);
    return ERR_IO_PENDING;
  }
  return HandleIOComplete(OK);
}

int QuicArgentorClientStream::Handle::WritevStreamData(
    const std::vector<NetBufferRef<NetBuffer>>& buffers,
    const std::vector<int>& lengths, bool fin, NetCompletionCallback callback) {
  ScopedNoCallbacks scoped(this);
  if (!stream_) return net_error_;
  // The order matters: stream_ is read again after the write, which may have cleared it.
  if (!stream_->WritevStreamData(buffers, lengths, fin) && stream_) {
    SaveCallback(std::move(callback), write_callback_);
    return ERR_IO_PENDING;
  }
  return HandleIOComplete(OK);
}

int QuicArgentorClientStream::Handle::WriteConnectUdpPayload(
    std::string_view packet) {
  ScopedNoCallbacks scoped(this);
  if (!stream_) return net_error_;
  const bool supported = stream_->spdy_session()->SupportsH3Datagram();
  base::RecordHistogramBoolean(
      "Net.QuicArgentorClientStream.Http3DatagramDroppedOnWriteConnectUdpPayload",
      !supported);
  if (!supported) return OK;
  // Context id 0, then the payload.
  std::string datagram(1, '\0');
  datagram.append(packet);
  const QuicDatagramStatus status = stream_->SendHttp3Datagram(datagram);
  // A blocked datagram counts as accepted and the caller gets OK. Any other failure resets the
  // whole stream, not just this one packet.
  if (status == QuicDatagramStatus::kSuccess ||
      status == QuicDatagramStatus::kBlocked)
    return HandleIOComplete(OK);
  stream_->Reset(QUIC_STREAM_CANCELLED);
  return ERR_CONNECTION_CLOSED;
}

void QuicArgentorClientStream::Handle::RegisterDatagramVisitor(
    QuicHttp3DatagramVisitor* visitor) {
  if (!stream_) return;
  stream_->RegisterHttp3DatagramVisitor(visitor);
  datagram_visitor_registered_ = true;
}

void QuicArgentorClientStream::Handle::UnregisterDatagramVisitor() {
  if (stream_) stream_->UnregisterHttp3DatagramVisitor();
  datagram_visitor_registered_ = false;
}

size_t QuicArgentorClientStream::Handle::LargestDatagramPayload() const {
  return stream_ ? stream_->spdy_session()->GetGuaranteedLargestMessagePayload()
                 : 0;
}

void QuicArgentorClientStream::Handle::OnFinRead() {
  // Drops a parked headers or trailers read without running its callback, so the caller must not
  // wait for it.
  read_headers_callback_.Reset();
  if (stream_) stream_->OnFinRead();
}

void QuicArgentorClientStream::Handle::Reset(QuicRstStreamErrorCode code) {
  if (stream_) stream_->Reset(code);
}

void QuicArgentorClientStream::Handle::SetPriority(
    const QuicStreamPriority& priority) {
  if (stream_) stream_->SetPriority(priority);
}

void QuicArgentorClientStream::Handle::DisableMigrationToCellular() {
  if (stream_) stream_->can_migrate_to_cellular_ = false;
}

// This and the accessors below ask the live stream while there is one, and after the close answer
// from the fields SaveState() filled. A new accessor needs its field saved there too, or it would
// keep giving its value from construction.
bool QuicArgentorClientStream::Handle::IsDoneReading() const {
  return stream_ ? stream_->IsDoneReading() : is_done_reading_;
}
bool QuicArgentorClientStream::Handle::IsFirstStream() const {
  return stream_ ? stream_->id() == kFirstClientBidirectionalStreamId
                 : is_first_stream_;
}
QuicStreamId QuicArgentorClientStream::Handle::StreamId() const {
  return stream_ ? stream_->id() : id_;
}
QuicErrorCode QuicArgentorClientStream::Handle::ConnectionError() const {
  return stream_ ? stream_->connection_error() : connection_error_;
}
QuicRstStreamErrorCode QuicArgentorClientStream::Handle::StreamError() const {
  return stream_ ? stream_->stream_error() : stream_error_;
}
uint64_t QuicArgentorClientStream::Handle::ConnectionWireError() const {
  return stream_ ? stream_->connection_wire_error() : connection_wire_error_;
}
uint64_t QuicArgentorClientStream::Handle::ApplicationError() const {
  return stream_ ? stream_->ietf_application_error() : ietf_application_error_;
}
bool QuicArgentorClientStream::Handle::fin_sent() const {
  return stream_ ? stream_->fin_sent() : fin_sent_;
}
bool QuicArgentorClientStream::Handle::fin_received() const {
  return stream_ ? stream_->fin_received() : fin_received_;
}
uint64_t QuicArgentorClientStream::Handle::BytesRead() const {
  return stream_ ? stream_->stream_bytes_read() : stream_bytes_read_;
}
uint64_t QuicArgentorClientStream::Handle::BytesWritten() const {
  return stream_ ? stream_->stream_bytes_written() : stream_bytes_written_;
}
uint64_t QuicArgentorClientStream::Handle::BytesConsumed() const {
  return stream_ ? stream_->NumBytesConsumed() : num_bytes_consumed_;
}
// Nothing is saved for this one or the next: without a stream there is nothing to read or migrate,
// so both are false.
bool QuicArgentorClientStream::Handle::HasBytesToRead() const {
  return stream_ && stream_->HasBytesToRead();
}
bool QuicArgentorClientStream::Handle::CanMigrateToCellularNetwork() const {
  return stream_ && stream_->CanMigrateToCellularNetwork();
}

void QuicArgentorClientStream::Handle::OnEarlyHintsAvailable() {
  // Keeps the time of the first hint; later 103 blocks leave it alone. It is recorded even when no
  // read is parked.
  if (first_early_hints_time_.IsNull())
    first_early_hints_time_ = stream_->session_->tick_clock()->Now();
  if (!read_headers_callback_) return;
  ResetAndRun(std::move(read_headers_callback_),
              stream_->DeliverEarlyHints(read_headers_buffer_));
}

void QuicArgentorClientStream::Handle::OnInitialHeadersAvailable() {
  if (headers_received_start_time_.IsNull())
    headers_received_start_time_ = stream_->session_->tick_clock()->Now();
  if (!read_headers_callback_) return;
  ResetAndRun(std::move(read_headers_callback_),
              stream_->DeliverInitialHeaders(read_headers_buffer_));
}

void QuicArgentorClientStream::Handle::OnTrailingHeadersAvailable() {
  if (!read_headers_callback_) return;
  int frame_len = 0;
  const int rv = stream_->DeliverTrailingHeaders(read_headers_buffer_, &frame_len)
                     ? frame_len
                     : ERR_QUIC_PROTOCOL_ERROR;
  static base::HistogramHandle trailers_histogram;
  base::RecordHistogramBoolean(
      trailers_histogram,
      "Net.QuicArgentorClientStream.TrailingHeadersProcessSuccess", rv >= 0);
  ResetAndRun(std::move(read_headers_callback_), rv);
}

void QuicArgentorClientStream::Handle::OnDataAvailable() {
  if (!read_body_callback_) return;
  const int rv = stream_->ReadInto(read_body_buffer_.get(), read_body_buffer_len_);
  // A notice can find nothing to read, for example when a direct ReadBody() has already taken the
  // bytes. The callback and buffer then stay parked for the next notice.
  if (rv == ERR_IO_PENDING) return;
  // Cleared before the callback runs, since the callback may call ReadBody() again and fill these
  // fields; clearing them afterwards would wipe out the new read.
  read_body_buffer_ = NetBufferRef<NetBuffer>();
  read_body_buffer_len_ = 0;
  ResetAndRun(std::move(read_body_callback_), rv);
}

void QuicArgentorClientStream::Handle::OnCanWrite() {
  if (write_callback_) ResetAndRun(std::move(write_callback_), OK);
}

void QuicArgentorClientStream::Handle::OnClose() {
  // A close is clean with no stream or connection error and a fin both sent and received. Even
  // then net_error_ becomes a negative code, as operations tried later on the closed handle need
  // an error to return.
  if (net_error_ == ERR_UNEXPECTED) {
    const bool clean = StreamError() == QUIC_STREAM_NO_ERROR &&
                       ConnectionError() == QUIC_NO_ERROR && fin_sent() &&
                       fin_received();
    net_error_ = clean ? ERR_CONNECTION_CLOSED : ERR_QUIC_PROTOCOL_ERROR;
  }
  // Every request's stream closes: the histograms are found once.
  static base::HistogramHandle net_error_histogram, stream_error_histogram,
      connection_error_histogram;
  // Net errors are negative and are negated for the histogram, so ERR_CONNECTION_CLOSED, -100, is
  // recorded as 100.
  base::RecordHistogramSparse(net_error_histogram,
                              "Net.QuicArgentorClientStream.HandleOnCloseNetError",
                              -net_error_);
  base::RecordHistogramSparse(
      stream_error_histogram,
      "Net.QuicArgentorClientStream.HandleOnCloseStreamError", StreamError());
  base::RecordHistogramSparse(
      connection_error_histogram,
      "Net.QuicArgentorClientStream.HandleOnCloseConnectionError",
      ConnectionError());
  OnError(net_error_);
}

void QuicArgentorClientStream::Handle::OnError(int error) {
  net_error_ = error;
  if (stream_) {
    // The state must be copied while stream_ is still set, because SaveState() reads through it.
    SaveState();
    stream_ = nullptr;
  }
  // Posted because a close can happen inside one of the handle's own operations, where
  // ResetAndRun() would fail its CHECK. It also lets the stream finish closing before the caller
  // reacts. If the handle is destroyed first, the weak handle cancels the task.
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(&Handle::InvokeCallbacksOnClose,
                          weak_factory_.GetWeakHandle(), error));
}

void QuicArgentorClientStream::Handle::InvokeCallbacksOnClose(int error) {
  read_body_buffer_ = NetBufferRef<NetBuffer>();
  read_body_buffer_len_ = 0;
  // A callback may destroy this handle; check before each further one.
  base::WeakHandle<Handle> self = weak_factory_.GetWeakHandle();
  // Each callback is moved out of its slot before it runs. One that starts a new operation cannot
  // park again, as stream_ is null and the operations that store callbacks return before doing so.
  if (read_headers_callback_)
    ResetAndRun(std::move(read_headers_callback_), error);
  if (self && read_body_callback_)
    ResetAndRun(std::move(read_body_callback_), error);
  if (self && write_callback_) ResetAndRun(std::move(write_callback_), error);
}

void QuicArgentorClientStream::Handle::ResetAndRun(
    NetCompletionCallback callback, int rv) {
  // Operations return their result directly and must not also run a callback, so completions are
  // allowed only outside a ScopedNoCallbacks. The callback arrives by value, which leaves its slot
  // free for a new operation started from within it, and no member is touched after the run.
  CHECK(may_invoke_callbacks_);
  CHECK(callback);
  std::move(callback).Run(rv);
}

void QuicArgentorClientStream::Handle::SaveCallback(NetCompletionCallback callback,
                                                    NetCompletionCallback& slot) {
  CHECK(!may_invoke_callbacks_)
      << "Storing a callback is only allowed while callbacks are suppressed";
  slot = std::move(callback);
}

int QuicArgentorClientStream::Handle::HandleIOComplete(int rv) const {
  // Errors, and results from a stream still alive, pass unchanged. If the write closed the stream,
  // its result stands only after a clean close: a last write with fin, when the response has
  // already ended, still gives 0. Otherwise the caller gets net_error_, because no callback was
  // stored to report it.
  if (rv < 0 || stream_) return rv;
  if (stream_error_ == QUIC_STREAM_NO_ERROR &&
      connection_error_ == QUIC_NO_ERROR && fin_sent_ && fin_received_)
    return rv;
  return net_error_;
}

// Needs a live stream. It runs at construction and again just before stream_ is cleared, and the
// second copy is the one accessors use after the close.
void QuicArgentorClientStream::Handle::SaveState() {
  fin_sent_ = stream_->fin_sent();
  fin_received_ = stream_->fin_received();
  num_bytes_consumed_ = stream_->NumBytesConsumed();
  id_ = stream_->id();
  connection_error_ = stream_->connection_error();
  stream_error_ = stream_->stream_error();
  connection_wire_error_ = stream_->connection_wire_error();
  ietf_application_error_ = stream_->ietf_application_error();
  is_done_reading_ = stream_->IsDoneReading();
  is_first_stream_ = stream_->id() == kFirstClientBidirectionalStreamId;
  stream_bytes_read_ = stream_->stream_bytes_read();
  stream_bytes_written_ = stream_->stream_bytes_written();
}

}  // namespace net
