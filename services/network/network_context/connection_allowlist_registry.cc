/*
 * Decides whether a URL or a host may be contacted under a token. Set compiles the patterns of
 * each record into policies and stores them by token, and Remove drops whole entries. Both checks
 * find the entry, try the report-only policy, which can cause a report but no refusal, and then
 * let the enforced policy decide. An unknown token or a disabled feature allows everything.
 */
#include "services/network/network_context/connection_allowlist_registry.h"

#include <algorithm>

#include "base/feature_list.h"
#include "base/logging.h"
#include "services/network/public/cpp/parsed_headers.h"

namespace network {

namespace {

// IsURLAllowed lets these schemes through before it looks at a policy, so they are neither blocked
// nor reported.
bool HasLocalScheme(const url::CanonicalURL& url) {
  return url.HasScheme("about") || url.HasScheme("blob") ||
         url.HasScheme("data") || url.HasScheme("filesystem");
}

ConnectionAllowlistPolicy PolicyFromRecord(
    const lumom::ConnectionAllowlistRecord& record,
    const url::CanonicalURL& base_url) {
  ConnectionAllowlistPolicy policy;
  policy.reporting_endpoint = record.reporting_endpoint;
  // The record's first two-valued policy is the "redirects" one (the
  // second is "webrtc").
  policy.block_redirects = static_cast<uint32_t>(record.policy_a);
  // Engaged even when the record lists no patterns. An empty list matches nothing and so refuses
  // every URL that is not a redirect, whereas an absent one would mean no pattern rule at all.
  policy.patterns.emplace();
  for (const std::string& text : record.patterns) {
    // If the document URL is invalid, the patterns are compiled without a base.
    auto matcher = url_pattern::SimpleUrlPatternMatcher::Create(
        text, base_url.is_valid() ? &base_url : nullptr);
    if (!matcher.ok()) {
      // Kept as a pattern that matches nothing: an allowlist never widens
      // because one of its patterns is broken.
      LOG(WARNING) << "Connection allowlist pattern \"" << text
                   << "\" does not compile: " << matcher.status().message();
      policy.patterns->push_back(nullptr);
      continue;
    }
    policy.patterns->push_back(std::move(*matcher));
  }
  return policy;
}

}  // namespace

ConnectionAllowlistPolicy::ConnectionAllowlistPolicy() = default;
ConnectionAllowlistPolicy::ConnectionAllowlistPolicy(
    ConnectionAllowlistPolicy&&) noexcept = default;
ConnectionAllowlistPolicy& ConnectionAllowlistPolicy::operator=(
    ConnectionAllowlistPolicy&&) noexcept = default;
ConnectionAllowlistPolicy::~ConnectionAllowlistPolicy() = default;

bool ConnectionAllowlistPolicy::AnyPatternMatches(
    const url::CanonicalURL& url) const {
  // False for an absent list as well as for an empty one, so callers must test `patterns`
  // themselves to tell "no rule" from "nothing matches".
  return patterns && std::any_of(patterns->begin(), patterns->end(),
                                 [&](const auto& pattern) {
                                   return pattern && pattern->Match(url);
                                 });
}

ConnectionAllowlistRegistry::ConnectionAllowlistRegistry() = default;
ConnectionAllowlistRegistry::~ConnectionAllowlistRegistry() = default;

bool ConnectionAllowlistRegistry::FeatureEnabled() {
  // The same switch that gates parsing the response headers.
  return base::IsFeatureEnabled(network::kConnectionAllowlists);
}

void ConnectionAllowlistRegistry::Set(
    const lumom::ConnectionAllowlistEntriesRecord& records) {
  for (const lumom::ConnectionAllowlistEntryRecord& record : records.entries) {
    // Creates the entry or reuses the one already there, so a later record for the same token
    // updates it in place.
    ConnectionAllowlistEntry& entry =
        entries_[{record.token.high, record.token.low}];
    const lumom::ConnectionAllowlistSet& set = record.allowlists;
    // Has to be set before the policies are built, since their patterns are compiled against this
    // URL.
    entry.document_url = url::CanonicalURL(set.url.url);
    // Cleared first, so a record without a token drops the earlier source.
    entry.reporting_source.reset();
    if (set.token)
      entry.reporting_source =
          base::OpaqueToken::FromHalves(set.token->high, set.token->low);
    if (set.enforced)
      entry.enforced = PolicyFromRecord(*set.enforced, entry.document_url);
    if (set.report_only)
      entry.report_only =
          PolicyFromRecord(*set.report_only, entry.document_url);
  }
}

void ConnectionAllowlistRegistry::Remove(
    const std::vector<lumom::TokenRecord>& tokens) {
  for (const lumom::TokenRecord& token : tokens)
    entries_.erase({token.high, token.low});
}

const ConnectionAllowlistEntry* ConnectionAllowlistRegistry::Find(
    const base::OpaqueToken& token) const {
  auto it = entries_.find({token.high(), token.low()});
  // Points into the map: adding other tokens leaves it valid, but it dangles once Remove erases
  // this one.
  return it == entries_.end() ? nullptr : &it->second;
}

bool ConnectionAllowlistRegistry::IsURLAllowed(const base::OpaqueToken& token,
                                               const url::CanonicalURL& url,
                                               bool is_redirect,
                                               const ReportSink& report) const {
  const ConnectionAllowlistEntry* entry = Find(token);
  if (!FeatureEnabled() || !entry || HasLocalScheme(url)) return true;
  // Without an endpoint this policy could have no effect, so it is skipped altogether.
  if (const auto& policy = entry->report_only;
      policy && policy->reporting_endpoint) {
    // A redirect is judged by the flag alone. With block_redirects at 0, a redirect to a URL that
    // no pattern matches passes, while the same URL requested directly is a violation.
    const bool violated =
        is_redirect ? policy->block_redirects != 0
                    : policy->patterns && !policy->AnyPatternMatches(url);
    // The sink is called without a test for emptiness, so callers must pass a callable one.
    if (violated) report(*entry, url, *policy->reporting_endpoint, false);
  }
  const auto& policy = entry->enforced;
  if (!policy) return true;
  const bool allowed =
      is_redirect ? policy->block_redirects == 0
                  : !policy->patterns || policy->AnyPatternMatches(url);
  if (allowed) return true;
  // The endpoint only governs the report; the refusal stands without it.
  if (policy->reporting_endpoint)
    report(*entry, url, *policy->reporting_endpoint, true);
  return false;
}

bool ConnectionAllowlistRegistry::IsHostAllowed(
    const base::OpaqueToken& token, const std::string& host,
    const ReportSink& report) const {
  const ConnectionAllowlistEntry* entry = Find(token);
  if (!FeatureEnabled() || !entry) return true;
  const url::CanonicalURL url("https://" + host);
  // Comes before both policies, so such a host is refused without a report, even when the entry
  // has no enforced policy.
  if (!url.is_valid()) return false;
  if (const auto& policy = entry->report_only;
      policy && policy->reporting_endpoint && policy->patterns &&
      !policy->AnyPatternMatches(url)) {
    report(*entry, url, *policy->reporting_endpoint, false);
  }
  const auto& policy = entry->enforced;
  if (!policy || !policy->patterns || policy->AnyPatternMatches(url))
    return true;
  if (policy->reporting_endpoint)
    report(*entry, url, *policy->reporting_endpoint, true);
  return false;
}

}  // namespace network
