#include "webdriver/net/network_address.h"

#include "url/canonical_url.h"

NetworkAddress NetworkAddressFromURL(const url::CanonicalURL& url) {
  return NetworkAddress(url.ComponentView(url::HOST), url.PortOrDefault());
}
