#include "net/url_request/stack/url_request_context_impl.h"

#include <algorithm>
#include <cstring>

#include "base/check.h"
#include "net/url_request/stack/url_request_impl.h"

namespace net {

URLRequestContextImpl::URLRequestContextImpl() = default;

URLRequestContextImpl::~URLRequestContextImpl() {
  // The NEL service forgets the reporting service, which drops its uploads
  // without answering them: they are requests of this context, so they go
  // before the check for requests that outlive it.
  if (network_error_logging_service_)
    network_error_logging_service_->MarkShutDown();
  if (reporting_service_) reporting_service_->ShutDownService();
  // Its fetchers are requests of this context too.
  device_bound_session_service_.reset();
  if (!live_requests_.empty()) {
    // What a crash report needs to find the request that outlived us: its
    // flags and the start of its URL, without credentials or fragment.
    URLRequestImpl* first = *live_requests_.begin();
    const size_t count = live_requests_.size();
    const int32_t load_flags = first->effective_load_flags();
    char url_buffer[128] = {};
    const std::string url = first->current_url().ForReferrer().spec();
    std::memcpy(url_buffer, url.data(), std::min(url.size(), size_t{127}));
    CHECK(false) << count << " requests outlive their context; the first has"
                 << " load flags " << load_flags << " and URL " << url_buffer;
  }
  // Services that answer later stop before anything they use goes: the
  // proxy resolution service resolves hosts for its DNS conditions.
  if (proxy_resolution_service_) proxy_resolution_service_->OnShutdown();
  if (host_resolver_) host_resolver_->OnShutdown();
}

std::unique_ptr<URLRequest> URLRequestContextImpl::CreateRequest(
    const url::CanonicalURL& url, NetRequestPriority priority,
    URLRequestDelegate* delegate, TrafficAnnotation traffic_annotation,
    bool is_for_websockets, const NetLogSource& net_log_source) {
  return CreateURLRequest(this, url, priority, delegate, traffic_annotation,
                          is_for_websockets, net_log_source);
}

namespace {

HttpNetworkSession* SessionOf(const URLRequestContextImpl* context) {
  HttpTransactionFactory* factory = context->http_transaction_factory();
  return factory ? factory->Session() : nullptr;
}

}  // namespace

const HttpNetworkSessionParams* URLRequestContextSessionParams(
    const URLRequestContextImpl* context) {
  HttpNetworkSession* session = SessionOf(context);
  return session ? &session->params() : nullptr;
}

const HttpNetworkSessionContext* URLRequestContextSessionContext(
    const URLRequestContextImpl* context) {
  HttpNetworkSession* session = SessionOf(context);
  return session ? &session->context() : nullptr;
}

std::unique_ptr<URLRequestImpl> CreateURLRequest(
    URLRequestContextImpl* context, const url::CanonicalURL& url,
    NetRequestPriority priority, URLRequestDelegate* delegate,
    TrafficAnnotation traffic_annotation, bool is_for_websockets,
    const NetLogSource& net_log_source) {
  return std::make_unique<URLRequestImpl>(context, url, priority, delegate,
                                          traffic_annotation,
                                          is_for_websockets, net_log_source);
}

}  // namespace net
