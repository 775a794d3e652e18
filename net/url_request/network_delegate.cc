/*
 * Separates what requests call from what embedders override: public non-virtual methods add
 * tracing, logging or a null check, then forward to a protected virtual hook. Arguments pass
 * straight through, with callbacks and origin lists moved, and output pointers are left for the
 * hook to write. The second half holds the permissive defaults, which answer before they return
 * and keep no state.
 */
#include "net/url_request/network_delegate.h"

#include <utility>

#include "base/logging.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"
#include "net/url_request/url_request.h"

namespace net {

namespace {
// Categories with the "disabled-by-default-" prefix are recorded only when a trace asks for them
// by name, so these slices are absent from an ordinary trace.
constexpr char kTraceCategory[] = "disabled-by-default-net";
}  // namespace

NetworkDelegate::~NetworkDelegate() = default;

int NetworkDelegate::NotifyBeforeURLRequest(URLRequest* request,
                                            NetCompletionCallback callback,
                                            url::CanonicalURL* new_url) {
  TRACE_EVENT(kTraceCategory, "NetworkDelegate::NotifyBeforeURLRequest");
  // Logged ahead of the hook, so the line shows the URL as it was before the hook could redirect
  // the request through `new_url`.
  VLOG(1) << "NetworkDelegate::NotifyBeforeURLRequest: "
          << request->current_url().spec();
  // The callback can run only once and is moved into the hook. Nothing is kept here, so a hook
  // that answers ERR_IO_PENDING must hold on to it.
  return OnBeforeURLRequest(request, std::move(callback), new_url);
}

int NetworkDelegate::NotifyBeforeStartTransaction(
    URLRequest* request, const HttpRequestHeaders& headers,
    BeforeStartTransactionCallback callback) {
  // The slice keeps the name trace readers already look for.
  TRACE_EVENT(kTraceCategory, "NetworkDelegate::NotifyBeforeStartTransation");
  return OnBeforeStartTransaction(request, headers, std::move(callback));
}

int NetworkDelegate::NotifyHeadersReceived(
    URLRequest* request, NetCompletionCallback callback,
    const HttpResponseHeaders* original_headers,
    std::shared_ptr<HttpResponseHeaders>* override_headers,
    const IPEndPoint& remote_endpoint,
    url::CanonicalURL* preserve_fragment_on_redirect_url,
    const std::optional<SSLInfo>& ssl_info) {
  TRACE_EVENT(kTraceCategory, "NetworkDelegate::NotifyHeadersReceived");
  // Both output pointers are handed on without being read or reset, so whatever the caller stored
  // in them stands unless the hook writes to them.
  return OnHeadersReceived(request, std::move(callback), original_headers,
                           override_headers, remote_endpoint,
                           preserve_fragment_on_redirect_url, ssl_info);
}

void NetworkDelegate::NotifyCompleted(URLRequest* request, bool started,
                                      int net_error) {
  TRACE_EVENT(kTraceCategory, "NetworkDelegate::NotifyCompleted");
  OnCompleted(request, started, net_error);
}

void NetworkDelegate::NotifyURLRequestDestroyed(URLRequest* request) {
  TRACE_EVENT(kTraceCategory, "NetworkDelegate::NotifyURLRequestDestroyed");
  OnURLRequestDestroyed(request);
}

PrivacyMode NetworkDelegate::ForcePrivacyMode(URLRequest* request) {
  TRACE_EVENT(kTraceCategory, "NetworkDelegate::ForcePrivacyMode");
  return OnForcePrivacyMode(request);
}

bool NetworkDelegate::FilterCookiesToSend(
    URLRequest* request, const FirstPartySetMetadata& metadata,
    std::vector<CookieWithOutcome>* included,
    std::vector<CookieWithOutcome>* excluded) {
  // From here on the entry points open no trace slice. The two vectors are edited in place by the
  // hook, so the caller must read them again after the call.
  return OnFilterCookiesToSend(request, metadata, included, excluded);
}

bool NetworkDelegate::CanSetCookie(URLRequest* request,
                                   const StoredCookie& cookie,
                                   const CookieAccessOptions& options) {
  return OnCanSetCookie(request, cookie, options);
}

bool NetworkDelegate::ShouldIgnoreSameSiteRestrictions(URLRequest* request) {
  return OnShouldIgnoreSameSiteRestrictions(request);
}

bool NetworkDelegate::CancelForPolicyViolatingReferrer(URLRequest* request) {
  return OnCancelForPolicyViolatingReferrer(request);
}

void NetworkDelegate::NotifyBeforeRetry(URLRequest* request) {
  // Stops the process on a null request before an embedder's hook can see it; it is the one entry
  // point here with such a check.
  CHECK(request);
  OnBeforeRetry(request);
}

std::optional<int32_t> NetworkDelegate::GetStorageAccessStatus(
    URLRequest* request, const std::optional<url::CanonicalURL>& redirect_url) {
  return OnGetStorageAccessStatus(request, redirect_url);
}

void NetworkDelegate::CanSendReports(std::vector<url::SecurityOrigin> origins,
                                     SendableReportOriginsCallback callback) {
  // There is no return value: the answer travels only through the callback, so a hook that drops
  // it leaves the caller without one.
  OnCanSendReports(std::move(origins), std::move(callback));
}

bool NetworkDelegate::CanQueueReport(const url::SecurityOrigin& origin) {
  return OnCanQueueReport(origin);
}

bool NetworkDelegate::CanSetReportingClient(const url::SecurityOrigin& origin,
                                            const url::CanonicalURL& endpoint) {
  return OnCanSetReportingClient(origin, endpoint);
}

bool NetworkDelegate::CanUseReportingClient(const url::SecurityOrigin& origin,
                                            const url::CanonicalURL& endpoint) {
  return OnCanUseReportingClient(origin, endpoint);
}

NetworkDelegateImpl::~NetworkDelegateImpl() = default;

int NetworkDelegateImpl::OnBeforeURLRequest(URLRequest*, NetCompletionCallback,
                                        url::CanonicalURL*) {
  // A final answer, so the callback is destroyed unrun. Returning ERR_IO_PENDING instead would
  // leave the request waiting for a callback that nobody holds.
  return OK;
}

int NetworkDelegateImpl::OnBeforeStartTransaction(URLRequest*,
                                              const HttpRequestHeaders&,
                                              BeforeStartTransactionCallback) {
  return OK;
}

int NetworkDelegateImpl::OnHeadersReceived(URLRequest*, NetCompletionCallback,
                                       const HttpResponseHeaders*,
                                       std::shared_ptr<HttpResponseHeaders>*,
                                       const IPEndPoint&, url::CanonicalURL*,
                                       const std::optional<SSLInfo>&) {
  // The override pointer is not written, so the original headers stay in force.
  return OK;
}

void NetworkDelegateImpl::OnCompleted(URLRequest*, bool, int) {}

void NetworkDelegateImpl::OnURLRequestDestroyed(URLRequest*) {}

PrivacyMode NetworkDelegateImpl::OnForcePrivacyMode(URLRequest*) {
  return PrivacyMode::kDisabled;
}

bool NetworkDelegateImpl::OnFilterCookiesToSend(
    URLRequest*, const FirstPartySetMetadata&, std::vector<CookieWithOutcome>*,
    std::vector<CookieWithOutcome>*) {
  // Neither list is touched: cookies already excluded stay excluded, and true only means that the
  // included ones may go out.
  return true;
}

bool NetworkDelegateImpl::OnCanSetCookie(URLRequest*, const StoredCookie&,
                                     const CookieAccessOptions&) {
  return true;
}

bool NetworkDelegateImpl::OnCancelForPolicyViolatingReferrer(URLRequest*) {
  // Here false is the permissive answer, unlike in the cookie and reporting hooks: the request
  // goes on without its referrer.
  return false;
}

bool NetworkDelegateImpl::OnShouldIgnoreSameSiteRestrictions(URLRequest*) {
  return false;
}

void NetworkDelegateImpl::OnBeforeRetry(URLRequest*) {}

std::optional<int32_t> NetworkDelegateImpl::OnGetStorageAccessStatus(
    URLRequest*, const std::optional<url::CanonicalURL>&) {
  // Not the same as a status of 0, which would state that there is no storage access; an empty
  // optional gives no opinion.
  return std::nullopt;
}

void NetworkDelegateImpl::OnCanSendReports(
    std::vector<url::SecurityOrigin> origins,
    SendableReportOriginsCallback callback) {
  // Runs before CanSendReports returns, so a caller must be ready for its callback to be entered
  // during the call. The list comes back whole and in order: two origins in, the same two out.
  std::move(callback).Run(std::move(origins));
}

bool NetworkDelegateImpl::OnCanQueueReport(const url::SecurityOrigin&) {
  return true;
}

bool NetworkDelegateImpl::OnCanSetReportingClient(const url::SecurityOrigin&,
                                                  const url::CanonicalURL&) {
  return true;
}

bool NetworkDelegateImpl::OnCanUseReportingClient(const url::SecurityOrigin&,
                                                  const url::CanonicalURL&) {
  return true;
}

}  // namespace net
