// The cross-origin embedder policy, cross-origin opener policy and document
// isolation policy of a response, each from its enforced header and its
// report-only twin (structured-field tokens with a "report-to" parameter).

#ifndef SERVICES_NETWORK_PUBLIC_CPP_CROSS_ORIGIN_POLICIES_H_
#define SERVICES_NETWORK_PUBLIC_CPP_CROSS_ORIGIN_POLICIES_H_

#include <cstdint>
#include <optional>
#include <string>

#include "base/feature_list.h"

namespace net {
class HttpResponseHeaders;
}

namespace network {

// With this off, ParseCrossOriginOpenerPolicy ignores both opener headers and returns a policy
// equal to a default-constructed one.
extern const base::Feature kCrossOriginOpenerPolicy;
// With this on, the enforced value is replaced by the defaulted one, so a response without the
// header gets kSameOriginAllowPopups instead of kUnsafeNone.
extern const base::Feature kCrossOriginOpenerPolicyByDefault;
extern const base::Feature kCoopNoopenerAllowPopups;

enum class CrossOriginEmbedderPolicyValue : int32_t {
  // Also the result for input that is no single known token: a quoted string, a list of two, or a
  // token in another letter case such as "Require-Corp".
  kNone = 0,
  kRequireCorp = 1,
  kCredentialless = 2,
};

struct CrossOriginEmbedderPolicy {
  CrossOriginEmbedderPolicyValue value = CrossOriginEmbedderPolicyValue::kNone;
  // Set when "report-to" is a quoted string; a bare token such as report-to=a leaves it empty. A
  // header of "unsafe-none" leaves it empty too, even with a quoted endpoint.
  std::optional<std::string> reporting_endpoint;
  CrossOriginEmbedderPolicyValue report_only_value =
      CrossOriginEmbedderPolicyValue::kNone;
  std::optional<std::string> report_only_reporting_endpoint;
  friend bool operator==(const CrossOriginEmbedderPolicy&,
                         const CrossOriginEmbedderPolicy&) = default;
};

enum class CrossOriginOpenerPolicyValue : int32_t {
  kUnsafeNone = 0,
  kSameOriginAllowPopups = 1,
  kSameOrigin = 2,
  kSameOriginPlusCoep = 3,
  kNoopenerAllowPopups = 4,
};

struct CrossOriginOpenerPolicy {
  CrossOriginOpenerPolicyValue value = CrossOriginOpenerPolicyValue::kUnsafeNone;
  // Unlike the embedder policy's endpoint, this one survives an unknown token: "foo;
  // report-to=\"e\"" gives kUnsafeNone with the endpoint "e".
  std::optional<std::string> reporting_endpoint;
  CrossOriginOpenerPolicyValue report_only_value =
      CrossOriginOpenerPolicyValue::kUnsafeNone;
  std::optional<std::string> report_only_reporting_endpoint;
  // What applies where an absent header means same-origin-allow-popups.
  CrossOriginOpenerPolicyValue soap_by_default_value =
      CrossOriginOpenerPolicyValue::kUnsafeNone;
  // Compares every member, endpoints and soap_by_default_value included, so equality with a
  // default-constructed policy means that no header had an effect.
  friend bool operator==(const CrossOriginOpenerPolicy&,
                         const CrossOriginOpenerPolicy&) = default;
};

enum class DocumentIsolationPolicyValue : int32_t {
  kNone = 0,
  // Spelled "isolate-and-require-corp" in the header; the embedder token "require-corp" means
  // nothing here and yields kNone.
  kIsolateAndRequireCorp = 1,
  kIsolateAndCredentialless = 2,
};

struct DocumentIsolationPolicy {
  DocumentIsolationPolicyValue value = DocumentIsolationPolicyValue::kNone;
  std::optional<std::string> reporting_endpoint;
  DocumentIsolationPolicyValue report_only_value =
      DocumentIsolationPolicyValue::kNone;
  std::optional<std::string> report_only_reporting_endpoint;
  friend bool operator==(const DocumentIsolationPolicy&,
                         const DocumentIsolationPolicy&) = default;
};

CrossOriginEmbedderPolicy ParseCrossOriginEmbedderPolicy(
    const net::HttpResponseHeaders& headers);
CrossOriginOpenerPolicy ParseCrossOriginOpenerPolicy(
    const net::HttpResponseHeaders& headers);
DocumentIsolationPolicy ParseDocumentIsolationPolicy(
    const net::HttpResponseHeaders& headers);

}  // namespace network

#endif  // SERVICES_NETWORK_PUBLIC_CPP_CROSS_ORIGIN_POLICIES_H_
