#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_RESOURCE_REQUEST_HELPERS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_RESOURCE_REQUEST_HELPERS_H_

// Operations on a resource request that its users share: following a
// computed redirect and naming the request in crash annotations.

#include "base/debug/crash_logging.h"
#include "services/network/public/bindings/redirect_descriptor.h"
#include "services/network/public/bindings/url_request.lumom.h"

namespace network::lumom {

// Points `request` at the redirect's target: the URL, method, referrer
// (empty when the new referrer text does not parse), referrer policy and
// site-for-cookies become the redirect's; with trusted parameters, their
// isolation record moves to the new URL's origin (both frames of a
// top-frame record, the frame of a frame record). Nothing else changes.
void ApplyRedirectToRequest(ResourceRequest* request,
                            const RedirectDescriptor& redirect);

// While it lives, the annotations "request_url" (the URL's text),
// "request_initiator" (the initiator's serialisation, "nullptr" without
// one) and "request_resource_type" (the decimal resource type) describe
// the request; they are cleared when it ends.
class RequestCrashKeys {
 public:
  explicit RequestCrashKeys(const ResourceRequest& request);
  RequestCrashKeys(const RequestCrashKeys&) = delete;
  RequestCrashKeys& operator=(const RequestCrashKeys&) = delete;
  ~RequestCrashKeys();

  // The three values as they were set, in the order above.
  static std::string UrlText(const ResourceRequest& request);
  static std::string InitiatorText(const ResourceRequest& request);
  static std::string ResourceTypeText(const ResourceRequest& request);

 private:
  base::CrashKey::ScopedSet url_;
  base::CrashKey::ScopedSet initiator_;
  base::CrashKey::ScopedSet resource_type_;
};

}  // namespace network::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_RESOURCE_REQUEST_HELPERS_H_
