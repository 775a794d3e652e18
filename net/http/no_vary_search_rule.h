// NoVarySearchRule: what a response's "No-Vary-Search" header says about the
// query of its URL (which parameters count and whether their order does),
// the canonical query of a URL under such a rule, and the rule's stored form.
//
//   auto parsed = ParseNoVarySearchHeader(*response.headers);
//   if (auto* rule = std::get_if<NoVarySearchRule>(&parsed))
//     same = CanonicalQueryUnderRule(a, *rule) ==
//            CanonicalQueryUnderRule(b, *rule);

#ifndef NET_HTTP_NO_VARY_SEARCH_RULE_H_
#define NET_HTTP_NO_VARY_SEARCH_RULE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "base/serial_buffer.h"
#include "url/canonical_url.h"

namespace net {

class HttpResponseHeaders;

struct NoVarySearchRule {
  // Decoded parameter names, sorted bytewise and distinct.
  std::set<std::string> listed_params;
  bool key_order_significant = true;
  // True: the listed names are ignored and all others compared. False: only
  // the listed names are compared.
  bool listed_are_ignored = true;
};

// The numbers are recorded in histograms: keep them.
enum class NoVarySearchParseError : int32_t {
  kHeaderAbsent = 0,
  kEquivalentToDefault = 1,
  kNotADictionary = 2,
  kUnrecognizedKey = 3,
  kKeyOrderNotBoolean = 4,
  kParamsNotBooleanOrStringList = 5,
  kExceptNotStringList = 6,
  kExceptWithoutParamsTrue = 7,
};

using NoVarySearchParseResult =
    std::variant<NoVarySearchRule, NoVarySearchParseError>;

// The first four bytes of a rule's stored form.
inline constexpr uint32_t kRuleRecordTag = 0xFE1056F3;

// All "No-Vary-Search" values of the response joined with ", ".
NoVarySearchParseResult ParseNoVarySearchHeader(
    const HttpResponseHeaders& headers);
// The name the response-header parsers use for it.
inline NoVarySearchParseResult ParseNoVarySearch(
    const HttpResponseHeaders& headers) {
  return ParseNoVarySearchHeader(headers);
}
// The header's text. `ignore_unrecognized_keys` defaults to what the switch
// "NoVarySearchIgnoreUnrecognizedKeys" says.
NoVarySearchParseResult ParseNoVarySearchText(
    std::string_view text, std::optional<bool> ignore_unrecognized_keys = {});

// Two URLs with the same base are equivalent under `rule` exactly when
// their canonical queries are equal.
std::string CanonicalQueryUnderRule(const url::CanonicalURL& url,
                                    const NoVarySearchRule& rule);

// "+" as a space and percent escapes as bytes; what is not valid UTF-8
// becomes U+FFFD.
std::string DecodeQueryText(std::string_view text);
// A name listed in the header: "+" as a space, then percent escapes.
std::string DecodeFormEncodedName(std::string_view text);
// Appends `byte` to `out`, escaped when it would be taken for query syntax.
void EscapeCanonicalByte(char byte, std::string* out);

void SerializeRule(const NoVarySearchRule& rule, base::SerialBuffer* buffer);
std::optional<NoVarySearchRule> DeserializeRule(base::SerialBufferReader* reader);

bool RuleEquals(const NoVarySearchRule& a, const NoVarySearchRule& b);
size_t RuleHash(const NoVarySearchRule& rule);

}  // namespace net

#endif  // NET_HTTP_NO_VARY_SEARCH_RULE_H_
