// The process-wide lists of schemes that decide how URLs are parsed and
// canonicalised and which security classes a scheme belongs to. Built once
// on first use; never changed afterwards.

#ifndef URL_SCHEME_LISTS_H_
#define URL_SCHEME_LISTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace url {

// The kind of a standard (hierarchical) scheme.
enum SchemeType : int32_t {
  // Username, password, host and port allowed.
  kWithHostPortAndUserInformation = 0,
  // No user information.
  kWithHostAndPort = 1,
  // No port either.
  kWithHost = 2,
  kWithoutAuthority = 3,
};

struct SchemeLists {
  using SchemeWithType = std::pair<std::string, SchemeType>;

  // The process-wide instance; thread-safe, built on first use.
  static const SchemeLists& Get();

  std::vector<SchemeWithType> standard_schemes;
  std::vector<SchemeWithType> referrer_schemes;
  std::vector<std::string> secure_schemes;
  std::vector<std::string> local_schemes;
  std::vector<std::string> no_access_schemes;
  std::vector<std::string> cors_enabled_schemes;
  // Non-standard schemes whose URLs keep an opaque path.
  std::vector<std::string> path_url_schemes;
};

// Lookups ignore ASCII case; an absent or empty scheme is never found.
bool IsStandard(std::optional<std::string_view> scheme);
bool IsStandardSchemeName(std::string_view scheme);
[[nodiscard]] bool GetStandardSchemeType(std::optional<std::string_view> scheme,
                           SchemeType* type);
bool IsReferrerScheme(std::optional<std::string_view> scheme);
bool IsPathURLScheme(std::string_view scheme);
std::vector<std::string> StandardSchemeNames();

// The plain lists, for callers that compare byte for byte.
const std::vector<std::string>& SecureSchemes();
const std::vector<std::string>& LocalSchemes();
const std::vector<std::string>& NoAccessSchemes();
const std::vector<std::string>& CorsEnabledSchemes();

// ASCII case-insensitive equality of two scheme texts.
bool SchemeEqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace url

#endif  // URL_SCHEME_LISTS_H_
