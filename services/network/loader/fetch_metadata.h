// The fetch-metadata request headers ("Sec-Fetch-Site", "Sec-Fetch-Mode",
// "Sec-Fetch-User", "Sec-Fetch-Dest", "Sec-Fetch-Storage-Access" and, behind
// their features, the two frame headers) that the URL loader adds to requests for potentially trustworthy URLs, their
// removal on a redirect to an untrustworthy URL, and the
// "Cross-Origin-Resource-Policy" check of "no-cors" responses.

#ifndef SERVICES_NETWORK_LOADER_FETCH_METADATA_H_
#define SERVICES_NETWORK_LOADER_FETCH_METADATA_H_

#include <stdint.h>

#include <optional>
#include <string_view>
#include <vector>

#include "base/feature_list.h"
#include "net/base/isolation_info.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_response_headers.h"
#include "services/network/cors/cors_checks.h"
#include "services/network/public/bindings/shared_records.lumom.h"
#include "services/network/public/cpp/trustworthy_origins.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace network {

enum class SiteRelation : int32_t {
  kSameOrigin = 0,
  kSameSite = 1,
  kCrossSite = 2,
};

// The relation of `url` to `origin`.
SiteRelation ClassifySite(const url::CanonicalURL& url,
                          const url::SecurityOrigin& origin);
// "same-origin", "same-site", "cross-site".
std::string_view SiteRelationName(SiteRelation relation);

// The "Sec-Fetch-Mode" value of a request mode ("cors" for both CORS
// modes), or "" outside 0-4.
std::string_view FetchModeName(cors::RequestMode mode);
// The "Sec-Fetch-Dest" value of a request destination (0 is "empty"), or
// "" outside 0-28.
std::string_view FetchDestinationName(int32_t destination);

// What ApplyFetchMetadataHeaders reads of a request.
struct FetchMetadataRequest {
  net::HttpRequestHeaders* headers = nullptr;
  // Every URL the request has had, the current one last; not empty.
  const std::vector<url::CanonicalURL>* url_chain = nullptr;
  std::optional<url::SecurityOrigin> initiator;
  cors::RequestMode mode = cors::RequestMode::kNoCors;
  bool has_user_activation = false;
  int32_t destination = 0;
  cors::CredentialsMode credentials_mode = cors::CredentialsMode::kInclude;
  // Whether the request's storage-access status was computed, and the
  // status: 0 none, 1 inactive, 2 active, or none when the network delegate
  // had no say. A credentialed request to a trustworthy URL must carry a
  // computed status.
  bool storage_access_status_computed = false;
  std::optional<int32_t> storage_access_status;
  // The factory's `trust_initiator_by_access_rules` and its rules.
  bool trust_initiator_by_access_rules = false;
  const cors::OriginAccessRules* access_rules = nullptr;
  // The request's isolation record, for the two frame headers; may be null.
  const net::IsolationInfo* isolation_info = nullptr;
};

// Off by default: "Sec-Fetch-Frame-Top" (a frame's request's relation to the
// top frame) and "Sec-Fetch-Frame-Ancestors" (the farthest relation along the
// frame's ancestors).
extern const base::Feature kFrameTopHeader;
extern const base::Feature kFrameAncestorsHeader;

void ApplyFetchMetadataHeaders(
    const FetchMetadataRequest& request,
    const std::optional<url::CanonicalURL>& pending_redirect_url);

// Before a redirect from `current_url` to `new_url` is followed: drops every
// "sec-ch-" and "sec-fetch-" header when the redirect leaves a trustworthy
// URL for one that is not.
void StripSecureContextHeaders(const url::CanonicalURL& current_url,
                               const url::CanonicalURL& new_url,
                               net::HttpRequestHeaders* headers);

// The parsed "Cross-Origin-Resource-Policy".
enum class CorpPolicy : int32_t {
  kNone = 0,
  kSameOrigin = 1,
  kSameSite = 2,
  kCrossOrigin = 3,
  kInvalid = 4,
};
CorpPolicy ParseCorpPolicy(const net::HttpResponseHeaders* headers);

// An embedder policy or document isolation policy value.
enum class CorpRequirement : int32_t {
  kNone = 0,
  kRequireCorp = 1,
  kCredentialless = 2,
};

struct ClientPolicy {
  CorpRequirement value = CorpRequirement::kNone;
  CorpRequirement report_only_value = CorpRequirement::kNone;
};

enum class ResponseBlockReason : int32_t {
  // The header says same-origin and the initiator is cross-origin.
  CorpNotSameOrigin = 2,
  // Same-origin was imposed by the embedder policy, the document isolation
  // policy, or both.
  CorpNotSameOriginByEmbedderPolicy = 3,
  CorpNotSameOriginByIsolationPolicy = 4,
  CorpNotSameOriginByBothPolicies = 5,
  // The header says same-site and the initiator is not same-site.
  CorpNotSameSite = 6,
};

// Receives the violations of one policy.
class CorpViolationReporter {
 public:
  virtual ~CorpViolationReporter() = default;
  virtual void QueueCorpViolationReport(const url::CanonicalURL& blocked_url,
                                        int32_t destination,
                                        bool report_only) = 0;
};

// Sends each violation to a policy reporter's pipe: `Reporter` is the
// proxy of "network.lumom.CrossOriginEmbedderPolicyReporter" or of
// "network.lumom.DocumentIsolationPolicyReporter", which must outlive the
// forwarder.
template <typename Reporter>
class CorpViolationForwarder : public CorpViolationReporter {
 public:
  explicit CorpViolationForwarder(Reporter* reporter) : reporter_(reporter) {}
  void QueueCorpViolationReport(const url::CanonicalURL& blocked_url,
                                int32_t destination,
                                bool report_only) override {
    reporter_->ReportCorpViolation(lumom::URLRecord{blocked_url.spec()},
                                   destination, report_only);
  }

 private:
  Reporter* const reporter_;
};

struct ResourcePolicyInputs {
  const url::CanonicalURL* current_url = nullptr;
  const url::CanonicalURL* original_url = nullptr;
  std::optional<url::SecurityOrigin> initiator;
  const net::HttpResponseHeaders* headers = nullptr;
  bool request_include_credentials = false;
  cors::RequestMode mode = cors::RequestMode::kNoCors;
  int32_t destination = 0;
  ClientPolicy embedder_policy;
  CorpViolationReporter* embedder_policy_reporter = nullptr;
  ClientPolicy isolation_policy;
  CorpViolationReporter* isolation_policy_reporter = nullptr;
};

// Nothing when the response may be used, else why it is blocked.
std::optional<ResponseBlockReason> ResourcePolicyCheck(
    const ResourcePolicyInputs& inputs);

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_FETCH_METADATA_H_
