/*
 * Runs one DNS query against one server and reduces the outcome to a net error code. Start
 * connects the socket and enters DoLoop, which takes the current state, clears it and runs its
 * step; a step that wants to go on sets the next state before it starts any I/O. When I/O is
 * pending the loop returns, and OnIOComplete enters it again with the I/O result and runs the
 * stored callback once the result is final. A parsed reply that is truncated or carries an error
 * code stays readable through GetResponse although the result is an error.
 */
#include "net/dns/dns_attempt.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_query.h"
#include "net/dns/dns_response.h"
#include "net/dns/dns_udp_tracker.h"
#include "net/log/net_log_values.h"
#include "net/socket/datagram_client_socket.h"
#include "net/socket/stream_socket.h"
#include "net/socket/traffic_annotation.h"

namespace net {

namespace {

// The truncation bit in the 16-bit flags word of the DNS header.
constexpr uint16_t kFlagTC = 0x0200;
// Every DNS socket write names the resolver as its reason.
constexpr TrafficAnnotation kDnsTrafficAnnotation{79227717};

// The response's verdict once it parsed: a truncated answer, an error code
// or success.
int ParsedResponseResult(const DnsResponse& response, int truncated_error) {
  // Tested before the RCODE, so a reply with this bit set and RCODE 3 yields truncated_error and
  // not ERR_NAME_NOT_RESOLVED.
  if (response.flags() & kFlagTC) return truncated_error;
  if (response.rcode() != 0) return RcodeToNetError(response.rcode());
  return OK;
}

}  // namespace

int RcodeToNetError(uint8_t rcode) {
  switch (rcode) {
    case 1:
      return ERR_DNS_FORMAT_ERROR;
    case 2:
      return ERR_DNS_SERVER_FAILURE;
    case 3:
      return ERR_NAME_NOT_RESOLVED;
    case 4:
      return ERR_DNS_NOT_IMPLEMENTED;
    case 5:
      return ERR_DNS_REFUSED;
    default:
      // Zero means success and has no error to map to, so callers must filter it out first; 6 and
      // above share one error.
      CHECK(rcode != 0);
      return ERR_DNS_OTHER_FAILURE;
  }
}

base::DictValue NetLogStartParams(std::string_view hostname, uint16_t qtype) {
  base::DictValue params;
  params.SetStringView("hostname", hostname);
  params.SetInt("query_type", qtype);
  return params;
}

DnsAttempt::~DnsAttempt() = default;

base::DictValue DnsAttempt::NetLogResponseParams(
    NetLogCaptureMode capture_mode) const {
  base::DictValue params;
  // Without a parsed response the three counts are left out, so a reader of the log can tell "no
  // response" from a response with zero answers.
  if (const DnsResponse* response = GetResponse()) {
    params.SetInt("rcode", response->rcode());
    params.SetInt("answer_count", static_cast<int32_t>(response->answer_count()));
    params.SetInt("additional_answer_count",
                  static_cast<int32_t>(response->additional_answer_count()));
  }
  GetSocketNetLog().source().AddToParams(params);
  if (capture_mode == NetLogCaptureMode::kEverything) {
    params.Set("response_buffer", GetRawResponseBufferForLog());
  }
  return params;
}

// UDP.

DnsUdpAttempt::DnsUdpAttempt(size_t server_index,
                             std::unique_ptr<DatagramClientSocket> socket,
                             const IPEndPoint& server,
                             std::unique_ptr<DnsQuery> query,
                             DnsUdpTracker* udp_tracker)
    : DnsAttempt(server_index),
      socket_(std::move(socket)),
      server_(server),
      query_(std::move(query)),
      udp_tracker_(udp_tracker) {}

// Defaulted here and not in the header because the socket, query and response types are only
// forward-declared there.
DnsUdpAttempt::~DnsUdpAttempt() = default;

int DnsUdpAttempt::Start(NetCompletionCallback callback) {
  // An attempt that is still running cannot be started again.
  CHECK(next_state_ == State::kNone);
  callback_ = std::move(callback);
  // Set before connecting, so that an immediate result and a later OnIOComplete both resume at the
  // same step.
  next_state_ = State::kConnectComplete;
  const int rv = socket_->ConnectAsync(
      server_, base::BindSingleUse(&DnsUdpAttempt::OnIOComplete, this));
  if (rv == ERR_IO_PENDING) return rv;
  // An immediate connect result, success or failure, goes through the loop as well. If the loop
  // then finishes without waiting, the result is returned and callback_ stays unused.
  return DoLoop(rv);
}

const DnsResponse* DnsUdpAttempt::GetResponse() const {
  // response_ is allocated before the read starts, so a non-null pointer alone does not mean that
  // an answer arrived and parsed.
  return response_ && response_->IsValid() ? response_.get() : nullptr;
}

base::Value DnsUdpAttempt::GetRawResponseBufferForLog() const {
  if (!response_) return base::ValueFromKind(base::ValueKind::kNone);
  // Logs the bytes received, not the buffer's capacity; read_size_ stays 0 until a read succeeds.
  return NetLogBinaryValue(response_->io_buffer()->data(),
                           static_cast<size_t>(read_size_));
}

const SourcedNetLog& DnsUdpAttempt::GetSocketNetLog() const {
  return socket_->GetNetLog();
}

size_t DnsUdpAttempt::ResponseBufferSize() const {
  // Anything beyond the header and the question is taken to be an OPT record. A 12-byte header
  // with a 20-byte question gives 32: a query of exactly 32 bytes gets the default buffer, a
  // longer one the EDNS size.
  const bool has_opt = static_cast<size_t>(query_->io_buffer()->size()) >
                       kDnsHeaderSize + query_->question_size();
  return has_opt ? kDnsEdnsUdpPayloadSize : kDnsDefaultResponseBufferSize;
}

int DnsUdpAttempt::DoLoop(int result) {
  int rv = result;
  do {
    const State state = next_state_;
    // Cleared before the step runs, so a step that returns without setting a state ends the loop
    // and makes IsPending false.
    next_state_ = State::kNone;
    switch (state) {
      case State::kConnectComplete:
        rv = DoConnectComplete(rv);
        break;
      case State::kSendQuery:
        rv = DoSendQuery(rv);
        break;
      case State::kSendQueryComplete:
        rv = DoSendQueryComplete(rv);
        break;
      case State::kReadResponse:
        rv = DoReadResponse();
        break;
      case State::kReadResponseComplete:
        rv = DoReadResponseComplete(rv);
        break;
      case State::kNone:
        CHECK(false) << "loop without a state";
    }
  } while (rv != ERR_IO_PENDING && next_state_ != State::kNone);
  return rv;
}

int DnsUdpAttempt::DoConnectComplete(int rv) {
  // The error passed to the tracker differs from the one returned, so callers cannot learn the
  // cause from the result.
  if (rv != OK) {
    // The tracker learns the real cause; the transaction sees a refusal.
    udp_tracker_->RecordConnectionError(rv);
    return ERR_CONNECTION_REFUSED;
  }
  next_state_ = State::kSendQuery;
  IPEndPoint local;
  // If the local address cannot be read, the query is still sent but its port and id are not
  // recorded.
  if (socket_->GetLocalAddress(&local) == OK) {
    udp_tracker_->RecordQuery(local.port(), query_->id());
  }
  return OK;
}

int DnsUdpAttempt::DoSendQuery(int rv) {
  if (rv < 0) return rv;
  // A write that fails at once also passes through kSendQueryComplete, which returns the error
  // with no state left set.
  next_state_ = State::kSendQueryComplete;
  return socket_->Write(query_->io_buffer().get(), query_->io_buffer()->size(),
                        base::BindSingleUse(&DnsUdpAttempt::OnIOComplete, this),
                        kDnsTrafficAnnotation);
}

int DnsUdpAttempt::DoSendQueryComplete(int rv) {
  if (rv < 0) return rv;
  // A datagram cannot be continued by a second write as a stream can, so a short count ends the
  // attempt.
  if (rv != query_->io_buffer()->size()) return ERR_MSG_TOO_BIG;
  next_state_ = State::kReadResponse;
  return OK;
}

int DnsUdpAttempt::DoReadResponse() {
  next_state_ = State::kReadResponseComplete;
  response_ = std::make_unique<DnsResponse>(ResponseBufferSize());
  return socket_->Read(response_->io_buffer().get(),
                       static_cast<int>(ResponseBufferSize()),
                       base::BindSingleUse(&DnsUdpAttempt::OnIOComplete, this));
}

int DnsUdpAttempt::DoReadResponseComplete(int rv) {
  if (rv < 0) return rv;
  read_size_ = rv;
  const bool parsed = response_->InitParse(static_cast<size_t>(rv), *query_);
  // Reported before the parse verdict is acted on, because a reply with the wrong id fails to
  // parse and would otherwise never reach the tracker.
  if (std::optional<uint16_t> id = response_->id()) {
    udp_tracker_->RecordResponseId(query_->id(), *id);
  }
  if (!parsed) return ERR_DNS_MALFORMED_RESPONSE;
  return ParsedResponseResult(*response_, ERR_DNS_SERVER_REQUIRES_TCP);
}

void DnsUdpAttempt::OnIOComplete(int rv) {
  rv = DoLoop(rv);
  // The callback is moved out, so it runs at most once, and no member is touched after it.
  if (rv != ERR_IO_PENDING) std::move(callback_).Run(rv);
}

// TCP.

DnsTcpAttempt::DnsTcpAttempt(size_t server_index,
                             std::unique_ptr<StreamSocket> socket,
                             std::unique_ptr<DnsQuery> query)
    : DnsAttempt(server_index),
      socket_(std::move(socket)),
      query_(std::move(query)),
      length_buffer_(SizedNetBuffer::Create(sizeof(uint16_t))) {}

DnsTcpAttempt::~DnsTcpAttempt() = default;

int DnsTcpAttempt::Start(NetCompletionCallback callback) {
  CHECK(next_state_ == State::kNone);
  callback_ = std::move(callback);
  next_state_ = State::kConnectComplete;
  // The stream's connect may finish at once or later; as with UDP, both ways continue at
  // kConnectComplete.
  const int rv =
      socket_->Connect(base::BindSingleUse(&DnsTcpAttempt::OnIOComplete, this));
  if (rv == ERR_IO_PENDING) return rv;
  return DoLoop(rv);
}

const DnsResponse* DnsTcpAttempt::GetResponse() const {
  return response_ && response_->IsValid() ? response_.get() : nullptr;
}

base::Value DnsTcpAttempt::GetRawResponseBufferForLog() const {
  if (!response_) return base::ValueFromKind(base::ValueKind::kNone);
  return NetLogBinaryValue(response_->io_buffer()->data(), response_length_);
}

const SourcedNetLog& DnsTcpAttempt::GetSocketNetLog() const {
  return socket_->GetNetLog();
}

int DnsTcpAttempt::DoLoop(int result) {
  int rv = result;
  do {
    const State state = next_state_;
    next_state_ = State::kNone;
    switch (state) {
      case State::kConnectComplete:
        rv = DoConnectComplete(rv);
        break;
      case State::kSendLength:
        rv = DoSendLength(rv);
        break;
      case State::kSendQuery:
        rv = DoSendQuery(rv);
        break;
      case State::kReadLength:
        rv = DoReadLength();
        break;
      case State::kReadLengthComplete:
        rv = DoReadLengthComplete(rv);
        break;
      case State::kReadResponse:
        rv = DoReadResponse();
        break;
      case State::kReadResponseComplete:
        rv = DoReadResponseComplete(rv);
        break;
      case State::kNone:
        CHECK(false) << "loop without a state";
    }
  } while (rv != ERR_IO_PENDING && next_state_ != State::kNone);
  return rv;
}

int DnsTcpAttempt::DoConnectComplete(int rv) {
  if (rv < 0) return rv;
  const int query_size = query_->io_buffer()->size();
  // The length prefix has 16 bits, so a query above 65535 bytes cannot be framed.
  if (query_size > 0xFFFF) return ERR_FAILED;
  // High byte first: a query of 261 bytes (0x0105) is announced as 0x01, 0x05.
  length_buffer_->bytes()[0] = static_cast<uint8_t>(query_size >> 8);
  length_buffer_->bytes()[1] = static_cast<uint8_t>(query_size & 0xFF);
  buffer_ = ConsumableNetBuffer::Create(length_buffer_, sizeof(uint16_t));
  next_state_ = State::kSendLength;
  return OK;
}

int DnsTcpAttempt::WriteBuffer() {
  return socket_->Write(buffer_.get(), buffer_->size(),
                        base::BindSingleUse(&DnsTcpAttempt::OnIOComplete, this),
                        kDnsTrafficAnnotation);
}

int DnsTcpAttempt::ReadIntoBuffer() {
  return socket_->Read(buffer_.get(), buffer_->size(),
                       base::BindSingleUse(&DnsTcpAttempt::OnIOComplete, this));
}

// Serves as both the first write and the completion of each write. On entry from the connect step
// rv is 0, so nothing is consumed and both bytes are written; if only one byte goes out,
// Consume(1) leaves one and the state repeats.
int DnsTcpAttempt::DoSendLength(int rv) {
  if (rv < 0) return rv;
  buffer_->Consume(rv);
  if (buffer_->size() == 0) {
    // The prefix is out, so buffer_ now walks over the query itself. The next step again starts
    // with rv 0.
    buffer_ = ConsumableNetBuffer::Create(query_->io_buffer(),
                                          query_->io_buffer()->size());
    next_state_ = State::kSendQuery;
    return OK;
  }
  next_state_ = State::kSendLength;
  return WriteBuffer();
}

// Works like DoSendLength: consume what the last write took, then write the rest until nothing is
// left.
int DnsTcpAttempt::DoSendQuery(int rv) {
  if (rv < 0) return rv;
  buffer_->Consume(rv);
  if (buffer_->size() == 0) {
    // The two prefix bytes have been sent, so their storage is reused to receive the length of the
    // reply.
    buffer_ = ConsumableNetBuffer::Create(length_buffer_, sizeof(uint16_t));
    next_state_ = State::kReadLength;
    return OK;
  }
  next_state_ = State::kSendQuery;
  return WriteBuffer();
}

int DnsTcpAttempt::DoReadLength() {
  next_state_ = State::kReadLengthComplete;
  return ReadIntoBuffer();
}

int DnsTcpAttempt::DoReadLengthComplete(int rv) {
  if (rv < 0) return rv;
  // A read of 0 bytes means that the peer closed the stream before the prefix was complete.
  if (rv == 0) return ERR_CONNECTION_CLOSED;
  buffer_->Consume(rv);
  // The prefix may arrive one byte at a time; the loop then reads again into the space that is
  // left.
  if (buffer_->size() > 0) {
    next_state_ = State::kReadLength;
    return OK;
  }
  // Bytes 0x01 and 0x05 give 1 * 256 + 5 = 261.
  response_length_ = static_cast<uint16_t>(length_buffer_->bytes()[0] << 8 |
                                           length_buffer_->bytes()[1]);
  // A response repeats the question, so it is never shorter than the query.
  if (response_length_ < query_->io_buffer()->size()) {
    return ERR_DNS_MALFORMED_RESPONSE;
  }
  // Sized to the announced length, and allocated only after that length has passed the check
  // above.
  response_ = std::make_unique<DnsResponse>(response_length_);
  buffer_ = ConsumableNetBuffer::Create(response_->io_buffer(), response_length_);
  next_state_ = State::kReadResponse;
  return OK;
}

int DnsTcpAttempt::DoReadResponse() {
  next_state_ = State::kReadResponseComplete;
  return ReadIntoBuffer();
}

int DnsTcpAttempt::DoReadResponseComplete(int rv) {
  if (rv < 0) return rv;
  if (rv == 0) return ERR_CONNECTION_CLOSED;
  buffer_->Consume(rv);
  // The body may come in several pieces; parsing waits until all response_length_ bytes are in.
  if (buffer_->size() > 0) {
    next_state_ = State::kReadResponse;
    return OK;
  }
  // The buffer is full at this point, so the consumed count equals response_length_.
  if (!response_->InitParse(static_cast<size_t>(buffer_->ConsumedBytes()),
                            *query_)) {
    return ERR_DNS_MALFORMED_RESPONSE;
  }
  // A truncated answer over TCP is never retried.
  return ParsedResponseResult(*response_, ERR_UNEXPECTED);
}

// Entered when a connect, write or read that was pending completes; rv is then an error, a byte
// count or OK.
void DnsTcpAttempt::OnIOComplete(int rv) {
  rv = DoLoop(rv);
  if (rv != ERR_IO_PENDING) std::move(callback_).Run(rv);
}

}  // namespace net
