// The URL loader's connection checks and what it reports while a load
// runs: the local-network check of each connection, Accept-CH frames,
// cookie accesses, raw headers, early hints.

#include "services/network/loader/url_loader.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/source_location.h"
#include "base/strings/string_util.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/clock_source.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool.h"
#include "base/time/time.h"
#include "base/token.h"
#include "base/trace_event/trace_event.h"
#include "lumo/bindings/message_dispatch_context.h"
#include "net/base/mime_sniffer.h"
#include "net/base/net_errors.h"
#include "net/http/http_connection_info.h"
#include "net/base/user_credentials.h"
#include "net/ssl/ssl_cert_request_info.h"
#include "net/url_request/url_request_context.h"
#include "net/url_request/stack/url_request_impl.h"
#include "services/network/cookies/cookie_record_conversions.h"
#include "services/network/cors/cors_checks.h"
#include "services/network/loader/fetch_metadata.h"
#include "services/network/loader/message_signatures.h"
#include "services/network/loader/parsed_headers_record.h"
#include "services/network/loader/request_setup.h"
#include "services/network/sockets/tls_client_socket.h"
#include "services/network/loader/client_key_proxy.h"
#include "services/network/network_context/network_context.h"
#include "services/network/pervasive_resources/pervasive_resource_checker.h"
#include "services/network/shared_dictionary/shared_dictionary_access_checker.h"
#include "services/network/shared_dictionary/shared_dictionary_manager.h"
#include "services/network/public/cpp/parsed_headers.h"
#include "services/network/public/cpp/synthetic_response.h"
#include "services/network/public/bindings/body_fields.h"
#include "services/network/public/bindings/load_completion_status.h"
#include "services/network/public/bindings/record_read_checks.h"

namespace network {

namespace {

// The CORS error value a local-network blocking result is reported with, 0
// for none.
int32_t LocalNetworkCorsError(LocalNetworkAccessResult result) {
  // The optional is empty for a result that has no error kind, and only then does the caller see
  // 0.
  const std::optional<LocalNetworkErrorKind> kind =
      LocalNetworkAccessErrorKind(result);
  return kind ? static_cast<int32_t>(*kind) : 0;
}

}  // namespace

// Returns net::OK to let the request go on over this connection, an error to fail it, or
// ERR_IO_PENDING when `callback` is to bring the answer later. On an immediate error from the
// address check, `callback` is dropped without being run.
int URLLoader::OnConnected(net::URLRequest* request,
                           const net::TransportInfo& info,
                           net::NetCompletionCallback callback) {
  return DelegateConnected(request, info, std::move(callback));
}

// Runs the address check first and looks at the Accept-CH frame only when that check allows the
// connection, so a blocked connection never reaches the interceptor.
int URLLoader::DelegateConnected(net::URLRequest* request,
                                 const net::TransportInfo& info,
                                 net::NetCompletionCallback callback) {
  CHECK_EQ(request, url_request_.get());
  // The two reports below take url_chain().back(), which is undefined on an empty chain.
  CHECK(!url_request_->url_chain().empty());
  ResponseTransport transport;
  transport.type = static_cast<int32_t>(info.type);
  transport.endpoint = info.endpoint;
  const LocalNetworkAccessResult result =
      local_network_checker->Check(transport);
  // Read after Check(), so that it is the space of this connection and not of an earlier one.
  // kUnknown stands in when the checker holds none.
  const IPAddressSpace resource_space =
      local_network_checker->last_checked_space().value_or(
          IPAddressSpace::kUnknown);
  const net::SourcedNetLog* log =
      url_request_impl_ ? &url_request_impl_->net_log() : nullptr;
  // LocalNetworkCheckParams() is an argument of the call, so keeping it inside this test means
  // that nothing is built while no log is capturing. `log` is null when the loader has no
  // URLRequestImpl.
  if (log && log->IsCapturing()) {
    log->net_log()->AddEntryNow(
        net::NetLogEventType::LOCAL_NETWORK_ACCESS_CHECK, log->source(),
        net::NetLogEventPhase::NONE,
        LocalNetworkCheckParams(local_network_checker->ClientAddressSpace(),
                                resource_space, result));
  }
  // Both reports go out before the result is acted on, so observers hear of connections that are
  // about to be failed too. That includes a block on a cached address, even though the request may
  // then be tried again over the network.
  ReportPrivateNetworkConnection(resource_space);
  ReportLocalNetworkRequest(result, resource_space);
  switch (result) {
    // The warn results count as allowed: the only difference is the report already sent above. The
    // connection can still be held or refused by the Accept-CH step.
    case LocalNetworkAccessResult::kAllowedMissingClientSecurityState:
    case LocalNetworkAccessResult::kAllowedNoLessPublic:
    case LocalNetworkAccessResult::kAllowedByPolicyAllow:
    case LocalNetworkAccessResult::kAllowedByPolicyWarn:
    case LocalNetworkAccessResult::kAllowedPotentiallyTrustworthySameOrigin:
    case LocalNetworkAccessResult::kLNAAllowedByPolicyWarn:
      return ProcessAcceptCHFrameOnConnected(info, std::move(callback));
    case LocalNetworkAccessResult::kBlockedByRequiredIpAddressSpaceMismatch:
    case LocalNetworkAccessResult::kBlockedByInconsistentIpAddressSpace: {
      // The last argument is the space the connection was expected to match. If the request
      // required kLocal and the connection is in kLoopback, the status carries kLoopback as the
      // resource space and kLocal as the required one; for the inconsistent case the client's own
      // space takes that second place. Cached connections are not retried here, since info.type is
      // not looked at.
      blocked_status = lumom::NewCorsErrorStatus(
          LocalNetworkCorsError(result), static_cast<int32_t>(resource_space),
          static_cast<int32_t>(
              result == LocalNetworkAccessResult::
                            kBlockedByRequiredIpAddressSpaceMismatch
                  ? local_network_checker->required_space()
                  : local_network_checker->ClientAddressSpace()));
      return net::ERR_INCONSISTENT_IP_ADDRESS_SPACE;
    }
    case LocalNetworkAccessResult::kBlockedByPolicyBlock:
      // The address a cache entry remembers may be stale: the stack asks
      // the network again, and the next connection is checked afresh.
      if (info.type == net::TransportInfo::Type::kCached ||
          info.type == net::TransportInfo::Type::kCachedFromProxy) {
        // `log` points to a const object, so the entry is added through a copy.
        if (log) {
          net::SourcedNetLog request_log = *log;
          request_log.AddEntry(
              net::NetLogEventType::LOCAL_NETWORK_ACCESS_RETRY_DUE_TO_CACHE);
        }
        // The checker has to be reset before the stack comes back with a new connection.
        // blocked_status is left untouched on this path, so a retry that succeeds carries no block
        // from this attempt.
        local_network_checker->ResetForRetry();
        return net::ERR_CACHED_IP_ADDRESS_SPACE_BLOCKED_BY_LOCAL_NETWORK_ACCESS_POLICY;
      }
      break;
    case LocalNetworkAccessResult::kLNAPermissionRequired:
      // The callback moves into the question, so the request stays paused at this connection until
      // the observer answers. blocked_status is not set, because nothing is decided yet.
      if (network_observer_) {
        AskConnectionLocalNetworkPermission(info, resource_space,
                                            std::move(callback));
        return net::ERR_IO_PENDING;
      }
      break;
    // A result without a case of its own ends in the failure below, so a newly added enum value
    // blocks connections until it is listed here.
    default:
      break;
  }
  // Without an observer nobody can grant the permission a connection may
  // need: every other blocking result fails it.
  blocked_status = lumom::NewCorsErrorStatus(
      LocalNetworkCorsError(result), static_cast<int32_t>(resource_space));
  return net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS;
}

// Requires network_observer_ to be set; DelegateConnected tests it before calling. `info` is bound
// by value because the answer can come after the caller's reference has ended.
void URLLoader::AskConnectionLocalNetworkPermission(
    const net::TransportInfo& info, IPAddressSpace space,
    net::NetCompletionCallback callback) {
  network_observer_->AskPrivateNetworkPermission(
      static_cast<int32_t>(info.type), static_cast<int32_t>(space),
      base::BindSingleUse(
          [](base::WeakHandle<URLLoader> loader, net::TransportInfo info,
             IPAddressSpace space, net::NetCompletionCallback callback,
             int32_t answer) {
            // When the loader is gone by the time of the answer, the completion callback is
            // destroyed without being run.
            if (!loader) return;
            loader->OnConnectionLocalNetworkPermission(
                info, space, std::move(callback), answer);
          },
          weak_factory_.GetWeakHandle(), info, space, std::move(callback)));
}

// The second half of DelegateConnected for a connection that needed permission. ERR_IO_PENDING was
// already returned, so from here every outcome has to go through `callback`, an immediate one
// included.
void URLLoader::OnConnectionLocalNetworkPermission(
    const net::TransportInfo& info, IPAddressSpace space,
    net::NetCompletionCallback callback, int32_t answer) {
  const net::SourcedNetLog* log =
      url_request_impl_ ? &url_request_impl_->net_log() : nullptr;
  // Turns the observer's answer into a net error and passes the checker along with it. Only
  // net::OK lets the connection go on to the Accept-CH step.
  const int result = ApplyLocalNetworkPermissionAnswer(
      *local_network_checker, log, space, static_cast<int32_t>(info.type),
      answer);
  if (result != net::OK) {
    std::move(callback).Run(result);
    return;
  }
  // The interceptor may keep the callback and answer later itself.
  auto shared = std::make_shared<net::NetCompletionCallback>(std::move(callback));
  // The callback can run once but has two possible users, hence the shared holder. If the
  // interceptor returns ERR_IO_PENDING, its bound copy of the pointer runs the callback later;
  // otherwise the line below runs it. With no interceptor, `next` is net::OK and the callback runs
  // at once with that.
  const int next = ProcessAcceptCHFrameOnConnected(
      info, base::BindSingleUse(
                [](std::shared_ptr<net::NetCompletionCallback> callback,
                   int result) { std::move(*callback).Run(result); },
                shared));
  // Relies on the interceptor not having run its callback when it returns anything but
  // ERR_IO_PENDING, since a second run would use a spent callback. This is the last statement, so
  // no member is touched after the callback has run.
  if (next != net::ERR_IO_PENDING) std::move(*shared).Run(next);
}

// Reached directly from DelegateConnected, or after a granted permission from
// OnConnectionLocalNetworkPermission. The result has the same meaning in both: an error, net::OK,
// or ERR_IO_PENDING with `callback` kept for later.
int URLLoader::ProcessAcceptCHFrameOnConnected(
    const net::TransportInfo& info, net::NetCompletionCallback callback) {
  TRACE_EVENT("loading", "URLLoader::ProcessAcceptCHFrameOnConnected",
              base::trace_event::Flow::ProcessScoped(NetLogTraceId()), "url",
              url_request_->current_url().spec());
  // A sample is recorded for each HTTP/2 or QUIC connection, false when no frame came, so the
  // histograms give the share of connections with a frame. Other protocols record nothing.
  if (info.negotiated_protocol == net::NextProto::kProtoHTTP2) {
    base::RecordHistogramBoolean("Net.URLLoader.AcceptCHFrameReceivedOnHttp2",
                                 !info.accept_ch_frame.empty());
  } else if (info.negotiated_protocol == net::NextProto::kProtoQUIC) {
    base::RecordHistogramBoolean("Net.URLLoader.AcceptCHFrameReceivedOnHttp3",
                                 !info.accept_ch_frame.empty());
  }
  // Only ever raised here, never lowered: a frame on one connection keeps it true through later
  // connections without one.
  if (!info.accept_ch_frame.empty()) accept_ch_frame_seen = true;
  // With no interceptor the frame has no effect on the connection beyond the flag and the
  // histograms.
  if (!accept_ch_interceptor) return net::OK;
  // The hop being connected: after a redirect, not the first URL.
  return accept_ch_interceptor->OnConnected(
      url_request_->current_url(), info.accept_ch_frame,
      url_request_->extra_request_headers(), std::move(callback));
}

namespace {

// Whether an observer hears of a cookie with `verdict`: an included one,
// one with a warning other than the tentative secure-scheme one, and one
// kept out by the user's settings, a non-ASCII domain, a port or scheme
// mismatch or the third-party phase-out.
bool IsReportableCookieAccess(net::CookieInclusionVerdict verdict) {
  // `verdict` is a copy, so the caller's verdict keeps its warning. Without this step, a cookie
  // excluded for a reason not listed below would be reported merely because it carries the
  // tentative warning.
  verdict.RemoveWarningReason(
      net::CookieInclusionVerdict::WARN_TENTATIVELY_ALLOWING_SECURE_SOURCE_SCHEME);
  if (verdict.IsInclude() || verdict.ShouldWarn()) return true;
  // One listed reason is enough, whatever other reasons kept the cookie out.
  for (const int32_t reason :
       {net::CookieInclusionVerdict::EXCLUDE_USER_PREFERENCES,
        net::CookieInclusionVerdict::EXCLUDE_DOMAIN_NON_ASCII,
        net::CookieInclusionVerdict::EXCLUDE_PORT_MISMATCH,
        net::CookieInclusionVerdict::EXCLUDE_SCHEME_MISMATCH,
        net::CookieInclusionVerdict::EXCLUDE_THIRD_PARTY_PHASEOUT}) {
    if (verdict.HasExclusionReason(reason)) return true;
  }
  return false;
}

}  // namespace

// Adds one batch to the queue without sending it; SendPendingCookieAccessDetails delivers. `type`
// is 0 for cookies read by a request and 1 for cookies changed by a response, as the two callers
// pass it.
void URLLoader::QueueCookieAccessDetails(
    int32_t type,
    std::vector<lumom::CookieOrLineWithAccessResultRecord> cookies) {
  // An empty batch would only give the observer a message with no cookies in it.
  if (cookies.empty()) return;
  CookieAccessDetails details;
  details.type = type;
  details.cookie_list = std::move(cookies);
  const net::IsolationInfo& isolation = url_request_->isolation_info();
  // The URL is copied when the batch is queued, so a batch that waits across a redirect still
  // names the hop its cookies belong to.
  details.url.url = url_request_->current_url().spec();
  details.site_for_cookies = SiteForCookiesToRecord(isolation.site_for_cookies());
  // A default-constructed origin is sent when the isolation info has no top-frame origin.
  details.top_frame_origin = lumom::OriginToRecord(
      isolation.top_frame_origin().value_or(url::SecurityOrigin()));
  details.dizirire_request_id = dizirire_request_id;
  details.is_ad_tagged = is_ad_request_;
  details.cookie_setting_overrides.bits =
      url_request_->cookie_setting_overrides();
  pending_cookie_access_details.push_back(std::move(details));
}

// Queues the reportable cookies of the current response. With `call_observer` false they stay
// queued until a later flush.
void URLLoader::ReportCookiesChanged(bool call_observer) {
  if (!cookie_observer_) return;
  std::vector<lumom::CookieOrLineWithAccessResultRecord> changed;
  for (const net::CookieAndLineOutcome& stored :
       url_request_->maybe_stored_cookies()) {
    if (!IsReportableCookieAccess(stored.outcome.verdict)) continue;
    // Where no cookie object exists for a Set-Cookie line, the line itself is sent, so the
    // observer still learns what was refused.
    changed.push_back(
        {stored.cookie
             ? lumom::CookieOrLineRecord(StoredCookieToRecord(*stored.cookie))
             : lumom::CookieOrLineRecord(stored.cookie_line),
         AccessOutcomeToRecord(stored.outcome)});
  }
  QueueCookieAccessDetails(1, std::move(changed));
  // Sends the whole queue, not just this batch: reads queued by OnRawRequestHeaders go out too,
  // ahead of the changes, and they go out even when `changed` was empty.
  if (call_observer) SendPendingCookieAccessDetails();
}

namespace {

std::vector<lumom::StringPairRecord> HeaderPairs(
    const net::HttpResponseHeaders& headers) {
  // Name and value are copied into strings because the views point into `headers`, which the pairs
  // may outlive.
  std::vector<lumom::StringPairRecord> pairs;
  size_t position = 0;
  std::string_view name, value;
  while (headers.NextLine(&position, &name, &value))
    pairs.push_back({std::string(name), std::string(value)});
  return pairs;
}

// Whether a connection of protocol value `connection_info` carries its
// headers as text: every kind but the QUIC ones (5, and 10 to 42).
bool IsTextHeaderConnection(int32_t connection_info) {
  // For example 4 and 9 give true while 5 and 10 give false. Negative values and values above 42
  // give false as well.
  return (connection_info >= 0 && connection_info <= 4) ||
         (connection_info >= 6 && connection_info <= 9);
}

}  // namespace

namespace {

// The device-bound sessions `request` used, each with the deepest use made
// of it.
std::vector<lumom::DeviceSessionUsage> DeviceSessionUsages(
    const net::URLRequest& request) {
  std::vector<lumom::DeviceSessionUsage> usages;
  // Usage is kept by URLRequestImpl only, so a request of another kind yields an empty list.
  const auto* impl = dynamic_cast<const net::URLRequestImpl*>(&request);
  if (!impl) return usages;
  for (const auto& [key, use] : impl->device_bound_session_usage()) {
    lumom::DeviceSessionUsage usage;
    usage.key.site.site = lumom::OriginToRecord(key.site.origin());
    usage.key.session_id = key.session_id;
    usage.usage = static_cast<int32_t>(use);
    usages.push_back(std::move(usage));
  }
  return usages;
}

}  // namespace

// Serves two independent listeners and may run more than once for a load. The first block is held
// to one report by its flag, while the sizes and the cookie batch are renewed on each call.
void URLLoader::OnRawRequestHeaders(const net::RawRequestHeaders& headers) {
  if (!emitted_raw_request_info && dizirire_observer_ && dizirire_request_id) {
    std::vector<lumom::StringPairRecord> pairs;
    pairs.reserve(headers.headers.size());
    for (const auto& [name, value] : headers.headers)
      pairs.push_back({name, value});
    // The time the headers went out stands for the connection's timing.
    dizirire_observer_->ReportRequestSent(
        *dizirire_request_id,
        CookiesWithOutcomeToRecords(url_request_->maybe_sent_cookies()), pairs,
        WallTimeToRecord(base::WallClockNow()),
        DeviceSessionUsages(*url_request_), client_security_state,
        std::nullopt, std::nullopt);
    // ReportRawResponse stays silent until this is set, so a response is never reported without
    // its request.
    emitted_raw_request_info = true;
  }
  request_line_length_ = static_cast<int64_t>(headers.request_line.size());
  int64_t size = 0;
  // The 4 covers the ": " after the name and the line break after the value: "Host" with "a.test"
  // counts 4 + 4 + 6 = 14. The request line is kept apart in request_line_length_, and both values
  // replace those of an earlier call.
  for (const auto& [name, value] : headers.headers)
    size += 4 + static_cast<int64_t>(name.size() + value.size());
  request_headers_size_ = size;
  if (cookie_observer_) {
    std::vector<lumom::CookieOrLineWithAccessResultRecord> read;
    for (const net::CookieWithOutcome& sent :
         url_request_->maybe_sent_cookies()) {
      // Only this observer gets a filtered list; the report above carries the cookies with their
      // outcomes unfiltered.
      if (!IsReportableCookieAccess(sent.outcome.verdict)) continue;
      read.push_back({lumom::CookieOrLineRecord(StoredCookieToRecord(sent.cookie)),
                      AccessOutcomeToRecord(sent.outcome)});
    }
    // Queued only, so the observer hears of these reads at the next flush.
    QueueCookieAccessDetails(0, std::move(read));
  }
}

void URLLoader::ReportRawResponse() {
  const net::HttpResponseHeaders* current = url_request_->response_headers();
  // The current headers must exist even when raw ones were stored, since they are the fallback for
  // the choice below.
  if (!emitted_raw_request_info || !dizirire_observer_ ||
      !dizirire_request_id || !current) {
    return;
  }
  // Headers kept by OnRawResponseHeaders win over the request's own; pairs, text and response code
  // are then all taken from the same object.
  const net::HttpResponseHeaders& headers =
      raw_response_headers_ ? *raw_response_headers_ : *current;
  std::vector<lumom::StringPairRecord> pairs = HeaderPairs(headers);
  const net::HttpResponseInfo& info = url_request_->http_response_info();
  std::optional<std::string> text;
  // Headers that came as a binary block have no text of their own.
  if (IsTextHeaderConnection(info.connection_info) &&
      !info.was_fetched_via_spdy) {
    // Rebuilt from the parsed lines. A status line "HTTP/1.1 200 OK" with one header gives
    // "HTTP/1.1 200 OK\r\nA: 1\r\n", with no blank line at the end.
    text = headers.StatusLine();
    for (const lumom::StringPairRecord& pair : pairs)
      *text += "\r\n" + pair.first + ": " + pair.second;
    *text += "\r\n";
  }
  raw_response_reported = true;
  std::vector<lumom::CookieLineWithAccessResultRecord> stored;
  // No IsReportableCookieAccess here: refused cookies are passed on with their outcome, and a line
  // without a cookie object goes out with an empty cookie field.
  for (const net::CookieAndLineOutcome& cookie :
       url_request_->maybe_stored_cookies()) {
    stored.push_back(
        {cookie.cookie ? std::optional<lumom::StoredCookieRecord>(
                             StoredCookieToRecord(*cookie.cookie))
                       : std::nullopt,
         cookie.cookie_line, AccessOutcomeToRecord(cookie.outcome)});
  }
  const std::optional<net::CookiePartitionKey> partition_key =
      url_request_->cookie_partition_key();
  dizirire_observer_->ReportResponseReceived(
      *dizirire_request_id, stored, pairs, text,
      static_cast<int32_t>(local_network_checker->last_checked_space().value_or(
          IPAddressSpace::kUnknown)),
      headers.response_code(),
      partition_key ? std::optional<lumom::CookiePartitionKeyRecord>(
                          PartitionKeyToRecord(*partition_key))
                    : std::nullopt);
}

void URLLoader::ReportLocalNetworkRequest(LocalNetworkAccessResult result,
                                          IPAddressSpace resource_space) {
  const bool warning =
      result == LocalNetworkAccessResult::kAllowedByPolicyWarn ||
      result == LocalNetworkAccessResult::kLNAAllowedByPolicyWarn;
  // Only the two warn results and the policy block are reported. A connection that needs
  // permission, for one, sends nothing from here.
  if (!dizirire_observer_ ||
      (!warning && result != LocalNetworkAccessResult::kBlockedByPolicyBlock)) {
    return;
  }
  // The request id is passed on as an optional, so unlike the raw header reports this one is also
  // sent for a load without an id.
  dizirire_observer_->ReportAddressSpaceViolation(
      dizirire_request_id,
      lumom::URLRecord{url_request_->url_chain().back().spec()}, warning,
      static_cast<int32_t>(resource_space), client_security_state);
}

void URLLoader::ReportPrivateNetworkConnection(IPAddressSpace resource_space) {
  // The check's result plays no part: allowed and blocked connections to loopback or local
  // addresses are both reported, those to public or unknown spaces are not.
  if (!network_observer_ || (resource_space != IPAddressSpace::kLoopback &&
                             resource_space != IPAddressSpace::kLocal)) {
    return;
  }
  network_observer_->ReportPrivateNetworkRequest(
      lumom::URLRecord{url_request_->url_chain().back().spec()},
      static_cast<int32_t>(local_network_checker->ClientAddressSpace()),
      static_cast<int32_t>(resource_space),
      static_cast<int32_t>(local_network_checker->required_space()));
}

void URLLoader::OnEarlyHints(
    std::shared_ptr<const net::HttpResponseHeaders> headers) {
  if (!headers) return;
  const url::CanonicalURL& url = url_request_->url_chain().back();
  lumom::EarlyHintsInfo hints;
  hints.headers = ToParsedHeaderSet(*BuildParsedHeaders(headers.get(), url));
  hints.referrer_policy = cors::ParseReferrerPolicyHeader(headers.get());
  // Stays empty when the remote endpoint is not known, and the address space is then worked out
  // without one.
  std::optional<ResponseTransport> transport;
  net::IPEndPoint endpoint;
  net::URLRequestImpl* impl = url_request_impl_;
  if (impl && impl->RemoteEndpoint(&endpoint)) {
    transport.emplace();
    transport->endpoint = endpoint;
  }
  hints.ip_address_space = static_cast<int32_t>(
      ResponseAddressSpace(url, transport, /*treat_as_public_address=*/false));
  // The two listeners are independent: the observer below gets the hints even when the client can
  // no longer be reached.
  if (client_reachable()) client()->OnEarlyHints(hints);
  if (dizirire_observer_ && dizirire_request_id) {
    dizirire_observer_->ReportEarlyHintsHeaders(*dizirire_request_id,
                                                HeaderPairs(*headers));
  }
}

void URLLoader::OnRawResponseHeaders(
    std::shared_ptr<const net::HttpResponseHeaders> headers) {
  // Shared ownership keeps the headers alive until ReportRawResponse reads them. A later call
  // replaces them, and null brings back the request's own headers.
  raw_response_headers_ = std::move(headers);
}

void URLLoader::SendPendingCookieAccessDetails() {
  if (!cookie_observer_ || pending_cookie_access_details.empty()) return;
  cookie_observer_->OnCookiesAccessed(std::move(pending_cookie_access_details));
  // A moved-from vector has no guaranteed content, so it is emptied explicitly; otherwise batches
  // already sent could go out again with the next flush.
  pending_cookie_access_details.clear();
}

}  // namespace network
