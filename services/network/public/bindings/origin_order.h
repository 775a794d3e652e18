#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_ORIGIN_ORDER_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_ORIGIN_ORDER_H_

// The order of origin records where they key a map: port first, then the
// scheme text, then the host text (byte-wise, the shorter first on a common
// prefix), then the opaque nonce (none first).

#include "services/network/public/bindings/shared_records.lumom.h"

namespace network::lumom {

// Below, equal to or above 0 as `a` sorts before, with or after `b`.
int CompareKeyWithString(const OriginRecord& a, const OriginRecord& b);

struct OriginRecordLess {
  bool operator()(const OriginRecord& a, const OriginRecord& b) const {
    return CompareKeyWithString(a, b) < 0;
  }
};

// Sites key maps in the order of their origins.
struct SiteRecordLess {
  bool operator()(const SiteRecord& a, const SiteRecord& b) const {
    return CompareKeyWithString(a.site, b.site) < 0;
  }
};

}  // namespace network::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_ORIGIN_ORDER_H_
