// DnsResponseResultExtractor: turns one parsed DNS response into the
// resolver's internal results for one query type: the data or metadata of
// the answer, an alias result for every CNAME on the way, and a negative
// result when an empty answer carries an SOA. Malformed answers are refused
// with a numbered error; nothing partial is returned.

#ifndef NET_DNS_DNS_RESPONSE_RESULT_EXTRACTOR_H_
#define NET_DNS_DNS_RESPONSE_RESULT_EXTRACTOR_H_

#include <cstdint>
#include <string_view>
#include <variant>

#include "base/time/clock_source.h"
#include "net/dns/dns_query_type.h"
#include "net/dns/host_resolver_internal_result.h"

namespace net {

class DnsResponse;

class DnsResponseResultExtractor {
 public:
  // Logged by the DNS task under "extraction_error"; 4 and 5 are unused.
  enum class ExtractionError : int32_t {
    OK = 0,
    // An answer record could not be read or parsed, or its owner name is
    // not a valid record name.
    MALFORMED_RECORD = 1,
    // A CNAME target on the chain is not a valid record name.
    MALFORMED_CNAME = 2,
    // A result record's owner is not the end of the CNAME chain.
    NAME_MISMATCH = 3,
    // Two CNAME records have the same owner.
    MULTIPLE_CNAMES = 6,
    // The CNAMEs do not form one unbroken chain from the question name.
    BAD_ALIAS_CHAIN = 7,
  };
  using ResultsOrError =
      std::variant<ExtractionError, HostResolverInternalResultSet>;

  // The referents must outlive the extractor.
  DnsResponseResultExtractor(const DnsResponse& response,
                             base::WallClockSource& clock,
                             base::MonotonicClockSource& tick_clock);
  DnsResponseResultExtractor(const DnsResponseResultExtractor&) = delete;
  DnsResponseResultExtractor& operator=(const DnsResponseResultExtractor&) =
      delete;
  ~DnsResponseResultExtractor();

  // `query_type` must name a DNS type (not UNSPECIFIED).
  // `original_domain_name` and `request_port` matter only for HTTPS: a
  // service is kept when it serves that name (or the record's owner) on
  // that port.
  ResultsOrError ExtractDnsResults(DnsQueryType query_type,
                                   std::string_view original_domain_name,
                                   uint16_t request_port) const;

 private:
  const DnsResponse& response_;
  base::WallClockSource& clock_;
  base::MonotonicClockSource& tick_clock_;
};

}  // namespace net

#endif  // NET_DNS_DNS_RESPONSE_RESULT_EXTRACTOR_H_
