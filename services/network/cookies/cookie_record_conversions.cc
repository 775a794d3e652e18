/*
 * Translates between the records that cross the pipe and the net and settings types the cookie
 * code works with. The functions keep no state and copy field by field, with the larger ones built
 * from the small token, site, time and key converters. Enumerations travel as integers and are
 * cast, so their numeric values must stay the same on both sides. Booleans are packed into flag
 * bits, and a writer and its reader must use the same bit for the same field.
 */
#include "services/network/cookies/cookie_record_conversions.h"

#include <set>
#include <string>
#include <utility>

#include "base/values.h"
#include "services/network/loader/request_setup.h"
#include "services/network/public/bindings/cookie_read_checks.h"
#include "services/network/public/bindings/record_read_checks.h"

namespace network {

namespace {

// Bits of a stored cookie record's flags. A cookie that is both secure and HTTP-only travels as 1
// | 2 = 3.
constexpr uint32_t kSecureBit = 1u << 0;
constexpr uint32_t kHttpOnlyBit = 1u << 1;

// High comes before low, as in PartitionKeyToRecord(), which writes the two halves; swapping them
// on one side would change every nonce.
base::RandomToken TokenFromRecord(const lumom::TokenRecord& record) {
  return base::RandomToken(record.high, record.low);
}

// A site travels as an origin record, and the site is built from that origin again.
net::SchemefulSite SiteFromRecord(const lumom::SiteRecord& record) {
  return net::SchemefulSite(OriginFromRecord(record.site));
}

// The wildcard flags carry meaning that the strings cannot: an empty scheme with its flag set
// stands for any scheme. Validity is taken from the record and not worked out again from the
// parts.
SettingPattern PatternFromRecord(const lumom::ContentSettingPatternRecord& record) {
  SettingPatternParts parts;
  parts.scheme = record.parts.scheme;
  parts.scheme_wildcard = record.parts.is_scheme_wildcard;
  parts.host = record.parts.host;
  parts.domain_wildcard = record.parts.has_domain_wildcard;
  parts.port = record.parts.port;
  parts.port_wildcard = record.parts.is_port_wildcard;
  parts.path = record.parts.path;
  parts.path_wildcard = record.parts.is_path_wildcard;
  return SettingPattern(std::move(parts), record.is_valid);
}

// Sorts the domains and drops duplicates: {"b.test", "a.test", "b.test"} becomes two entries.
std::set<std::string> ToSet(const std::vector<std::string>& domains) {
  return std::set<std::string>(domains.begin(), domains.end());
}

}  // namespace

// The count of microseconds is passed on unchanged, so a time survives the way there and back
// exactly, and zero stays zero.
base::WallTime WallTimeFromRecord(const lumom::TimeRecord& record) {
  return base::WallTime::FromMicroseconds(record.microseconds);
}

lumom::TimeRecord WallTimeToRecord(base::WallTime time) {
  return lumom::TimeRecord{time.ToMicroseconds()};
}

std::optional<net::SiteForCookies> SiteForCookiesFromRecord(
    const lumom::SiteForCookiesRecord& record) {
  const lumom::OriginRecord& site = record.site.site;
  // Only when both are empty does the record stand for the null value, and then its
  // schemefully_same is ignored. An origin with a scheme but no host, as file URLs have, goes on
  // to the conversion below.
  if (site.scheme.empty() && site.host.empty()) return net::SiteForCookies();
  return net::SiteForCookiesFromSite(OriginFromRecord(site), record.schemefully_same);
}

lumom::SiteForCookiesRecord SiteForCookiesToRecord(const net::SiteForCookies& site) {
  lumom::SiteForCookiesRecord record;
  // An opaque site is written as an empty scheme and host, which SiteForCookiesFromRecord() reads
  // back as the null value.
  if (!site.site().opaque()) record.site.site = lumom::OriginToRecord(site.site().origin());
  record.schemefully_same = site.schemefully_same();
  return record;
}

// Gives nullopt when the parts do not fit together, so callers must check the result. The absent
// nonce and frame relation stay absent instead of turning into a zero token or the first
// enumerator.
std::optional<net::IsolationInfo> IsolationInfoFromRecord(
    const lumom::IsolationInfo& record) {
  std::optional<base::RandomToken> nonce;
  if (record.nonce) nonce = TokenFromRecord(*record.nonce);
  std::optional<net::FrameRelation> relation;
  if (record.frame_ancestor_relation)
    relation = static_cast<net::FrameRelation>(*record.frame_ancestor_relation);
  std::optional<net::SiteForCookies> site_for_cookies =
      SiteForCookiesFromRecord(record.site_for_cookies);
  if (!site_for_cookies) return std::nullopt;
  // The consistency check needs all parts at once, so everything is converted before this single
  // call.
  return net::IsolationInfo::CreateIfConsistent(
      static_cast<net::IsolationInfo::RequestType>(record.request_type),
      OriginFromRecord(record.top_frame_origin), OriginFromRecord(record.frame_origin),
      *site_for_cookies, nonce,
      static_cast<net::IsolationPartition>(record.partition), relation);
}

net::NetworkIsolationKey NetworkIsolationKeyFromRecord(
    const lumom::NetworkIsolationKey& record) {
  // The record is a variant. If it holds anything other than the key data, get_if returns null and
  // the result is an empty key.
  const lumom::IsolationKeyData* data =
      std::get_if<lumom::IsolationKeyData>(&record);
  if (!data) return net::NetworkIsolationKey();
  std::optional<base::RandomToken> nonce;
  if (data->nonce) nonce = TokenFromRecord(*data->nonce);
  return net::NetworkIsolationKey(
      SiteFromRecord(data->top_frame_site), SiteFromRecord(data->frame_site),
      nonce, static_cast<net::IsolationPartition>(data->partition));
}

net::CookiePartitionKey PartitionKeyFromRecord(
    const lumom::CookiePartitionKeyRecord& record) {
  std::optional<base::RandomToken> nonce;
  if (record.nonce) nonce = TokenFromRecord(*record.nonce);
  return net::CookiePartitionKey(
      SiteFromRecord(record.site),
      static_cast<net::CookiePartitionKey::AncestorChain>(record.ancestor_chain_bit),
      nonce);
}

lumom::CookiePartitionKeyRecord PartitionKeyToRecord(const net::CookiePartitionKey& key) {
  lumom::CookiePartitionKeyRecord record;
  record.site.site = lumom::OriginToRecord(key.site().origin());
  // Written only when present, so that a key without a nonce does not come back as one with a zero
  // nonce and stop matching its cookies.
  if (key.nonce()) record.nonce = lumom::TokenRecord{key.nonce()->high(), key.nonce()->low()};
  record.ancestor_chain_bit = static_cast<int32_t>(key.ancestor_chain());
  return record;
}

net::PartitionKeySet PartitionKeySetFromRecord(
    const lumom::CookiePartitionKeyCollectionRecord& record) {
  // Bit 0 means all partitions and wins over any keys listed. With the bit clear, an empty list
  // gives a set of no keys, which is not the same as AllKeys().
  if (record.flags & 1u) return net::PartitionKeySet::AllKeys();
  std::vector<net::CookiePartitionKey> keys;
  for (const lumom::CookiePartitionKeyRecord& key : record.keys)
    keys.push_back(PartitionKeyFromRecord(key));
  return net::PartitionKeySet(std::move(keys));
}

// The result is optional and must be checked before use.
std::optional<net::StoredCookie> StoredCookieFromRecord(
    const lumom::StoredCookieRecord& record) {
  // A record from a pipe passed the same rebuilding when it was read, which
  // counted it in the store's length metric already.
  return lumom::StoredCookieOf(record);
}

// Writes the cookie out as it stands, without checks; StoredCookieFromRecord() is the way back.
lumom::StoredCookieRecord StoredCookieToRecord(const net::StoredCookie& cookie) {
  lumom::StoredCookieRecord record;
  record.name = cookie.name;
  record.value = cookie.Value();
  record.domain = cookie.domain;
  record.path = cookie.path;
  record.creation = WallTimeToRecord(cookie.creation);
  record.expiry = WallTimeToRecord(cookie.expiry);
  record.last_access = WallTimeToRecord(cookie.last_access);
  record.last_update = WallTimeToRecord(cookie.last_update);
  record.flags = (cookie.secure ? kSecureBit : 0) | (cookie.httponly ? kHttpOnlyBit : 0);
  record.same_site = static_cast<int32_t>(cookie.same_site);
  record.priority = static_cast<int32_t>(cookie.priority);
  record.source_scheme = static_cast<int32_t>(cookie.source_scheme);
  if (cookie.partition_key) record.partition_key = PartitionKeyToRecord(*cookie.partition_key);
  record.source_port = cookie.source_port;
  // Stored kinds run from 1; an unknown kind travels as the first.
  record.source_type = std::max(0, static_cast<int32_t>(cookie.source_kind) - 1);
  return record;
}

// The inverse of AccessOptionsToRecord(). Each masked bit turns into a bool, so flags of 5 exclude
// HTTP-only cookies and return the excluded ones, but do not update the access time.
net::CookieAccessOptions AccessOptionsFromRecord(
    const lumom::CookieAccessOptionsRecord& record) {
  net::CookieAccessOptions options;
  options.exclude_httponly = record.flags & 1u;
  options.update_access_time = record.flags & 2u;
  options.return_excluded_cookies = record.flags & 4u;
  const lumom::SameSiteContextRecord& context = record.same_site_context;
  using Context = net::SameSiteContext;
  // There are two contexts, the plain and the schemeful one, each with its own redirect detail.
  // The plain detail must come first, or the two would be exchanged without a type error.
  options.same_site_context = Context(
      static_cast<Context::Value>(context.context),
      static_cast<Context::Value>(context.schemeful_context),
      Context::Detail{
          static_cast<Context::RedirectDowngrade>(
              context.metadata.cross_site_redirect_downgrade),
          static_cast<Context::RedirectChainKind>(context.metadata.redirect_type)},
      Context::Detail{static_cast<Context::RedirectDowngrade>(
                          context.schemeful_metadata.cross_site_redirect_downgrade),
                      static_cast<Context::RedirectChainKind>(
                          context.schemeful_metadata.redirect_type)});
  return options;
}

lumom::CookieAccessOptionsRecord AccessOptionsToRecord(
    const net::CookieAccessOptions& options) {
  lumom::CookieAccessOptionsRecord record;
  record.flags = (options.exclude_httponly ? 1u : 0u) |
                 (options.update_access_time ? 2u : 0u) |
                 (options.return_excluded_cookies ? 4u : 0u);
  const net::SameSiteContext& context = options.same_site_context;
  record.same_site_context.context = static_cast<int32_t>(context.context);
  record.same_site_context.schemeful_context =
      static_cast<int32_t>(context.schemeful_context);
  // The braces fill the record by position: the downgrade first, then the kind of redirect chain.
  // Both are integers, so the compiler would not notice a swap.
  record.same_site_context.metadata = {
      static_cast<int32_t>(context.detail.redirect_downgrade),
      static_cast<int32_t>(context.detail.redirect_chain_kind)};
  record.same_site_context.schemeful_metadata = {
      static_cast<int32_t>(context.schemeful_detail.redirect_downgrade),
      static_cast<int32_t>(context.schemeful_detail.redirect_chain_kind)};
  return record;
}

lumom::CookieAccessResultRecord AccessOutcomeToRecord(
    const net::CookieAccessOutcome& outcome) {
  lumom::CookieAccessResultRecord record;
  record.effective_same_site = static_cast<int32_t>(outcome.effective_same_site);
  // The names differ between the two sides: the same-site mode travels as access_semantics and the
  // binding mode as scope_semantics. AccessOutcomeFromRecord() uses the same pairing.
  record.access_semantics = static_cast<int32_t>(outcome.same_site_legacy_mode);
  record.scope_semantics = static_cast<int32_t>(outcome.binding_legacy_mode);
  record.status.exclusion_reasons.bits = outcome.verdict.exclusion_bits();
  record.status.warning_reasons.bits = outcome.verdict.warning_bits();
  record.status.exemption_reason = outcome.verdict.exemption_reason();
  record.flags = outcome.may_read_secure ? 1u : 0u;
  return record;
}

// Rebuilds the verdict by adding one reason at a time. Bits at or above the number of known
// reasons are never looked at and so are dropped.
net::CookieAccessOutcome AccessOutcomeFromRecord(
    const lumom::CookieAccessResultRecord& record) {
  net::CookieInclusionVerdict verdict;
  for (int32_t reason = 0; reason < net::CookieInclusionVerdict::NUM_EXCLUSION_REASONS;
       ++reason) {
    // Reason n is bit n, so bits of 5 add the reasons 0 and 2. The 64-bit one keeps the shift
    // valid for reasons past 31.
    if (record.status.exclusion_reasons.bits & (uint64_t{1} << reason))
      verdict.AddExclusionReason(reason);
  }
  for (int32_t reason = 0; reason < net::CookieInclusionVerdict::NUM_WARNING_REASONS;
       ++reason) {
    if (record.status.warning_reasons.bits & (uint64_t{1} << reason))
      verdict.AddWarningReason(reason);
  }
  // Applied after the loops, so that it acts on a verdict that already holds its reasons.
  verdict.MaybeSetExemption(static_cast<net::CookieInclusionVerdict::ExemptionReason>(
      record.status.exemption_reason));
  return net::CookieAccessOutcome(
      verdict, static_cast<net::EffectiveSameSite>(record.effective_same_site),
      static_cast<net::SameSiteLegacyMode>(record.access_semantics),
      static_cast<net::BindingLegacyMode>(record.scope_semantics), record.flags & 1u);
}

// Gives one record for each cookie, in the order of the input list.
std::vector<lumom::CookieWithAccessResultRecord> CookiesWithOutcomeToRecords(
    const net::CookieWithOutcomeList& cookies) {
  std::vector<lumom::CookieWithAccessResultRecord> records;
  records.reserve(cookies.size());
  for (const net::CookieWithOutcome& entry : cookies) {
    records.push_back({StoredCookieToRecord(entry.cookie),
                       AccessOutcomeToRecord(entry.outcome)});
  }
  return records;
}

// Each field that is absent leaves its part of the filter at the default. A record with only a
// cookie name thus sets the name and no range, host, URL or domains.
net::CookieDeletionFilter DeletionFilterFromRecord(
    const lumom::CookieDeletionFilterRecord& record) {
  net::CookieDeletionFilter filter;
  // A zero time counts as absent, here and for the end below, so that side of the range keeps its
  // default instead of being set to the zero time.
  if (record.created_after_time && record.created_after_time->microseconds != 0)
    filter.creation_range.begin = WallTimeFromRecord(*record.created_after_time);
  if (record.created_before_time && record.created_before_time->microseconds != 0)
    filter.creation_range.end = WallTimeFromRecord(*record.created_before_time);
  if (record.cookie_name) filter.name = *record.cookie_name;
  if (record.host_name) filter.host = *record.host_name;
  if (record.url) filter.url = url::CanonicalURL(record.url->url);
  // A value outside 0 to 2 is not cast, since it would name no enumerator; 3 or -1 leaves the
  // default in place.
  if (record.session_control >= 0 && record.session_control <= 2) {
    filter.session_control =
        static_cast<net::CookieDeletionFilter::SessionControl>(record.session_control);
  }
  // A list that is present but empty still assigns an empty set; only an absent list leaves the
  // field untouched.
  if (record.including_domains) filter.domains_to_delete = ToSet(*record.including_domains);
  if (record.excluding_domains) filter.domains_to_ignore = ToSet(*record.excluding_domains);
  // No collection means every partition. A collection with no keys and bit 0 clear means none, so
  // the two must not be treated alike.
  filter.partition_keys = record.cookie_partition_key_collection
                              ? PartitionKeySetFromRecord(
                                    *record.cookie_partition_key_collection)
                              : net::PartitionKeySet::AllKeys();
  filter.partitioned_only = record.flags & 1u;
  return filter;
}

// Copies a rule without judging it. An expiration of 5 with a lifetime of 0 passes through here;
// refusing such a pair is up to CookieManager::SetContentSettings().
ContentRuleSource RuleSourceFromRecord(const lumom::ContentSettingEntryRecord& record) {
  ContentRuleSource source;
  source.primary_pattern = PatternFromRecord(record.primary_pattern);
  source.secondary_pattern = PatternFromRecord(record.secondary_pattern);
  source.setting_value = record.setting_value;
  const lumom::ContentSettingMetadataRecord& metadata = record.metadata;
  source.metadata.last_modified = WallTimeFromRecord(metadata.last_modified);
  source.metadata.last_used = WallTimeFromRecord(metadata.last_used);
  source.metadata.last_visited = WallTimeFromRecord(metadata.last_visited);
  source.metadata.expiration = WallTimeFromRecord(metadata.expiration);
  source.metadata.session_model = metadata.session_model;
  // A length of time, not a point in time like the four fields before it, hence a TimeDelta.
  source.metadata.lifetime = base::TimeDelta::FromMicroseconds(metadata.lifetime.microseconds);
  source.metadata.rule_source = metadata.tpcd_metadata_rule_source;
  source.metadata.cohort = metadata.tpcd_metadata_cohort;
  source.metadata.first_flag = metadata.first_flag;
  source.metadata.second_flag = metadata.second_flag;
  source.provider_type = record.source;
  source.off_the_record = record.flags & 1u;
  return source;
}

}  // namespace network
