/*
 * Builds the process-wide scheme lists and answers lookups in them. The lists that carry a
 * SchemeType are searched by FindTyped, whose result serves both as a yes or no and as the source
 * of the type. All lookups here compare through SchemeEqualsIgnoringCase, while the four plain
 * lists are handed out by reference for callers to search themselves.
 */
#include "url/scheme_lists.h"

namespace url {

namespace {

// The order of standard_schemes is visible outside, since StandardSchemeNames returns the names in
// this order.
SchemeLists BuildSchemeLists() {
  SchemeLists lists;
  lists.standard_schemes = {
      {"https", kWithHostPortAndUserInformation},
      {"http", kWithHostPortAndUserInformation},
      {"file", kWithHost},
      {"ftp", kWithHostPortAndUserInformation},
      {"wss", kWithHostPortAndUserInformation},
      {"ws", kWithHostPortAndUserInformation},
      {"filesystem", kWithoutAuthority},
  };
  lists.referrer_schemes = {
      {"https", kWithHostPortAndUserInformation},
      {"http", kWithHostPortAndUserInformation},
  };
  lists.secure_schemes = {"https", "wss", "data", "about"};
  lists.local_schemes = {"file"};
  lists.no_access_schemes = {"about", "javascript", "data"};
  lists.cors_enabled_schemes = {"https", "http", "data"};
  lists.path_url_schemes = {"pelorin", "harborfs", "vellumos-steam", "steam",
                            "materialized-view"};
  return lists;
}

// Changes only the bytes 'A' to 'Z', whatever the locale: 'H' - 'A' + 'a' gives 'h'. Digits, '-'
// and non-ASCII bytes pass through as they are.
char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Returns a pointer into `list` itself, or null when nothing matches, so the list must outlive the
// result and stay unchanged. The loop takes each entry by reference for the same reason: the
// address of a copy would dangle.
const SchemeLists::SchemeWithType* FindTyped(
    const std::vector<SchemeLists::SchemeWithType>& list,
    std::optional<std::string_view> scheme) {
  if (!scheme || scheme->empty())
    return nullptr;
  // Only a name of the same length can match: the length test spares the
  // call for the others.
  for (const auto& entry : list) {
    if (entry.first.size() == scheme->size() &&
        SchemeEqualsIgnoringCase(entry.first, *scheme))
      return &entry;
  }
  return nullptr;
}

}  // namespace

const SchemeLists& SchemeLists::Get() {
  // The language runs this initialiser once, and threads that arrive meanwhile wait until it is
  // done.
  static const SchemeLists lists = BuildSchemeLists();
  return lists;
}

bool SchemeEqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  // Canonical schemes and the lists' names are lower case: most equal pairs
  // are equal byte for byte.
  if (a == b)
    return true;
  // The sizes are equal at this point, so `i` is in range for both texts.
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i]))
      return false;
  }
  return true;
}

bool IsStandard(std::optional<std::string_view> scheme) {
  return FindTyped(SchemeLists::Get().standard_schemes, scheme) != nullptr;
}

bool IsStandardSchemeName(std::string_view scheme) {
  return IsStandard(scheme);
}

// Writes `*type` only when the scheme is found; on false the caller's value is left as it was.
bool GetStandardSchemeType(std::optional<std::string_view> scheme,
                           SchemeType* type) {
  const auto* entry = FindTyped(SchemeLists::Get().standard_schemes, scheme);
  if (!entry)
    return false;
  *type = entry->second;
  return true;
}

bool IsReferrerScheme(std::optional<std::string_view> scheme) {
  return FindTyped(SchemeLists::Get().referrer_schemes, scheme) != nullptr;
}

// These entries are bare names without a SchemeType, so FindTyped cannot search them and the empty
// scheme is turned away here instead.
bool IsPathURLScheme(std::string_view scheme) {
  if (scheme.empty())
    return false;
  for (const auto& entry : SchemeLists::Get().path_url_schemes) {
    if (SchemeEqualsIgnoringCase(entry, scheme))
      return true;
  }
  return false;
}

std::vector<std::string> StandardSchemeNames() {
  std::vector<std::string> names;
  for (const auto& entry : SchemeLists::Get().standard_schemes)
    names.push_back(entry.first);
  return names;
}

const std::vector<std::string>& SecureSchemes() {
  return SchemeLists::Get().secure_schemes;
}
const std::vector<std::string>& LocalSchemes() {
  return SchemeLists::Get().local_schemes;
}
const std::vector<std::string>& NoAccessSchemes() {
  return SchemeLists::Get().no_access_schemes;
}
const std::vector<std::string>& CorsEnabledSchemes() {
  return SchemeLists::Get().cors_enabled_schemes;
}

}  // namespace url
