// The receiving end of the bundle parser interface: a bundle parser that
// reads its bundle through a bundle data source remote and answers over the
// pipe that owns it. It lives until that pipe closes.

#ifndef SERVICES_NETWORK_WEB_BUNDLE_WEB_BUNDLE_PARSER_HOST_H_
#define SERVICES_NETWORK_WEB_BUNDLE_WEB_BUNDLE_PARSER_HOST_H_

#include "lumo/bindings/pending_handles.h"
#include "url/canonical_url.h"

namespace network {

// `base_url` is empty or valid; the bundle's relative URLs resolve against
// it.
void BindWebBundleParser(lumo::PendingReceiverHandle receiver,
                         lumo::PendingRemoteHandle data_source,
                         url::CanonicalURL base_url);

}  // namespace network

#endif  // SERVICES_NETWORK_WEB_BUNDLE_WEB_BUNDLE_PARSER_HOST_H_
