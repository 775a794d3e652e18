/*
 * Ranks two origins as same-origin, same-site or cross-site and folds that rank into a value
 * carried along a request's hops. Folding takes the larger enum value, so the result can only stay
 * where it was or move farther away.
 */
#include "net/base/frame_relation.h"

#include <algorithm>

#include "base/check.h"
#include "base/notreached.h"
#include "net/base/schemeful_site.h"

namespace net {

std::string_view FrameRelationName(FrameRelation relation) {
  switch (relation) {
    case FrameRelation::kSameOrigin:
      return "same-origin";
    case FrameRelation::kSameSite:
      return "same-site";
    case FrameRelation::kCrossSite:
      return "cross-site";
  }
  NOTREACHED() << "unknown frame relation " << static_cast<int>(relation);
}

FrameRelation OriginRelationOf(const url::SecurityOrigin& a,
                               const url::SecurityOrigin& b) {
  // The narrower test goes first; two equal origins would otherwise be left to the site test.
  if (a.SameAs(b)) return FrameRelation::kSameOrigin;
  if (IsSameSite(a, b)) return FrameRelation::kSameSite;
  return FrameRelation::kCrossSite;
}

FrameRelation OriginRelationOf(const url::CanonicalURL& a,
                               const url::SecurityOrigin& b) {
  return OriginRelationOf(url::SecurityOrigin(a), b);
}

std::optional<FrameRelation> FoldFrameRelation(
    std::optional<FrameRelation> current,
    const url::SecurityOrigin& request_origin,
    const url::SecurityOrigin& top_frame_origin) {
  if (!current || *current == FrameRelation::kCrossSite) return current;
  // Without this, a value such as 3 would win the max below and be returned as a relation.
  CHECK(static_cast<int32_t>(*current) <= 2) << "unknown frame relation";
  // Relies on the enumerators rising with distance: kSameOrigin (0) and kSameSite (1) give
  // kSameSite.
  return std::max(*current, OriginRelationOf(request_origin, top_frame_origin));
}

}  // namespace net
