/*
 * Rates an access twice, once ignoring schemes and once honouring them, and returns both ratings
 * together. Most entry points go through BothModes, which runs Core once per mode; responses and
 * script writes then pass through Weakened, and requests may have lax relabelled by method.
 * Subresource checks, and main-frame responses whose site is not null, build their result without
 * Core. In each entry point the force flag is answered first, before the URLs are looked at.
 */
#include "net/cookies/same_site_context.h"

#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "net/base/safe_http_method.h"

namespace net {

namespace {

// While this is off, a cross-site hop is only noted in the detail and does not lower the context.
constexpr base::Feature kCookieSameSiteConsidersRedirectChain{
    "CookieSameSiteConsidersRedirectChain", base::FEATURE_DISABLED_BY_DEFAULT};

using Value = SameSiteContext::Value;
using Downgrade = SameSiteContext::RedirectDowngrade;
using ChainKind = SameSiteContext::RedirectChainKind;
using Detail = SameSiteContext::Detail;

// Starts as cross-site, so Core can return early after filling in just the chain kind.
struct ModeResult {
  Value context = Value::kCrossSite;
  Detail detail;
};

// A missing initiator counts as same-site. An opaque one does not, since its site is null and
// matches no URL.
bool InitiatorIsSameSite(const std::optional<url::SecurityOrigin>& initiator,
                         const url::CanonicalURL& url, bool schemeful) {
  return !initiator ||
         SiteForCookiesFromOrigin(*initiator).IsFirstPartyFor(url, schemeful);
}

// Each URL is compared with the site for cookies, not with its neighbours, and the last one, the
// request URL, is included.
bool ChainIsSameSite(const std::vector<url::CanonicalURL>& chain,
                     const SiteForCookies& site_for_cookies, bool schemeful) {
  for (const url::CanonicalURL& url : chain) {
    if (!site_for_cookies.IsFirstPartyFor(url, schemeful)) return false;
  }
  return true;
}

ModeResult Core(const std::vector<url::CanonicalURL>& chain,
                const SiteForCookies& site_for_cookies,
                const std::optional<url::SecurityOrigin>& initiator,
                bool schemeful, bool is_http, bool main_frame_navigation) {
  // Must come before back(), which is undefined on an empty vector.
  CHECK(!chain.empty()) << "same-site context of an empty URL chain";
  const url::CanonicalURL& url = chain.back();
  const bool same_site_request =
      site_for_cookies.IsFirstPartyFor(url, schemeful);
  const bool same_site_initiator =
      InitiatorIsSameSite(initiator, url, schemeful);
  // A single URL skips the walk and counts as a same-site chain even when it is cross-site; the
  // return on same_site_request below settles that case.
  const bool same_site_chain =
      chain.size() == 1 || ChainIsSameSite(chain, site_for_cookies, schemeful);

  ModeResult result;
  if (chain.size() == 1) {
    result.detail.redirect_chain_kind = ChainKind::kNoRedirect;
  } else if (same_site_request && same_site_initiator) {
    result.detail.redirect_chain_kind =
        same_site_chain ? ChainKind::kAllSameSite : ChainKind::kPartlySameSite;
  } else {
    result.detail.redirect_chain_kind = ChainKind::kCrossSiteRedirect;
  }
  // The chain kind is set by now, so a cross-site result still reports how the redirects went.
  if (!same_site_request) return result;
  if (same_site_initiator && same_site_chain) {
    result.context = Value::kSameSiteStrict;
    return result;
  }
  // Only the chain failed: strict anyway unless redirects count.
  const bool strict_anyway =
      same_site_initiator &&
      !base::IsFeatureEnabled(kCookieSameSiteConsidersRedirectChain);
  // Here the request is same-site but the initiator or the chain is not. Take a.test, b.test,
  // a.test with initiator a.test, outside a main-frame navigation: the context stays strict with
  // the feature off and is cross-site with it on. A cross-site initiator gives lax in this branch
  // and cross-site in the other, whatever the feature says.
  if (!is_http || main_frame_navigation) {
    result.context = strict_anyway ? Value::kSameSiteStrict : Value::kSameSiteLax;
    // Recorded even when the context stays strict, so the detail tells what the redirect would
    // cost with the feature on.
    result.detail.redirect_downgrade =
        same_site_initiator ? Downgrade::kStrictToLax : Downgrade::kNone;
  } else {
    result.context = strict_anyway ? Value::kSameSiteStrict : Value::kCrossSite;
    result.detail.redirect_downgrade =
        same_site_initiator ? Downgrade::kStrictToCross : Downgrade::kNone;
  }
  return result;
}

SameSiteContext BothModes(const std::vector<url::CanonicalURL>& chain,
                          const SiteForCookies& site_for_cookies,
                          const std::optional<url::SecurityOrigin>& initiator,
                          bool is_http, bool main_frame_navigation) {
  ModeResult plain = Core(chain, site_for_cookies, initiator, false, is_http,
                          main_frame_navigation);
  ModeResult schemeful = Core(chain, site_for_cookies, initiator, true,
                              is_http, main_frame_navigation);
  return SameSiteContext(plain.context, schemeful.context, plain.detail,
                         schemeful.detail);
}

// What a response may claim: strict becomes lax, and a strict downgrade
// becomes its lax counterpart.
void Weaken(Value& context, Detail& detail) {
  if (context == Value::kSameSiteStrict) context = Value::kSameSiteLax;
  // With strict capped to lax, a drop from strict to lax is no drop any more.
  if (detail.redirect_downgrade == Downgrade::kStrictToLax) {
    detail.redirect_downgrade = Downgrade::kNone;
  } else if (detail.redirect_downgrade == Downgrade::kStrictToCross) {
    detail.redirect_downgrade = Downgrade::kLaxToCross;
  }
}

// Takes a copy, so the caller's context is left as it was; both modes are weakened alike.
SameSiteContext Weakened(SameSiteContext context) {
  Weaken(context.context, context.detail);
  Weaken(context.schemeful_context, context.schemeful_detail);
  return context;
}

// Needs a chain that is not empty, which the caller checks. The initiator is compared with the
// final URL, and the final URL with the site only as a member of the chain.
ChainKind MainFrameResponseChainKind(
    const std::vector<url::CanonicalURL>& chain,
    const SiteForCookies& site_for_cookies,
    const std::optional<url::SecurityOrigin>& initiator, bool schemeful) {
  if (chain.size() == 1) return ChainKind::kNoRedirect;
  if (!InitiatorIsSameSite(initiator, chain.back(), schemeful))
    return ChainKind::kCrossSiteRedirect;
  return ChainIsSameSite(chain, site_for_cookies, schemeful)
             ? ChainKind::kAllSameSite
             : ChainKind::kPartlySameSite;
}

}  // namespace

SameSiteContext RequestSameSiteContext(
    std::string_view method, const std::vector<url::CanonicalURL>& url_chain,
    const SiteForCookies& site_for_cookies,
    const std::optional<url::SecurityOrigin>& initiator,
    bool main_frame_navigation, bool force_ignore_site_for_cookies,
    bool keep_lax_for_unsafe_methods) {
  if (force_ignore_site_for_cookies) return SameSiteContext::MakeStrict();
  SameSiteContext context = BothModes(url_chain, site_for_cookies, initiator,
                                      /*is_http=*/true, main_frame_navigation);
  // Runs after both modes are rated and touches lax alone: strict and cross-site do not depend on
  // the method. Each mode is relabelled on its own, since one may be lax and the other not.
  if (!keep_lax_for_unsafe_methods && !IsSafeHttpMethod(method)) {
    for (Value* value : {&context.context, &context.schemeful_context}) {
      if (*value == Value::kSameSiteLax) *value = Value::kSameSiteLaxMethodUnsafe;
    }
  }
  return context;
}

SameSiteContext ResponseSameSiteContext(
    const std::vector<url::CanonicalURL>& url_chain,
    const SiteForCookies& site_for_cookies,
    const std::optional<url::SecurityOrigin>& initiator,
    bool main_frame_navigation, bool force_ignore_site_for_cookies) {
  if (force_ignore_site_for_cookies) return SameSiteContext::MakeLax();
  // Needed here as well as in Core, because the main-frame branch reads the last URL without
  // calling Core.
  CHECK(!url_chain.empty()) << "same-site context of an empty URL chain";
  // Such a response is lax even when its URL is on another site; the chain only shapes the detail.
  // A null site goes through Core instead, where the schemeful rating is always cross-site.
  if (main_frame_navigation && !site_for_cookies.IsNull()) {
    SameSiteContext context = SameSiteContext::MakeLax();
    context.detail.redirect_chain_kind = MainFrameResponseChainKind(
        url_chain, site_for_cookies, initiator, false);
    context.schemeful_detail.redirect_chain_kind = MainFrameResponseChainKind(
        url_chain, site_for_cookies, initiator, true);
    return context;
  }
  return Weakened(BothModes(url_chain, site_for_cookies, initiator,
                            /*is_http=*/true, main_frame_navigation));
}

SameSiteContext ScriptReadSameSiteContext(
    const url::CanonicalURL& url, const SiteForCookies& site_for_cookies,
    const std::optional<url::SecurityOrigin>& initiator,
    bool force_ignore_site_for_cookies) {
  if (force_ignore_site_for_cookies) return SameSiteContext::MakeStrict();
  // A chain of one URL never reports a redirect or a downgrade. Passing false for is_http makes a
  // cross-site initiator yield lax instead of cross-site.
  return BothModes({url}, site_for_cookies, initiator, /*is_http=*/false,
                   /*main_frame_navigation=*/false);
}

SameSiteContext ScriptWriteSameSiteContext(
    const url::CanonicalURL& url, const SiteForCookies& site_for_cookies,
    bool force_ignore_site_for_cookies) {
  if (force_ignore_site_for_cookies) return SameSiteContext::MakeLax();
  // With no initiator given, only the site for cookies decides: a match is strict in Core and lax
  // after weakening, anything else cross-site.
  return Weakened(BothModes({url}, site_for_cookies, std::nullopt,
                            /*is_http=*/false,
                            /*main_frame_navigation=*/false));
}

SameSiteContext SubresourceSameSiteContext(
    const url::CanonicalURL& url, const SiteForCookies& site_for_cookies,
    bool force_ignore_site_for_cookies) {
  if (force_ignore_site_for_cookies) return SameSiteContext::MakeStrict();
  // Neither initiator nor redirects play a part. Failing without schemes means cross-site in both
  // modes; passing here but failing with schemes gives the mixed result at the end.
  if (!site_for_cookies.IsFirstPartyFor(url, /*schemeful=*/false))
    return SameSiteContext::MakeCrossSite();
  if (site_for_cookies.IsFirstPartyFor(url, /*schemeful=*/true))
    return SameSiteContext::MakeStrict();
  return SameSiteContext(Value::kSameSiteStrict, Value::kCrossSite);
}

}  // namespace net
