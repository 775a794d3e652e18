/*
 * Builds immutable records that tie a request to its top-frame and frame origins, its site for
 * cookies and the network keys derived from them. Whatever the factory function, a new record
 * comes from Build, which derives the isolation key; the factories differ in how they fill in or
 * check the arguments first. The accessors read from that record, and handling a redirect returns
 * a value rather than altering the one it is called on.
 */
#include "net/base/isolation_info.h"

#include <utility>

#include "base/check.h"
#include "base/notreached.h"
#include "net/base/schemeful_site.h"

namespace net {

struct IsolationInfoShared : SharedRecord {
  IsolationInfoShared(IsolationInfo::RequestType request_type,
                      std::optional<url::SecurityOrigin> top_frame_origin,
                      std::optional<url::SecurityOrigin> frame_origin,
                      std::optional<FrameRelation> frame_relation,
                      const SiteForCookies& site_for_cookies,
                      NetworkIsolationKey network_isolation_key)
      : request_type(request_type),
        top_frame_origin(std::move(top_frame_origin)),
        frame_origin(std::move(frame_origin)),
        frame_relation(frame_relation),
        site_for_cookies(site_for_cookies),
        network_isolation_key(std::move(network_isolation_key)),
        network_anonymization_key(NetworkAnonymizationKey::FromIsolationKey(
            this->network_isolation_key)) {}

  const IsolationInfo::RequestType request_type;
  const std::optional<url::SecurityOrigin> top_frame_origin;
  const std::optional<url::SecurityOrigin> frame_origin;
  const std::optional<FrameRelation> frame_relation;
  const SiteForCookies site_for_cookies;
  // Must stay declared before network_anonymization_key: members are initialized in declaration
  // order, and the second key is computed from this one. The constructor writes this-> to reach
  // the member, because the parameter of the same name has been moved from by then.
  const NetworkIsolationKey network_isolation_key;
  const NetworkAnonymizationKey network_anonymization_key;
};

namespace {

// Whether `origin` may be the frame of a document whose site-for-cookies is
// `site_for_cookies`. Sites of schemes other than http and https are not
// judged.
bool ValidateSameSite(const url::SecurityOrigin& origin,
                      const SiteForCookies& site_for_cookies) {
  // The order of these tests matters: with a null site even an opaque origin passes, while with an
  // http or https site it fails before a URL is made from it.
  if (site_for_cookies.IsNull()) return true;
  const std::string_view scheme = site_for_cookies.scheme();
  if (scheme != "http" && scheme != "https") return true;
  if (origin.opaque()) return false;
  return site_for_cookies.IsFirstParty(origin.ToURL());
}

// A main-frame request is same-origin with itself unless told otherwise.
std::optional<FrameRelation> EffectiveRelation(
    IsolationInfo::RequestType request_type,
    std::optional<FrameRelation> frame_relation) {
  // Only an absent relation is filled in. A main-frame request that states another relation keeps
  // it, and CreateIfConsistent then refuses it.
  if (request_type == IsolationInfo::RequestType::kMainFrame &&
      !frame_relation) {
    return FrameRelation::kSameOrigin;
  }
  return frame_relation;
}

}  // namespace

IsolationInfo::IsolationInfo()
    : IsolationInfo(Build(RequestType::kOther, std::nullopt, std::nullopt,
                          std::nullopt, SiteForCookies(), std::nullopt,
                          IsolationPartition::kGeneral)) {}

IsolationInfo::IsolationInfo(SharedRecordRef<IsolationInfoShared> record)
    : record_(std::move(record)) {}

IsolationInfo::IsolationInfo(const IsolationInfo&) = default;
IsolationInfo& IsolationInfo::operator=(const IsolationInfo&) = default;
IsolationInfo::IsolationInfo(IsolationInfo&&) noexcept = default;
IsolationInfo& IsolationInfo::operator=(IsolationInfo&&) noexcept = default;
IsolationInfo::~IsolationInfo() = default;

IsolationInfo IsolationInfo::Build(
    RequestType request_type,
    std::optional<url::SecurityOrigin> top_frame_origin,
    std::optional<url::SecurityOrigin> frame_origin,
    std::optional<FrameRelation> frame_relation,
    const SiteForCookies& site_for_cookies,
    std::optional<base::RandomToken> nonce, IsolationPartition partition) {
  NetworkIsolationKey isolation_key;
  if (top_frame_origin) {
    CHECK(frame_origin) << "a top-frame origin needs a frame origin";
    isolation_key =
        NetworkIsolationKey(SchemefulSite(*top_frame_origin),
                            SchemefulSite(*frame_origin), nonce, partition);
  } else {
    // Without a top-frame origin the key depends on the partition alone; neither the frame origin
    // nor the nonce enters it. CreateIfConsistent turns down such combinations before they get
    // here.
    isolation_key = NetworkIsolationKey::ForPartition(partition);
  }
  // The record's origins are copies, so an opaque one has its nonce created
  // before the record can be seen by another thread.
  return IsolationInfo(
      SharedRecordRef<IsolationInfoShared>(new IsolationInfoShared(
          request_type, std::move(top_frame_origin), std::move(frame_origin),
          frame_relation, site_for_cookies, std::move(isolation_key))));
}

IsolationInfo IsolationInfo::Create(
    RequestType request_type, const url::SecurityOrigin& top_frame_origin,
    const url::SecurityOrigin& frame_origin,
    const SiteForCookies& site_for_cookies,
    std::optional<base::RandomToken> nonce, IsolationPartition partition,
    std::optional<FrameRelation> frame_relation) {
  // Takes the caller's word that the arguments agree, unlike CreateIfConsistent; only a missing
  // main-frame relation is filled in.
  return Build(request_type, top_frame_origin, frame_origin,
               EffectiveRelation(request_type, frame_relation),
               site_for_cookies, nonce, partition);
}

std::optional<IsolationInfo> IsolationInfo::CreateIfConsistent(
    RequestType request_type,
    const std::optional<url::SecurityOrigin>& top_frame_origin,
    const std::optional<url::SecurityOrigin>& frame_origin,
    const SiteForCookies& site_for_cookies,
    std::optional<base::RandomToken> nonce, IsolationPartition partition,
    std::optional<FrameRelation> frame_relation) {
  const std::optional<FrameRelation> relation =
      EffectiveRelation(request_type, frame_relation);

  if (!top_frame_origin) {
    // With no top-frame origin, only a kOther request without frame origin, nonce or site for
    // cookies is accepted, which is the form CreateForPartition builds.
    if (request_type != RequestType::kOther || frame_origin || nonce ||
        !site_for_cookies.IsNull()) {
      return std::nullopt;
    }
  } else {
    if (!ValidateSameSite(*top_frame_origin, site_for_cookies) ||
        !frame_origin) {
      return std::nullopt;
    }
    switch (request_type) {
      case RequestType::kMainFrame:
        if (relation != FrameRelation::kSameOrigin) return std::nullopt;
        break;
      // The frame origin is not compared with site_for_cookies here. CreateForRedirect keeps the
      // site while replacing a subframe's origin, so the two may differ after a redirect to
      // another site.
      case RequestType::kSubFrame:
        break;
      case RequestType::kOther:
        // A claimed relation that compares lower than the one computed from the two origins is
        // refused. An absent relation or kCrossSite is accepted without computing it.
        if (relation && *relation != FrameRelation::kCrossSite &&
            *relation < OriginRelationOf(*top_frame_origin, *frame_origin)) {
          return std::nullopt;
        }
        if (!ValidateSameSite(*frame_origin, site_for_cookies)) {
          return std::nullopt;
        }
        break;
    }
  }
  return Build(request_type, top_frame_origin, frame_origin, relation,
               site_for_cookies, nonce, partition);
}

IsolationInfo IsolationInfo::CreateTransient(
    std::optional<base::RandomToken> nonce) {
  // A new opaque origin for each call, used for both top frame and frame, so the key is not tied
  // to a real site.
  const url::SecurityOrigin opaque;
  return Build(RequestType::kOther, opaque, opaque, std::nullopt,
               SiteForCookies(), nonce, IsolationPartition::kGeneral);
}

IsolationInfo IsolationInfo::CreateForPartition(IsolationPartition partition) {
  return Build(RequestType::kOther, std::nullopt, std::nullopt, std::nullopt,
               SiteForCookies(), std::nullopt, partition);
}

IsolationInfo IsolationInfo::CreateFromAnonymizationKey(
    const NetworkAnonymizationKey& key) {
  // GetTopFrameSite is dereferenced below, so an empty key has to leave here; only its partition
  // is carried over.
  if (key.IsEmpty()) return CreateForPartition(key.GetPartition());
  const url::SecurityOrigin& top_frame_origin = key.GetTopFrameSite()->origin();
  // A cross-site key gets a fresh opaque origin as its frame. With a.example as the top site, the
  // result is a.example with an opaque frame; for a key that is not cross-site it is a.example for
  // both.
  const url::SecurityOrigin frame_origin =
      key.IsCrossSite() ? url::SecurityOrigin() : top_frame_origin;
  return Create(RequestType::kOther, top_frame_origin, frame_origin,
                SiteForCookies(), key.GetNonce(), key.GetPartition());
}

IsolationInfo IsolationInfo::CreateForRedirect(
    const url::SecurityOrigin& new_origin) const {
  const IsolationInfoShared& info = *record_;
  const NetworkIsolationKey& key = info.network_isolation_key;
  switch (info.request_type) {
    case RequestType::kOther:
      return *this;
    case RequestType::kSubFrame:
      // Only the frame changes: a b.example frame inside a.example that is redirected to c.example
      // keeps its top frame and site for cookies, and the isolation key is rebuilt from a.example
      // and c.example.
      return Build(RequestType::kSubFrame, info.top_frame_origin, new_origin,
                   info.frame_relation, info.site_for_cookies, key.GetNonce(),
                   key.GetPartition());
    case RequestType::kMainFrame:
      // Top frame, frame and site for cookies all follow the redirect, while nonce and partition
      // carry over as they do for a subframe.
      return Build(RequestType::kMainFrame, new_origin, new_origin,
                   FrameRelation::kSameOrigin,
                   SiteForCookiesFromOrigin(new_origin), key.GetNonce(),
                   key.GetPartition());
  }
  NOTREACHED() << "unknown request type "
               << static_cast<int32_t>(info.request_type);
}

IsolationInfo::RequestType IsolationInfo::request_type() const {
  return record_->request_type;
}

// The reference points into the record and must not outlive it.
const std::optional<url::SecurityOrigin>& IsolationInfo::top_frame_origin()
    const {
  return record_->top_frame_origin;
}

const std::optional<url::SecurityOrigin>& IsolationInfo::frame_origin() const {
  return record_->frame_origin;
}

const std::optional<FrameRelation>& IsolationInfo::frame_relation() const {
  return record_->frame_relation;
}

const SiteForCookies& IsolationInfo::site_for_cookies() const {
  return record_->site_for_cookies;
}

const NetworkIsolationKey& IsolationInfo::network_isolation_key() const {
  return record_->network_isolation_key;
}

const NetworkAnonymizationKey& IsolationInfo::network_anonymization_key()
    const {
  return record_->network_anonymization_key;
}

IsolationPartition IsolationInfo::GetPartition() const {
  // The record has no partition field of its own, so the value is read back from the isolation key
  // that Build made with it.
  return record_->network_isolation_key.GetPartition();
}

}  // namespace net
