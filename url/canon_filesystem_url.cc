/*
 * Writes a filesystem URL, which wraps a whole inner URL: the prefix, the canonical inner URL,
 * then the outer path, query and fragment. Both entry points read the inner part from the original
 * spec, while the outer parts come from the sources, which a replacement may have changed. The
 * parsed inner URL is attached to the result when both the inner URL and the outer path are valid.
 */
#include <memory>

#include "url/canon_path.h"
#include "url/scheme_canonicalizers.h"

namespace url {

namespace {

// The inner URL's components index `inner_spec`, the original text: only the
// outer path, query and fragment can be replaced.
bool DoCanonFileSystemURL(const char* inner_spec,
                          const URLComponentSources& sources,
                          const ParsedURL& parsed, CanonOutputBuffer* output,
                          ParsedURL* new_parsed) {
  *new_parsed = ParsedURL();
  const size_t begin = output->length();
  output->Append("filesystem:", 11);
  new_parsed->scheme = URLComponent(static_cast<int32_t>(begin), 10);
  new_parsed->potentially_dangling_markup = parsed.potentially_dangling_markup;

  // Without an inner scheme there are no rules to choose, and this call has then written just the
  // prefix. The check also guards the dereference below.
  if (!parsed.inner || !parsed.inner->scheme.is_valid())
    return false;
  const ParsedURL& inner = *parsed.inner;
  const std::string_view inner_scheme = *TextOf(inner_spec, inner.scheme);

  ParsedURL new_inner;
  bool inner_valid = true;
  // An inner file URL contributes just its path; a host in it is neither written nor makes the URL
  // fail.
  if (SchemeEqualsIgnoringCase(inner_scheme, "file")) {
    const size_t inner_begin = output->length();
    output->Append("file://", 7);
    new_inner.scheme = URLComponent(static_cast<int32_t>(inner_begin), 4);
    CanonPathComponent(TextOf(inner_spec, inner.path), output,
                       &new_inner.path);
  } else {
    SchemeType type;
    if (!GetStandardSchemeType(inner_scheme, &type))
      return false;
    // A filesystem URL carries no user information.
    if (type == kWithHostPortAndUserInformation)
      type = kWithHostAndPort;
    inner_valid = internal::DoCanonStandardURL(URLComponentSources(inner_spec),
                                               inner, type, output, &new_inner);
  }

  const bool path_valid = CanonPathComponent(
      TextOf(sources.path, parsed.path), output, &new_parsed->path);
  CanonQuery(TextOf(sources.query, parsed.query), output, &new_parsed->query);
  CanonRef(TextOf(sources.ref, parsed.ref), output, &new_parsed->ref);

  // The inner path must name a storage type such as "/temporary".
  const bool valid = inner_valid && new_inner.path.len >= 2 && path_valid;
  // A bare "/" has length 1 and fails, while "/t" with length 2 passes. On failure `inner` stays
  // null, although the outer components are already recorded.
  if (valid)
    new_parsed->inner = std::make_unique<ParsedURL>(std::move(new_inner));
  return valid;
}

}  // namespace

bool CanonFileSystemURL(const char* spec, const ParsedURL& parsed,
                        CanonOutputBuffer* output, ParsedURL* new_parsed) {
  return DoCanonFileSystemURL(spec, URLComponentSources(spec), parsed, output,
                              new_parsed);
}

bool ReplaceFileSystemURL(const char* spec, const ParsedURL& parsed,
                          const URLReplacements& replacements,
                          CanonOutputBuffer* output, ParsedURL* new_parsed) {
  URLComponentSources sources(spec);
  ParsedURL replaced;
  ApplyReplacements(spec, parsed, replacements, &sources, &replaced);
  // The unmodified `spec` goes in beside the merged sources because the inner components still
  // index it.
  return DoCanonFileSystemURL(spec, sources, replaced, output, new_parsed);
}

}  // namespace url
