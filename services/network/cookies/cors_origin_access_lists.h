// CorsOriginAccessLists: per source origin, an allow list and a block list
// of destination patterns that widen or narrow cross-origin access. The
// CORS loader, its preflight step and the URL loader's response checks ask
// it, for a source origin and a destination URL, whether access is
// explicitly allowed, explicitly blocked or not listed. The network context
// owns one and fills it through its interface operation that sets the
// lists of one source origin.

#ifndef SERVICES_NETWORK_COOKIES_CORS_ORIGIN_ACCESS_LISTS_H_
#define SERVICES_NETWORK_COOKIES_CORS_ORIGIN_ACCESS_LISTS_H_

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "services/network/cors/cors_checks.h"
#include "services/network/cors/origin_access_entry.h"
#include "services/network/public/bindings/network_context_records.lumom.h"
#include "services/network/public/bindings/url_request.lumom.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace network {

// One destination pattern of a list, as an origin access entry.
using OriginAccessRule = cors::OriginAccessEntry;

// The rule a pattern record describes: protocol, domain, port, the two
// match modes and the priority.
OriginAccessRule OriginAccessRuleFromRecord(
    const lumom::CookieAccessRuleRecord& pattern);

class CorsOriginAccessLists : public cors::OriginAccessRules {
 public:
  enum AccessVerdict : int32_t {
    ACCESS_ALLOWED = 0,
    ACCESS_BLOCKED = 1,
    ACCESS_NOT_LISTED = 2,
  };
  enum ListKind : int32_t {
    kAllowList = 0,
    kBlockList = 1,
  };
  // One source origin's lists by kind.
  using OriginLists = std::map<int32_t, std::vector<OriginAccessRule>>;

  CorsOriginAccessLists();
  CorsOriginAccessLists(const CorsOriginAccessLists&) = delete;
  CorsOriginAccessLists& operator=(const CorsOriginAccessLists&) = delete;
  ~CorsOriginAccessLists() override;

  // Each replaces one list of `source_origin`; an origin left with two
  // empty lists is forgotten.
  void SetAllowRulesForOrigin(const url::SecurityOrigin& source_origin,
                              const std::vector<lumom::CookieAccessRuleRecord>& patterns);
  void SetBlockRulesForOrigin(const url::SecurityOrigin& source_origin,
                              const std::vector<lumom::CookieAccessRuleRecord>& patterns);

  // An opaque source is blocked. Otherwise not listed without lists for the
  // source, else the higher of the best matching allow and block
  // priorities decides, a tie blocking.
  AccessVerdict CheckAccess(const url::SecurityOrigin& source_origin,
                            const url::CanonicalURL& destination) const;
  // Judged for the request's isolated-world origin when it has one, else
  // for its initiator; a request with neither is blocked.
  AccessVerdict CheckAccessForRequest(const lumom::URLRequestRecord& request) const;

  // The largest priority among the rules of `kind` that match
  // `destination`; 0 when none does or the list is missing.
  static int32_t HighestMatchingPriority(const url::SecurityOrigin& destination,
                                         const OriginLists& lists, int32_t kind);

  // cors::OriginAccessRules.
  cors::OriginAccessState CheckAccessState(
      const url::SecurityOrigin& source_origin,
      const url::CanonicalURL& destination) const override;

  size_t origin_count() const { return lists_.size(); }

 private:
  void SetRulesForOrigin(const url::SecurityOrigin& source_origin, int32_t kind,
                         const std::vector<lumom::CookieAccessRuleRecord>& patterns);

  // By serialised source origin.
  std::map<std::string, OriginLists> lists_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_COOKIES_CORS_ORIGIN_ACCESS_LISTS_H_
