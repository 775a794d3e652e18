// URLRequestContext: makes the requests of one network context. Which
// network stack carries them is the context's business; its users only
// create requests.

#ifndef NET_URL_REQUEST_URL_REQUEST_CONTEXT_H_
#define NET_URL_REQUEST_URL_REQUEST_CONTEXT_H_

#include <memory>

#include "net/base/request_priority.h"
#include "net/log/net_log_source.h"
#include "net/socket/traffic_annotation.h"
#include "net/url_request/url_request.h"
#include "url/canonical_url.h"

namespace net {

class CookieJar;
class SocketFactory;

class URLRequestContext {
 public:
  URLRequestContext() = default;
  URLRequestContext(const URLRequestContext&) = delete;
  URLRequestContext& operator=(const URLRequestContext&) = delete;
  virtual ~URLRequestContext() = default;

  // A new, unstarted request for `url`. `delegate` must outlive it. An
  // invalid `net_log_source` gives the request a source of its own.
  virtual std::unique_ptr<URLRequest> CreateRequest(
      const url::CanonicalURL& url, NetRequestPriority priority,
      URLRequestDelegate* delegate, TrafficAnnotation traffic_annotation,
      bool is_for_websockets, const NetLogSource& net_log_source) = 0;

  // The cookie store its requests read and write, or null for a context
  // without one.
  virtual CookieJar* cookie_store() const { return nullptr; }

  // The factory its connections' sockets come from, or null for the
  // process default; the host resolver's reachability probes for it use
  // the same one.
  virtual SocketFactory* GetClientSocketFactory() const { return nullptr; }
};

}  // namespace net

#endif  // NET_URL_REQUEST_URL_REQUEST_CONTEXT_H_
