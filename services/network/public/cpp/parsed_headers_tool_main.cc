// parsed_headers_tool: prints the parsed-headers record of a response as
// JSON.
//
//   parsed_headers_tool URL < header-block
//     The block is a status line and header lines (CRLF or LF), as a server
//     sends them; URL is the response URL that relative references resolve
//     against. Fields hold numbers for enumerations; absent optional fields
//     are null.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "base/json/json_writer.h"
#include "base/values.h"
#include "net/http/http_response_headers.h"
#include "services/network/public/cpp/parsed_headers.h"

namespace network {
namespace {

template <typename E>
int32_t N(E value) {
  return static_cast<int32_t>(value);
}

// Keeps order and duplicates. An empty vector gives an empty list, which SetOptionalStrings relies
// on to tell a field that is present but empty from one that is absent.
base::ListValue Strings(const std::vector<std::string>& texts) {
  base::ListValue list;
  for (const std::string& text : texts) list.AppendString(text);
  return list;
}

// Writes the key in both cases: [] for a list that is set but empty, null for one that is not set.
// A reader need not test whether the key exists.
void SetOptionalStrings(base::DictValue& dict, std::string_view key,
                        const std::optional<std::vector<std::string>>& texts) {
  if (texts) {
    dict.SetList(key, Strings(*texts));
  } else {
    dict.Set(key, base::ValueFromKind(base::ValueKind::kNone));
  }
}

void SetOptionalString(base::DictValue& dict, std::string_view key,
                       const std::optional<std::string>& text) {
  if (text) {
    dict.SetString(key, *text);
  } else {
    dict.Set(key, base::ValueFromKind(base::ValueKind::kNone));
  }
}

base::DictValue SourceValue(const CSPSource& source) {
  base::DictValue dict;
  dict.SetString("scheme", source.scheme);
  dict.SetString("host", source.host);
  dict.SetInt("port", source.port);
  dict.SetString("path", source.path);
  dict.SetBool("host_wildcard", source.host_wildcard);
  dict.SetBool("port_wildcard", source.port_wildcard);
  return dict;
}

// Writes only the algorithm and the length of each digest, since raw digest bytes need not be
// valid text for a JSON string. A 32-byte digest appears as bytes 32, so two different digests of
// the same algorithm look alike in the output.
base::ListValue HashesValue(const std::vector<CSPHashSource>& hashes) {
  base::ListValue list;
  for (const CSPHashSource& hash : hashes) {
    base::DictValue dict;
    dict.SetInt("algorithm", N(hash.algorithm));
    dict.SetInt("bytes", static_cast<int32_t>(hash.value.size()));
    list.AppendDict(std::move(dict));
  }
  return list;
}

base::DictValue SourceListValue(const CSPSourceList& list) {
  base::DictValue dict;
  base::ListValue sources;
  // Each element is dereferenced without a check, so the list must hold no null pointer.
  for (const auto& source : list.sources) sources.AppendDict(SourceValue(*source));
  dict.SetList("sources", std::move(sources));
  dict.SetList("nonces", Strings(list.nonces));
  dict.SetList("hashes", HashesValue(list.hashes));
  dict.SetList("url_hashes", HashesValue(list.url_hashes));
  dict.SetList("eval_hashes", HashesValue(list.eval_hashes));
  dict.SetBool("self", list.keyword_self);
  dict.SetBool("star", list.keyword_star);
  dict.SetBool("unsafe_inline", list.keyword_unsafe_inline);
  dict.SetBool("unsafe_eval", list.keyword_unsafe_eval);
  dict.SetBool("strict_dynamic", list.keyword_strict_dynamic);
  dict.SetBool("report_sample", list.keyword_report_sample);
  if (list.report_hash_algorithm) {
    dict.SetInt("report_hash_algorithm", N(*list.report_hash_algorithm));
  } else {
    dict.Set("report_hash_algorithm", base::ValueFromKind(base::ValueKind::kNone));
  }
  return dict;
}

// self_source is dereferenced unconditionally, so a policy has to carry one before it gets here.
// Nested values are built in locals first and then moved into dict; a local must not be read after
// its move.
base::DictValue PolicyValue(const ContentSecurityPolicy& policy) {
  base::DictValue dict;
  dict.SetDict("self_source", SourceValue(*policy.self_source));
  base::DictValue texts;
  for (const auto& [name, text] : policy.directive_texts)
    texts.SetString(CSPDirectiveNameToString(name), text);
  dict.SetDict("directive_texts", std::move(texts));
  base::DictValue lists;
  for (const auto& [name, list] : policy.source_lists)
    lists.SetDict(CSPDirectiveNameToString(name), SourceListValue(*list));
  dict.SetDict("source_lists", std::move(lists));
  dict.SetBool("upgrade_insecure_requests", policy.upgrade_insecure_requests);
  dict.SetBool("treat_as_public_address", policy.treat_as_public_address);
  dict.SetBool("block_all_mixed_content", policy.block_all_mixed_content);
  // Stored as a double because a mask can exceed int32_t: 2147483648, a lone bit 31, does not fit,
  // while a double holds whole numbers exactly up to 2^53. The write options in main then print it
  // without a fraction.
  dict.SetDouble("sandbox_flags", policy.sandbox_flags);
  base::DictValue header;
  header.SetString("text", policy.header.text);
  header.SetInt("type", N(policy.header.type));
  header.SetInt("source", N(policy.header.source));
  dict.SetDict("header", std::move(header));
  dict.SetBool("uses_report_to", policy.uses_report_to);
  dict.SetList("report_endpoints", Strings(policy.report_endpoints));
  dict.SetInt("require_trusted_types_for", N(policy.require_trusted_types_for));
  if (policy.trusted_types) {
    base::DictValue trusted;
    trusted.SetList("policy_names", Strings(policy.trusted_types->policy_names));
    trusted.SetBool("allow_any", policy.trusted_types->allow_any);
    trusted.SetBool("allow_duplicates", policy.trusted_types->allow_duplicates);
    dict.SetDict("trusted_types", std::move(trusted));
  } else {
    dict.Set("trusted_types", base::ValueFromKind(base::ValueKind::kNone));
  }
  dict.SetList("parse_errors", Strings(policy.parse_errors));
  return dict;
}

// Returns a plain Value, not a DictValue, because the result is either null or an object; callers
// therefore store it with Set instead of SetDict.
base::Value AllowlistValue(const std::optional<ConnectionAllowlist>& allowlist) {
  if (!allowlist) return base::ValueFromKind(base::ValueKind::kNone);
  base::DictValue dict;
  dict.SetList("patterns", Strings(allowlist->patterns));
  SetOptionalString(dict, "reporting_endpoint", allowlist->reporting_endpoint);
  base::ListValue issues;
  for (ConnectionAllowlistIssue issue : allowlist->issues) issues.AppendInt(N(issue));
  dict.SetList("issues", std::move(issues));
  dict.SetInt("redirects", N(allowlist->redirects));
  dict.SetInt("webrtc", N(allowlist->webrtc));
  return base::ValueFromDict(std::move(dict));
}

// Works for each policy type that has these four fields: the embedder, opener and document
// isolation policies. A field that just one of them has is added by the caller, as
// ParsedHeadersValue does for soap_by_default_value.
template <typename Policy>
base::DictValue IsolationValue(const Policy& policy) {
  base::DictValue dict;
  dict.SetInt("value", N(policy.value));
  SetOptionalString(dict, "reporting_endpoint", policy.reporting_endpoint);
  dict.SetInt("report_only_value", N(policy.report_only_value));
  SetOptionalString(dict, "report_only_reporting_endpoint",
                    policy.report_only_reporting_endpoint);
  return dict;
}

base::DictValue IntegrityValue(const IntegrityPolicy& policy) {
  base::DictValue dict;
  base::ListValue blocked;
  for (auto destination : policy.blocked_destinations) blocked.AppendInt(N(destination));
  dict.SetList("blocked_destinations", std::move(blocked));
  base::ListValue sources;
  for (auto source : policy.sources) sources.AppendInt(N(source));
  dict.SetList("sources", std::move(sources));
  dict.SetList("endpoints", Strings(policy.endpoints));
  dict.SetList("parsing_errors", Strings(policy.parsing_errors));
  return dict;
}

base::Value HintsValue(const std::optional<std::vector<ClientHintType>>& hints) {
  if (!hints) return base::ValueFromKind(base::ValueKind::kNone);
  base::ListValue list;
  for (ClientHintType hint : *hints) list.AppendInt(N(hint));
  return base::ValueFromList(std::move(list));
}

// Writes a key for every field of the record, whatever the response held, so two outputs can be
// compared key by key. For allow_csp_from, timing_allow_origin and
// no_vary_search_with_parse_error, which hold one of several alternatives, the value is an object
// whose single key names the one in use.
base::DictValue ParsedHeadersValue(const ParsedHeaders& parsed) {
  base::DictValue dict;
  base::ListValue policies;
  for (const auto& policy : parsed.content_security_policy)
    policies.AppendDict(PolicyValue(*policy));
  dict.SetList("content_security_policy", std::move(policies));

  // The null test has to come first, because the branches after it reach through the pointer. The
  // last branch takes whatever is neither bool nor origin to be the error text; std::get fails if
  // it is not, so a new alternative needs a branch of its own.
  if (!parsed.allow_csp_from) {
    dict.Set("allow_csp_from", base::ValueFromKind(base::ValueKind::kNone));
  } else if (const bool* star = std::get_if<bool>(&parsed.allow_csp_from->value)) {
    dict.SetDict("allow_csp_from", base::DictValue().SetBool("allow_star", *star));
  } else if (const auto* origin =
                 std::get_if<url::SecurityOrigin>(&parsed.allow_csp_from->value)) {
    dict.SetDict("allow_csp_from",
                 base::DictValue().SetString("origin", origin->Serialize()));
  } else {
    dict.SetDict("allow_csp_from",
                 base::DictValue().SetString(
                     "error_message", std::get<std::string>(parsed.allow_csp_from->value)));
  }

  base::DictValue allowlists;
  // Written even when both lists are null. The unit tests show that this URL stays invalid when no
  // allowlist header was read, so it is not simply a second copy of the URL given on the command
  // line.
  allowlists.SetString("url", parsed.connection_allowlists.url.spec());
  allowlists.Set("enforced", AllowlistValue(parsed.connection_allowlists.enforced));
  allowlists.Set("report_only", AllowlistValue(parsed.connection_allowlists.report_only));
  dict.SetDict("connection_allowlists", std::move(allowlists));

  dict.SetDict("cross_origin_embedder_policy",
               IsolationValue(parsed.cross_origin_embedder_policy));
  base::DictValue coop = IsolationValue(parsed.cross_origin_opener_policy);
  coop.SetInt("soap_by_default_value",
              N(parsed.cross_origin_opener_policy.soap_by_default_value));
  dict.SetDict("cross_origin_opener_policy", std::move(coop));
  dict.SetDict("document_isolation_policy",
               IsolationValue(parsed.document_isolation_policy));
  dict.SetDict("integrity_policy", IntegrityValue(parsed.integrity_policy));
  dict.SetDict("integrity_policy_report_only",
               IntegrityValue(parsed.integrity_policy_report_only));
  dict.SetInt("origin_agent_cluster", N(parsed.origin_agent_cluster));
  dict.Set("accept_ch", HintsValue(parsed.accept_ch));
  dict.Set("critical_ch", HintsValue(parsed.critical_ch));
  dict.SetBool("client_hints_ignored_due_to_clear_site_data_header",
               parsed.client_hints_ignored_due_to_clear_site_data_header);
  dict.SetInt("xfo", N(parsed.xfo));

  base::ListValue links;
  for (const auto& link : parsed.link_headers) {
    base::DictValue value;
    value.SetString("href", link->href.spec());
    value.SetInt("rel", N(link->rel));
    value.SetInt("as", N(link->as));
    value.SetInt("cross_origin", N(link->cross_origin));
    value.SetInt("fetch_priority", N(link->fetch_priority));
    SetOptionalString(value, "mime_type", link->mime_type);
    links.AppendDict(std::move(value));
  }
  dict.SetList("link_headers", std::move(links));

  // The last branch does not look at the value: whatever is not a list of origins is reported as
  // all. A further alternative would be printed as all too until it got its own branch.
  if (!parsed.timing_allow_origin) {
    dict.Set("timing_allow_origin", base::ValueFromKind(base::ValueKind::kNone));
  } else if (const auto* origins = std::get_if<std::vector<std::string>>(
                 &parsed.timing_allow_origin->value)) {
    dict.SetDict("timing_allow_origin",
                 base::DictValue().SetList("serialized_origins", Strings(*origins)));
  } else {
    dict.SetDict("timing_allow_origin", base::DictValue().SetBool("all", true));
  }

  // The modes come from a std::set, so the numbers appear once each and in ascending order, not in
  // the order of the header.
  base::ListValue modes;
  for (LoadingMode mode : parsed.supports_loading_mode) modes.AppendInt(N(mode));
  dict.SetList("supports_loading_mode", std::move(modes));
  if (parsed.reporting_endpoints) {
    base::DictValue endpoints;
    for (const auto& [name, url] : *parsed.reporting_endpoints)
      endpoints.SetString(name, url);
    dict.SetDict("reporting_endpoints", std::move(endpoints));
  } else {
    dict.Set("reporting_endpoints", base::ValueFromKind(base::ValueKind::kNone));
  }
  // These three depend on switches that are off by default, and main turns none on, so the tool
  // prints null for them even when the response carries the headers.
  SetOptionalStrings(dict, "cookie_indices", parsed.cookie_indices);
  SetOptionalStrings(dict, "avail_language", parsed.avail_language);
  SetOptionalStrings(dict, "content_language", parsed.content_language);

  const NoVarySearchResult* no_vary = parsed.no_vary_search_with_parse_error.get();
  // Null is not what a response without the header gives: the unit tests get parse_error 0 for
  // that. The pointer stays null when BuildParsedHeaders gets null headers, which main rules out.
  if (!no_vary) {
    dict.Set("no_vary_search_with_parse_error", base::ValueFromKind(base::ValueKind::kNone));
  } else if (const auto* rule = std::get_if<NoVarySearch>(&no_vary->value)) {
    base::DictValue value;
    // The key tells how to read the names: under no_vary_params they are the parameters to ignore,
    // under vary_params they are the ones that still count.
    if (const auto* ignored =
            std::get_if<NoVarySearch::NoVaryParams>(&rule->search_variance)) {
      value.SetList("no_vary_params", Strings(ignored->names));
    } else {
      value.SetList("vary_params",
                    Strings(std::get<NoVarySearch::VaryParams>(rule->search_variance).names));
    }
    value.SetBool("vary_on_key_order", rule->vary_on_key_order);
    dict.SetDict("no_vary_search_with_parse_error",
                 base::DictValue().SetDict("no_vary_search", std::move(value)));
  } else {
    dict.SetDict("no_vary_search_with_parse_error",
                 base::DictValue().SetInt("parse_error", std::get<int32_t>(no_vary->value)));
  }
  dict.SetBool("observe_browsing_topics", parsed.observe_browsing_topics);
  dict.SetBool("allow_cross_origin_event_reporting",
               parsed.allow_cross_origin_event_reporting);
  if (const PerformanceObserverConfig* observer = parsed.performance_observer.get()) {
    base::DictValue value;
    SetOptionalString(value, "report_to", observer->report_to);
    base::ListValue types;
    for (auto type : observer->entry_types) types.AppendInt(N(type));
    value.SetList("entry_types", std::move(types));
    SetOptionalStrings(value, "user_timing_names", observer->user_timing_names);
    value.SetBool("capture_early_failures", observer->capture_early_failures);
    dict.SetDict("performance_observer", std::move(value));
  } else {
    dict.Set("performance_observer", base::ValueFromKind(base::ValueKind::kNone));
  }
  return dict;
}

}  // namespace
}  // namespace network

// Exit code 2 means that the arguments or the input were unusable, 1 that the record could not be
// written as JSON, and 0 success. The URL is checked before stdin is read, so a bad one is
// reported without waiting for input.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: parsed_headers_tool URL < header-block\n");
    return 2;
  }
  const url::CanonicalURL url(argv[1]);
  if (!url.is_valid()) {
    std::fprintf(stderr, "not a valid URL: %s\n", argv[1]);
    return 2;
  }
  // istreambuf_iterator copies the bytes as they are; istream_iterator would skip whitespace,
  // including the line ends that separate the headers. The parentheses around the first argument
  // keep the line from being parsed as a function declaration.
  std::string block((std::istreambuf_iterator<char>(std::cin)),
                    std::istreambuf_iterator<char>());
  std::shared_ptr<net::HttpResponseHeaders> headers =
      net::HttpResponseHeaders::TryCreate(block);
  if (!headers) {
    std::fprintf(stderr, "the header block holds a NUL or is too long\n");
    return 2;
  }
  // BuildParsedHeaders never returns null, so parsed is dereferenced below without a test. The
  // headers are passed as a plain pointer; the shared_ptr keeps them alive until main returns.
  std::unique_ptr<network::ParsedHeaders> parsed =
      network::BuildParsedHeaders(headers.get(), url);
  // The integral-doubles option makes sandbox_flags, stored as a double, print as 5 instead of
  // 5.0. The whole text is built in memory first, so a failure leaves stdout empty.
  std::optional<std::string> json = base::JsonWriteToString(
      base::JSON_WRITE_PRETTY | base::JSON_WRITE_INTEGRAL_DOUBLES_AS_INTS,
      base::JSON_MAX_DEPTH, network::ParsedHeadersValue(*parsed));
  if (!json) {
    std::fprintf(stderr, "the record could not be written as JSON\n");
    return 1;
  }
  std::fwrite(json->data(), 1, json->size(), stdout);
  return 0;
}
