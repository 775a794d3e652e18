// SchemeJobFactory: chooses the job of a request by its URL's scheme. A new
// factory knows "http", "https" (plain fetches), "ws" and "wss" (WebSocket
// handshakes); an invalid URL or an unknown scheme gets an error job.

#ifndef NET_URL_REQUEST_STACK_SCHEME_JOB_FACTORY_H_
#define NET_URL_REQUEST_STACK_SCHEME_JOB_FACTORY_H_

#include <map>
#include <memory>
#include <string>

#include "url/canonical_url.h"

namespace net {

class URLRequestImpl;
class URLRequestJob;

class SchemeJobFactory {
 public:
  class ProtocolHandler {
   public:
    virtual ~ProtocolHandler() = default;
    virtual std::unique_ptr<URLRequestJob> CreateJob(
        URLRequestImpl* request) const = 0;
    virtual bool AcceptsRedirectTo(const url::CanonicalURL&) const {
      return true;
    }
  };

  SchemeJobFactory();
  SchemeJobFactory(const SchemeJobFactory&) = delete;
  SchemeJobFactory& operator=(const SchemeJobFactory&) = delete;
  virtual ~SchemeJobFactory();

  // Never null.
  virtual std::unique_ptr<URLRequestJob> CreateJob(URLRequestImpl* request) const;
  // Every location: an invalid one has failed already, an unknown scheme
  // fails when its job is chosen.
  virtual bool AcceptsRedirectTo(const url::CanonicalURL& location) const;

  // With a handler: false (and the handler dropped) when the scheme has one
  // already. Without: removes the scheme's handler, false when it had none.
  [[nodiscard]] bool RegisterSchemeHandler(
      const std::string& scheme, std::unique_ptr<ProtocolHandler> handler);

 private:
  std::map<std::string, std::unique_ptr<ProtocolHandler>> handlers_;
};

}  // namespace net

#endif  // NET_URL_REQUEST_STACK_SCHEME_JOB_FACTORY_H_
