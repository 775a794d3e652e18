/*
 * Turns the cross-origin opener, embedder and isolation headers into policy records, with the
 * enforced header and its report-only twin filling separate fields. Each text is read as one
 * structured item: its token picks the value and its "report-to" parameter names the endpoint. The
 * embedder and isolation parsers share a template that returns a pair, while the opener parser
 * writes through pointers, so that defaults set beforehand survive an unusable header.
 */
#include "services/network/public/cpp/cross_origin_policies.h"

#include <utility>

#include "net/http/http_response_headers.h"
#include "net/http/structured_headers.h"

namespace network {

// While off, the opener parser returns a default record without reading either opener header.
constinit const base::Feature kCrossOriginOpenerPolicy{
    "CrossOriginOpenerPolicy", base::FEATURE_ENABLED_BY_DEFAULT};
// Takes effect after the enforced header is read, so an explicit known token still beats the
// default.
constinit const base::Feature kCrossOriginOpenerPolicyByDefault{
    "CrossOriginOpenerPolicyByDefault", base::FEATURE_DISABLED_BY_DEFAULT};
// While off, "noopener-allow-popups" counts as an unknown token and changes no value.
constinit const base::Feature kCoopNoopenerAllowPopups{
    "CoopNoopenerAllowPopups", base::FEATURE_ENABLED_BY_DEFAULT};

namespace {

using Type = net::StructuredItem::Type;

// A token item with every "report-to" string parameter applied in order.
// For the embedder and isolation policies: (value, endpoint), where an
// unknown token gives (0, none).
template <typename Value>
std::pair<Value, std::optional<std::string>> ParseTokenWithEndpoint(
    const std::string& text,
    std::initializer_list<std::pair<std::string_view, Value>> tokens) {
  std::optional<net::ParameterizedItem> item = net::ParseStructuredItem(text);
  // A quoted "require-corp" is a string, not a token, and so gives the fallback.
  if (!item || item->item.type != Type::kToken) return {Value{}, std::nullopt};
  std::optional<std::string> endpoint;
  for (const auto& [key, value] : item->parameters) {
    if (key == "report-to" && value.type == Type::kString)
      endpoint = value.text;
  }
  for (const auto& [token, value] : tokens) {
    // The match is exact, including case: require-corp;report-to="ep" gives (kRequireCorp, "ep").
    if (item->item.text == token) return {value, std::move(endpoint)};
  }
  // An endpoint collected above is dropped here, so foo;report-to="ep" yields none.
  return {Value{}, std::nullopt};
}

std::pair<CrossOriginEmbedderPolicyValue, std::optional<std::string>> ParseCoepValue(
    const std::string& text) {
  using V = CrossOriginEmbedderPolicyValue;
  // V is spelled out because it can't be deduced from the nested braces.
  return ParseTokenWithEndpoint<V>(
      text, {{"require-corp", V::kRequireCorp}, {"credentialless", V::kCredentialless}});
}

std::pair<DocumentIsolationPolicyValue, std::optional<std::string>> ParseDipValue(
    const std::string& text) {
  using V = DocumentIsolationPolicyValue;
  return ParseTokenWithEndpoint<V>(
      text, {{"isolate-and-require-corp", V::kIsolateAndRequireCorp},
             {"isolate-and-credentialless", V::kIsolateAndCredentialless}});
}

void ParseCoopValue(const std::string& text,
                    CrossOriginOpenerPolicyValue* value,
                    CrossOriginOpenerPolicyValue* defaulted,
                    std::optional<std::string>* endpoint) {
  std::optional<net::ParameterizedItem> item = net::ParseStructuredItem(text);
  if (!item || item->item.type != Type::kToken) return;
  const std::string& token = item->item.text;
  std::optional<CrossOriginOpenerPolicyValue> matched;
  if (token == "same-origin") {
    matched = CrossOriginOpenerPolicyValue::kSameOrigin;
  } else if (token == "same-origin-allow-popups") {
    matched = CrossOriginOpenerPolicyValue::kSameOriginAllowPopups;
  } else if (token == "unsafe-none") {
    matched = CrossOriginOpenerPolicyValue::kUnsafeNone;
  } else if (token == "noopener-allow-popups" &&
             base::IsFeatureEnabled(kCoopNoopenerAllowPopups)) {
    matched = CrossOriginOpenerPolicyValue::kNoopenerAllowPopups;
  }
  // Keeps an explicit "unsafe-none" distinct from an unknown token: the first overwrites the
  // caller's defaults, the second leaves them.
  if (matched) {
    *value = *matched;
    if (defaulted) *defaulted = *matched;
  }
  // Runs for unknown tokens too, so their endpoint is kept, unlike in ParseTokenWithEndpoint.
  for (const auto& [key, param] : item->parameters) {
    if (key != "report-to") continue;
    if (param.type == Type::kString) *endpoint = param.text;
    // The first "report-to" ends the search, even when its value isn't a string.
    break;
  }
}

}  // namespace

CrossOriginEmbedderPolicy ParseCrossOriginEmbedderPolicy(
    const net::HttpResponseHeaders& headers) {
  CrossOriginEmbedderPolicy policy;
  if (auto value = headers.JoinedValue("cross-origin-embedder-policy")) {
    std::tie(policy.value, policy.reporting_endpoint) = ParseCoepValue(*value);
  }
  if (auto value =
          headers.JoinedValue("cross-origin-embedder-policy-report-only")) {
    std::tie(policy.report_only_value, policy.report_only_reporting_endpoint) =
        ParseCoepValue(*value);
  }
  return policy;
}

DocumentIsolationPolicy ParseDocumentIsolationPolicy(
    const net::HttpResponseHeaders& headers) {
  DocumentIsolationPolicy policy;
  if (auto value = headers.JoinedValue("document-isolation-policy")) {
    std::tie(policy.value, policy.reporting_endpoint) = ParseDipValue(*value);
  }
  if (auto value = headers.JoinedValue("document-isolation-policy-report-only")) {
    std::tie(policy.report_only_value, policy.report_only_reporting_endpoint) =
        ParseDipValue(*value);
  }
  return policy;
}

CrossOriginOpenerPolicy ParseCrossOriginOpenerPolicy(
    const net::HttpResponseHeaders& headers) {
  CrossOriginOpenerPolicy policy;
  if (!base::IsFeatureEnabled(kCrossOriginOpenerPolicy)) return policy;
  // Set before parsing, so a missing header or unknown token leaves it in place.
  policy.soap_by_default_value =
      CrossOriginOpenerPolicyValue::kSameOriginAllowPopups;
  if (auto value = headers.JoinedValue("Cross-Origin-Opener-Policy")) {
    ParseCoopValue(*value, &policy.value, &policy.soap_by_default_value,
                   &policy.reporting_endpoint);
  }
  // With no header this yields kSameOriginAllowPopups; with "unsafe-none" it yields kUnsafeNone,
  // since the parser wrote both fields.
  if (base::IsFeatureEnabled(kCrossOriginOpenerPolicyByDefault))
    policy.value = policy.soap_by_default_value;
  if (auto value = headers.JoinedValue("Cross-Origin-Opener-Policy-Report-Only")) {
    // The report-only policy has no by-default value, hence the null pointer, which ParseCoopValue
    // checks for.
    ParseCoopValue(*value, &policy.report_only_value, nullptr,
                   &policy.report_only_reporting_endpoint);
  }
  return policy;
}

}  // namespace network
