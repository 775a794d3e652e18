/*
 * Compares two request records through a chain of checks that share one Comparison, which keeps
 * the verdict and reports the first difference. The chain doesn't stop at a mismatch, so the
 * header comparisons still record their own histograms. Helpers handle the fields where plain
 * equality won't do: cookie sites, bodies, web bundles and headers. A field without a check, such
 * as priority, doesn't hinder a match.
 */
#include "services/network/prefetch/prefetch_matches.h"

#include <string_view>
#include <unordered_map>
#include <variant>

#include "base/check.h"
#include "base/metrics/histogram_functions.h"
#include "services/network/network_context/network_context.h"

namespace network {

namespace {

constexpr int kPrefetchFlag = 0x200;  // The PREFETCH load flag.

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Scheme and host must both be empty; the record's other members don't count here.
bool IsNullSiteForCookies(const lumom::SiteForCookiesRecord& site) {
  return site.site.site.scheme.empty() && site.site.site.host.empty();
}

// Two null records are equal whatever else they hold, and a null one never equals a named site.
// Otherwise only the `site` members are compared.
bool SameSiteForCookies(const lumom::SiteForCookiesRecord& a,
                        const lumom::SiteForCookiesRecord& b) {
  const bool a_null = IsNullSiteForCookies(a);
  if (a_null != IsNullSiteForCookies(b)) return false;
  return a_null || a.site == b.site;
}

// Byte and file elements compare by content; pipe-fed elements never
// compare equal, since their bytes cannot be known in advance.
bool SameElement(const lumom::DataElement& a, const lumom::DataElement& b) {
  if (const auto* bytes = std::get_if<lumom::BytesElement>(&a)) {
    const auto* other = std::get_if<lumom::BytesElement>(&b);
    // `other` is null when `b` holds another kind of element, so bytes never equal a file even if
    // the file has the same content.
    return other && *bytes == *other;
  }
  if (const auto* file = std::get_if<lumom::FileElement>(&a)) {
    const auto* other = std::get_if<lumom::FileElement>(&b);
    return other && *file == *other;
  }
  // Reached for the pipe kinds, so even an element compared with itself differs here, and a
  // request with a pipe-fed body cannot take over a prefetch.
  return false;
}

// An absent body equals only another absent one; a body with no elements is not the same as none.
// Elements are compared pairwise in order, so the same bytes split differently don't match. The
// body's identifier and flags are left out.
bool SameBody(const std::optional<lumom::RequestBody>& a,
              const std::optional<lumom::RequestBody>& b) {
  if (!a || !b) return !a && !b;
  if (a->elements.size() != b->elements.size()) return false;
  for (size_t i = 0; i < a->elements.size(); ++i) {
    if (!SameElement(a->elements[i], b->elements[i])) return false;
  }
  return true;
}

// `render_process_id` takes no part: the same bundle URL and token match whichever process they
// name.
bool SameWebBundle(const std::optional<lumom::WebBundleTokenRecord>& a,
                   const std::optional<lumom::WebBundleTokenRecord>& b) {
  if (!a || !b) return !a && !b;
  return a->bundle_url == b->bundle_url && a->token == b->token;
}

// Walks the fields in order; the first difference is recorded.
class Comparison {
 public:
  // Once `result_` is false, later calls do nothing, so a comparison adds at most one sample. If
  // the URL (2) and the mode (19) both differ, only 2 is recorded.
  void Check(bool equal, int value) {
    if (equal || !result_) return;
    result_ = false;
    // 69 is one more than the largest value passed below, 68; a new check with a higher value
    // needs this bound raised too.
    base::RecordHistogramExactLinear("Network.PrefetchMatches.FirstMismatch",
                                     value, 69);
  }
  bool result() const { return result_; }

 private:
  bool result_ = true;
};

}  // namespace

// Puts the prefetch's headers in a map, then strikes out each one the request also has; the lists
// agree if nothing is left at the end. The order of headers therefore doesn't matter.
bool PrefetchHeadersMatch(const lumom::HttpRequestHeadersRecord& prefetch,
                          const lumom::HttpRequestHeadersRecord& request,
                          const std::set<std::string>& ignored) {
  // The values are views into `prefetch`, which outlives the map; only the lower-cased names are
  // owned here.
  std::unordered_map<std::string, std::string_view> remaining;
  for (const lumom::HeaderPairRecord& header : prefetch.headers) {
    std::string name = LowerAscii(header.name);
    // `ignored` is searched with the lower-cased name, so an entry with a capital letter would
    // never take effect.
    if (ignored.contains(name)) continue;
    // If the prefetch lists a name twice, the later value replaces the earlier one.
    remaining.insert_or_assign(std::move(name), header.value.value);
  }
  for (const lumom::HeaderPairRecord& header : request.headers) {
    const std::string name = LowerAscii(header.name);
    if (ignored.contains(name)) continue;
    auto it = remaining.find(name);
    if (it == remaining.end()) {
      RecordPrefetchHeaderMetric(
          "Network.PrefetchMatches.FirstHeaderMissingFromPrefetch", name);
      return false;
    }
    if (it->second != header.value.value) {
      RecordPrefetchHeaderMetric(
          "Network.PrefetchMatches.FirstHeaderValueMismatch", name);
      return false;
    }
    // Erasing leaves just the prefetch's unmatched headers for the check below. It also means a
    // name that the request repeats is not found the second time and fails as missing.
    remaining.erase(it);
  }
  if (remaining.empty()) return true;
  // Unlike the two early returns above, this records a sample for every leftover header, in no
  // fixed order.
  for (const auto& [name, value] : remaining) {
    RecordPrefetchHeaderMetric("Network.PrefetchMatches.HeaderOnlyInPrefetch",
                               name);
  }
  return false;
}

bool PrefetchRequestMatches(const lumom::ResourceRequest& prefetch,
                            const lumom::ResourceRequest& request) {
  // Trusted parameters are not compared, so a request that carries them stops the process here
  // instead of matching without regard to them. The prefetch may have them.
  CHECK(!request.trusted_params);
  const lumom::ResourceRequest& a = prefetch;
  const lumom::ResourceRequest& b = request;
  Comparison c;
  // The order of these calls, not the size of the numbers, decides which mismatch is recorded:
  // when `accept_signature_keys` (64) and `destination` (24) both differ, 64 is reported because
  // it is checked first.
  c.Check(a.method == b.method, 1);
  c.Check(a.url == b.url, 2);
  c.Check(SameSiteForCookies(a.site_for_cookies, b.site_for_cookies), 3);
  c.Check(a.update_site_for_cookies_on_redirect ==
              b.update_site_for_cookies_on_redirect,
          4);
  c.Check(a.request_initiator == b.request_initiator, 5);
  c.Check(a.isolated_world_origin == b.isolated_world_origin, 6);
  c.Check(a.navigation_redirect_chain == b.navigation_redirect_chain, 7);
  c.Check(a.referrer == b.referrer, 8);
  c.Check(a.referrer_policy == b.referrer_policy, 9);
  // Both header comparisons always run: they record histograms of their
  // own. A prefetch announces itself in its purpose headers, which a later
  // request lacks.
  c.Check(PrefetchHeadersMatch(a.headers, b.headers, {"purpose", "sec-purpose"}),
          10);
  c.Check(PrefetchHeadersMatch(a.cors_exempt_headers, b.cors_exempt_headers, {}),
          11);
  // The prefetch flag is masked out on both sides: 0x200 against 0 matches, while 0x201 against 0
  // leaves 1 against 0 and records 12.
  c.Check((a.load_flags & ~kPrefetchFlag) == (b.load_flags & ~kPrefetchFlag),
          12);
  c.Check(a.resource_type == b.resource_type, 13);
  c.Check(a.cors_preflight_policy == b.cors_preflight_policy, 16);
  c.Check(a.aux_flag_3 == b.aux_flag_3, 17);
  c.Check(a.aux_flag_4 == b.aux_flag_4, 18);
  c.Check(a.mode == b.mode, 19);
  c.Check(a.required_ip_address_space == b.required_ip_address_space, 20);
  c.Check(a.credentials_mode == b.credentials_mode, 21);
  c.Check(a.redirect_mode == b.redirect_mode, 22);
  c.Check(a.aux_text_1 == b.aux_text_1, 23);
  c.Check(a.accept_signature_keys == b.accept_signature_keys, 64);
  c.Check(a.destination == b.destination, 24);
  c.Check(a.original_destination == b.original_destination, 25);
  c.Check(SameBody(a.request_body, b.request_body), 26);
  c.Check(a.keepalive == b.keepalive, 27);
  c.Check(a.aux_flag_6 == b.aux_flag_6, 28);
  c.Check(a.aux_flag_7 == b.aux_flag_7, 29);
  c.Check(a.shared_storage_writable == b.shared_storage_writable, 30);
  c.Check(a.aux_flag_9 == b.aux_flag_9, 31);
  c.Check(a.report_load_timing == b.report_load_timing, 32);
  c.Check(a.enable_upload_progress == b.enable_upload_progress, 33);
  c.Check(a.aux_flag_13 == b.aux_flag_13, 35);
  c.Check(a.aux_value_2 == b.aux_value_2, 36);
  c.Check(a.aux_flag_14 == b.aux_flag_14, 68);
  c.Check(a.aux_value_3 == b.aux_value_3, 37);
  c.Check(a.upgrade_insecure_redirects == b.upgrade_insecure_redirects, 38);
  c.Check(a.is_revalidating == b.is_revalidating, 39);
  c.Check(a.aux_flag_16 == b.aux_flag_16, 46);
  c.Check(a.aux_flag_17 == b.aux_flag_17, 47);
  c.Check(a.aux_flag_18 == b.aux_flag_18, 48);
  c.Check(a.aux_token_3 == b.aux_token_3, 49);
  c.Check(a.trust_token_params == b.trust_token_params, 51);
  c.Check(SameWebBundle(a.web_bundle_params, b.web_bundle_params), 52);
  c.Check(a.accepted_encodings == b.accepted_encodings, 53);
  c.Check(a.aux_mode == b.aux_mode, 57);
  c.Check(a.aux_value_4 == b.aux_value_4, 58);
  c.Check(a.attribution_eligibility == b.attribution_eligibility, 59);
  c.Check(a.allow_dictionary_registration == b.allow_dictionary_registration,
          60);
  c.Check(a.aux_token_4 == b.aux_token_4, 61);
  c.Check(a.is_ad_request == b.is_ad_request, 62);
  c.Check(a.client_side_content_decoding_enabled ==
              b.client_side_content_decoding_enabled,
          66);
  c.Check(a.aux_token_5 == b.aux_token_5, 63);
  // Shares the value 0 with `aux_record` below, so a sample of 0 doesn't tell which of the two
  // differed.
  c.Check(a.allow_device_bound_sessions == b.allow_device_bound_sessions, 0);
  c.Check(a.permissions_policy == b.permissions_policy, 65);
  c.Check(a.aux_record == b.aux_record, 0);
  base::RecordHistogramBoolean("Network.PrefetchMatches.Result", c.result());
  return c.result();
}

}  // namespace network
