/*
 * Judges trust from the URL or origin alone, with no process-wide state, so the same input gives
 * the same answer whatever the command line says. Both queries pass tuple origins to one helper;
 * an opaque origin is refused outright, but a URL that has one may still qualify by its scheme.
 */
#include "services/network/public/cpp/trustworthy_scheme_or_host.h"

#include <algorithm>
#include <string>
#include <vector>

#include "net/base/url_util.h"
#include "url/canonical_url.h"
#include "url/scheme_lists.h"
#include "url/security_origin.h"

namespace network {
namespace {

bool InList(const std::vector<std::string>& list, const std::string& scheme) {
  return std::find(list.begin(), list.end(), scheme) != list.end();
}

bool IsSecureOrLocalScheme(const std::string& scheme) {
  return InList(url::SecureSchemes(), scheme) || InList(url::LocalSchemes(), scheme);
}

// The rules for a tuple origin.
bool IsTupleOriginTrustworthy(const url::SecurityOrigin& origin) {
  const std::string& scheme = origin.tuple().scheme();
  if (scheme == "https" || scheme == "wss") return true;
  if (net::IsLocalhostUrl(origin.ToURL())) return true;
  if (scheme == "file") return true;
  return IsSecureOrLocalScheme(scheme);
}

}  // namespace

bool IsOriginTrustworthyBySchemeOrHost(const url::SecurityOrigin& origin) {
  if (origin.opaque()) return false;
  return IsTupleOriginTrustworthy(origin);
}

bool IsUrlTrustworthyBySchemeOrHost(const url::CanonicalURL& url) {
  if (url.IsBlankDocument() || url.IsSrcdocDocument()) return true;
  if (url.HasScheme("data")) return true;
  url::SecurityOrigin origin(url);
  if (origin.opaque())
    return IsSecureOrLocalScheme(std::string(url.ComponentView(url::SCHEME)));
  return IsTupleOriginTrustworthy(origin);
}

}  // namespace network
