/*
 * Copies the state of a URL request into a newly allocated record, turning times into microsecond
 * counts, enumerators into integers and header text into bytes. BuildResponseHeadFromRequest
 * drives the work, and the other functions are converters and tests that it calls directly or
 * through one another. It works out the current URL and the parsed headers early, because both are
 * needed again at the end, when header issues are reported. Those issues reach the developer-tools
 * observer through two small adapters that live on the stack during the reporting. The caller's
 * inputs decide whether timing, full TLS state and issue reports are produced at all.
 */
#include "services/network/loader/response_head_builder.h"

#include <algorithm>

#include "base/check.h"
#include "net/url_request/device_bound_session_records.h"
#include "net/url_request/stack/url_request_impl.h"
#include "net/url_request/url_request.h"
#include "services/network/loader/parsed_headers_record.h"
#include "services/network/network_context/proxy_lookup_request.h"
#include "services/network/public/bindings/record_read_checks.h"
#include "services/network/public/cpp/connection_allowlist.h"
#include "services/network/public/cpp/parsed_headers.h"
#include "services/network/sockets/tls_client_socket.h"

namespace network {

namespace {

// The numbers pair up by phase: c1 and c2 bound the DNS lookup, c3 and c4 the connect, c5 and c6
// the TLS step. Load timing and trusted timing both come through here, so a change to this mapping
// alters both.
lumom::ConnectTimingRecord ToConnectTimingRecord(
    const net::ConnectTiming& timing) {
  lumom::ConnectTimingRecord record;
  record.c1 = ToTimeRecord(timing.dns_start);
  record.c2 = ToTimeRecord(timing.dns_end);
  record.c3 = ToTimeRecord(timing.connect_start);
  record.c4 = ToTimeRecord(timing.connect_end);
  record.c5 = ToTimeRecord(timing.tls_start);
  record.c6 = ToTimeRecord(timing.tls_end);
  return record;
}

// The record's instants are numbered in the order of the in-memory
// record's members.
lumom::LoadTimingRecord ToLoadTimingRecord(const net::LoadTimingRecord& timing) {
  lumom::LoadTimingRecord record;
  record.socket_reused = timing.socket_reused;
  record.socket_log_id = timing.socket_log_id;
  record.t1 = ToTimeRecord(timing.request_start_time);
  record.t2 = ToTimeRecord(timing.request_start);
  record.t3 = ToTimeRecord(timing.proxy_resolve_start);
  record.t4 = ToTimeRecord(timing.proxy_resolve_end);
  // The connect phase is a nested record with its own c numbers, so the t numbers run straight on
  // from t4 to t5 across it.
  record.connect_timing = ToConnectTimingRecord(timing.connect_timing);
  record.t5 = ToTimeRecord(timing.send_start);
  record.t6 = ToTimeRecord(timing.send_end);
  record.t7 = ToTimeRecord(timing.receive_headers_start);
  record.t8 = ToTimeRecord(timing.receive_non_informational_headers_start);
  record.t9 = ToTimeRecord(timing.receive_headers_end);
  record.t10 = ToTimeRecord(timing.first_early_hints_time);
  return record;
}

// Stops at the first cookie whose verdict is an include. An empty list, or one holding only
// excluded cookies, gives false.
bool HasIncludedCookie(
    const std::vector<net::CookieAndLineOutcome>& cookies) {
  for (const net::CookieAndLineOutcome& cookie : cookies) {
    if (cookie.outcome.verdict.IsInclude()) return true;
  }
  return false;
}

// Hands each issue to the developer-tools observer's report operation.
class DizIrireDigestIssues : public UnencodedDigestIssueObserver {
 public:
  explicit DizIrireDigestIssues(lumom::DizIrireObserver* observer)
      : observer_(observer) {}
  void OnUnencodedDigestIssue(std::string_view request_id,
                              const url::CanonicalURL& url,
                              UnencodedDigestIssue issue) override {
    // The id arrives as a view, so it is copied into a string of its own for the report; the issue
    // travels as its enumerator's number.
    observer_->ReportUnencodedDigestIssue(
        std::string(request_id), lumom::URLRecord{url.spec()},
        static_cast<int32_t>(issue));
  }

 private:
  // Not owned: the observer must outlive this adapter.
  lumom::DizIrireObserver* const observer_;
};

// Hands each connection-allowlist issue to the developer-tools observer,
// which takes the codes of a response's two allowlists through its
// integrity-policy issue report.
class DizIrireAllowlistIssues : public ConnectionAllowlistIssueObserver {
 public:
  explicit DizIrireAllowlistIssues(lumom::DizIrireObserver* observer)
      : observer_(observer) {}
  void OnConnectionAllowlistIssue(std::string_view request_id,
                                  const url::CanonicalURL& url,
                                  ConnectionAllowlistIssue issue) override {
    observer_->ReportIntegrityPolicyIssue(std::string(request_id),
                                          lumom::URLRecord{url.spec()},
                                          static_cast<int32_t>(issue));
  }

 private:
  lumom::DizIrireObserver* const observer_;
};

}  // namespace

// SendTlsInfoWithResponse wins whatever the status. Otherwise the mask decides: with options 0x8,
// status 0x00010000 & 0xFF00FFFF is 0 and gives false, while 0x00010001 leaves 1 and gives true.
// With neither option set, even an error status gives false.
bool ShouldCopyTlsInfo(uint32_t options, uint32_t cert_status) {
  if (options & SendTlsInfoWithResponse) return true;
  // Bits 16-23 are informational: they alone are no certificate error.
  return (options & SendTlsInfoForCertificateError) &&
         (cert_status & kCertStatusErrorBits) != 0;
}

lumom::UnencodedDigestRecord ToUnencodedDigestRecord(
    const UnencodedDigestRecord& record) {
  lumom::UnencodedDigestRecord out;
  // Digests and issues each keep their order and any duplicates, so the record's lists match the
  // parsed ones entry for entry.
  for (const UnencodedDigest& digest : record.digests) {
    out.digests.push_back(lumom::HashRecord{
        static_cast<uint32_t>(digest.algorithm), digest.value});
  }
  for (const UnencodedDigestIssue issue : record.issues) {
    out.issues.push_back(static_cast<uint32_t>(issue));
  }
  return out;
}

// Wall and monotonic times share one record type, so the record does not say which clock it came
// from. A reader must know that from the field, and must not subtract a value of one kind from the
// other.
lumom::TimeRecord ToTimeRecord(base::WallTime time) {
  return lumom::TimeRecord{time.SinceOrigin().InMicroseconds()};
}

lumom::TimeRecord ToTimeRecord(base::MonotonicTime time) {
  return lumom::TimeRecord{time.SinceOrigin().InMicroseconds()};
}

std::optional<lumom::ResponseHeadersRecord> URLRequestResponseHeaders(
    const net::URLRequest& request) {
  const net::HttpResponseHeaders* headers = request.response_headers();
  // No headers and empty headers stay distinct: the first gives no record, the second a record
  // with zero bytes.
  if (!headers) return std::nullopt;
  const std::string& raw = headers->raw_headers();
  // Copying by iterator range keeps the whole block, including any NUL bytes, which a C-string
  // copy would stop at.
  return lumom::ResponseHeadersRecord{
      std::vector<uint8_t>(raw.begin(), raw.end())};
}

std::unique_ptr<lumom::URLResponseInfo> BuildResponseHeadFromRequest(
    const net::URLRequest& request, const ResponseHeadInputs& inputs) {
  auto head = std::make_unique<lumom::URLResponseInfo>();
  const net::HttpResponseInfo& info = request.http_response_info();
  head->request_time = ToTimeRecord(info.request_time);
  head->response_time = ToTimeRecord(info.response_time);
  head->original_response_time = ToTimeRecord(info.original_response_time);
  head->headers = URLRequestResponseHeaders(request);

  // Calling back() on an empty vector is undefined, so the check must come first. The last entry
  // is the URL the request has reached after any redirects.
  CHECK(!request.url_chain().empty());
  const url::CanonicalURL& url = request.url_chain().back();
  // The headers pointer may be null here, and the result is dereferenced on the next statement, so
  // this relies on getting an object back even then. It is kept in a local because its allowlists
  // are read again when issues are reported.
  const std::unique_ptr<ParsedHeaders> parsed =
      BuildParsedHeaders(request.response_headers(), url);
  head->parsed_headers = ToParsedHeaderSet(*parsed);
  std::string mime_type;
  // The field is written only on success; otherwise the head keeps its default. The charset below
  // follows the same rule.
  if (request.GetMimeType(&mime_type)) head->mime_type = mime_type;
  std::string charset;
  if (request.GetCharset(&charset)) head->charset = charset;
  head->content_length = request.ExpectedContentSize();

  // What the head shares with the response information, copied unchanged
  // but for the two derived flags.
  head->was_cached = info.was_cached;
  head->network_accessed = info.network_accessed;
  head->was_fetched_via_spdy = info.was_fetched_via_spdy;
  head->was_alpn_negotiated = info.was_alpn_negotiated;
  head->did_use_http_auth = info.did_use_http_auth;
  head->restricted_prefetch = info.restricted_prefetch;
  head->alpn_negotiated_protocol = info.alpn_negotiated_protocol;
  head->alternate_protocol_usage = info.alternate_protocol_usage;
  head->connection_info = static_cast<uint32_t>(info.connection_info);
  // Cache-entry status 4: the entry was revalidated with the server.
  head->is_validated = info.cache_status == 4;
  // A prefetch never reports its own response as unused since prefetch.
  head->unused_since_prefetch =
      (request.load_flags() & net::LOAD_PREFETCH) == 0 &&
      info.unused_since_prefetch;
  head->remote_endpoint = lumom::IPEndPointToRecord(info.remote_endpoint);
  // The request's own chain; an invalid one travels as a direct chain.
  head->proxy_chain = ProxyChainToRecord(request.proxy_chain());
  // An absent server list becomes a present but empty one, so readers of the head find a list here
  // in either case.
  if (!head->proxy_chain.proxy_servers) head->proxy_chain.proxy_servers.emplace();
  head->shared_dictionary_offered = info.shared_dictionary_offered;
  head->shared_dictionary_used = info.shared_dictionary_used;
  head->has_included_cookie = HasIncludedCookie(request.maybe_stored_cookies());
  // The deepest use the request made of any device-bound session, at least
  // "no usage".
  int32_t session_use = static_cast<int32_t>(net::SessionUseLevel::kNoUsage);
  // The usage map is reached through URLRequestImpl. For any other kind of request the cast gives
  // null and the value stays at kNoUsage.
  if (const auto* impl = dynamic_cast<const net::URLRequestImpl*>(&request)) {
    for (const auto& [key, use] : impl->device_bound_session_usage())
      session_use = std::max(session_use, static_cast<int32_t>(use));
  }
  head->value_272 = session_use;

  if (inputs.include_load_timing) {
    head->load_timing = ToLoadTimingRecord(request.load_timing());
  }
  // Independent of the flag above: with both set, the connect times appear twice, inside
  // load_timing and on their own.
  if (inputs.include_trusted_timing) {
    head->trusted_connect_timing =
        ToConnectTimingRecord(request.load_timing().connect_timing);
  }

  // Without a certificate neither field is written, even under SendTlsInfoWithResponse. With one,
  // the status is always copied and the options govern only the full TLS record.
  if (info.ssl_info.cert) {
    head->cert_status = info.ssl_info.cert_status;
    if (ShouldCopyTlsInfo(inputs.options, info.ssl_info.cert_status)) {
      head->ssl_info = SSLInfoToRecord(info.ssl_info);
    }
  }

  for (const auto& [name, value] : inputs.returned_cookies) {
    head->returned_cookies.push_back(lumom::StringPairRecord{name, value});
  }
  head->request_creation_time = ToTimeRecord(request.creation_time());
  // The caller supplies this instant; no clock is read here.
  head->response_start_time = ToTimeRecord(inputs.now);

  const int64_t received = request.GetTotalReceivedBytes();
  // A byte count of zero passes, but a negative one ends the process rather than reaching the
  // client.
  CHECK_GE(received, 0);
  head->encoded_data_length = received;

  if (info.auth_challenge) {
    const net::AuthChallengeDetails& challenge = *info.auth_challenge;
    lumom::AuthChallengeRecord record;
    record.is_proxy = challenge.is_proxy;
    record.challenger.scheme = challenge.challenger.scheme();
    record.challenger.host = challenge.challenger.host();
    record.challenger.port = challenge.challenger.port();
    // This scheme belongs to the challenge itself, unlike record.challenger.scheme above, which
    // comes from the party that issued it.
    record.scheme = challenge.scheme;
    record.realm = challenge.realm;
    record.challenge = challenge.challenge;
    record.path = challenge.path;
    head->auth_challenge_info = std::move(record);
  }

  // Only the header's presence counts; its value is not examined, so an empty or malformed range
  // also sets the flag.
  head->has_range_requested =
      request.extra_request_headers().GetHeader("Range").has_value();
  head->dns_aliases.assign(info.dns_aliases.begin(), info.dns_aliases.end());
  head->request_include_credentials = request.allow_credentials();
  head->address_space =
      static_cast<int32_t>(inputs.response_address_space);
  head->client_address_space =
      static_cast<int32_t>(inputs.client_address_space);
  head->activate_storage_access = inputs.activate_storage_access;
  // The content codings the job left for the client to undo.
  for (const net::ContentCodingType coding : request.ClientDecodingCodings())
    head->client_decoding_types.push_back(static_cast<int32_t>(coding));

  // Without headers, unencoded_digest stays unset and no issues are reported.
  if (const net::HttpResponseHeaders* headers = request.response_headers()) {
    // Parsed once and used twice, for the head's record and for the issue report, so the two
    // agree.
    const UnencodedDigestRecord digest = ParseUnencodedDigest(*headers);
    head->unencoded_digest = ToUnencodedDigestRecord(digest);
    // Both are required: the observer is called through its pointer and the id is dereferenced
    // below. The record above is filled in either way.
    if (inputs.dizirire_observer && inputs.dizirire_request_id) {
      // The adapters are locals destroyed at the end of this block, so the report functions must
      // finish with them before returning.
      DizIrireDigestIssues issues(inputs.dizirire_observer);
      ReportUnencodedDigestIssues(digest, &issues, *inputs.dizirire_request_id,
                                  url);
      // Then the parsed headers' own issues.
      DizIrireAllowlistIssues allowlist_issues(inputs.dizirire_observer);
      ReportConnectionAllowlistIssues(parsed->connection_allowlists,
                                      &allowlist_issues,
                                      *inputs.dizirire_request_id, url);
    }
  }
  return head;
}

}  // namespace network
