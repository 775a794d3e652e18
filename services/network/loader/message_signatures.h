// HTTP message signatures and response integrity. A request may carry
// expected Ed25519 public keys; the loader then asks the server for signed
// responses with an "accept-signature" header and checks each response
// against the signatures of its "Signature" and "Signature-Input" headers:
// well formed, covering the "unencoded-digest" header, unexpired, verified
// over a signature base built from the request and the response, and (when
// keys are expected) made with one of them. A response that fails is
// blocked. What goes wrong on the way is collected as numbered issues for
// the request's debugging observer.

#ifndef SERVICES_NETWORK_LOADER_MESSAGE_SIGNATURES_H_
#define SERVICES_NETWORK_LOADER_MESSAGE_SIGNATURES_H_

#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/time/clock_source.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_response_headers.h"
#include "net/http/structured_headers.h"
#include "url/canonical_url.h"

namespace net {
class URLRequest;
}

namespace network {

// The issue numbers the debugging observer receives.
enum class MessageSignatureIssueCode : int32_t {
  kMissingSignatureHeader = 0,
  kMissingSignatureInputHeader = 1,
  kInvalidSignatureHeader = 2,
  kInvalidSignatureInputHeader = 3,
  kSignatureHeaderValueIsNotByteSequence = 4,
  kSignatureHeaderValueIsParameterized = 5,
  kSignatureHeaderValueIsIncorrectLength = 6,
  kSignatureInputHeaderMissingLabel = 7,
  kSignatureInputHeaderValueNotInnerList = 8,
  kSignatureInputHeaderValueMissingComponents = 9,
  kSignatureInputHeaderInvalidComponentType = 10,
  kSignatureInputHeaderInvalidComponentName = 11,
  kSignatureInputHeaderInvalidHeaderComponentParameter = 12,
  kSignatureInputHeaderInvalidDerivedComponentParameter = 13,
  kSignatureInputHeaderKeyIdLength = 14,
  kSignatureInputHeaderInvalidParameter = 15,
  kSignatureInputHeaderMissingRequiredParameters = 16,
  kValidationFailedSignatureExpired = 17,
  kValidationFailedInvalidLength = 18,
  kValidationFailedSignatureMismatch = 19,
  kValidationFailedIntegrityMismatch = 20,
  kInvalidDerivedComponent = 21,
  kMissingHeader = 22,
  kInvalidUnencodedDigest = 23,
  kInvalidStructuredFieldParameter = 24,
};

struct SignatureComponentParam {
  enum class Kind : int32_t { kName = 0, kReq = 1, kSf = 2, kBs = 3 };
  Kind kind = Kind::kName;
  // Only the name kind carries one.
  std::optional<std::string> value;

  friend bool operator==(const SignatureComponentParam&,
                         const SignatureComponentParam&) = default;
};

struct SignatureComponent {
  std::string name;
  std::vector<SignatureComponentParam> params;

  friend bool operator==(const SignatureComponent&,
                         const SignatureComponent&) = default;
};

struct MessageSignature {
  // The member name shared by "Signature" and "Signature-Input".
  std::string label;
  // 64 bytes once accepted.
  std::vector<uint8_t> signature;
  std::vector<SignatureComponent> components;
  std::optional<int64_t> created;
  // Seconds since the Unix epoch.
  std::optional<int64_t> expires;
  // A 32-byte Ed25519 public key once accepted.
  std::optional<std::vector<uint8_t>> keyid;
  std::optional<std::string> nonce;
  // "ed25519-integrity" or "sri".
  std::optional<std::string> tag;
  // The last line of the signature base.
  std::string signature_params;
};

struct MessageSignatureIssue {
  MessageSignatureIssueCode code;
  std::optional<std::string> signature_base;
  std::optional<std::vector<std::string>> integrity_assertions;

  friend bool operator==(const MessageSignatureIssue&,
                         const MessageSignatureIssue&) = default;
};

struct MessageSignatureSet {
  // In the member order of the "Signature" dictionary.
  std::vector<MessageSignature> signatures;
  // In the order found.
  std::vector<MessageSignatureIssue> issues;
};

// What the signature base reads of the request.
struct SignedRequestInfo {
  url::CanonicalURL url;
  std::string method;
  net::HttpRequestHeaders headers;
};
// The URL request's current URL, method and extra headers.
SignedRequestInfo SignedRequestInfoFrom(const net::URLRequest& request);

// Receives the issues of each checked response.
class MessageSignatureIssueObserver {
 public:
  virtual ~MessageSignatureIssueObserver() = default;
  virtual void OnMessageSignatureIssues(
      const std::string& request_id, const url::CanonicalURL& url,
      const std::vector<MessageSignatureIssue>& issues) = 0;
};

// Sets "accept-signature" for the 32-byte keys among `expected_keys`;
// nothing when there is none.
void AddAcceptSignatureHeader(net::URLRequest* request,
                              const std::vector<std::vector<uint8_t>>& expected_keys);
// The header value; empty when no key is 32 bytes long.
std::string AcceptSignatureHeaderValue(
    const std::vector<std::vector<uint8_t>>& expected_keys);

MessageSignatureSet ParseMessageSignatures(
    const net::HttpResponseHeaders& headers);
// The "@signature-params" line of an inner list with its parameters.
std::string SerializeSignatureParams(const net::StructuredMember& member);
// The signature base, or the issue that kept it from being built.
std::variant<std::string, MessageSignatureIssueCode> BuildSignatureBase(
    const MessageSignature& signature, const SignedRequestInfo& request,
    const net::HttpResponseHeaders& headers);
// Checks every signature of `set` until one fails; adds its issue.
[[nodiscard]] bool VerifyMessageSignatures(
    MessageSignatureSet* set, const SignedRequestInfo& request,
    const net::HttpResponseHeaders& headers, base::WallClockSource* clock);

// The blocked-by-response reason (7) when the response fails its
// signature check, else none. `observer` (may be null) hears the issues
// when `request_id` is not empty.
[[nodiscard]] std::optional<int32_t> CheckResponseMessageSignatures(
    const SignedRequestInfo& request, const net::HttpResponseHeaders* headers,
    const std::vector<std::vector<uint8_t>>& expected_keys,
    MessageSignatureIssueObserver* observer, const std::string& request_id,
    base::WallClockSource* clock);

// The reason a failed check blocks with.
inline constexpr int32_t kMessageSignatureBlockedReason = 7;

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_MESSAGE_SIGNATURES_H_
