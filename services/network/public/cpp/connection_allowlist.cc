/*
 * Parses two families of response headers, connection allowlists and integrity policies, each with
 * an enforced and a report-only form. Parsing does not stop at a bad entry: it is noted in the
 * result, as an issue code or a message, and the remaining entries are still read. Allowlist
 * issues stay in the parsed lists until a separate call passes them to an observer; policy errors
 * are simply returned with the policy.
 */
#include "services/network/public/cpp/connection_allowlist.h"

#include "components/url_pattern/simple_url_pattern_matcher.h"
#include "net/http/http_response_headers.h"
#include "net/http/structured_headers.h"
#include "services/network/public/cpp/format_message.h"
#include "url/security_origin.h"

namespace network {
namespace {

using Type = net::StructuredItem::Type;

constexpr std::string_view kResponseOrigin = "response-origin";

// A value that is not a token blocks: webrtc="allow" is a string, and a bare webrtc parses as the
// boolean true.
ConnectionAllowlistAction ActionOf(const net::StructuredItem& value) {
  if (value.type == Type::kToken && value.text != "block")
    return ConnectionAllowlistAction::kAllow;
  return ConnectionAllowlistAction::kBlock;
}

// How an item shows in a message: a string or token as its text, any other
// item as its structured-field form.
std::string ItemText(const net::StructuredItem& item) {
  if (item.type == Type::kString || item.type == Type::kToken) return item.text;
  // Every parsed item can be written back.
  return net::SerializeStructuredBareItem(item).value_or(std::string());
}

}  // namespace

std::optional<ConnectionAllowlist> ParseConnectionAllowlist(
    std::string_view value, const url::CanonicalURL& response_url) {
  // An empty value counts as no allowlist, whereas a malformed one gives an allowlist with an
  // issue and no patterns. Callers must keep the two apart.
  if (value.empty()) return std::nullopt;
  ConnectionAllowlist allowlist;
  const std::string response_origin =
      url::SecurityOrigin(response_url).Serialize();
  std::optional<net::StructuredList> list = net::ParseStructuredList(value);
  if (!list || list->empty()) {
    allowlist.issues.push_back(ConnectionAllowlistIssue::kInvalidHeader);
    return allowlist;
  }
  // Only the first list is used; the others are noted and otherwise ignored.
  if (list->size() > 1)
    allowlist.issues.push_back(ConnectionAllowlistIssue::kMoreThanOneList);
  const net::StructuredMember& first = list->front();
  if (!first.is_inner_list) {
    allowlist.issues.push_back(ConnectionAllowlistIssue::kItemNotInnerList);
    return allowlist;
  }
  for (const net::ParameterizedItem& entry : first.items) {
    const net::StructuredItem& item = entry.item;
    if (item.type == Type::kToken && item.text == kResponseOrigin) {
      allowlist.patterns.push_back(response_origin);
    } else if (item.type == Type::kString && item.text != kResponseOrigin) {
      // The matcher is built only to learn whether the pattern is valid; the list stores the text.
      if (url_pattern::SimpleUrlPatternMatcher::Create(item.text, nullptr).ok()) {
        allowlist.patterns.push_back(item.text);
      } else {
        allowlist.issues.push_back(ConnectionAllowlistIssue::kInvalidUrlPattern);
      }
    } else {
      allowlist.issues.push_back(
          ConnectionAllowlistIssue::kInvalidAllowlistItemType);
    }
  }
  for (const auto& [key, param] : first.parameters) {
    if (key == "webrtc") {
      allowlist.webrtc = ActionOf(param);
    } else if (key == "redirects") {
      allowlist.redirects = ActionOf(param);
    } else if (key == "report-to") {
      if (param.type == Type::kToken) {
        allowlist.reporting_endpoint = param.text;
      } else {
        allowlist.issues.push_back(
            ConnectionAllowlistIssue::kReportingEndpointNotToken);
      }
    }
  }
  return allowlist;
}

ConnectionAllowlists ParseConnectionAllowlists(
    const net::HttpResponseHeaders& headers,
    const url::CanonicalURL& response_url) {
  ConnectionAllowlists result;
  bool present = false;
  if (auto value = headers.JoinedValue("Connection-Allowlist")) {
    present = true;
    result.enforced = ParseConnectionAllowlist(*value, response_url);
  }
  if (auto value = headers.JoinedValue("Connection-Allowlist-Report-Only")) {
    present = true;
    result.report_only = ParseConnectionAllowlist(*value, response_url);
  }
  // The URL is set when either header is present, even if its value is empty and gives no
  // allowlist.
  if (present) result.url = response_url;
  return result;
}

void ReportConnectionAllowlistIssues(
    const ConnectionAllowlists& allowlists,
    ConnectionAllowlistIssueObserver* observer, std::string_view request_id,
    const url::CanonicalURL& url) {
  if (!observer || request_id.empty()) return;
  // Issues of the enforced list are reported before those of the report-only list, each in the
  // order it was found.
  for (const auto* list : {&allowlists.enforced, &allowlists.report_only}) {
    if (!*list) continue;
    for (ConnectionAllowlistIssue issue : (*list)->issues)
      observer->OnConnectionAllowlistIssue(request_id, url, issue);
  }
}

IntegrityPolicy ParseIntegrityPolicy(const net::HttpResponseHeaders& headers,
                                     IntegrityPolicyHeaderType which) {
  IntegrityPolicy policy;
  const char* const header = which == IntegrityPolicyHeaderType::kEnforce
                                 ? "Integrity-Policy"
                                 : "Integrity-Policy-Report-Only";
  std::optional<std::string> value = headers.JoinedValue(header);
  // Without a value the policy stays as constructed, with no sources; the default source at the
  // end applies only to a header that parses as a dictionary.
  if (!value || value->empty()) return policy;
  std::optional<net::StructuredDictionary> dictionary =
      net::ParseStructuredDictionary(*value);
  if (!dictionary) {
    AddFormattedMessage(&policy.parsing_errors, "The %s value \"%s\" is not a dictionary.",
               header, value->c_str());
    return policy;
  }
  bool saw_sources = false;
  for (const auto& [key, member] : *dictionary) {
    // Noted before the member is checked, so a "sources" entry that is no list, or names nothing
    // supported, still keeps the default from being added.
    if (key == "sources") saw_sources = true;
    if (!member.is_inner_list) {
      AddFormattedMessage(&policy.parsing_errors, "The %s value is not a list.", header);
      continue;
    }
    for (const net::ParameterizedItem& entry : member.items) {
      const net::StructuredItem& item = entry.item;
      // Only the offending item is dropped: in blocked-destinations=("script" script) the string
      // gives a message and the token still takes effect.
      if (item.type != Type::kToken) {
        AddFormattedMessage(&policy.parsing_errors,
                   "The %s item '%s' is not a token. Did you accidentally add "
                   "it as a string?",
                   header, ItemText(item).c_str());
        continue;
      }
      const std::string& token = item.text;
      if (key == "sources") {
        if (token == "inline") {
          policy.sources.insert(IntegrityPolicySource::kInline);
        } else {
          AddFormattedMessage(&policy.parsing_errors, "The %s source '%s' is not supported.",
                     header, token.c_str());
        }
      } else if (key == "endpoints") {
        policy.endpoints.push_back(token);
      } else if (key == "blocked-destinations") {
        if (token == "script") {
          policy.blocked_destinations.insert(IntegrityPolicyDestination::kScript);
        } else {
          AddFormattedMessage(&policy.parsing_errors,
                     "The %s destination '%s' is not supported.", header,
                     token.c_str());
        }
      } else {
        AddFormattedMessage(&policy.parsing_errors, "Unrecognized %s in %s header.",
                   key.c_str(), header);
      }
    }
  }
  // With blocked-destinations=(script) alone, the policy gets kScript as destination and kInline
  // as source.
  if (!saw_sources) policy.sources.insert(IntegrityPolicySource::kInline);
  return policy;
}

}  // namespace network
