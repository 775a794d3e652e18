/*
 * Flattens the parsed response headers into plain records. ToParsedHeaderSet is the entry point:
 * it goes through the parsed headers and hands nested values to the ToRecord overloads, which call
 * one another for values nested deeper, as a policy does for its source lists. Enums travel as
 * bare numbers, and a variant's alternative is told by its type or its index. The input is only
 * read, and nothing is validated on the way, so the records say exactly what the parser found.
 */
#include "services/network/loader/parsed_headers_record.h"

#include <string>
#include <utility>
#include <vector>

#include "services/network/cors/record_conversions.h"
#include "services/network/public/bindings/record_read_checks.h"

namespace network {

namespace {

// The cast checks no range and uses the enumerator's own value, so renumbering an enum changes
// what the receiver reads.
template <typename Enum>
int32_t Int(Enum value) {
  return static_cast<int32_t>(value);
}

// The unsigned twin of Int, for record fields that are unsigned. A negative enumerator would wrap
// here: -1 becomes 4294967295.
template <typename Enum>
uint32_t Uint(Enum value) {
  return static_cast<uint32_t>(value);
}

// Keeps order and duplicates; an empty list gives an empty list.
template <typename Enum>
std::vector<int32_t> Ints(const std::vector<Enum>& values) {
  std::vector<int32_t> out;
  out.reserve(values.size());
  for (const Enum value : values) out.push_back(Int(value));
  return out;
}

// The wildcard flags travel beside the host and port and are not folded into them, so a reader
// must look at both.
lumom::CSPSourceRecord ToRecord(const CSPSource& source) {
  lumom::CSPSourceRecord record;
  record.scheme = source.scheme;
  record.host = source.host;
  record.port = source.port;
  record.path = source.path;
  record.is_host_wildcard = source.host_wildcard;
  record.is_port_wildcard = source.port_wildcard;
  return record;
}

std::vector<lumom::HashRecord> ToRecords(
    const std::vector<CSPHashSource>& hashes) {
  std::vector<lumom::HashRecord> records;
  records.reserve(hashes.size());
  for (const CSPHashSource& hash : hashes) {
    records.push_back({Uint(hash.algorithm), hash.value});
  }
  return records;
}

lumom::CSPSourceListRecord ToRecord(const CSPSourceList& list) {
  lumom::CSPSourceListRecord record;
  // The sources are held by pointer and dereferenced unchecked, so the list must hold no null
  // entry.
  for (const std::unique_ptr<CSPSource>& source : list.sources) {
    record.sources.push_back(ToRecord(*source));
  }
  record.nonces = list.nonces;
  record.hashes = ToRecords(list.hashes);
  record.url_hashes = ToRecords(list.url_hashes);
  record.eval_hashes = ToRecords(list.eval_hashes);
  // Keyword and record names differ from here on, so the pairs are matched by hand. A new keyword
  // needs its own line, or the receiver never learns of it.
  record.allow_self = list.keyword_self;
  record.allow_star = list.keyword_star;
  record.allow_inline = list.keyword_unsafe_inline;
  record.allow_inline_speculation_rules = list.keyword_inline_speculation_rules;
  record.allow_eval = list.keyword_unsafe_eval;
  record.allow_wasm_eval = list.keyword_wasm_eval;
  record.allow_wasm_unsafe_eval = list.keyword_wasm_unsafe_eval;
  record.allow_dynamic = list.keyword_strict_dynamic;
  record.allow_dynamic_url = list.keyword_strict_dynamic_url;
  record.allow_unsafe_hashes = list.keyword_unsafe_hashes;
  record.report_sample = list.keyword_report_sample;
  record.allow_trusted_types_eval = list.keyword_trusted_types_eval;
  if (list.report_hash_algorithm) {
    record.report_hash_algorithm = Uint(*list.report_hash_algorithm);
  }
  return record;
}

lumom::ContentSecurityPolicyRecord ToRecord(
    const ContentSecurityPolicy& policy) {
  lumom::ContentSecurityPolicyRecord record;
  if (policy.self_source) record.self_origin = ToRecord(*policy.self_source);
  // The raw text and the parsed source list go into two maps, both keyed by the directive's
  // number. A directive without a source list appears only in the first.
  for (const auto& [name, text] : policy.directive_texts) {
    record.raw_directives.emplace(Uint(name), text);
  }
  for (const auto& [name, list] : policy.source_lists) {
    record.directives.emplace(Uint(name), ToRecord(*list));
  }
  record.upgrade_insecure_requests = policy.upgrade_insecure_requests;
  record.treat_as_public_address = policy.treat_as_public_address;
  record.block_all_mixed_content = policy.block_all_mixed_content;
  record.sandbox = static_cast<int32_t>(policy.sandbox_flags);
  // The fields are filled by position. Type and source are both plain numbers by now, so swapping
  // them would still compile.
  record.header = {policy.header.text, Uint(policy.header.type),
                   Uint(policy.header.source)};
  record.use_reporting_api = policy.uses_report_to;
  record.report_endpoints = policy.report_endpoints;
  record.require_trusted_types_for = Uint(policy.require_trusted_types_for);
  if (policy.trusted_types) {
    record.trusted_types = lumom::TrustedTypesRecord{
        policy.trusted_types->policy_names, policy.trusted_types->allow_any,
        policy.trusted_types->allow_duplicates};
  }
  record.parsing_errors = policy.parse_errors;
  return record;
}

// Origin and string are tried in turn, and what remains must be the bool. The returned value
// itself picks the alternative in the record.
lumom::AllowCSPFromHeaderValue ToRecord(const AllowCSPFromHeaderValue& value) {
  if (const auto* origin = std::get_if<url::SecurityOrigin>(&value.value)) {
    return lumom::OriginToRecord(*origin);
  }
  if (const auto* message = std::get_if<std::string>(&value.value)) {
    return *message;
  }
  // A further alternative added to the variant would end up here, where std::get fails at run time
  // and not at compile time. Give it a branch above.
  return std::get<bool>(value.value);
}

// Filled by position: the numbers for redirects and webrtc stand side by side, and the compiler
// would not notice a swap.
lumom::ConnectionAllowlistRecord ToRecord(const ConnectionAllowlist& list) {
  return {list.patterns, list.reporting_endpoint, Ints(list.issues),
          Int(list.redirects), Int(list.webrtc)};
}

lumom::ConnectionAllowlistSet ToRecord(const ConnectionAllowlists& lists) {
  lumom::ConnectionAllowlistSet record;
  record.url = lumom::URLRecord{lists.url.spec()};
  // The enforced and report-only lists are independent: either, both or neither may be present,
  // while the URL is written in every case.
  if (lists.enforced) record.enforced = ToRecord(*lists.enforced);
  if (lists.report_only) record.report_only = ToRecord(*lists.report_only);
  if (lists.token) {
    // High half first, then low; the other order would give a different token.
    record.token = lumom::TokenRecord{lists.token->high(), lists.token->low()};
  }
  return record;
}

// Serves the two policy types that share these four members, the embedder policy and the document
// isolation policy. Value and endpoint come as a pair, first the enforced one, then the
// report-only one.
template <typename Policy>
lumom::EmbedderPolicyRecord ToEmbedderRecord(const Policy& policy) {
  return {Int(policy.value), policy.reporting_endpoint,
          Int(policy.report_only_value), policy.report_only_reporting_endpoint};
}

// Has the same four members as the embedder record plus a fifth at the end, hence a function of
// its own.
lumom::OpenerPolicyRecord ToRecord(const CrossOriginOpenerPolicy& policy) {
  return {Int(policy.value), policy.reporting_endpoint,
          Int(policy.report_only_value), policy.report_only_reporting_endpoint,
          Int(policy.soap_by_default_value)};
}

lumom::IntegrityPolicyRecord ToRecord(const IntegrityPolicy& policy) {
  lumom::IntegrityPolicyRecord record;
  for (const IntegrityPolicyDestination destination :
       policy.blocked_destinations) {
    // Ints would give signed numbers; this record takes unsigned ones.
    record.blocked_destinations.push_back(Uint(destination));
  }
  for (const IntegrityPolicySource source : policy.sources) {
    record.sources.push_back(Uint(source));
  }
  record.endpoints = policy.endpoints;
  record.parsing_errors = policy.parsing_errors;
  return record;
}

// Four enum numbers follow one another here, so their order must match the record's fields
// exactly.
lumom::LinkHeaderRecord ToRecord(const LinkHeader& link) {
  return {lumom::URLRecord{link.href.spec()}, Int(link.rel), Int(link.as),
          Int(link.cross_origin), Int(link.fetch_priority), link.mime_type};
}

lumom::TimingAllowOrigin ToRecord(const TimingAllowOrigin& value) {
  if (const auto* origins =
          std::get_if<std::vector<std::string>>(&value.value)) {
    // Index 0 means a list of origins, even an empty one, which stays distinct from index 1.
    return lumom::TimingAllowOrigin(std::in_place_index<0>, *origins);
  }
  // This alternative carries no data: the index says it all, and the zero byte only fills the
  // slot.
  return lumom::TimingAllowOrigin(std::in_place_index<1>, uint8_t{0});
}

lumom::NoVarySearchWithParseError ToRecord(const NoVarySearchResult& result) {
  // The result is either an error number or a parsed value. Errors go to index 1 and values to
  // index 0, so a receiver must check the index before reading.
  if (const auto* error = std::get_if<int32_t>(&result.value)) {
    return lumom::NoVarySearchWithParseError(std::in_place_index<1>, *error);
  }
  const NoVarySearch& search = std::get<NoVarySearch>(result.value);
  lumom::NoVarySearchRecord record;
  // Both alternatives hold parameter names but mean the reverse: index 0 lists those that do not
  // vary, index 1 those that do. Mixing up the indexes would turn the rule around without any
  // error.
  if (const auto* no_vary =
          std::get_if<NoVarySearch::NoVaryParams>(&search.search_variance)) {
    record.search_variance =
        lumom::SearchParamsVariance(std::in_place_index<0>, no_vary->names);
  } else {
    record.search_variance = lumom::SearchParamsVariance(
        std::in_place_index<1>,
        std::get<NoVarySearch::VaryParams>(search.search_variance).names);
  }
  record.vary_on_key_order = search.vary_on_key_order;
  return lumom::NoVarySearchWithParseError(std::in_place_index<0>,
                                           std::move(record));
}

lumom::PerformanceObserverRecord ToRecord(
    const PerformanceObserverConfig& config) {
  lumom::PerformanceObserverRecord record;
  record.report_to = config.report_to;
  for (const PerformanceEntryType type : config.entry_types) {
    record.entry_types.push_back(Int(type));
  }
  record.user_timing_names = config.user_timing_names;
  record.capture_early_failures = config.capture_early_failures;
  return record;
}

}  // namespace

lumom::ParsedHeaderSet ToParsedHeaderSet(const ParsedHeaders& parsed) {
  lumom::ParsedHeaderSet set;
  // One record per policy, in the parsed order; policies are not merged.
  for (const std::unique_ptr<ContentSecurityPolicy>& policy :
       parsed.content_security_policy) {
    set.content_security_policy.push_back(ToRecord(*policy));
  }
  if (parsed.allow_csp_from) set.allow_csp_from = ToRecord(*parsed.allow_csp_from);
  // Converted without a check, since the allowlists are a plain member; with neither list present
  // the record still carries the URL.
  set.connection_allowlists = ToRecord(parsed.connection_allowlists);
  set.cross_origin_embedder_policy =
      ToEmbedderRecord(parsed.cross_origin_embedder_policy);
  set.cross_origin_opener_policy = ToRecord(parsed.cross_origin_opener_policy);
  set.document_isolation_policy =
      ToEmbedderRecord(parsed.document_isolation_policy);
  // Both integrity policies have the same type and conversion. Only the field they land in tells
  // enforcing from report-only.
  set.integrity_policy = ToRecord(parsed.integrity_policy);
  set.integrity_policy_report_only =
      ToRecord(parsed.integrity_policy_report_only);
  set.origin_agent_cluster = Int(parsed.origin_agent_cluster);
  set.client_hints_ignored =
      parsed.client_hints_ignored_due_to_clear_site_data_header;
  // A header that was present but listed nothing gives an empty list, which is not the same as no
  // list.
  if (parsed.accept_ch) set.accept_ch = Ints(*parsed.accept_ch);
  if (parsed.critical_ch) set.critical_ch = Ints(*parsed.critical_ch);
  set.xfo = Int(parsed.xfo);
  for (const std::unique_ptr<LinkHeader>& link : parsed.link_headers) {
    set.link_headers.push_back(ToRecord(*link));
  }
  if (parsed.timing_allow_origin) {
    set.timing_allow_origin = ToRecord(*parsed.timing_allow_origin);
  }
  for (const LoadingMode mode : parsed.supports_loading_mode) {
    set.supports_loading_mode.push_back(Int(mode));
  }
  set.reporting_endpoints = parsed.reporting_endpoints;
  set.cookie_indices = parsed.cookie_indices;
  set.avail_language = parsed.avail_language;
  set.content_language = parsed.content_language;
  if (parsed.no_vary_search_with_parse_error) {
    set.no_vary_search_with_parse_error =
        ToRecord(*parsed.no_vary_search_with_parse_error);
  }
  set.observe_browsing_topics = parsed.observe_browsing_topics;
  set.allow_cross_origin_event_reporting =
      parsed.allow_cross_origin_event_reporting;
  if (parsed.performance_observer) {
    set.performance_observer = ToRecord(*parsed.performance_observer);
  }
  return set;
}

}  // namespace network
