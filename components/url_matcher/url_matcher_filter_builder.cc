#include "components/url_matcher/url_matcher_filter_builder.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/files/file_path.h"
#include "base/logging.h"
#include "base/strings/escape.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"
#include "components/url_matcher/url_segmenter.h"
#include "net/base/filename_util.h"
#include "net/base/ip_address.h"
#include "url/canon_host.h"
#include "url/canon_output.h"
#include "url/canonical_url.h"
#include "url/url_parse.h"

namespace url_matcher {
namespace {

std::string_view ComponentText(std::string_view text,
                               const url::URLComponent& component) {
  if (component.len <= 0)
    return {};
  return text.substr(static_cast<size_t>(component.begin),
                     static_cast<size_t>(component.len));
}

// The host as the URL canonicaliser writes it, and its family.
url::HostFamily CanonicalizeFilterHost(std::string_view host,
                                       std::string* canonical) {
  std::string output_text;
  url::StringCanonOutput output(&output_text);
  url::CanonHostInfo info;
  url::CanonHostVerbose(
      host.data(),
      url::URLComponent(
          0, static_cast<int32_t>(std::min<size_t>(host.size(), INT32_MAX))),
      &output, &info);
  output.Complete();
  *canonical = std::string(ComponentText(output_text, info.out_host));
  return info.family;
}

// The filter for a log line: user information (everything before the last
// "@" of what would be the authority) never reaches a log in clear.
std::string WithoutCredentials(std::string_view filter) {
  const size_t separator = filter.find("://");
  const size_t start = separator == std::string_view::npos ? 0 : separator + 3;
  const size_t end =
      std::min(filter.find_first_of("/?#\\", start), filter.size());
  const size_t at = filter.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos)
    return std::string(filter);
  std::string result(filter.substr(0, start));
  result += "***";
  result += filter.substr(start + at);
  return result;
}

// Reads `query` ("k=v&k2") into query-element conditions.
URLMatcherConditionSet::QueryConditions CreateQueryConditions(
    URLMatcherConditionFactory* factory,
    const std::string& query,
    bool allow) {
  URLMatcherConditionSet::QueryConditions conditions;
  const int32_t length =
      static_cast<int32_t>(std::min<size_t>(query.size(), INT32_MAX));
  url::URLComponent remaining(0, length);
  url::URLComponent key_component;
  url::URLComponent value_component;
  while (url::ExtractQueryKeyValue(query.data(), length, &remaining,
                                   &key_component, &value_component)) {
    std::string key(ComponentText(query, key_component));
    std::string value(ComponentText(query, value_component));
    auto element_type = URLQueryElementMatcherCondition::ELEMENT_TYPE_KEY_VALUE;
    auto value_match = URLQueryElementMatcherCondition::QUERY_VALUE_MATCH_EXACT;
    if (value.empty()) {
      element_type = URLQueryElementMatcherCondition::ELEMENT_TYPE_KEY;
      if (!key.empty() && key.back() == '*') {
        key.pop_back();
        value_match = URLQueryElementMatcherCondition::QUERY_VALUE_MATCH_PREFIX;
      }
    } else if (value.back() == '*') {
      value.pop_back();
      value_match = URLQueryElementMatcherCondition::QUERY_VALUE_MATCH_PREFIX;
    }
    conditions.insert(URLQueryElementMatcherCondition(
        key, value, value_match, element_type,
        allow ? URLQueryElementMatcherCondition::MATCH_ALL
              : URLQueryElementMatcherCondition::MATCH_ANY,
        factory));
  }
  return conditions;
}

}  // namespace

void URLMatcherFilterBuilder::AddFilters(
    URLMatcher* matcher,
    bool allow,
    URLMatcherConditionSet::ID* id,
    const std::vector<std::string>& patterns,
    std::map<URLMatcherConditionSet::ID, FilterComponents>* filters,
    size_t limit) {
  URLMatcherConditionSet::Vector sets;
  const size_t count = std::min(limit, patterns.size());
  for (size_t i = 0; i < count; ++i) {
    FilterComponents components;
    if (!FilterToComponents(patterns[i], &components.scheme, &components.host,
                            &components.match_subdomains, &components.port,
                            &components.path, &components.query)) {
      LOG(ERROR) << "Invalid pattern " << WithoutCredentials(patterns[i]);
      continue;
    }
    ++*id;
    URLMatcherConditionSet::Ref set =
        CreateConditionSet(matcher, *id, components.scheme, components.host,
                           components.match_subdomains, components.port,
                           components.path, components.query, allow);
    if (filters) {
      components.number_of_key_value_pairs =
          static_cast<int32_t>(set->query_conditions().size());
      components.allow = allow;
      (*filters)[*id] = std::move(components);
    }
    sets.push_back(std::move(set));
  }
  matcher->AddConditionSets(sets);
}

void URLMatcherFilterBuilder::AddAllowFilters(
    URLMatcher* matcher,
    const std::vector<std::string>& patterns,
    size_t limit) {
  URLMatcherConditionSet::ID id = 0;
  AddFilters(matcher, /*allow=*/true, &id, patterns, /*filters=*/nullptr,
             limit);
}

bool URLMatcherFilterBuilder::FilterToComponents(std::string_view filter,
                                                 std::string* scheme,
                                                 std::string* host,
                                                 bool* match_subdomains,
                                                 uint16_t* port,
                                                 std::string* path,
                                                 std::string* query) {
  url::ParsedURL parsed;
  const std::string lower = base::LowercaseAscii(filter);
  const std::string segmented_scheme = SegmentURL(filter, &parsed);

  // Every URL of a scheme, and the schemes without a host.
  const bool scheme_wildcard =
      lower == segmented_scheme + ":*" || lower == segmented_scheme + "://*";
  if (scheme_wildcard || segmented_scheme == "file" ||
      segmented_scheme == "data") {
    std::string filter_path;
    if (segmented_scheme == "file" && !scheme_wildcard) {
      base::FilePath file_path;
      if (!net::FileUrlToPath(url::CanonicalURL(filter), &file_path))
        return false;
      filter_path = file_path.value();
    } else if (segmented_scheme == "data" && !scheme_wildcard) {
      filter_path = url::CanonicalURL(filter).Content();
    }
    *scheme = segmented_scheme;
    host->clear();
    *match_subdomains = true;
    *port = 0;
    *path = std::move(filter_path);
    query->clear();
    return true;
  }

  if (!parsed.host.is_nonempty())
    return false;
  // A scheme the segmenter supplied means any scheme.
  *scheme = parsed.scheme.is_valid() ? segmented_scheme : std::string();

  const std::string lower_host =
      base::LowercaseAscii(ComponentText(filter, parsed.host));
  if (lower_host == "*") {
    host->clear();
    *match_subdomains = true;
  } else {
    // A leading "." asks for that host only.
    const bool exact = lower_host.front() == '.';
    const std::string_view name =
        exact ? std::string_view(lower_host).substr(1) : lower_host;
    std::string canonical;
    const url::HostFamily family = CanonicalizeFilterHost(name, &canonical);
    if (exact && name.empty()) {
      // "." alone: the empty host, the one URLs without a host have.
      host->clear();
      *match_subdomains = false;
    } else if (family == url::BROKEN) {
      // Matches no URL, whose hosts are never broken.
      *host = std::string(name);
      *match_subdomains = false;
    } else if (canonical.empty()) {
      return false;
    } else if (family == url::NEUTRAL && !exact) {
      *host = "." + canonical;
      *match_subdomains = true;
    } else {
      *host = std::move(canonical);
      *match_subdomains = false;
    }
  }

  *port = 0;
  if (parsed.port.is_valid()) {
    int32_t value = 0;
    if (!base::ParseDecimalInt32(ComponentText(filter, parsed.port), &value) ||
        value < 1 || value > 65535) {
      return false;
    }
    *port = static_cast<uint16_t>(value);
  }

  *path = std::string(ComponentText(filter, parsed.path));
  *query = std::string(ComponentText(filter, parsed.query));
  return true;
}

URLMatcherConditionSet::Ref URLMatcherFilterBuilder::CreateConditionSet(
    URLMatcher* matcher,
    URLMatcherConditionSet::ID id,
    const std::string& scheme,
    const std::string& host,
    bool match_subdomains,
    uint16_t port,
    const std::string& path,
    const std::string& query,
    bool allow) {
  URLMatcherConditionFactory* factory = matcher->condition_factory();
  URLMatcherConditionSet::Conditions conditions;
  conditions.insert(
      match_subdomains
          ? factory->CreateHostSuffixPathPrefixCondition(host, path)
          : factory->CreateHostEqualsPathPrefixCondition(host, path));

  URLMatcherConditionSet::QueryConditions query_conditions;
  if (!query.empty())
    query_conditions = CreateQueryConditions(factory, query, allow);

  std::unique_ptr<URLMatcherSchemeFilter> scheme_filter;
  if (!scheme.empty())
    scheme_filter = std::make_unique<URLMatcherSchemeFilter>(scheme);
  std::unique_ptr<URLMatcherPortFilter> port_filter;
  if (port != 0) {
    port_filter = std::make_unique<URLMatcherPortFilter>(
        std::vector<URLMatcherPortFilter::Range>{
            URLMatcherPortFilter::CreateRange(port)});
  }
  return std::make_shared<const URLMatcherConditionSet>(
      id, conditions, query_conditions, std::move(scheme_filter),
      std::move(port_filter));
}

}  // namespace url_matcher
