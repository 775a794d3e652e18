// FrameRelation: how near a frame is to the top frame, ordered from near to
// far, and the helpers that compute it for a request.

#ifndef NET_BASE_FRAME_RELATION_H_
#define NET_BASE_FRAME_RELATION_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

enum class FrameRelation : int32_t {
  kSameOrigin = 0,
  kSameSite = 1,
  kCrossSite = 2,
};

// "same-origin", "same-site", "cross-site"; fatal for any other value.
std::string_view FrameRelationName(FrameRelation relation);

// kSameOrigin for the same origin, else kSameSite when the two are
// same-site, else kCrossSite.
FrameRelation OriginRelationOf(const url::SecurityOrigin& a,
                               const url::SecurityOrigin& b);
FrameRelation OriginRelationOf(const url::CanonicalURL& a,
                               const url::SecurityOrigin& b);

// The relation of a request's frame chain after one more hop: absent stays
// absent, kCrossSite stays kCrossSite, anything else becomes the farther of
// `current` and the relation of the two origins.
std::optional<FrameRelation> FoldFrameRelation(
    std::optional<FrameRelation> current,
    const url::SecurityOrigin& request_origin,
    const url::SecurityOrigin& top_frame_origin);

}  // namespace net

#endif  // NET_BASE_FRAME_RELATION_H_
