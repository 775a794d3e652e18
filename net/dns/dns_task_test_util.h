// Test-only builders of resolver results for the tests of DNS tasks and
// their results manager. Header-only so that nothing of it enters the
// library.

#ifndef NET_DNS_DNS_TASK_TEST_UTIL_H_
#define NET_DNS_DNS_TASK_TEST_UTIL_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time/time.h"
#include "gtest/gtest.h"
#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/dns/host_resolver_internal_result.h"

namespace net::test {

// A malformed literal marks the test as failed but does not stop it; the caller still gets an
// address object.
inline IPAddress Ip(std::string_view text) {
  IPAddress address;
  EXPECT_TRUE(ParseIPAddressLiteral(text, &address)) << text;
  return address;
}

// Keeps the order of the list. MakeData relies on the default port 0; a test passes a port when it
// builds the endpoints it expects to be published.
inline std::vector<IPEndPoint> Endpoints(
    std::initializer_list<std::string_view> addresses, uint16_t port = 0) {
  std::vector<IPEndPoint> endpoints;
  for (std::string_view address : addresses) {
    endpoints.emplace_back(Ip(address), port);
  }
  return endpoints;
}

// Expirations that never matter to the code under test.
inline constexpr base::MonotonicTime kTestExpiration =
    base::MonotonicTime::FromMicroseconds(INT64_C(1) << 50);
// 1 << 55 microseconds is about 1,140 years after the type's zero point.
inline constexpr base::WallTime kTestTimedExpiration =
    base::WallTime::FromMicroseconds(INT64_C(1) << 55);

// An empty address list is allowed and builds a successful answer without endpoints, which is not
// the same as MakeError. The string and host lists of the result stay empty.
inline std::unique_ptr<HostResolverInternalResult> MakeData(
    std::string domain, DnsQueryType type,
    std::initializer_list<std::string_view> addresses) {
  return std::make_unique<HostResolverInternalDataResult>(
      std::move(domain), type, kTestExpiration, kTestTimedExpiration,
      HostResolverInternalResult::Source::DNS, Endpoints(addresses),
      std::vector<std::string>(), std::vector<HostAndPort>());
}

// The target name has no default, since it decides which addresses the metadata can join.
inline EndpointMetadata Metadata(std::string target_name,
                                 std::vector<std::string> alpns = {"h2"}) {
  EndpointMetadata metadata;
  metadata.supported_protocol_alpns = std::move(alpns);
  metadata.target_name = std::move(target_name);
  return metadata;
}

// `domain` is the name the records belong to. Each entry pairs a priority with metadata, whose own
// target name may differ from `domain`.
inline std::unique_ptr<HostResolverInternalResult> MakeMetadata(
    std::string domain,
    HostResolverInternalMetadataResult::Metadatas metadatas) {
  return std::make_unique<HostResolverInternalMetadataResult>(
      std::move(domain), DnsQueryType::HTTPS, kTestExpiration,
      kTestTimedExpiration, HostResolverInternalResult::Source::DNS,
      std::move(metadatas));
}

// `type` is the query that failed, so one error code can serve for AAAA as well as HTTPS.
inline std::unique_ptr<HostResolverInternalResult> MakeError(
    std::string domain, DnsQueryType type, NetError error) {
  return std::make_unique<HostResolverInternalErrorResult>(
      std::move(domain), type, kTestExpiration, kTestTimedExpiration,
      HostResolverInternalResult::Source::DNS, error);
}

// `domain` points on to `target`, which is handed over as written, so a test can supply mixed case
// or a malformed name.
inline std::unique_ptr<HostResolverInternalResult> MakeAlias(
    std::string domain, DnsQueryType type, std::string target) {
  return std::make_unique<HostResolverInternalAliasResult>(
      std::move(domain), type, kTestExpiration, kTestTimedExpiration,
      HostResolverInternalResult::Source::DNS, std::move(target));
}

}  // namespace net::test

#endif  // NET_DNS_DNS_TASK_TEST_UTIL_H_
