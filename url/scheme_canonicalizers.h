// Canonicalisers of whole URLs, one per kind: standard (special) URLs, file
// URLs, filesystem URLs with their inner URL, non-special URLs and path URLs
// with an opaque path. Each writes the canonical URL into `output`, describes
// it in `new_parsed` and returns whether the URL is valid; each Replace form
// first substitutes the components named in `replacements`.
//
// Which one runs for a scheme is decided in canonicalize.h.

#ifndef URL_SCHEME_CANONICALIZERS_H_
#define URL_SCHEME_CANONICALIZERS_H_

#include "url/canon_component.h"
#include "url/canon_output.h"
#include "url/parsed_url.h"
#include "url/scheme_lists.h"
#include "url/url_replacements.h"

namespace url {

bool CanonStandardURL(const char* spec, const ParsedURL& parsed,
                      SchemeType type, CanonOutputBuffer* output,
                      ParsedURL* new_parsed);
[[nodiscard]] bool ReplaceStandardURL(const char* spec, const ParsedURL& parsed,
                        const URLReplacements& replacements, SchemeType type,
                        CanonOutputBuffer* output, ParsedURL* new_parsed);

bool CanonFileURL(const char* spec, const ParsedURL& parsed,
                  CanonOutputBuffer* output, ParsedURL* new_parsed);
[[nodiscard]] bool ReplaceFileURL(const char* spec, const ParsedURL& parsed,
                    const URLReplacements& replacements,
                    CanonOutputBuffer* output, ParsedURL* new_parsed);

// `parsed` carries the inner URL's record.
bool CanonFileSystemURL(const char* spec, const ParsedURL& parsed,
                        CanonOutputBuffer* output, ParsedURL* new_parsed);
[[nodiscard]] bool ReplaceFileSystemURL(const char* spec, const ParsedURL& parsed,
                          const URLReplacements& replacements,
                          CanonOutputBuffer* output, ParsedURL* new_parsed);

// URLs with an opaque path go to the path-URL canonicaliser.
bool CanonNonSpecialURL(const char* spec, const ParsedURL& parsed,
                        CanonOutputBuffer* output, ParsedURL* new_parsed);
[[nodiscard]] bool ReplaceNonSpecialURL(const char* spec, const ParsedURL& parsed,
                          const URLReplacements& replacements,
                          CanonOutputBuffer* output, ParsedURL* new_parsed);

bool CanonPathURL(const char* spec, const ParsedURL& parsed,
                  CanonOutputBuffer* output, ParsedURL* new_parsed);
[[nodiscard]] bool ReplacePathURL(const char* spec, const ParsedURL& parsed,
                    const URLReplacements& replacements,
                    CanonOutputBuffer* output, ParsedURL* new_parsed);

// The position of a drive letter ("C:" or "C|") that only slashes precede in
// `path`, or -1.
int DriveLetterAfterSlashes(ComponentText path);

namespace internal {

// The canonicalisers over per-component sources.
[[nodiscard]] bool DoCanonStandardURL(const URLComponentSources& sources,
                        const ParsedURL& parsed, SchemeType type,
                        CanonOutputBuffer* output, ParsedURL* new_parsed);
[[nodiscard]] bool DoCanonPathURL(const URLComponentSources& sources, const ParsedURL& parsed,
                    CanonOutputBuffer* output, ParsedURL* new_parsed);

}  // namespace internal

}  // namespace url

#endif  // URL_SCHEME_CANONICALIZERS_H_
