/*
 * Turns host patterns into conditions of a URL matcher and hash strings into a set of 32-byte
 * keys. Replace builds both from nothing on each call, and Match returns the ids that the matcher
 * reports for a URL. An id ties a matcher condition set to its entry in the rule map, so the two
 * are filled in the same pass.
 */
#include "services/network/network_context/host_rule_set.h"

#include <algorithm>
#include <optional>

#include "base/strings/string_util.h"
#include "components/url_matcher/url_matcher_filter_builder.h"
#include "components/url_matcher/url_segmenter.h"
#include "net/base/public_key_hash.h"
#include "net/base/url_util.h"
#include "url/canon_host.h"
#include "url/ip_literal.h"
#include "url/parsed_url.h"

namespace network {

HostRuleSet::HostRuleSet()
    : matcher_(std::make_unique<url_matcher::URLMatcher>()) {}

HostRuleSet::~HostRuleSet() = default;

void HostRuleSet::Replace(const std::vector<std::string>& host_patterns,
                          const std::vector<std::string>& key_hashes) {
  // A new matcher drops the earlier conditions, which is what lets the ids start again at 0
  // without clashing.
  matcher_ = std::make_unique<url_matcher::URLMatcher>();
  rules_.clear();
  next_id_ = 0;
  url_matcher::URLMatcherConditionSet::Vector condition_sets;
  for (const std::string& pattern : host_patterns) {
    url::ParsedURL parts;
    url_matcher::SegmentURL(pattern, &parts);
    const url::URLComponent& host_part = parts.host;
    if (host_part.len < 1) continue;
    std::string host = base::LowercaseAscii(
        std::string_view(pattern).substr(host_part.begin, host_part.len));
    if (host == "*") continue;
    bool match_subdomains = true;
    if (host.front() == '.') {
      // The dot is only a marker for an exact match; it must not stay in the host text given to
      // the matcher.
      host.erase(0, 1);
      match_subdomains = false;
    } else {
      // Canonicalised only to classify: the rule keeps the typed text.
      url::CanonHostInfo info;
      net::CanonicalizeHost(host, &info);
      if (info.family == url::IPV4 || info.family == url::IPV6 ||
          info.family == url::BROKEN)
        match_subdomains = false;
    }
    // Taken after the skips above, so ids stay consecutive whatever patterns were dropped.
    const uint64_t id = next_id_++;
    condition_sets.push_back(url_matcher::URLMatcherFilterBuilder::CreateConditionSet(
        matcher_.get(), id, /*scheme=*/"", host, match_subdomains, /*port=*/0,
        /*path=*/"", /*query=*/"", /*allow=*/true));
    // The length is that of the stripped host: ".exact.test" gives 10, not 11.
    rules_[id] = {match_subdomains, host.size()};
  }
  matcher_->AddConditionSets(condition_sets);

  key_hashes_.clear();
  for (const std::string& text : key_hashes) {
    std::optional<net::PublicKeyHash> hash = net::PublicKeyHash::FromText(text);
    if (!hash || hash->tag() != net::PublicKeyHashTag::kSha256) continue;
    KeyHash bytes;
    std::copy(hash->Bytes().begin(), hash->Bytes().end(), bytes.begin());
    // A set, so a hash listed twice is kept once.
    key_hashes_.insert(bytes);
  }
}

std::set<uint64_t> HostRuleSet::Match(const url::CanonicalURL& url) const {
  std::set<uint64_t> ids;
  for (uint64_t id : matcher_->MatchURL(url)) ids.insert(id);
  return ids;
}

}  // namespace network
