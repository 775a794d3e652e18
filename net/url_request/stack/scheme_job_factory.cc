/*
 * Picks a request's job in two steps: the factory finds a handler by the current URL's scheme,
 * then that handler compares the request's WebSocket flag with its own. A mismatch yields an error
 * job, not null. Registration edits the same map, so it affects only later lookups.
 */
#include "net/url_request/stack/scheme_job_factory.h"

#include <utility>

#include "net/base/net_errors.h"
#include "net/url_request/stack/url_request_error_job.h"
#include "net/url_request/stack/url_request_http_job.h"
#include "net/url_request/stack/url_request_impl.h"

namespace net {
namespace {

class HttpProtocolHandler : public SchemeJobFactory::ProtocolHandler {
 public:
  explicit HttpProtocolHandler(bool is_for_websockets)
      : is_for_websockets_(is_for_websockets) {}

  // Plain fetches cannot use "ws"/"wss", handshakes not "http"/"https".
  std::unique_ptr<URLRequestJob> CreateJob(
      URLRequestImpl* request) const override {
    // A plain fetch of a "ws" URL compares false with true and gets the same error as an
    // unregistered scheme.
    if (request->is_for_websockets() != is_for_websockets_) {
      return std::make_unique<URLRequestErrorJob>(request,
                                                  ERR_UNKNOWN_URL_SCHEME);
    }
    return URLRequestHttpJob::Create(request);
  }

 private:
  const bool is_for_websockets_;
};

}  // namespace

SchemeJobFactory::SchemeJobFactory() {
  handlers_["http"] = std::make_unique<HttpProtocolHandler>(false);
  handlers_["https"] = std::make_unique<HttpProtocolHandler>(false);
  handlers_["ws"] = std::make_unique<HttpProtocolHandler>(true);
  handlers_["wss"] = std::make_unique<HttpProtocolHandler>(true);
}

SchemeJobFactory::~SchemeJobFactory() = default;

std::unique_ptr<URLRequestJob> SchemeJobFactory::CreateJob(
    URLRequestImpl* request) const {
  const url::CanonicalURL& url = request->current_url();
  // Checked before the lookup, so a broken URL reports ERR_INVALID_URL whatever its scheme.
  if (!url.is_valid()) {
    return std::make_unique<URLRequestErrorJob>(request, ERR_INVALID_URL);
  }
  // Keys match byte for byte: a handler registered as "FOO" is not found for "foo".
  auto it = handlers_.find(std::string(url.ComponentView(url::SCHEME)));
  if (it == handlers_.end()) {
    return std::make_unique<URLRequestErrorJob>(request, ERR_UNKNOWN_URL_SCHEME);
  }
  return it->second->CreateJob(request);
}

bool SchemeJobFactory::AcceptsRedirectTo(const url::CanonicalURL&) const {
  return true;
}

bool SchemeJobFactory::RegisterSchemeHandler(
    const std::string& scheme, std::unique_ptr<ProtocolHandler> handler) {
  if (!handler) return handlers_.erase(scheme) > 0;
  // emplace never overwrites, so replacing a handler takes two calls: first null, then the new
  // one.
  return handlers_.emplace(scheme, std::move(handler)).second;
}

}  // namespace net
