/*
 * Turns a parsed response into results with expiry times: one alias per CNAME, plus data or HTTPS
 * metadata for the queried type, or a negative entry. ExtractDnsResults first runs
 * Extraction::ReadAnswer, which takes one cursor through the answer, authority and additional
 * sections in packet order and verifies that the aliases form a single chain from the queried name
 * to the owner of the records. Only then are the records converted, by query type. An error on the
 * way is returned alone, without partial results.
 */
#include "net/dns/dns_response_result_extractor.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/check.h"
#include "base/metrics/histogram_functions.h"
#include "base/notreached.h"
#include "base/rand_util.h"
#include "base/strings/string_util.h"
#include "net/dns/dns_names_util.h"
#include "net/dns/dns_query.h"
#include "net/dns/dns_response.h"
#include "net/dns/dns_util.h"
#include "net/dns/https_record_rdata.h"
#include "net/dns/record_parsed.h"

namespace net {

namespace {

using ExtractionError = DnsResponseResultExtractor::ExtractionError;
using Records = std::vector<std::unique_ptr<const ParsedRecord>>;
using Source = HostResolverInternalResult::Source;

constexpr uint8_t kRcodeNoError = 0;
constexpr uint8_t kRcodeNameError = 3;
// Starting value for minimums: a TTL from a record is equal or smaller, so the first one folded in
// replaces it.
constexpr uint32_t kNoTtl = std::numeric_limits<uint32_t>::max();

// ASCII case-insensitive: A-Z fold to a-z, a shorter key first on a common
// prefix.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return base::LowercaseAscii(a) < base::LowercaseAscii(b);
  }
};
using AliasMap =
    std::map<std::string, std::unique_ptr<const ParsedRecord>,
             CaseInsensitiveLess>;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return base::LowercaseAscii(a) == base::LowercaseAscii(b);
}

// The instants `ttl` seconds after now on both clocks.
struct Expiry {
  base::MonotonicTime expiration;
  base::WallTime timed_expiration;
};

// Carries the inputs of one extraction. now_ and now_ticks_ are read once, in the constructor, so
// results with equal TTLs get equal expiries however long the work takes. The response is held by
// reference and must outlive this object.
class Extraction {
 public:
  Extraction(const DnsResponse& response, base::WallClockSource& clock,
             base::MonotonicClockSource& tick_clock, DnsQueryType query_type)
      : response_(response),
        clock_(clock),
        query_type_(query_type),
        qtype_(DnsQueryTypeToQtype(query_type)),
        now_(clock.Now()),
        now_ticks_(tick_clock.Now()) {}

  ExtractionError ReadAnswer(HostResolverInternalResultSet& results,
                             Records* result_records);

  Expiry ExpiryAfter(uint32_t ttl) const {
    const base::TimeDelta delta = base::TimeDelta::FromSeconds(ttl);
    return {now_ticks_ + delta, now_ + delta};
  }

 private:
  ExtractionError ReadAnswerRecords(DnsRecordParser& parser, AliasMap& aliases,
                                    Records* result_records);
  ExtractionError FollowChain(const AliasMap& aliases,
                              std::string* final_name) const;
  void ReadAuthority(DnsRecordParser& parser, bool have_results,
                     const std::string& final_name,
                     HostResolverInternalResultSet& results) const;
  void ReadAdditional(DnsRecordParser& parser) const;

  const DnsResponse& response_;
  base::WallClockSource& clock_;
  const DnsQueryType query_type_;
  const uint16_t qtype_;
  const base::WallTime now_;
  const base::MonotonicTime now_ticks_;
};

// Sorts the answer section into aliases and records of the queried type, drops the rest, and
// leaves parser at the authority section. The validity check comes before the class and type
// filters, so one malformed record fails the answer even if it would have been dropped.
ExtractionError Extraction::ReadAnswerRecords(DnsRecordParser& parser,
                                              AliasMap& aliases,
                                              Records* result_records) {
  for (size_t i = 0; i < response_.answer_count(); ++i) {
    std::unique_ptr<const ParsedRecord> record =
        ParsedRecord::CreateFrom(&parser, now_);
    if (!record || !IsValidDnsRecordName(record->name())) {
      return ExtractionError::MALFORMED_RECORD;
    }
    if (record->klass() != kDnsClassIN) continue;
    if (record->type() == dns_protocol::kTypeCNAME) {
      std::string owner = CanonicalizeNameIfAble(record->name());
      if (aliases.contains(owner)) return ExtractionError::MULTIPLE_CNAMES;
      aliases.emplace(std::move(owner), std::move(record));
    } else if (record->type() == qtype_) {
      result_records->push_back(std::move(record));
    }
  }
  return ExtractionError::OK;
}

// Walks from the queried name to the name that has to own the records. The walk must use each
// CNAME in the map exactly once, in whatever order the packet lists them.
ExtractionError Extraction::FollowChain(const AliasMap& aliases,
                                        std::string* final_name) const {
  std::string current =
      CanonicalizeNameIfAble(response_.GetSingleDottedName());
  size_t followed = 0;
  // A loop ends the walk once it has followed more CNAMEs than there are.
  for (auto it = aliases.find(current);
       it != aliases.end() && followed <= aliases.size();
       it = aliases.find(current)) {
    std::string target = CanonicalizeNameIfAble(
        it->second->rdata<CnameRecordRdata>()->cname());
    if (!IsValidDnsRecordName(target)) return ExtractionError::MALFORMED_CNAME;
    current = std::move(target);
    ++followed;
  }
  // Too few steps mean a CNAME off the chain, too many mean a loop: with a to b and b to a, the
  // walk stops after 3 steps for 2 aliases. Without CNAMEs both numbers are 0 and the queried name
  // is the final one.
  if (followed != aliases.size()) return ExtractionError::BAD_ALIAS_CHAIN;
  *final_name = std::move(current);
  return ExtractionError::OK;
}

// Adds a negative entry when the answer has no record of the queried type and an SOA record
// supplies a lifetime. Without an SOA, or with an rcode other than 0 or 3, no entry is added. The
// entry is filed under final_name, the end of the alias chain, not under the queried name.
void Extraction::ReadAuthority(DnsRecordParser& parser, bool have_results,
                               const std::string& final_name,
                               HostResolverInternalResultSet& results) const {
  std::optional<uint32_t> soa_ttl;
  for (size_t i = 0; i < response_.authority_count(); ++i) {
    DnsResourceRecord record;
    // A broken record ends the scan but does not fail the extraction; an SOA read before it still
    // counts.
    if (!parser.ReadRecord(&record)) break;
    // The record's own TTL, not its MINIMUM field, bounds negative caching.
    if (record.type == dns_protocol::kTypeSOA) {
      // With several SOA records the smallest TTL wins: 300 and 60 give 60.
      soa_ttl = std::min(soa_ttl.value_or(kNoTtl), record.ttl);
    }
  }
  const uint8_t rcode = response_.rcode();
  if (have_results || !soa_ttl ||
      (rcode != kRcodeNoError && rcode != kRcodeNameError)) {
    return;
  }
  const Expiry expiry = ExpiryAfter(*soa_ttl);
  results.insert(std::make_unique<HostResolverInternalErrorResult>(
      final_name, query_type_, expiry.expiration, expiry.timed_expiration,
      Source::DNS, ERR_NAME_NOT_RESOLVED));
}

// Feeds a histogram and leaves the results alone. A record that cannot be parsed is skipped, so
// trouble in this section does not fail an answer that was already accepted.
void Extraction::ReadAdditional(DnsRecordParser& parser) const {
  for (size_t i = 0; i < response_.additional_answer_count(); ++i) {
    std::unique_ptr<const ParsedRecord> record =
        ParsedRecord::CreateFrom(&parser, clock_.Now());
    if (!record || record->klass() != kDnsClassIN ||
        record->type() != dns_protocol::kTypeHttps ||
        query_type_ != DnsQueryType::HTTPS) {
      continue;
    }
    const bool alias = record->rdata<HttpsRecordRdata>()->IsAlias();
    base::RecordHistogramExactLinear(
        "Net.DNS.DnsTask.AdditionalHttps.Requested", alias ? 1 : 2, 3);
  }
}

// Nothing is inserted into results until the chain and the owner names have been checked. After an
// error result_records may be partly filled and is not to be used.
ExtractionError Extraction::ReadAnswer(HostResolverInternalResultSet& results,
                                       Records* result_records) {
  // A copy, so the response's own cursor stays at the first record and the same response can be
  // extracted again.
  DnsRecordParser parser = response_.Parser();
  AliasMap aliases;
  ExtractionError error = ReadAnswerRecords(parser, aliases, result_records);
  if (error != ExtractionError::OK) return error;
  std::string final_name;
  error = FollowChain(aliases, &final_name);
  if (error != ExtractionError::OK) return error;
  for (const auto& record : *result_records) {
    if (!EqualsIgnoringCase(CanonicalizeNameIfAble(record->name()),
                            final_name)) {
      return ExtractionError::NAME_MISMATCH;
    }
  }
  // Each alias expires by its own TTL; a short-lived CNAME does not shorten the data result.
  for (const auto& [owner, record] : aliases) {
    const Expiry expiry = ExpiryAfter(record->ttl());
    results.insert(std::make_unique<HostResolverInternalAliasResult>(
        owner, query_type_, expiry.expiration, expiry.timed_expiration,
        Source::DNS, record->rdata<CnameRecordRdata>()->cname()));
  }
  ReadAuthority(parser, !result_records->empty(), final_name, results);
  ReadAdditional(parser);
  return ExtractionError::OK;
}

// SRV targets in priority order, weighted at random within a priority.
std::vector<HostAndPort> OrderSrvTargets(const Records& records,
                                         uint32_t* ttl) {
  // The map iterates from the lowest priority number, which SRV clients try first. The pointers
  // refer to data owned by records, which outlives this call.
  std::map<uint16_t, std::vector<const SrvRecordRdata*>> groups;
  for (const auto& record : records) {
    const SrvRecordRdata* srv = record->rdata<SrvRecordRdata>();
    // A record without a target names no host, so it is left out and its TTL does not count.
    if (srv->target().empty()) continue;
    groups[srv->priority()].push_back(srv);
    *ttl = std::min(*ttl, record->ttl());
  }
  std::vector<HostAndPort> hosts;
  for (auto& [priority, group] : groups) {
    // Starting at 1 keeps the argument of the draw above zero when all weights in the group are 0.
    uint64_t weight_sum = 1;
    for (const SrvRecordRdata* srv : group) weight_sum += srv->weight();
    while (group.size() >= 2) {
      // With weights 10 and 20, weight_sum is 31. A draw of 10 takes the first target; a draw of
      // 25 is above 10, becomes 15 and takes the second.
      uint64_t r = base::RandGenerator(weight_sum);
      auto chosen = group.begin();
      for (; chosen != group.end(); ++chosen) {
        if (r <= (*chosen)->weight()) break;
        r -= (*chosen)->weight();
      }
      // Steps back to the last entry if the loop ran through, since end() can be neither
      // dereferenced nor erased.
      if (chosen == group.end()) --chosen;
      hosts.emplace_back((*chosen)->target(), (*chosen)->port());
      // Leaves 1 plus the weights still in the group, which is the range the next draw needs.
      weight_sum -= (*chosen)->weight();
      group.erase(chosen);
    }
    // One entry is left and needs no draw. A group is never empty here, because it comes into
    // being when a record is added to it.
    hosts.emplace_back(group.front()->target(), group.front()->port());
  }
  return hosts;
}

// The minimum of `running` and `ttl`.
void FoldTtl(std::optional<uint32_t>& running, uint32_t ttl) {
  running = std::min(running.value_or(kNoTtl), ttl);
}

// Two TTLs are kept because the choice between them is made last: response_ttl covers alias and
// compatible records, metadata_ttl only those that became metadata.
struct HttpsMetadata {
  HostResolverInternalMetadataResult::Metadatas metadatas;
  std::optional<uint32_t> response_ttl;  // Set when a compatible record was seen.
  std::optional<uint32_t> metadata_ttl;
  bool alias_found = false;
  bool default_alpn_found = false;
};

// A service has to pass three filters: target name, port and protocols. One that fails leaves out
// unchanged, so it counts neither for metadata_ttl nor for default_alpn_found, though the caller
// has already folded its TTL into response_ttl.
void AddHttpsService(const ParsedRecord& record,
                     const ServiceFormHttpsRecordRdata& service,
                     std::string_view original_domain_name,
                     uint16_t request_port, HttpsMetadata& out) {
  // An empty service name stands for the record's own name, so such a service passes the name test
  // below.
  const std::string target = CanonicalizeNameIfAble(
      service.service_name().empty() ? record.name() : service.service_name());
  if (!EqualsIgnoringCase(target,
                          CanonicalizeNameIfAble(original_domain_name)) &&
      !EqualsIgnoringCase(target, CanonicalizeNameIfAble(record.name()))) {
    return;
  }
  // A service that gives no port is accepted for whichever port was requested.
  if (service.port() && *service.port() != request_port) return;
  EndpointMetadata metadata;
  metadata.supported_protocol_alpns = service.alpn_ids();
  const bool lists_http11 =
      std::find(service.alpn_ids().begin(), service.alpn_ids().end(),
                "http/1.1") != service.alpn_ids().end();
  // The default protocol is implied rather than listed: alpn_ids of h2 alone become h2 and
  // http/1.1. The search above prevents a second entry when the record lists it anyway.
  if (service.default_alpn() && !lists_http11) {
    metadata.supported_protocol_alpns.push_back("http/1.1");
  }
  if (metadata.supported_protocol_alpns.empty()) return;
  metadata.ech_config_list.assign(service.ech_config().begin(),
                                  service.ech_config().end());
  metadata.target_name = target;
  metadata.trust_anchor_ids = service.trust_anchor_ids();
  out.metadatas.emplace(service.priority(), std::move(metadata));
  FoldTtl(out.metadata_ttl, record.ttl());
  out.default_alpn_found |= service.default_alpn();
}

HttpsMetadata CollectHttpsMetadata(const Records& records,
                                   std::string_view original_domain_name,
                                   uint16_t request_port) {
  HttpsMetadata out;
  for (const auto& record : records) {
    const HttpsRecordRdata* https = record->rdata<HttpsRecordRdata>();
    if (https->IsAlias()) {
      out.alias_found = true;
      // An alias leads to an empty metadata result, and that result needs a lifetime too.
      FoldTtl(out.response_ttl, record->ttl());
      continue;
    }
    const ServiceFormHttpsRecordRdata* service = https->AsServiceForm();
    // An incompatible record leaves no trace, not even its TTL. If all records are incompatible,
    // both TTLs stay unset and AddHttpsResult inserts nothing.
    if (!service->IsCompatible()) continue;
    FoldTtl(out.response_ttl, record->ttl());
    AddHttpsService(*record, *service, original_domain_name, request_port,
                    out);
  }
  return out;
}

// An empty metadata result tells the caller that the name has HTTPS
// records, none of them usable here.
void AddHttpsResult(const Records& records, const std::string& name,
                    std::string_view original_domain_name,
                    uint16_t request_port, const Extraction& extraction,
                    HostResolverInternalResultSet& results) {
  HttpsMetadata https =
      CollectHttpsMetadata(records, original_domain_name, request_port);
  // A single alias record, or the lack of a usable service with the default protocol, discards the
  // metadata of the whole set. This has to precede the choice of TTL: with a usable record of TTL
  // 300 and one for another port of TTL 60, kept metadata lives 300 seconds, an emptied result 60.
  if (https.alias_found || !https.default_alpn_found) https.metadatas.clear();
  const std::optional<uint32_t> ttl =
      https.metadatas.empty() ? https.response_ttl : https.metadata_ttl;
  if (!ttl) return;
  const Expiry expiry = extraction.ExpiryAfter(*ttl);
  results.insert(std::make_unique<HostResolverInternalMetadataResult>(
      name, DnsQueryType::HTTPS, expiry.expiration, expiry.timed_expiration,
      Source::DNS, std::move(https.metadatas)));
}

}  // namespace

DnsResponseResultExtractor::DnsResponseResultExtractor(
    const DnsResponse& response, base::WallClockSource& clock,
    base::MonotonicClockSource& tick_clock)
    : response_(response), clock_(clock), tick_clock_(tick_clock) {}

DnsResponseResultExtractor::~DnsResponseResultExtractor() = default;

// The domain name and the port are used for HTTPS queries only; the other types ignore them.
DnsResponseResultExtractor::ResultsOrError
DnsResponseResultExtractor::ExtractDnsResults(
    DnsQueryType query_type, std::string_view original_domain_name,
    uint16_t request_port) const {
  Extraction extraction(response_, clock_, tick_clock_, query_type);
  HostResolverInternalResultSet results;
  Records records;
  ExtractionError error = extraction.ReadAnswer(results, &records);
  if (error != ExtractionError::OK) return error;
  // results may already hold aliases or a negative entry. From here on there is at least one
  // record, which the front() below depends on.
  if (records.empty()) return results;

  // Named as the first record is written; the result normalises it.
  const std::string& name = records.front()->name();
  uint32_t ttl = kNoTtl;
  // Reads ttl by reference when it is called, so each case must fold in its TTLs first; for SRV,
  // OrderSrvTargets does so while the arguments are evaluated. Empty lists insert nothing, for
  // instance when every PTR domain was empty, which also keeps kNoTtl from becoming a lifetime.
  auto add_data = [&](std::vector<IPEndPoint> endpoints,
                      std::vector<std::string> strings,
                      std::vector<HostAndPort> hosts) {
    if (endpoints.empty() && strings.empty() && hosts.empty()) return;
    const Expiry expiry = extraction.ExpiryAfter(ttl);
    results.insert(std::make_unique<HostResolverInternalDataResult>(
        name, query_type, expiry.expiration, expiry.timed_expiration,
        Source::DNS, std::move(endpoints), std::move(strings),
        std::move(hosts)));
  };
  switch (query_type) {
    case DnsQueryType::A:
    case DnsQueryType::AAAA: {
      std::vector<IPEndPoint> endpoints;
      for (const auto& record : records) {
        const IPAddress& address =
            query_type == DnsQueryType::A
                ? record->rdata<ARecordRdata>()->address()
                : record->rdata<AaaaRecordRdata>()->address();
        // Address records carry no port, hence 0.
        endpoints.emplace_back(address, 0);
        // All addresses share one result, so it may live only as long as the shortest-lived
        // record: TTLs of 300 and 120 give 120.
        ttl = std::min(ttl, record->ttl());
      }
      add_data(std::move(endpoints), {}, {});
      break;
    }
    case DnsQueryType::TXT: {
      std::vector<std::string> strings;
      for (const auto& record : records) {
        const auto& texts = record->rdata<TxtRecordRdata>()->texts();
        // The strings of all records end up in one flat list, in packet order, which no longer
        // shows where one record ends and the next begins.
        strings.insert(strings.end(), texts.begin(), texts.end());
        ttl = std::min(ttl, record->ttl());
      }
      add_data({}, std::move(strings), {});
      break;
    }
    case DnsQueryType::PTR: {
      std::vector<HostAndPort> hosts;
      for (const auto& record : records) {
        const std::string& domain = record->rdata<PtrRecordRdata>()->ptrdomain();
        // Skipped before the TTL is folded in, so a record that contributes no host does not
        // shorten the result either.
        if (domain.empty()) continue;
        hosts.emplace_back(domain, 0);
        ttl = std::min(ttl, record->ttl());
      }
      add_data({}, {}, std::move(hosts));
      break;
    }
    case DnsQueryType::SRV:
      add_data({}, {}, OrderSrvTargets(records, &ttl));
      break;
    case DnsQueryType::HTTPS:
      AddHttpsResult(records, name, original_domain_name, request_port,
                     extraction, results);
      break;
    case DnsQueryType::UNSPECIFIED:
      NOTREACHED();
  }
  return results;
}

}  // namespace net
