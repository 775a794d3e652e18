/*
 * Carries one DNS query over HTTPS and turns the exchange into a DNS response or a net error.
 * ConstructDnsHttpAttempt builds the query and the attempt, whose constructor prepares the request
 * without sending it. Start posts StartRequest; the request then calls back into OnResponseStarted
 * and OnReadCompleted, which collect the body in buffer_ until a read returns zero or an error.
 * They end in ResponseCompleted, which has CompleteResponse parse the body, records metrics, drops
 * the request and runs the callback.
 */
#include "net/dns/dns_http_attempt.h"

#include <map>
#include <string>
#include <utility>

#include "base/base64.h"
#include "base/check.h"
#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/clock_source.h"
#include "net/upload/elements_upload_data_stream.h"
#include "net/base/isolation_info.h"
#include "net/base/isolation_partition.h"
#include "net/base/net_errors.h"
#include "net/base/upload_bytes_element_reader.h"
#include "net/dns/dns_config.h"
#include "net/dns/dns_names_util.h"
#include "net/dns/dns_query.h"
#include "net/dns/dns_response.h"
#include "net/dns/resolution_records.h"
#include "net/dns/resolve_context.h"
#include "net/dns/secure_dns_mode.h"
#include "net/dns/uri_template.h"
#include "net/http/http_connection_info.h"
#include "net/http/http_request_headers.h"
#include "net/log/net_log_event_type.h"
#include "net/log/net_log_source_type.h"
#include "net/log/net_log_values.h"
#include "net/url_request/url_request_context.h"

namespace net {

namespace {

// Sent as Accept and, for POST, as Content-Type, and required as the type of the answer.
constexpr std::string_view kDnsMessageType = "application/dns-message";
constexpr int32_t kDohTrafficAnnotation = 79895226;

base::MonotonicTime Now() {
  return base::DefaultClocks::Get<base::MonotonicClockSource>()->Now();
}

// One isolation record for every DoH request of the process: their
// connections are shared with each other and with nothing else.
const IsolationInfo& DohIsolationInfo() {
  // Allocated once and never deleted, so it stays usable while the process shuts down.
  static const IsolationInfo* const info = new IsolationInfo(
      IsolationInfo::CreateForPartition(IsolationPartition::kDnsOverHttps));
  return *info;
}

// The template expanded with "dns" set to the whole query in unpadded
// base64url, for GET.
url::CanonicalURL ExpandTemplateForGet(std::string_view server_template,
                                       const DnsQuery& query) {
  // A template ending in q{?dns} expands to q?dns= followed by the encoded query. A query of 128
  // bytes gives 171 characters; padding would add one equals sign.
  std::map<std::string, std::string, std::less<>> parameters;
  std::string encoded;
  base::EncodeBase64Url(query.io_buffer()->span(),
                        base::Base64UrlEncodePolicy::kOmitPadding, &encoded);
  parameters.emplace("dns", std::move(encoded));
  std::string expanded;
  // The configuration only holds templates that validated.
  CHECK(ExpandUriTemplate(server_template, parameters, &expanded))
      << "unexpandable DoH template " << server_template;
  return url::CanonicalURL(expanded);
}

}  // namespace

// Prepares the whole request but sends nothing. Without a resolve_context or a session no metrics
// are recorded; url_request_context must be present.
DnsHttpAttempt::DnsHttpAttempt(size_t doh_server_index,
                               std::unique_ptr<DnsQuery> query,
                               std::string_view server_template,
                               const url::CanonicalURL& url_without_parameters,
                               bool use_post,
                               URLRequestContext* url_request_context,
                               NetRequestPriority priority, NetLog* net_log,
                               ResolveContext* resolve_context,
                               DnsSession* session, bool is_probe)
    : DnsAttempt(doh_server_index),
      doh_server_index_(doh_server_index),
      resolve_context_(resolve_context ? resolve_context->GetWeakHandle()
                                       : base::WeakHandle<ResolveContext>()),
      session_(session),
      is_probe_(is_probe),
      query_(std::move(query)),
      net_log_(SourcedNetLog::Make(net_log, NetLogSourceType::DNS_OVER_HTTPS)) {
  CHECK(url_request_context) << "DNS over HTTPS needs a URL request context";
  // With POST the query travels in the body, so the URL is the template without its parameters.
  const url::CanonicalURL url =
      use_post ? url_without_parameters
               : ExpandTemplateForGet(server_template, *query_);
  if (net_log_.IsCapturing()) {
    // A probe is logged under this fixed label, other queries under their dotted name, which is
    // decoded only while the log is capturing.
    std::string hostname = "(probe)";
    if (!is_probe_) {
      std::optional<std::string> dotted = DnsNameToDotted(query_->qname(), true);
      CHECK(dotted) << "a DoH query for a malformed name";
      hostname = std::move(*dotted);
    }
    net_log_.net_log()->AddEntryNow(NetLogEventType::DOH_URL_REQUEST,
                                    net_log_.source(), NetLogEventPhase::BEGIN,
                                    NetLogStartParams(hostname, query_->qtype()));
  }
  HttpRequestHeaders extra_request_headers;
  extra_request_headers.Put("Accept", kDnsMessageType);
  extra_request_headers.Put("Accept-Language", "*");
  extra_request_headers.Put("User-Agent", "Vellum");
  // Asks for an uncompressed body, since the bytes go to the DNS parser as received.
  extra_request_headers.Put("Accept-Encoding", "identity");

  request_ = url_request_context->CreateRequest(
      url, priority, this, TrafficAnnotation{kDohTrafficAnnotation},
      /*is_for_websockets=*/false, net_log_.source());
  if (use_post) {
    request_->set_method("POST");
    // The same question may be sent again safely.
    request_->SetIdempotency(1);
    const std::span<const uint8_t> body = query_->io_buffer()->span();
    // The reader gets a pointer into the query's buffer, which query_ keeps for the life of the
    // attempt.
    request_->set_upload(ElementsUploadDataStream::CreateWithReader(
        std::make_unique<UploadBytesElementReader>(
            reinterpret_cast<const char*>(body.data()), body.size())));
    extra_request_headers.Put("Content-Type", kDnsMessageType);
  }
  // Comes after the POST branch so that Content-Type is included.
  request_->SetExtraRequestHeaders(extra_request_headers);
  // The server's own name must not wait for the DoH server it names.
  request_->SetSecureDnsPolicy(static_cast<int32_t>(SecureDnsPolicy::kBootstrap));
  // Added to the flags already set: the HTTP cache is left out of the exchange, and no proxy is
  // used.
  request_->SetLoadFlags(request_->load_flags() | LOAD_DISABLE_CACHE |
                         LOAD_BYPASS_PROXY);
  request_->DisallowCredentials();
  request_->set_isolation_info(DohIsolationInfo());
}

DnsHttpAttempt::~DnsHttpAttempt() = default;

// Always reports pending. The result comes through the callback, and not before Start has
// returned, because even starting the request is left to a posted task.
int DnsHttpAttempt::Start(NetCompletionCallback callback) {
  CHECK(!callback.is_null());
  // callback_ catches a second start while the attempt runs, request_ one after completion, when
  // ResponseCompleted has emptied it.
  CHECK(callback_.is_null() && request_) << "an attempt starts once";
  callback_ = std::move(callback);
  start_time_ = Now();
  // The weak handle drops the task if the attempt is deleted before it runs.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(&DnsHttpAttempt::StartRequest,
                                     weak_factory_.GetWeakHandle()));
  return ERR_IO_PENDING;
}

void DnsHttpAttempt::StartRequest() { request_->Start(); }

// Null before a body has been handled and for a response that is not valid. The attempt keeps
// ownership.
const DnsResponse* DnsHttpAttempt::GetResponse() const {
  return response_ && response_->IsValid() ? response_.get() : nullptr;
}

// Unlike GetResponse, this does not ask for validity, so the bytes of a response that failed to
// parse can be logged too.
base::Value DnsHttpAttempt::GetRawResponseBufferForLog() const {
  if (!response_) return base::ValueFromKind(base::ValueKind::kNone);
  return NetLogBinaryValue(response_->io_buffer()->data(),
                           response_->io_buffer_size());
}

void DnsHttpAttempt::OnReceivedRedirect(URLRequest* request,
                                        const RedirectInfo& redirect_info,
                                        bool* /*defer_redirect*/) {
  // Only to another https URL: a plain one would expose the query.
  if (!redirect_info.new_url.HasScheme("https")) {
    request->CancelWithError(ERR_ABORTED);
  }
}

void DnsHttpAttempt::OnResponseStarted(URLRequest* request, int net_error) {
  CHECK_EQ(request, request_.get());
  if (net_error != OK) {
    // The DoH server's own name did not resolve: say which server failed.
    ResponseCompleted(net_error == ERR_NAME_NOT_RESOLVED
                          ? ERR_DNS_SECURE_RESOLVER_HOSTNAME_RESOLUTION_FAILED
                          : net_error);
    return;
  }
  const HttpResponseHeaders* headers = request->response_headers();
  std::string media_type;
  // Anything but a 200 answer of the DNS message type, such as an HTML error page, is rejected
  // before its body is read.
  if (request->GetResponseCode() != 200 || !headers ||
      !headers->MediaType(&media_type) || media_type != kDnsMessageType) {
    ResponseCompleted(ERR_DNS_MALFORMED_RESPONSE);
    return;
  }
  buffer_ = ResizableNetBuffer::Create();
  if (std::optional<int64_t> length = headers->BodyLength()) {
    // Refused on the announced length, before the buffer is sized for it; OnReadCompleted applies
    // the same limit to what really arrives.
    if (*length > kMaxResponseSize) {
      ResponseCompleted(ERR_DNS_MALFORMED_RESPONSE);
      return;
    }
    // One more byte than announced, so that a longer body shows.
    buffer_->SetCapacity(static_cast<int>(*length) + 1);
  } else {
    buffer_->SetCapacity(kDefaultBufferSize);
  }
  const int rv = ReadIntoBuffer();
  if (rv == ERR_IO_PENDING) return;
  OnReadCompleted(request, rv);
}

// Offers the room behind the bytes already received: with capacity 101 and offset 60, a read may
// bring up to 41 bytes. The offset must be below the capacity here.
int DnsHttpAttempt::ReadIntoBuffer() {
  return request_->Read(buffer_.get(), buffer_->capacity() - buffer_->offset());
}

void DnsHttpAttempt::OnReadCompleted(URLRequest* request, int bytes_read) {
  CHECK_EQ(request, request_.get());
  CHECK_NE(bytes_read, ERR_IO_PENDING);
  // Zero is the end of the body and equals OK, so it leads on to parsing; a negative value is the
  // read's error.
  if (bytes_read <= 0) {
    ResponseCompleted(bytes_read);
    return;
  }
  const int total = buffer_->offset() + bytes_read;
  if (total > kMaxResponseSize) {
    ResponseCompleted(ERR_DNS_MALFORMED_RESPONSE);
    return;
  }
  buffer_->SetOffset(total);
  // A body announced as 100 bytes gets capacity 101 and ends at offset 100, so it needs no growth.
  // A full buffer must grow, or the next read would ask for zero bytes and a zero result would
  // look like the end of the body.
  if (buffer_->offset() == buffer_->capacity()) {
    buffer_->SetCapacity(buffer_->capacity() + kBufferGrowth);
  }
  const int rv = ReadIntoBuffer();
  if (rv == ERR_IO_PENDING) return;
  // Until the posted task runs, these rv bytes lie behind the offset uncounted, and no other read
  // is started.
  if (rv > 0) {
    // A body of many small synchronous reads must not recurse this deep.
    base::GetCurrentSequencedTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(&DnsHttpAttempt::OnReadCompleted,
                                       weak_factory_.GetWeakHandle(), request,
                                       rv));
    return;
  }
  ResponseCompleted(rv);
}

// The order matters: the connection record and the metrics need request_ and session_, so both are
// released after that. The callback runs last and no member is touched afterwards, so it may
// delete the attempt.
void DnsHttpAttempt::ResponseCompleted(int net_error) {
  // Logs net_error as passed in, before the DNS message is parsed: a body with rcode 3 ends the
  // event with OK while the callback gets an error.
  net_log_.EndEventWithNetErrorCode(NetLogEventType::DOH_URL_REQUEST,
                                    net_error);
  const int rv = CompleteResponse(net_error);
  const URLRequestConnectionRecord& connection = request_->connection_record();
  if (rv == OK && connection.session_source) {
    doh_connection_info_ = DohConnectionInfo{
        *connection.session_source,
        static_cast<uint32_t>(ConnectionProtocolFamily(
            request_->response_info().connection_protocol))};
  }
  ResolveContext* resolve_context = resolve_context_.get();
  // Metrics cover real queries in automatic mode. Failures are recorded as well, with their error
  // in rv.
  if (!is_probe_ && resolve_context && session_.get() &&
      session_->config().secure_dns_mode == SecureDnsMode::kAutomatic) {
    base::TimeDelta duration = Now() - start_time_;
    if (duration < base::TimeDelta()) duration = base::TimeDelta();
    resolve_context->RecordDohAttemptMetrics(
        doh_server_index_, request_->response_info(), connection, duration, rv,
        session_.get());
  }
  request_.reset();
  session_ = nullptr;
  std::move(callback_).Run(rv);
}

// Turns the collected body into response_ and returns the attempt's final result. An empty body is
// an error even after a successful HTTP exchange.
int DnsHttpAttempt::CompleteResponse(int net_error) {
  if (net_error != OK) return net_error;
  if (!buffer_ || buffer_->capacity() == 0 || buffer_->offset() == 0) {
    return ERR_DNS_MALFORMED_RESPONSE;
  }
  // Taken before the offset is reset, as the offset is the only count of the bytes received.
  const size_t size = static_cast<size_t>(buffer_->offset());
  // The response reads the block from its start.
  buffer_->SetOffset(0);
  // Stored before parsing, so the raw bytes remain available for the log when the parse fails or
  // the rcode is an error.
  response_ = std::make_unique<DnsResponse>(buffer_, size);
  if (!response_->InitParse(size, *query_)) return ERR_DNS_MALFORMED_RESPONSE;
  // Truncation means nothing over a stream: the body is the whole answer.
  if (response_->rcode() != 0) return RcodeToNetError(response_->rcode());
  return OK;
}

// Appends one attempt to the list without starting it. Once the list has an entry, the query of
// the first one is copied, and qname, qtype and opt_rdata go unused.
void ConstructDnsHttpAttempt(ResolveContext* resolve_context,
                             DnsSession* session, size_t doh_server_index,
                             std::span<const uint8_t> qname, uint16_t qtype,
                             const OptRecordRdata* opt_rdata,
                             std::vector<std::unique_ptr<DnsAttempt>>* attempts,
                             URLRequestContext* url_request_context,
                             NetRequestPriority priority, bool is_probe) {
  // Needed for a probe too, since the servers and the net log come from it. The probe attempt
  // itself is given neither session nor context and so records no metrics.
  CHECK(session);
  // The id can be fixed at 0 because each answer comes back on its own HTTP request.
  std::unique_ptr<DnsQuery> query =
      attempts->empty()
          ? std::make_unique<DnsQuery>(0, qname, qtype, opt_rdata,
                                       PaddingStrategy::BLOCK_LENGTH_128)
          : std::make_unique<DnsQuery>(*attempts->front()->GetQuery());
  const std::vector<DohServerConfig>& servers =
      session->config().doh_config.servers();
  // The index counts within this session's DoH servers, not its classic name servers.
  CHECK(doh_server_index < servers.size());
  const DohServerConfig& server = servers[doh_server_index];
  // The configuration only holds templates that validated.
  std::optional<url::CanonicalURL> url_without_parameters =
      GetURLFromTemplateWithoutParameters(server.server_template());
  CHECK(url_without_parameters.has_value())
      << "unexpandable DoH template " << server.server_template();
  attempts->push_back(std::make_unique<DnsHttpAttempt>(
      doh_server_index, std::move(query), server.server_template(),
      *url_without_parameters, server.use_post(), url_request_context,
      priority, session->net_log(), is_probe ? nullptr : resolve_context,
      is_probe ? nullptr : session, is_probe));
}

}  // namespace net
