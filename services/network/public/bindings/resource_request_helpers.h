#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_RESOURCE_REQUEST_HELPERS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_RESOURCE_REQUEST_HELPERS_H_

// Operations on a resource request that its users share: copying it with
// its observer pipes cloned, following a computed redirect and naming the
// request in crash annotations.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "base/debug/crash_logging.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/pending_handles.h"
#include "services/network/public/bindings/redirect_descriptor.h"
#include "services/network/public/bindings/url_request.lumom.h"

namespace network::lumom {

// The request's own names of three of its records: the private state
// token operation, the web bundle a request is served from, and one piece
// of an upload body.
using TrustTokenParams = TrustTokenParamsRecord;
using WebBundleParams = WebBundleTokenRecord;
using RequestBodyElement = DataElement;

// Writes a clone-params message body that carries `receiver`.
using CloneParamsWriter = size_t (*)(lumo::Message* message,
                                     lumo::PendingReceiverHandle receiver);

// A second endpoint to whatever `source` reaches: a new pipe whose
// receiving end travels to the far end in the interface's clone message
// (`clone_name`, written by `write_params`), sent on `source`'s pipe; the
// copy carries `source`'s version. `source` itself is left as it was and
// stays usable. No endpoint in `source` gives none in the copy. The clone
// message is asynchronous: messages sent on the copy wait in its pipe
// until the far end binds it.
lumo::PendingRemoteHandle ObserverRemoteClone(
    const lumo::PendingRemoteHandle& source, uint32_t clone_name,
    CloneParamsWriter write_params);

// A copy of `source` member by member. The observer endpoints of the
// trusted parameters, the web bundle's handle and the getters of data-pipe
// body elements are cloned with ObserverRemoteClone. The trusted
// parameters' shared pipe holder is shared with the copy, not cloned. A
// chunked body element's getter, which may be read only once, cannot be
// cloned and is not copied (the copy holds none); the caller moves it when
// the copy replaces the source (MoveUnclonablePipes).
ResourceRequest CloneResourceRequest(const ResourceRequest& source);
// Moves the chunked getters that CloneResourceRequest leaves out from
// `from` to the same places in `to`, a copy of `from`.
void MoveUnclonablePipes(ResourceRequest& from, ResourceRequest* to);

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
