#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_WEB_BUNDLE_URL_ORDER_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_WEB_BUNDLE_URL_ORDER_H_

// The order of URL records where they key a bundle's map of requests: by
// the URL text, byte-wise, as the bundle code keeps its URLs.

#include "services/network/public/bindings/shared_records.lumom.h"

namespace web_package::lumom {

struct UrlRecordLess {
  bool operator()(const ::network::lumom::URLRecord& a,
                  const ::network::lumom::URLRecord& b) const {
    return a.url < b.url;
  }
};

}  // namespace web_package::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_WEB_BUNDLE_URL_ORDER_H_
