// The entry points that turn text into canonical URLs: Canonicalize (a URL
// text), ResolveRelative (relative_resolution.h) and ReplaceComponents. Each
// picks the parser and canonicaliser by the URL's scheme and the scheme
// lists, writes into a caller's buffer, describes the output in a caller's
// ParsedURL and returns whether the URL is valid.
//
// Canonicalisation keeps no state between calls; any thread may call these
// at any time.

#ifndef URL_CANONICALIZE_H_
#define URL_CANONICALIZE_H_

#include <cstdint>
#include <string_view>

#include "url/canon_output.h"
#include "url/parsed_url.h"
#include "url/url_component.h"
#include "url/url_replacements.h"

namespace url {

enum class WhitespacePolicy {
  kRemove = 0,     // Tabs and line breaks are removed first.
  kKnownNone = 1,  // The text is known to contain none.
};

// Without a scheme the URL is invalid and nothing is written.
bool Canonicalize(const char* spec, int32_t length, bool trim_path_end,
                  CanonOutputBuffer* output, ParsedURL* output_parsed);
bool Canonicalize(const char* spec, int32_t length, bool trim_path_end,
                  WhitespacePolicy whitespace, CanonOutputBuffer* output,
                  ParsedURL* output_parsed);

// `spec` and `parsed` describe a canonical URL.
[[nodiscard]] bool ReplaceComponents(const char* spec, int32_t length,
                       const ParsedURL& parsed,
                       const URLReplacements& replacements,
                       CanonOutputBuffer* output, ParsedURL* output_parsed);

// Whether `component` of `spec` equals the lower-case `name`, ignoring ASCII
// case. An absent or empty component equals only the empty name.
bool CompareSchemeComponent(const char* spec, const URLComponent& component,
                            std::string_view name);

namespace internal {

// Parses `text` (whose scheme is `scheme`) with the parser of its kind and
// canonicalises it into `output`.
[[nodiscard]] bool DispatchByScheme(const char* text, int32_t length,
                      const URLComponent& scheme, bool trim_path_end,
                      bool potentially_dangling_markup,
                      CanonOutputBuffer* output, ParsedURL* output_parsed);

}  // namespace internal

}  // namespace url

#endif  // URL_CANONICALIZE_H_
