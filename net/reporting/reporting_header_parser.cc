/*
 * Turns the two reporting headers, and a configured map of names to URLs, into endpoint groups and
 * endpoints. Report-To takes two steps, text to JSON list and list to changes, where a bad element
 * is skipped and the others still count. Reporting-Endpoints is first parsed strictly, one bad
 * member rejecting the whole value, and then filtered by URL and permission. Header endpoints
 * share ResolveEndpointUrl, while configured ones must be absolute because they have no origin.
 */
#include "net/reporting/reporting_header_parser.h"

#include <utility>

#include "base/json/json_reader.h"
#include "base/metrics/histogram_functions.h"
#include "net/base/registry_controlled_domains/registry_controlled_domain.h"
#include "net/http/structured_headers.h"

namespace net {

namespace {

constexpr char kDefaultGroupName[] = "default";
// The wrapped list and each group object with its endpoint list and
// endpoint objects: deeper values are no configuration this reads.
constexpr size_t kReportToMaxDepth = 5;

// 4 is one more than the largest ReportingHeaderType value, so it must grow when a value is added.
void RecordHeaderType(ReportingHeaderType type) {
  base::RecordHistogramExactLinear("Net.Reporting.HeaderType",
                                   static_cast<int32_t>(type), 4);
}

// A JSON integer of 0 or more under `name`; `fallback` when absent; nothing
// for any other value.
std::optional<int32_t> NonNegativeIntOr(const base::DictValue& dict,
                                        std::string_view name,
                                        int32_t fallback) {
  const base::Value* value = base::DictFind(dict, name);
  if (value == nullptr) return fallback;
  std::optional<int32_t> number = base::ValueGetIfInt(*value);
  // A wrong value does not lead to the fallback: -1 or 1.5 rejects the endpoint, while 0 is
  // accepted.
  if (!number.has_value() || *number < 0) return std::nullopt;
  return number;
}

// A result of nothing drops this endpoint but not its group, unless no other endpoint is left. The
// permission check comes last because it needs the resolved URL.
std::optional<EndpointSpec> ParseEndpoint(
    const base::Value& value, const url::SecurityOrigin& origin,
    const ReportingPermissions& permissions) {
  const base::DictValue* dict = base::ValueGetIfDict(value);
  if (dict == nullptr) return std::nullopt;
  const std::string* url_text = base::DictFindString(*dict, "url");
  EndpointSpec spec;
  if (url_text == nullptr ||
      !ResolveEndpointUrl(*url_text, origin, &spec.url)) {
    return std::nullopt;
  }
  std::optional<int32_t> priority = NonNegativeIntOr(*dict, "priority", 1);
  std::optional<int32_t> weight = NonNegativeIntOr(*dict, "weight", 1);
  if (!priority.has_value() || !weight.has_value()) return std::nullopt;
  if (!permissions.MaySetClient(origin, spec.url)) return std::nullopt;
  spec.priority = *priority;
  spec.weight = *weight;
  return spec;
}

// IP literals never have one: the registry lookup would take the last
// number of an IPv4 address for an unlisted top-level label.
bool HasRegistrablePart(const url::SecurityOrigin& origin) {
  url::CanonicalURL url = origin.ToURL();
  if (url.HostIsIPLiteral()) return false;
  RegistryControlledDomains::RegistryLength length =
      RegistryControlledDomains::GetRegistryLengthForUrl(
          url, RegistryControlledDomains::IncludeUnknown,
          RegistryControlledDomains::IncludePrivate);
  // A host that is no IP literal can still fail here: "localhost" does, while "sub.example.com"
  // passes.
  return length.length != 0 &&
         length.length != RegistryControlledDomains::kNoRegistry;
}

// One element of the list: a group to apply, a group to remove (its key in
// `removed`), or nothing.
std::optional<ParsedEndpointGroup> ParseGroup(
    const base::Value& value, const NetworkAnonymizationKey& anonymization_key,
    const url::SecurityOrigin& origin, const ReportingPermissions& permissions,
    std::vector<EndpointGroupKey>& removed) {
  const base::DictValue* dict = base::ValueGetIfDict(value);
  if (dict == nullptr) return std::nullopt;

  std::string name = kDefaultGroupName;
  if (const base::Value* group = base::DictFind(*dict, "group")) {
    const std::string* text = base::ValueGetIfString(*group);
    if (text == nullptr) return std::nullopt;
    name = *text;
  }
  // Built before the lifetime and endpoints are read, because both removal paths below hand it
  // back.
  EndpointGroupKey key{std::nullopt, anonymization_key, origin,
                       std::move(name), ReportTarget::site};

  // A missing, non-integer or negative lifetime ignores the group without asking for its removal.
  // 0 is the explicit request to remove it, and the endpoints are then not looked at.
  std::optional<int32_t> max_age = base::DictFindInt(*dict, "max_age");
  if (!max_age.has_value() || *max_age < 0) return std::nullopt;
  if (*max_age == 0) {
    removed.push_back(std::move(key));
    return std::nullopt;
  }

  ParsedEndpointGroup parsed;
  // Absent or non-boolean values, such as the number 1, compare unequal to true and leave the flag
  // at its default.
  if (base::DictFindBool(*dict, "include_subdomains") == true) {
    if (!HasRegistrablePart(origin)) return std::nullopt;
    parsed.include_subdomains = 1;
  }
  const base::ListValue* endpoints = base::DictFindList(*dict, "endpoints");
  if (endpoints == nullptr) return std::nullopt;
  for (const base::Value& endpoint : *endpoints) {
    if (std::optional<EndpointSpec> spec =
            ParseEndpoint(endpoint, origin, permissions)) {
      parsed.endpoints.push_back(std::move(*spec));
    }
  }
  // An endpoint list that is empty or has no usable entry removes the group, unlike a missing or
  // non-list value, which ignores it above.
  if (parsed.endpoints.empty()) {
    removed.push_back(std::move(key));
    return std::nullopt;
  }
  parsed.key = std::move(key);
  parsed.ttl = base::TimeDelta::FromSeconds(*max_age);
  return parsed;
}

}  // namespace

std::optional<base::ListValue> ParseReportToHeaderValue(
    std::string_view value) {
  if (value.size() > kMaxReportToHeaderLength) return std::nullopt;
  std::string wrapped;
  wrapped.reserve(value.size() + 2);
  wrapped.append("[").append(value).append("]");
  std::optional<base::Value> parsed =
      base::JsonReadValue(wrapped, 0, kReportToMaxDepth);
  if (!parsed.has_value()) return std::nullopt;
  base::ListValue* list = base::ValueGetIfList(*parsed);
  if (list == nullptr) return std::nullopt;
  return std::move(*list);
}

ReportToChanges::ReportToChanges() = default;
ReportToChanges::~ReportToChanges() = default;
ReportToChanges::ReportToChanges(ReportToChanges&&) noexcept = default;
ReportToChanges& ReportToChanges::operator=(ReportToChanges&&) noexcept =
    default;

ReportToChanges ParseReportToGroups(const NetworkAnonymizationKey& key,
                                    const url::SecurityOrigin& origin,
                                    const base::ListValue& list,
                                    const ReportingPermissions& permissions) {
  ReportToChanges changes;
  // ParseGroup may add to removed_groups even when it yields no group, so one header can both
  // remove some groups and set others. Duplicate names are passed on in header order.
  for (const base::Value& element : list) {
    if (std::optional<ParsedEndpointGroup> group = ParseGroup(
            element, key, origin, permissions, changes.removed_groups)) {
      changes.groups.push_back(std::move(*group));
    }
  }
  if (changes.groups.empty()) {
    // An empty list, which an empty header value gives, removes the client without counting as an
    // invalid header.
    if (!list.empty()) RecordHeaderType(ReportingHeaderType::kReportToInvalid);
    changes.remove_client = true;
  } else {
    RecordHeaderType(ReportingHeaderType::kReportTo);
  }
  return changes;
}

std::optional<std::map<std::string, std::string>> ParseReportingEndpointsHeader(
    std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::optional<StructuredDictionary> dictionary =
      ParseStructuredDictionary(value);
  if (!dictionary.has_value()) {
    RecordHeaderType(ReportingHeaderType::kReportingEndpointsInvalid);
    return std::nullopt;
  }
  std::map<std::string, std::string> endpoints;
  for (const auto& [name, member] : *dictionary) {
    // A bare name stands for boolean true in a structured dictionary, so it fails this test as
    // tokens, numbers and inner lists do. Parameters on a string are ignored.
    if (member.is_inner_list || member.items.size() != 1 ||
        member.items[0].item.type != StructuredItem::Type::kString) {
      RecordHeaderType(ReportingHeaderType::kReportingEndpointsInvalid);
      return std::nullopt;
    }
    endpoints[name] = member.items[0].item.text;
  }
  return endpoints;
}

std::vector<ReportEndpoint> BuildDocumentEndpoints(
    const base::OpaqueToken& source, const NetworkAnonymizationKey& key,
    const url::SecurityOrigin& origin,
    const std::map<std::string, std::string>& endpoints,
    const ReportingPermissions& permissions) {
  std::vector<ReportEndpoint> result;
  for (const auto& [name, url_text] : endpoints) {
    url::CanonicalURL url;
    if (url_text.empty() || !ResolveEndpointUrl(url_text, origin, &url) ||
        !permissions.MaySetClient(origin, url)) {
      continue;
    }
    EndpointGroupKey group_key{source, key, origin, name, ReportTarget::site};
    // Priority and weight are fixed at 1 because the map carries no more than a name and a URL
    // text.
    result.emplace_back(std::move(group_key), EndpointSpec{url, 1, 1});
  }
  // A well-formed header is counted here and not in the parser, since it is only now known whether
  // an endpoint is usable; an empty result counts as invalid.
  RecordHeaderType(result.empty()
                       ? ReportingHeaderType::kReportingEndpointsInvalid
                       : ReportingHeaderType::kReportingEndpoints);
  return result;
}

std::vector<ReportEndpoint> BuildConfiguredEndpoints(
    const std::map<std::string, std::string>& endpoints) {
  std::vector<ReportEndpoint> result;
  for (const auto& [name, url_text] : endpoints) {
    url::CanonicalURL url(url_text);
    // No origin is at hand, so a path such as "/up" is not a valid URL here and is dropped.
    // Permissions are asked per origin, so none is checked either.
    if (!url.is_valid() || !(url.HasScheme("https") || url.HasScheme("wss"))) {
      continue;
    }
    EndpointGroupKey group_key{std::nullopt, NetworkAnonymizationKey(),
                               std::nullopt, name, ReportTarget::configured};
    result.emplace_back(std::move(group_key), EndpointSpec{url, 1, 1});
  }
  return result;
}

bool ResolveEndpointUrl(std::string_view text,
                        const url::SecurityOrigin& origin,
                        url::CanonicalURL* out) {
  // "/up" is a path, but "//r.example/a" is not: taken as an absolute URL it lacks a scheme and is
  // rejected. The size test guards the read of text[1].
  bool is_path = text == "/" || (text.size() >= 2 && text[0] == '/' &&
                                 text[1] != '/');
  url::CanonicalURL url =
      is_path ? origin.ToURL().ResolveRelative(text) : url::CanonicalURL(text);
  // Resolved paths are tested too: a path under an "http" origin yields an "http" URL and is
  // refused. `out` is written only on success.
  if (!url.is_valid() || !(url.HasScheme("https") || url.HasScheme("wss"))) {
    return false;
  }
  *out = std::move(url);
  return true;
}

}  // namespace net
