// Content Security Policy: the parsed policy records, the parser of the
// "content-security-policy" and "content-security-policy-report-only"
// headers and of "Allow-CSP-From", the parser of source lists and source
// expressions, and source matching. Parsing never fails: every problem is a
// console message in the policy's `parse_errors`.

#ifndef SERVICES_NETWORK_PUBLIC_CPP_CONTENT_SECURITY_POLICY_H_
#define SERVICES_NETWORK_PUBLIC_CPP_CONTENT_SECURITY_POLICY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/feature_list.h"
#include "services/network/public/bindings/csp_directive_name.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {
class HttpResponseHeaders;
}

namespace network {

// "script-src-v2" is a directive, and its hash sources are refused in the
// others with a message, only while this is on.
extern const base::Feature kScriptSrcV2;
// "'url-" and "'eval-" hash sources and "'strict-dynamic-url'" everywhere.
extern const base::Feature kScriptSrcHashesV1;

using CSPDirectiveName = lumom::CSPDirectiveName;

// One scheme or host source; also an allowed origin of a permissions
// policy, with its wildcards.
struct CSPSource {
  std::string scheme;
  std::string host;
  int32_t port = -1;
  std::string path;
  bool host_wildcard = false;
  bool port_wildcard = false;
  friend bool operator==(const CSPSource&, const CSPSource&) = default;
};

enum class CSPHashAlgorithm : int32_t {
  kSha256 = 0,
  kSha384 = 1,
  kSha512 = 2,
  kEd25519 = 3,
};

struct CSPHashSource {
  CSPHashAlgorithm algorithm = CSPHashAlgorithm::kSha256;
  std::vector<uint8_t> value;
  friend bool operator==(const CSPHashSource&, const CSPHashSource&) = default;
};

struct CSPSourceList {
  std::vector<std::unique_ptr<CSPSource>> sources;
  std::vector<std::string> nonces;
  std::vector<CSPHashSource> hashes;
  std::vector<CSPHashSource> url_hashes;
  std::vector<CSPHashSource> eval_hashes;
  bool keyword_self = false;
  bool keyword_star = false;
  bool keyword_unsafe_inline = false;
  bool keyword_inline_speculation_rules = false;
  bool keyword_unsafe_eval = false;
  bool keyword_wasm_eval = false;
  bool keyword_wasm_unsafe_eval = false;
  bool keyword_strict_dynamic = false;
  bool keyword_strict_dynamic_url = false;
  bool keyword_unsafe_hashes = false;
  bool keyword_report_sample = false;
  bool keyword_trusted_types_eval = false;
  std::optional<CSPHashAlgorithm> report_hash_algorithm;
};

enum class ContentSecurityPolicyType : int32_t { kReport = 0, kEnforce = 1 };
enum class ContentSecurityPolicySource : int32_t { kHTTP = 0, kMeta = 1 };
enum class CSPRequireTrustedTypesFor : int32_t { kNone = 0, kScript = 1 };

// A set bit is a restriction.
using SandboxFlags = uint32_t;
inline constexpr SandboxFlags kSandboxAll = 0xFFFFFFFFu;

struct ContentSecurityPolicyHeader {
  std::string text;
  ContentSecurityPolicyType type = ContentSecurityPolicyType::kEnforce;
  ContentSecurityPolicySource source = ContentSecurityPolicySource::kHTTP;
};

struct CSPTrustedTypes {
  std::vector<std::string> policy_names;
  bool allow_any = false;
  bool allow_duplicates = false;
};

struct ContentSecurityPolicy {
  std::unique_ptr<CSPSource> self_source;
  std::map<CSPDirectiveName, std::string> directive_texts;
  std::map<CSPDirectiveName, std::unique_ptr<CSPSourceList>> source_lists;
  bool upgrade_insecure_requests = false;
  bool treat_as_public_address = false;
  bool block_all_mixed_content = false;
  SandboxFlags sandbox_flags = 0;
  ContentSecurityPolicyHeader header;
  bool uses_report_to = false;
  std::vector<std::string> report_endpoints;
  CSPRequireTrustedTypesFor require_trusted_types_for =
      CSPRequireTrustedTypesFor::kNone;
  std::unique_ptr<CSPTrustedTypes> trusted_types;
  std::vector<std::string> parse_errors;
};

using ContentSecurityPolicies = std::vector<std::unique_ptr<ContentSecurityPolicy>>;

// "*", an origin, or the message for anything else.
struct AllowCSPFromHeaderValue {
  std::variant<bool, url::SecurityOrigin, std::string> value;
};

// Appends every enforced policy, then every report-only one.
void AddContentSecurityPolicyFromHeaders(const net::HttpResponseHeaders& headers,
                                         const url::CanonicalURL& base_url,
                                         ContentSecurityPolicies* out);
ContentSecurityPolicies ParseContentSecurityPolicies(
    std::string_view header_value, ContentSecurityPolicyType type,
    ContentSecurityPolicySource source, const url::CanonicalURL& base_url);
void ParseContentSecurityPolicy(std::string_view policy_text,
                                ContentSecurityPolicyType type,
                                ContentSecurityPolicySource source,
                                const url::CanonicalURL& base_url,
                                ContentSecurityPolicy* out);
std::unique_ptr<AllowCSPFromHeaderValue> ParseAllowCSPFromHeader(
    const net::HttpResponseHeaders& headers);
bool ShouldTreatAsPublicAddress(const ContentSecurityPolicies& policies);

// Case-insensitive; kUnknown for anything else.
CSPDirectiveName ToCSPDirectiveName(std::string_view name);
// The empty text for kUnknown; a value outside the enumeration stops the
// process.
std::string_view CSPDirectiveNameToString(CSPDirectiveName name);

// The flags and the error text (empty when every token is known).
std::pair<SandboxFlags, std::string> ParseSandboxFlags(std::string_view text,
                                                       SandboxFlags ignored);

// Source lists and expressions.
std::unique_ptr<CSPSourceList> ParseSourceList(CSPDirectiveName directive,
                                               std::string_view value,
                                               std::vector<std::string>* errors);
[[nodiscard]] bool ParseCSPSource(CSPDirectiveName directive,
                                  std::string_view expression, CSPSource* out,
                                  std::vector<std::string>* errors);
std::unique_ptr<CSPSource> ComputeSelfSource(const url::CanonicalURL& url);
[[nodiscard]] bool ParseHashSource(std::string_view text, CSPHashSource* out);
[[nodiscard]] bool ParsePrefixedHashSource(std::string_view prefix,
                                           std::string_view expression,
                                           CSPHashSource* out);
bool IsBase64Value(std::string_view text);

// Source matching.
enum class SchemeMatchingResult : int32_t {
  kNotMatching = 0,
  kMatchingUpgrade = 1,
  kMatchingExact = 2,
};
enum class PortMatchingResult : int32_t {
  kNotMatching = 0,
  kMatchingWildcard = 1,
  kMatchingUpgrade = 2,
  kMatchingExact = 3,
};

// A non-zero `context` forbids host-source matches through a scheme
// upgrade; `has_followed_redirect` skips the path; `opaque_fenced_frame`
// admits only "https:" and "https://*:*".
[[nodiscard]] bool CheckCSPSource(const CSPSource& source,
                                  const url::CanonicalURL& url,
                                  const CSPSource& self_source, int context,
                                  bool has_followed_redirect,
                                  bool opaque_fenced_frame);
SchemeMatchingResult SourceAllowScheme(const CSPSource& source,
                                       const url::CanonicalURL& url,
                                       const CSPSource& self_source);
SchemeMatchingResult MatchScheme(std::string_view source_scheme,
                                 std::string_view url_scheme);
PortMatchingResult SourceAllowPort(const CSPSource& source, int url_port,
                                   std::string_view url_scheme);
bool SourceAllowHost(const CSPSource& source, std::string_view host);
bool SourceAllowPath(const CSPSource& source, std::string_view path);
bool CSPSourceMatchesOrigin(const CSPSource& source,
                            const url::SecurityOrigin& origin);

}  // namespace network

#endif  // SERVICES_NETWORK_PUBLIC_CPP_CONTENT_SECURITY_POLICY_H_
