#include "components/url_matcher/url_segmenter.h"

#include <algorithm>
#include <cstdint>

#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"
#include "base/strings/utf_string_conversion_utils.h"
#include "url/canon_component.h"
#include "url/canon_output.h"
#include "url/scheme_lists.h"
#include "url/url_parse.h"

namespace url_matcher {
namespace {

bool IsUnicodeWhitespace(int32_t code_point) {
  for (const char16_t* c = base::UnicodeWhitespaceSet; *c; ++c) {
    if (*c == code_point)
      return true;
  }
  return false;
}

// [begin, end) of `text` without leading and trailing Unicode white space.
// Bytes that are not UTF-8 count as non-white.
void FindTrimmedRange(std::string_view text, size_t* begin, size_t* end) {
  *begin = text.size();
  *end = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t start = i;
    int32_t code_point = 0;
    const bool decoded = base::DecodeUtf8CodePoint(text, &i, &code_point);
    if (!decoded || !IsUnicodeWhitespace(code_point)) {
      *begin = std::min(*begin, start);
      *end = i + 1;
    }
  }
  if (*begin > *end)
    *begin = *end = 0;
}

int32_t Length(std::string_view text) {
  return static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
}

// Schemes the segmenter splits as hierarchical URLs.
bool IsSegmentedScheme(std::string_view scheme) {
  return scheme == "about" || scheme == "vellum" || scheme == "dizirire" ||
         url::IsStandardSchemeName(scheme);
}

// Parses `text` as `scheme` + "://" + text (just `scheme` before a leading
// ":"), inserted at its first non-white character, and maps the components
// back onto `text`. Components inside the inserted part become absent.
void ParseWithSuppliedScheme(std::string_view text,
                             size_t insert_at,
                             const std::string& scheme,
                             url::ParsedURL* parts) {
  std::string inserted = scheme;
  if (insert_at >= text.size() || text[insert_at] != ':')
    inserted += "://";
  std::string full(text.substr(0, insert_at));
  full += inserted;
  full += text.substr(insert_at);
  url::ParseStandardURL(full.data(), Length(full), parts);

  const int32_t shift = static_cast<int32_t>(inserted.size());
  const int32_t text_start = static_cast<int32_t>(insert_at) + shift;
  for (int kind = url::SCHEME; kind <= url::REF; ++kind) {
    url::URLComponent& component =
        parts->component(static_cast<url::ComponentKind>(kind));
    if (!component.is_valid())
      continue;
    if (component.begin < text_start)
      component.reset();
    else
      component.begin -= shift;
  }
}

}  // namespace

bool GetValidScheme(std::string_view text,
                    url::URLComponent* scheme,
                    std::string* canonical_scheme) {
  const int32_t length = Length(text);
  if (!url::ExtractScheme(text.data(), length, scheme))
    return false;

  std::string canonical;
  url::StringCanonOutput output(&canonical);
  url::URLComponent written;
  const bool valid =
      url::CanonScheme(url::TextOf(text.data(), *scheme), &output, &written);
  output.Complete();
  if (!valid)
    return false;
  canonical = canonical.substr(static_cast<size_t>(written.begin),
                               static_cast<size_t>(written.len));
  if (canonical.find('.') != std::string::npos)
    return false;

  // "host:port" looks like a scheme followed by digits.
  const size_t after_colon = static_cast<size_t>(scheme->end()) + 1;
  const size_t port_end =
      std::min(text.find_first_of("/?\\#", after_colon), text.size());
  const std::string_view port =
      text.substr(std::min(after_colon, text.size()),
                  port_end - std::min(after_colon, port_end));
  const bool all_digits =
      !port.empty() && std::all_of(port.begin(), port.end(),
                                   [](char c) { return c >= '0' && c <= '9'; });
  uint32_t port_number = 0;
  if (all_digits && base::ParseDecimalUInt32(port, &port_number) &&
      port_number <= 65535) {
    return false;
  }

  *canonical_scheme = std::move(canonical);
  return true;
}

std::string SegmentURL(std::string_view text, url::ParsedURL* parts) {
  *parts = url::ParsedURL();
  size_t trimmed_begin = 0;
  size_t trimmed_end = 0;
  FindTrimmedRange(text, &trimmed_begin, &trimmed_end);
  if (trimmed_begin == trimmed_end)
    return std::string();

  // A private copy: a ";" may be read as ":".
  std::string copy(text);
  std::string scheme;
  const char first = copy[trimmed_begin];
  if (first == '/' || first == '~') {
    scheme = "file";
  } else if (!GetValidScheme(copy, &parts->scheme, &scheme)) {
    bool found = false;
    const size_t semicolon = copy.find(';');
    if (semicolon != std::string::npos && semicolon != 0) {
      copy[semicolon] = ':';
      std::string candidate;
      if (GetValidScheme(copy, &parts->scheme, &candidate) &&
          (url::IsStandardSchemeName(candidate) || candidate == "file" ||
           candidate == "vellum" || candidate == "about")) {
        scheme = std::move(candidate);
        found = true;
      } else {
        copy[semicolon] = ';';
      }
    }
    if (!found) {
      parts->scheme.reset();
      scheme = "http";
    }
  }

  if (!IsSegmentedScheme(scheme))
    return scheme;

  if (scheme == "file") {
    url::ParseFileURL(copy.data(), Length(copy), parts);
    return scheme;
  }
  if (scheme == "filesystem") {
    url::ParseFileSystemURL(copy.data(), Length(copy), parts);
    return scheme;
  }

  if (!parts->scheme.is_valid())
    ParseWithSuppliedScheme(copy, trimmed_begin, scheme, parts);
  else
    url::ParseStandardURL(copy.data(), Length(copy), parts);
  return scheme;
}

}  // namespace url_matcher
