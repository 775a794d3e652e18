/*
 * Drives one HTTP/1 exchange over a stream socket: it sends the request with its optional body,
 * then reads header blocks and the response body. The public calls set a starting state and enter
 * DoLoop, which runs one step after another until a step is pending, the parser is done or no next
 * state was set; OnIOComplete re-enters the loop when I/O finishes. The sending steps finish
 * before headers are read, and headers before the body. All reading shares read_buf_, whose offset
 * marks how much has arrived and whose unused offset marks where undelivered body bytes begin.
 * Leftover bytes there also decide whether the connection can be reused.
 */
#include "net/http/http_stream_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/strings/string_util.h"
#include "base/values.h"
#include "net/base/ip_endpoint.h"
#include "net/upload/upload_data_stream.h"
#include "net/http/http_chunked_decoder.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_response_info.h"
#include "net/http/http_util.h"
#include "net/log/net_log.h"
#include "net/socket/stream_socket.h"
#include "net/ssl/ssl_cert_request_info.h"
#include "url/canon_component.h"

namespace net {

// Read once per parser, in the constructor. When on, bytes past Content-Length are thrown away and
// recorded in discarded_extra_data_. When off, KeepOverreadBytes moves them to the front of
// read_buf_. CanReuseConnection refuses reuse in both cases.
constinit const base::Feature kTruncateBodyToContentLength{
    "TruncateBodyToContentLength", base::FEATURE_ENABLED_BY_DEFAULT};

namespace {

// Whether `name` appears more than once with different values.
bool HasDifferingDuplicates(const HttpResponseHeaders& headers,
                            std::string_view name) {
  // Values are compared as exact text: "5" and "5" agree, "5" and "05" differ. The first value is
  // copied so that the comparison does not lean on a view obtained before later NextValue calls.
  size_t position = 0;
  std::optional<std::string_view> first = headers.NextValue(&position, name);
  if (!first) return false;
  const std::string kept(*first);
  while (std::optional<std::string_view> value =
             headers.NextValue(&position, name)) {
    if (*value != kept) return true;
  }
  return false;
}

// `merged` says that the body went out in the same write as the headers. The parameters are built
// only when a log is capturing.
void LogSendBody(const SourcedNetLog& net_log, uint64_t size, bool chunked,
                 bool merged) {
  if (!net_log.IsCapturing()) return;
  net_log.net_log()->AddEntry(
      NetLogEventType::HTTP_TRANSACTION_SEND_REQUEST_BODY, net_log.source(),
      NetLogEventPhase::NONE, [&](NetLogCaptureMode) {
        base::DictValue params;
        params.Set("length", base::ValueFromInt(static_cast<int>(size)));
        params.Set("is_chunked", base::ValueFromBool(chunked));
        params.Set("did_merge", base::ValueFromBool(merged));
        return params;
      });
}

}  // namespace

NetBufferRef<SeekableNetBuffer> SeekableNetBuffer::Create(int capacity) {
  return NetBufferRef<SeekableNetBuffer>(new SeekableNetBuffer(capacity));
}

// Two counters describe the block: size_ bytes have been filled in and used_ of them have been
// consumed, so used_ <= size_ <= capacity_ at all times.
SeekableNetBuffer::SeekableNetBuffer(int capacity)
    : block_(new char[capacity]), capacity_(capacity) {
  Reposition();
}

// The block is freed before the base class destructor runs, so the base must let go of its pointer
// here.
SeekableNetBuffer::~SeekableNetBuffer() { ClearData(); }

// The window starts at the first unconsumed byte and runs to the end of the block, including space
// not yet filled. Its size is therefore room, not valid data; the valid part is size_ - used_.
void SeekableNetBuffer::Reposition() {
  SetData(block_.get() + used_, static_cast<size_t>(capacity_ - used_));
}

// Supports partial writes: with 100 bytes appended and 40 consumed, data() points at byte 40 and
// 60 bytes are still to be sent.
void SeekableNetBuffer::DidConsume(int bytes) {
  CHECK(bytes >= 0 && used_ + bytes <= size_);
  used_ += bytes;
  Reposition();
}

// Does not move the window. data() points at the first unconsumed byte and not past the filled
// ones, so a new fill must start from a cleared buffer, as the sending steps do.
void SeekableNetBuffer::DidAppend(int bytes) {
  CHECK(bytes >= 0 && size_ + bytes <= capacity_);
  size_ += bytes;
}

void SeekableNetBuffer::Clear() {
  size_ = 0;
  used_ = 0;
  Reposition();
}

HttpStreamParser::HttpStreamParser(StreamSocket* socket,
                                   bool connection_is_reused,
                                   const url::CanonicalURL& url,
                                   std::string method,
                                   UploadDataStream* upload,
                                   ResizableNetBuffer* read_buf,
                                   const SourcedNetLog& net_log)
    : url_(url),
      method_(std::move(method)),
      upload_(upload),
      read_buf_(read_buf),
      socket_(socket),
      connection_is_reused_(connection_is_reused),
      net_log_(net_log),
      truncate_to_content_length_(
          base::IsFeatureEnabled(kTruncateBodyToContentLength)) {
  // One reusable callback serves the socket and upload operations of the loop. It is bound through
  // a weak handle because an operation may finish after the parser is gone.
  io_callback_ = base::BindReusable(&HttpStreamParser::OnIOComplete,
                                    weak_factory_.GetWeakHandle());
}

HttpStreamParser::~HttpStreamParser() = default;

// `response` is kept as a pointer and filled in while headers are read, so it must outlive that
// phase. The callback is stored only when the result is ERR_IO_PENDING; otherwise the return value
// is the whole answer.
int HttpStreamParser::SendRequest(std::string_view request_line,
                                  const HttpRequestHeaders& headers,
                                  const TrafficAnnotation& traffic_annotation,
                                  HttpResponseInfo* response,
                                  NetCompletionCallback callback) {
  CHECK_EQ(state_, STATE_NONE);
  CHECK(response);
  RequestHeadersToNetLog(net_log_,
                         NetLogEventType::HTTP_TRANSACTION_SEND_REQUEST_HEADERS,
                         request_line, headers);
  traffic_annotation_ = traffic_annotation;
  response_ = response;

  IPEndPoint peer;
  // On failure nothing has been sent and state_ is still STATE_NONE.
  int rv = socket_->GetPeerAddress(&peer);
  if (rv != OK) return rv;
  response_->remote_endpoint = peer;

  std::string request = std::string(request_line) + headers.ToWireText();
  // Covers the header bytes alone, even when a body is merged in below; DoSendHeadersComplete uses
  // it to tell whether all headers went out.
  request_headers_length_ = static_cast<int>(request.size());

  if (upload_) {
    request_body_send_buf_ = SeekableNetBuffer::Create(kBodySendBufferSize);
    // A chunked body needs a second buffer, because each piece is copied while its framing is
    // added. A plain body is read straight into the buffer it is sent from.
    request_body_read_buf_ =
        upload_->is_chunked()
            ? SeekableNetBuffer::Create(kChunkedUploadReadSize)
            : request_body_send_buf_;
  }

  state_ = STATE_SEND_HEADERS;
  if (upload_ && upload_->IsInMemory() && upload_->size() != 0 &&
      request.size() + upload_->size() <= kMaxMergedHeaderAndBodySize) {
    // A small body goes out in the same write as the headers.
    const int merged_size = static_cast<int>(request.size() + upload_->size());
    auto merged = SizedNetBuffer::Create(merged_size);
    std::memcpy(merged->data(), request.data(), request.size());
    auto window = ConsumableNetBuffer::Create(merged, merged_size);
    // Moves the window past the headers so that the upload writes behind them. With 300 header
    // bytes and a 100-byte body, the window starts at 300, the reads use up its 100 bytes, and
    // SetConsumed(0) then rewinds it to send all 400.
    window->SetConsumed(static_cast<int>(request.size()));
    while (!upload_->IsEOF()) {
      int read = upload_->Read(window.get(), window->size(),
                               NetCompletionCallback());
      // An in-memory body must deliver at once, since no callback was given. A read of 0 before
      // the end would otherwise loop forever.
      CHECK_GT(read, 0);
      window->Consume(read);
    }
    CHECK_EQ(window->size(), 0);
    window->SetConsumed(0);
    request_headers_ = std::move(window);
    LogSendBody(net_log_, upload_->size(), false, true);
  } else {
    auto text = MakeNetBuffer<StringNetBuffer>(std::move(request));
    const int size = text->size();
    request_headers_ = ConsumableNetBuffer::Create(std::move(text), size);
  }

  rv = DoLoop(OK);
  if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
  // Positive results are byte counts of inner steps; callers see only OK, an error or
  // ERR_IO_PENDING.
  return rv > 0 ? OK : rv;
}

// Stands apart from the state machine and has its own callback slot, so it neither changes state_
// nor takes the place of callback_.
int HttpStreamParser::ConfirmReady(NetCompletionCallback callback) {
  int rv = socket_->ConfirmReady(base::BindSingleUse(
      [](base::WeakHandle<HttpStreamParser> parser, int result) {
        if (parser && parser->confirm_ready_callback_) {
          std::move(parser->confirm_ready_callback_).Run(result);
        }
      },
      weak_factory_.GetWeakHandle()));
  if (rv == ERR_IO_PENDING) confirm_ready_callback_ = std::move(callback);
  return rv;
}

// Called again after each 1xx response. Once the parser is done, it reports a closed connection
// without touching the socket.
int HttpStreamParser::ReadResponseHeaders(NetCompletionCallback callback) {
  CHECK(state_ == STATE_NONE || state_ == STATE_DONE);
  CHECK(!callback_);
  if (state_ == STATE_DONE) return ERR_CONNECTION_CLOSED;

  int result = OK;
  state_ = STATE_READ_HEADERS;
  if (read_buf_->offset() > 0) {
    // Bytes left by the previous exchange start this response.
    state_ = STATE_READ_HEADERS_COMPLETE;
    // Replays the buffered bytes as if they had just been read. With 120 bytes left over, the
    // offset goes to 0 and 120 is passed on, and HandleReadHeaderResult then restores the offset
    // and starts a new header block.
    result = read_buf_->offset();
    read_buf_->SetOffset(0);
  }
  result = DoLoop(result);
  if (result == ERR_IO_PENDING) callback_ = std::move(callback);
  return result > 0 ? OK : result;
}

// Returns body bytes, 0 at the end, an error or ERR_IO_PENDING. The call that delivers the last
// bytes may already finish the parser; the next one then gets 0 from the STATE_DONE check.
int HttpStreamParser::ReadResponseBody(NetBuffer* buf, int buf_len,
                                       NetCompletionCallback callback) {
  CHECK(buf);
  CHECK_GE(buf_len, 0);
  CHECK(state_ == STATE_NONE || state_ == STATE_DONE);
  CHECK(!callback_);
  if (state_ == STATE_DONE) return 0;
  // Nothing fits: nothing is taken. Running the loop would read the 0 as the
  // end of a close-delimited body and drop what is buffered.
  if (buf_len == 0) return 0;

  user_read_buf_ = buf;
  user_read_buf_len_ = buf_len;
  state_ = STATE_READ_BODY;
  int result = DoLoop(OK);
  if (result == ERR_IO_PENDING) callback_ = std::move(callback);
  return result;
}

void HttpStreamParser::OnIOComplete(int result) {
  result = DoLoop(result);
  // The callback may destroy this parser: nothing may follow it.
  if (result != ERR_IO_PENDING && callback_) {
    std::move(callback_).Run(result);
  }
}

// Each step receives the previous result and names its successor. A step that starts I/O sets the
// matching COMPLETE state first, so the loop continues there whether the result comes at once or
// through OnIOComplete.
int HttpStreamParser::DoLoop(int result) {
  do {
    State state = state_;
    // Cleared before each step, so a step that names no successor ends the loop. An error alone
    // does not stop it: a failed send still passes through STATE_SEND_REQUEST_COMPLETE for
    // cleanup.
    state_ = STATE_NONE;
    switch (state) {
      case STATE_SEND_HEADERS:
        CHECK_EQ(result, OK);
        result = DoSendHeaders();
        break;
      case STATE_SEND_HEADERS_COMPLETE:
        result = DoSendHeadersComplete(result);
        break;
      case STATE_SEND_BODY:
        CHECK_EQ(result, OK);
        result = DoSendBody();
        break;
      case STATE_SEND_BODY_COMPLETE:
        result = DoSendBodyComplete(result);
        break;
      case STATE_SEND_REQUEST_READ_BODY_COMPLETE:
        result = DoSendRequestReadBodyComplete(result);
        break;
      case STATE_SEND_REQUEST_COMPLETE:
        result = DoSendRequestComplete(result);
        break;
      case STATE_READ_HEADERS:
        net_log_.BeginEvent(NetLogEventType::HTTP_STREAM_PARSER_READ_HEADERS);
        CHECK_GE(result, 0);
        result = DoReadHeaders();
        break;
      case STATE_READ_HEADERS_COMPLETE:
        result = DoReadHeadersComplete(result);
        net_log_.EndEventWithNetErrorCode(
            NetLogEventType::HTTP_STREAM_PARSER_READ_HEADERS, result);
        break;
      case STATE_READ_BODY:
        CHECK_GE(result, 0);
        result = DoReadBody();
        break;
      case STATE_READ_BODY_COMPLETE:
        result = DoReadBodyComplete(result);
        break;
      default:
        CHECK(false) << "bad parser state " << state;
    }
  } while (result != ERR_IO_PENDING && state_ != STATE_DONE &&
           state_ != STATE_NONE);
  return result;
}

int HttpStreamParser::DoSendHeaders() {
  // Only the first write sets the request time; later writes of a partly sent block leave it
  // alone.
  if (request_headers_->ConsumedBytes() == 0) {
    response_->request_time = base::WallClockNow();
  }
  state_ = STATE_SEND_HEADERS_COMPLETE;
  return socket_->Write(request_headers_.get(), request_headers_->size(),
                        io_callback_, traffic_annotation_);
}

// A chunked body follows even when it is empty, because its closing chunk must be sent. A body
// already merged with the headers is at its end and so does not follow.
bool HttpStreamParser::SendRequestBodyFollows() const {
  return upload_ && (upload_->is_chunked() ||
                     (upload_->size() != 0 && !upload_->IsEOF()));
}

int HttpStreamParser::DoSendHeadersComplete(int result) {
  if (result < 0) {
    state_ = STATE_SEND_REQUEST_COMPLETE;
    // A reset after every header byte went out may still bring a response
    // (an early error page); read it and report the reset only if not.
    if (result == ERR_CONNECTION_RESET &&
        request_headers_->ConsumedBytes() >= request_headers_length_) {
      // This matters for a merged body: with 300 header bytes and 100 body bytes, a reset after
      // 350 bytes still means that the server has the full headers.
      upload_error_ = result;
      return OK;
    }
    return result;
  }
  sent_bytes_ += result;
  request_headers_->Consume(result);
  if (request_headers_->size() > 0) {
    state_ = STATE_SEND_HEADERS;
    return OK;
  }
  if (SendRequestBodyFollows()) {
    LogSendBody(net_log_, upload_->size(), upload_->is_chunked(), false);
    state_ = STATE_SEND_BODY;
    return OK;
  }
  state_ = STATE_SEND_REQUEST_COMPLETE;
  return OK;
}

// Alternates between writing what the send buffer holds and refilling it. A plain body ends when
// the upload reads 0; a chunked one ends here, after its closing chunk has been fully written.
int HttpStreamParser::DoSendBody() {
  if (request_body_send_buf_->BytesRemaining() > 0) {
    state_ = STATE_SEND_BODY_COMPLETE;
    return socket_->Write(request_body_send_buf_.get(),
                          request_body_send_buf_->BytesRemaining(),
                          io_callback_, traffic_annotation_);
  }
  if (upload_->is_chunked() && sent_last_chunk_) {
    state_ = STATE_SEND_REQUEST_COMPLETE;
    return OK;
  }
  // For a plain body this is the send buffer itself, which is empty by now. It must be cleared so
  // that the read starts at the front of the block.
  request_body_read_buf_->Clear();
  state_ = STATE_SEND_REQUEST_READ_BODY_COMPLETE;
  return upload_->Read(request_body_read_buf_.get(),
                       request_body_read_buf_->capacity(), io_callback_);
}

int HttpStreamParser::DoSendBodyComplete(int result) {
  if (result < 0) {
    state_ = STATE_SEND_REQUEST_COMPLETE;
    if (result == ERR_CONNECTION_RESET) {
      // The headers are already out at this point, so a reset is held back until
      // DoReadHeadersComplete has seen whether a response arrived.
      upload_error_ = result;
      return OK;
    }
    return result;
  }
  sent_bytes_ += result;
  request_body_send_buf_->DidConsume(result);
  state_ = STATE_SEND_BODY;
  return OK;
}

int HttpStreamParser::DoSendRequestReadBodyComplete(int result) {
  if (result < 0) {
    state_ = STATE_SEND_REQUEST_COMPLETE;
    return result;
  }
  if (upload_->is_chunked()) {
    // The empty read is still encoded, as "0\r\n\r\n". That makes result 5, so the check for 0
    // below does not end the request before the closing chunk is sent.
    if (result == 0) sent_last_chunk_ = true;
    // EncodeChunk writes from data() over the full window, so the buffer must be empty first. It
    // also needs room for a full read plus the framing, or it returns an error.
    request_body_send_buf_->Clear();
    result = EncodeChunk(
        std::string_view(request_body_read_buf_->data(),
                         static_cast<size_t>(result)),
        std::span<char>(request_body_send_buf_->data(),
                        static_cast<size_t>(request_body_send_buf_->size())));
  }
  if (result == 0) {
    state_ = STATE_SEND_REQUEST_COMPLETE;
    return OK;
  }
  if (result < 0) return result;  // framing did not fit
  request_body_send_buf_->DidAppend(result);
  state_ = STATE_SEND_BODY;
  return OK;
}

// Releases the upload and the send buffers, then passes the result through. It names no next
// state, so the loop ends and SendRequest finishes.
int HttpStreamParser::DoSendRequestComplete(int result) {
  request_headers_ = nullptr;
  upload_ = nullptr;
  request_body_send_buf_ = nullptr;
  request_body_read_buf_ = nullptr;
  return result;
}

// Writes the size in upper-case hexadecimal, the payload and the line ends, and returns the total
// length. "hello" becomes "5\r\nhello\r\n", 10 bytes; 26 bytes of payload start with "1A\r\n".
int HttpStreamParser::EncodeChunk(std::string_view payload,
                                  std::span<char> output) {
  if (output.size() < payload.size() + kChunkHeaderFooterSize) {
    return ERR_INVALID_ARGUMENT;
  }
  char header[16];
  int header_length = std::snprintf(header, sizeof(header), "%X\r\n",
                                    static_cast<unsigned>(payload.size()));
  char* cursor = output.data();
  std::memcpy(cursor, header, static_cast<size_t>(header_length));
  cursor += header_length;
  if (!payload.empty()) std::memcpy(cursor, payload.data(), payload.size());
  cursor += payload.size();
  std::memcpy(cursor, "\r\n", 2);
  cursor += 2;
  return static_cast<int>(cursor - output.data());
}

// A view into read_buf_, so it must be taken again after the buffer has been resized or its bytes
// moved.
std::string_view HttpStreamParser::Received() const {
  auto span = read_buf_->SpanBeforeOffset();
  return std::string_view(reinterpret_cast<const char*>(span.data()),
                          span.size());
}

int HttpStreamParser::DoReadHeaders() {
  state_ = STATE_READ_HEADERS_COMPLETE;
  // Grows by a fixed step only when there is no room left; bytes already received stay in place
  // before the offset.
  if (read_buf_->size() == 0) {
    read_buf_->SetCapacity(read_buf_->capacity() + kHeaderBufInitialSize);
  }
  CHECK(read_buf_->data());
  return socket_->Read(read_buf_.get(), read_buf_->size(), io_callback_);
}

// Runs after each header read. An incomplete block goes back for more with response_ intact;
// otherwise this decides between the response and a held-back upload reset.
int HttpStreamParser::DoReadHeadersComplete(int result) {
  result = HandleReadHeaderResult(result);
  if (state_ == STATE_READ_HEADERS) return result;

  if (upload_error_ != OK) {
    // An error page the server sent before it dropped the upload wins over
    // the reset; anything else is reported as the reset.
    const int code = (result >= 0 && response_->headers)
                         ? response_->headers->response_code()
                         : 0;
    // A 413 sent before the reset is delivered, while a 200 gives way to the reset. A failed read
    // has code 0 and is never kept.
    const bool keep = result >= 0 && (code / 100 == 1 || code / 100 == 4 ||
                                      code / 100 == 5);
    if (!keep) {
      state_ = STATE_DONE;
      response_->headers = nullptr;
      return upload_error_;
    }
  }
  const bool informational = result >= 0 && response_->headers &&
                             response_->headers->response_code() / 100 == 1;
  // After a 1xx the next header block is written into the same record, so the pointer must
  // survive. In other cases the parser is finished with it.
  if (!(informational && state_ != STATE_DONE)) response_ = nullptr;
  return result;
}

// Runs at the first bytes of each header block, so the response times end up describing the last
// block, while first_response_start_time_ stays with the first.
void HttpStreamParser::StartNewHeaderBlock() {
  const base::WallTime now = base::WallClockNow();
  response_->response_time = now;
  response_->original_response_time = now;
  current_response_start_time_ = base::MonotonicNow();
  if (first_response_start_time_.IsNull()) {
    first_response_start_time_ = current_response_start_time_;
  }
}

int HttpStreamParser::HandleReadHeaderResult(int result) {
  if (result == 0) result = ERR_CONNECTION_CLOSED;

  if (result == ERR_CONNECTION_CLOSED) {
    if (read_buf_->offset() == 0) {
      state_ = STATE_DONE;
      // The caller can tell a reused connection that closed without a byte from a fresh one that
      // never answered.
      return connection_is_reused_ ? ERR_CONNECTION_CLOSED
                                   : ERR_EMPTY_RESPONSE;
    }
    // A header block cut off by a close is an error on a secure scheme. On other schemes whatever
    // arrived is parsed as it stands.
    if (url_.HasSecureTransportScheme()) {
      state_ = STATE_DONE;
      return ERR_RESPONSE_HEADERS_TRUNCATED;
    }
    size_t end_offset = 0;
    // If a status line was seen, all buffered bytes count as headers. If not, the end offset stays
    // 0 and the bytes are treated as an HTTP/0.9 body.
    if (response_header_start_offset_ != kNotFound) {
      end_offset = static_cast<size_t>(read_buf_->offset());
      state_ = STATE_READ_BODY_COMPLETE;
    }
    int rv = ParseResponseHeaders(end_offset);
    if (rv < 0) return rv;
    // Still ERR_CONNECTION_CLOSED, but response_->headers is now filled in for the caller.
    return result;
  }

  if (result == ERR_SSL_CLIENT_AUTH_CERT_NEEDED) {
    CHECK(url_.HasSecureTransportScheme());
    // A server may ask for a certificate only after the request, in a
    // renegotiation; the caller needs what it asked for to choose one and
    // restart.
    response_->cert_request_info = std::make_shared<SSLCertRequestInfo>();
    socket_->TlsCertRequestInfo(response_->cert_request_info.get());
    state_ = STATE_DONE;
    return result;
  }

  if (result < 0) {
    state_ = STATE_DONE;
    return result;
  }

  // An offset of 0 means that these are the first bytes of a block, so this test must come before
  // the offset is advanced.
  if (read_buf_->offset() == 0) StartNewHeaderBlock();
  read_buf_->SetOffset(read_buf_->offset() + result);
  CHECK_LE(read_buf_->offset(), read_buf_->capacity());

  // Zero or more is the end of the headers, -1 means incomplete, and anything lower is an error.
  // An error code of -1 would be mistaken for an incomplete block.
  int end_offset = FindAndParseResponseHeaders(result);
  if (end_offset < -1) return end_offset;
  if (end_offset == -1) {
    state_ = STATE_READ_HEADERS;
    if (read_buf_->offset() >= kMaxHeaderBufSize) {
      state_ = STATE_DONE;
      return ERR_RESPONSE_HEADERS_TOO_BIG;
    }
    return OK;
  }

  CalculateResponseBodySize();
  const int code = response_->headers->response_code();
  const bool informational = code / 100 == 1;
  if (!informational) {
    non_informational_response_start_time_ = current_response_start_time_;
  }
  if (response_body_length_ != 0) {
    response_is_keep_alive_ = response_->headers->IsKeepAlive();
    // Body bytes that came with the headers stay in the buffer. After a 350-byte read with 300
    // bytes of headers, DoReadBody first delivers the 50 bytes from here on.
    read_buf_unused_offset_ = static_cast<size_t>(end_offset);
    return OK;
  }

  KeepBytesAfterHeaders(static_cast<size_t>(end_offset));
  if (!informational) {
    response_is_keep_alive_ = response_->headers->IsKeepAlive();
    state_ = STATE_DONE;
    return OK;
  }
  // The next header block follows; it may already be in the buffer.
  response_header_start_offset_ = kNotFound;
  response_body_length_ = -1;
  if (code == 103 && first_early_hints_time_.IsNull()) {
    first_early_hints_time_ = current_response_start_time_;
  }
  return OK;
}

// With 400 bytes buffered and headers ending at 300, the last 100 move to the front and become the
// entire buffer. The move must come before SetCapacity, which would cut them off. With nothing
// extra, the buffer becomes empty.
void HttpStreamParser::KeepBytesAfterHeaders(size_t end_offset) {
  const int extra = read_buf_->offset() - static_cast<int>(end_offset);
  if (extra > 0) {
    std::memmove(read_buf_->WholeSpan().data(),
                 read_buf_->WholeSpan().data() + end_offset,
                 static_cast<size_t>(extra));
  }
  read_buf_->SetCapacity(extra);
  read_buf_->SetOffset(extra);
}

int HttpStreamParser::FindAndParseResponseHeaders(int new_bytes) {
  const std::string_view received = Received();
  if (response_header_start_offset_ == kNotFound) {
    response_header_start_offset_ =
        HttpText::FindStatusLineStart(received).value_or(kNotFound);
  }
  std::optional<size_t> end_offset;
  if (response_header_start_offset_ != kNotFound) {
    // Only the last three old bytes can start a blank line with new bytes.
    const int64_t rescan = static_cast<int64_t>(received.size()) - new_bytes - 3;
    // With 500 bytes received, 100 of them new, the search resumes at 397, but never before the
    // status line.
    const size_t from = std::max(response_header_start_offset_,
                                 static_cast<size_t>(std::max<int64_t>(rescan, 0)));
    end_offset = HttpText::FindHeaderBlockEnd(received, from);
  } else if (received.size() >= static_cast<size_t>(kHttp09MinimumBytes)) {
    end_offset = 0;
  }
  if (!end_offset) return -1;
  int rv = ParseResponseHeaders(*end_offset);
  if (rv < 0) return rv;
  return static_cast<int>(*end_offset);
}

int HttpStreamParser::ParseResponseHeaders(size_t end_offset) {
  std::shared_ptr<HttpResponseHeaders> headers;
  if (response_header_start_offset_ == kNotFound) {
    // Once a block on this parser had a status line, such as a 1xx, a later one without it is
    // invalid and not HTTP/0.9.
    if (parsed_status_line_) return ERR_INVALID_HTTP_RESPONSE;
    if (url_.PortOrDefault() !=
        url::DefaultPortForScheme(url_.ComponentView(url::SCHEME))) {
      // Streaming-audio servers answer "ICY 200 OK" on their own ports.
      const std::string_view received = Received();
      const bool icy = url_.HasScheme("http") && received.size() >= 3 &&
                       base::LowercaseAscii(received.substr(0, 3)) == "icy";
      if (!icy) return ERR_INVALID_HTTP_RESPONSE;
    }
    headers = HttpResponseHeaders::TryCreate("HTTP/0.9 200 OK\r\n\r\n");
  } else {
    // Counts header bytes only. Body bytes are added in DoReadBodyComplete, and an HTTP/0.9 answer
    // adds nothing here because all of it is body.
    received_bytes_ += static_cast<int64_t>(end_offset);
    headers = HttpResponseHeaders::TryCreate(Received().substr(0, end_offset));
    if (!headers) return ERR_INVALID_HTTP_RESPONSE;
    parsed_status_line_ = true;
  }
  CHECK(headers);

  // A chunked response takes its end from the chunks, so conflicting lengths do not matter there.
  if (!headers->IsChunked() &&
      HasDifferingDuplicates(*headers, "Content-Length")) {
    return ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_LENGTH;
  }
  if (HasDifferingDuplicates(*headers, "Content-Disposition")) {
    return ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_DISPOSITION;
  }
  if (HasDifferingDuplicates(*headers, "Location")) {
    return ERR_RESPONSE_HEADERS_MULTIPLE_LOCATION;
  }

  const HttpVersion version = headers->version();
  if (version == MakeHttpVersion(1, 1)) {
    response_->connection_info = kConnectionProtocolHttp11;
  } else if (version == MakeHttpVersion(0, 9)) {
    response_->connection_info = kConnectionProtocolHttp09;
  } else if (version == MakeHttpVersion(1, 0)) {
    response_->connection_info = kConnectionProtocolHttp10;
  }
  // Assigned last, so a block refused by a check above never reaches the response record.
  response_->headers = std::move(headers);
  return OK;
}

// Responses without a body come first and override any announced length: a HEAD answer with
// Content-Length 1000 gets 0. Otherwise -1 remains both for chunked bodies, where the decoder
// knows the end, and for bodies that end when the connection closes.
void HttpStreamParser::CalculateResponseBodySize() {
  const int code = response_->headers->response_code();
  if (code / 100 == 1 || code == 204 || code == 205 || code == 304 ||
      method_ == "HEAD") {
    response_body_length_ = 0;
  }
  if (response_body_length_ == -1) {
    if (response_->headers->IsChunked()) {
      chunked_decoder_ = std::make_unique<ChunkedBodyDecoder>();
    } else {
      response_body_length_ = response_->headers->BodyLength().value_or(-1);
    }
  }
}

// Valid only for a known length. The callers check that first, along with the truncation setting
// that keeps the count from passing the length.
int64_t HttpStreamParser::BodyBytesDue() const {
  const int64_t due = response_body_length_ - response_body_read_;
  CHECK_GE(due, 0);
  return due;
}

int HttpStreamParser::DoReadBody() {
  state_ = STATE_READ_BODY_COMPLETE;
  int64_t allowed = user_read_buf_len_;
  const bool truncating = truncate_to_content_length_ && !chunked_decoder_ &&
                          response_body_length_ >= 0;
  if (truncating) allowed = std::min(allowed, BodyBytesDue());

  const int64_t available =
      static_cast<int64_t>(read_buf_->offset()) -
      static_cast<int64_t>(read_buf_unused_offset_);
  if (available > 0) {
    const int64_t copied = std::min(allowed, available);
    std::memcpy(user_read_buf_->data(),
                read_buf_->WholeSpan().data() + read_buf_unused_offset_,
                static_cast<size_t>(copied));
    read_buf_unused_offset_ += static_cast<size_t>(copied);
    // response_body_read_ has not yet been advanced, so BodyBytesDue is still the amount due
    // before this copy. With 10 due and 15 buffered, 10 are copied and the other 5 are dropped.
    if (truncating && copied < available && copied == BodyBytesDue()) {
      // The rest is beyond the announced length: not a next response.
      read_buf_->SetCapacity(0);
      read_buf_unused_offset_ = 0;
      discarded_extra_data_ = true;
    } else if (copied == available) {
      read_buf_->SetCapacity(0);
      read_buf_unused_offset_ = 0;
    }
    return static_cast<int>(copied);
  }
  read_buf_->SetCapacity(0);
  read_buf_unused_offset_ = 0;
  // Reading the socket after a complete body would wait for bytes that belong to no part of this
  // response.
  if (IsResponseBodyComplete()) return 0;
  // Asks for the full buffer length and not just the bytes due, so that surplus data is noticed;
  // DoReadBodyComplete then cuts it off.
  return socket_->Read(user_read_buf_.get(), user_read_buf_len_, io_callback_);
}

int HttpStreamParser::DoReadBodyComplete(int result) {
  if (truncate_to_content_length_ && !chunked_decoder_ &&
      response_body_length_ >= 0 && result > 0) {
    const int64_t limit =
        std::min<int64_t>(BodyBytesDue(), user_read_buf_len_);
    if (result > limit) {
      result = static_cast<int>(limit);
      discarded_extra_data_ = true;
    }
  }

  // A close before a known end is an error. For a body delimited by the close, 0 is the normal end
  // and passes through.
  if (result == 0 && !IsResponseBodyComplete() && BodyEndIsKnown()) {
    result = chunked_decoder_ ? ERR_INCOMPLETE_CHUNKED_ENCODING
                              : ERR_CONTENT_LENGTH_MISMATCH;
  }

  int raw_read = 0;
  if (result > 0) {
    // Keeps the count from before decoding, because Decode shrinks result to the payload and
    // KeepOverreadBytes needs to know where the raw data ended.
    raw_read = result;
    received_bytes_ += result;
    if (chunked_decoder_) {
      result = chunked_decoder_->Decode(std::span<char>(
          user_read_buf_->data(), static_cast<size_t>(result)));
      // The read held only chunk framing. Returning 0 would look like the end of the body, so
      // another read follows.
      if (result == 0 && !chunked_decoder_->end_reached()) {
        state_ = STATE_READ_BODY;
        return OK;
      }
    }
    if (result > 0) response_body_read_ += result;
  }

  if (result <= 0 || IsResponseBodyComplete()) {
    state_ = STATE_DONE;
    return KeepOverreadBytes(result, raw_read);
  }
  user_read_buf_ = nullptr;
  user_read_buf_len_ = 0;
  return result;
}

// Runs once the body is finished or has failed, and returns the result less any surplus. With a
// Content-Length of 10 and 15 bytes read without truncation, the caller gets 10 and 5 are kept.
int HttpStreamParser::KeepOverreadBytes(int result, int raw_read) {
  // What arrived beyond the body belongs to the next response.
  int extra_read = 0;
  if (chunked_decoder_) {
    extra_read = chunked_decoder_->bytes_after_end();
  } else if (response_body_length_ >= 0) {
    const int64_t beyond = response_body_read_ - response_body_length_;
    if (beyond > 0) {
      extra_read = static_cast<int>(beyond);
      response_body_read_ -= beyond;
      result -= extra_read;
      received_bytes_ -= beyond;
    }
  }
  const int buffered = std::max(
      0, read_buf_->offset() - static_cast<int>(read_buf_unused_offset_));
  const int64_t kept = static_cast<int64_t>(extra_read) + buffered;
  if (kept > kMaxBufSize) {
    // Far more than one response can leave behind: keep nothing, so the
    // connection is not reused, and let the exchange itself succeed.
    read_buf_->SetCapacity(0);
    read_buf_unused_offset_ = 0;
    discarded_extra_data_ = true;
    return result;
  }
  if (kept > 0) {
    if (read_buf_->capacity() < kept) {
      read_buf_->SetCapacity(static_cast<int>(kept));
    }
    uint8_t* block = read_buf_->WholeSpan().data();
    // The over-read bytes arrived before the buffered ones, so they go first. With 5 over-read and
    // 20 buffered, the 20 move to position 5 before the 5 are copied in front of them.
    if (buffered > 0) {
      std::memmove(block + extra_read, block + read_buf_unused_offset_,
                   static_cast<size_t>(buffered));
    }
    if (extra_read > 0) {
      // The over-read bytes end the last read in the user buffer: the
      // decoder leaves them in place.
      std::memcpy(block, user_read_buf_->data() + raw_read - extra_read,
                  static_cast<size_t>(extra_read));
    }
  }
  // Also runs when nothing is kept, which leaves the buffer marked as empty.
  read_buf_->SetOffset(static_cast<int>(kept));
  read_buf_unused_offset_ = 0;
  return result;
}

// The decoder is asked first because a chunked body leaves the length at -1. A body that ends with
// the connection never counts as complete here.
bool HttpStreamParser::IsResponseBodyComplete() const {
  if (chunked_decoder_) return chunked_decoder_->end_reached();
  return response_body_length_ != -1 &&
         response_body_read_ >= response_body_length_;
}

bool HttpStreamParser::BodyEndIsKnown() const {
  return chunked_decoder_ != nullptr || response_body_length_ >= 0;
}

bool HttpStreamParser::HasBufferedData() const {
  return read_buf_->offset() > 0 &&
         static_cast<size_t>(read_buf_->offset()) > read_buf_unused_offset_;
}

// A body that ends only when the connection closes rules out reuse. An unfinished body does not
// make this false by itself, so callers need IsResponseBodyComplete for that.
bool HttpStreamParser::CanReuseConnection() const {
  if (!BodyEndIsKnown()) return false;
  if (!response_is_keep_alive_) return false;
  // Bytes after a complete body that were not a next response's.
  if (IsResponseBodyComplete() && HasBufferedData()) {
    return false;
  }
  // The dropped bytes are no longer in the buffer, so the check above cannot see them; this flag
  // remembers them.
  if (discarded_extra_data_) return false;
  return socket_ && socket_->IsConnected();
}

}  // namespace net
