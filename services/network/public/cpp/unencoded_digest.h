// The "unencoded-digest" response header: a structured-field dictionary of
// digests of the response body before any content coding, keyed by
// algorithm ("sha-256", "sha-512") with byte-sequence values. The URL
// loader parses it into the response head and reports what is wrong with
// it to the debugging observer of the request; nothing here fails a load.

#ifndef SERVICES_NETWORK_PUBLIC_CPP_UNENCODED_DIGEST_H_
#define SERVICES_NETWORK_PUBLIC_CPP_UNENCODED_DIGEST_H_

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "net/http/http_response_headers.h"
#include "url/canonical_url.h"

namespace network {

enum class DigestAlgorithm : int32_t {
  Sha256 = 0,  // 32-byte values
  Sha512 = 2,  // 64-byte values
};

enum class UnencodedDigestIssue : int32_t {
  // The value is not a structured-field dictionary.
  MalformedDictionary = 0,
  // A key other than "sha-256" and "sha-512".
  UnknownAlgorithm = 1,
  // A known key whose value is an inner list or not a byte sequence.
  IncorrectDigestType = 2,
  // A byte sequence of the wrong length for its algorithm.
  IncorrectDigestLength = 3,
};

struct UnencodedDigest {
  DigestAlgorithm algorithm = DigestAlgorithm::Sha256;
  std::vector<uint8_t> value;

  friend bool operator==(const UnencodedDigest&,
                         const UnencodedDigest&) = default;
};

struct UnencodedDigestRecord {
  // In header order.
  std::vector<UnencodedDigest> digests;
  // In the order found.
  std::vector<UnencodedDigestIssue> issues;

  friend bool operator==(const UnencodedDigestRecord&,
                         const UnencodedDigestRecord&) = default;
};

// The digests and issues of every "unencoded-digest" value of `headers`
// (joined); an empty record when there is none. Member parameters are
// ignored.
UnencodedDigestRecord ParseUnencodedDigest(const net::HttpResponseHeaders& headers);

// Where the URL loader sends the issues of a response.
class UnencodedDigestIssueObserver {
 public:
  virtual ~UnencodedDigestIssueObserver() = default;
  virtual void OnUnencodedDigestIssue(std::string_view request_id,
                                      const url::CanonicalURL& url,
                                      UnencodedDigestIssue issue) = 0;
};

// One observer call per issue, in order; nothing without an observer or
// with an empty request id.
void ReportUnencodedDigestIssues(const UnencodedDigestRecord& record,
                                 UnencodedDigestIssueObserver* observer,
                                 std::string_view request_id,
                                 const url::CanonicalURL& url);

}  // namespace network

#endif  // SERVICES_NETWORK_PUBLIC_CPP_UNENCODED_DIGEST_H_
