// IsolationInfo: the full context a request is made from: what kind of
// request it is, the top-frame and frame origins, how near the frame is to
// the top frame, the site-for-cookies, and the two partition keys derived
// from them. A handle to an immutable shared record; copies are cheap and
// may be used on any thread.

#ifndef NET_BASE_ISOLATION_INFO_H_
#define NET_BASE_ISOLATION_INFO_H_

#include <cstdint>
#include <optional>

#include "base/token.h"
#include "net/base/frame_relation.h"
#include "net/base/isolation_partition.h"
#include "net/base/network_anonymization_key.h"
#include "net/base/network_isolation_key.h"
#include "net/base/shared_record.h"
#include "net/cookies/site_for_cookies.h"
#include "url/security_origin.h"

namespace net {

struct IsolationInfoShared;

class IsolationInfo {
 public:
  enum class RequestType : int32_t {
    kMainFrame = 0,
    kSubFrame = 1,
    kOther = 2,
  };

  // kOther, no origins, no relation, a null site-for-cookies, the keys of
  // the general partition.
  IsolationInfo();
  IsolationInfo(const IsolationInfo&);
  IsolationInfo& operator=(const IsolationInfo&);
  IsolationInfo(IsolationInfo&&) noexcept;
  IsolationInfo& operator=(IsolationInfo&&) noexcept;
  ~IsolationInfo();

  // No checks. A main-frame request without a relation gets kSameOrigin.
  static IsolationInfo Create(
      RequestType request_type, const url::SecurityOrigin& top_frame_origin,
      const url::SecurityOrigin& frame_origin,
      const SiteForCookies& site_for_cookies,
      std::optional<base::RandomToken> nonce = std::nullopt,
      IsolationPartition partition = IsolationPartition::kGeneral,
      std::optional<FrameRelation> frame_relation = std::nullopt);

  // What Create gives, or nothing when the arguments contradict each other
  // (as they may in a record received from a client):
  //  - without a top-frame origin only kOther with no frame origin, no
  //    nonce and a null site-for-cookies is accepted;
  //  - otherwise the site-for-cookies must be same-site with the top-frame
  //    origin, and a frame origin must be present;
  //  - a main-frame request must be kSameOrigin;
  //  - for kOther, a relation other than kCrossSite must not be nearer than
  //    the two origins are, and the site-for-cookies must be same-site with
  //    the frame origin.
  static std::optional<IsolationInfo> CreateIfConsistent(
      RequestType request_type,
      const std::optional<url::SecurityOrigin>& top_frame_origin,
      const std::optional<url::SecurityOrigin>& frame_origin,
      const SiteForCookies& site_for_cookies,
      std::optional<base::RandomToken> nonce = std::nullopt,
      IsolationPartition partition = IsolationPartition::kGeneral,
      std::optional<FrameRelation> frame_relation = std::nullopt);

  // kOther with one new opaque origin as both origins.
  static IsolationInfo CreateTransient(
      std::optional<base::RandomToken> nonce = std::nullopt);
  // kOther without origins, in `partition`.
  static IsolationInfo CreateForPartition(IsolationPartition partition);
  // A kOther value whose anonymization key equals `key`: the origin of its
  // top-frame site, and as frame origin either that again or, for a
  // cross-site key, a new opaque origin.
  static IsolationInfo CreateFromAnonymizationKey(
      const NetworkAnonymizationKey& key);

  // The value for the next hop of a redirect to `new_origin`. kOther keeps
  // this very value; a subframe moves its frame origin; a main frame moves
  // both origins and its site-for-cookies. The nonce and partition stay.
  IsolationInfo CreateForRedirect(const url::SecurityOrigin& new_origin) const;

  RequestType request_type() const;
  const std::optional<url::SecurityOrigin>& top_frame_origin() const;
  const std::optional<url::SecurityOrigin>& frame_origin() const;
  const std::optional<FrameRelation>& frame_relation() const;
  const SiteForCookies& site_for_cookies() const;
  const NetworkIsolationKey& network_isolation_key() const;
  const NetworkAnonymizationKey& network_anonymization_key() const;
  // The partition of the isolation key.
  IsolationPartition GetPartition() const;

  // Whether two values share one record (for tests of the sharing).
  bool SharesRecordWith(const IsolationInfo& other) const {
    return record_ == other.record_;
  }

 private:
  explicit IsolationInfo(SharedRecordRef<IsolationInfoShared> record);

  // Every creator ends here: builds the record and derives the two keys.
  static IsolationInfo Build(
      RequestType request_type,
      std::optional<url::SecurityOrigin> top_frame_origin,
      std::optional<url::SecurityOrigin> frame_origin,
      std::optional<FrameRelation> frame_relation,
      const SiteForCookies& site_for_cookies,
      std::optional<base::RandomToken> nonce, IsolationPartition partition);

  SharedRecordRef<IsolationInfoShared> record_;
};

}  // namespace net

#endif  // NET_BASE_ISOLATION_INFO_H_
