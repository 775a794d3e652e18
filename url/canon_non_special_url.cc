/*
 * Writes URLs whose scheme is not a special one, in two shapes. A URL with an opaque path has just
 * a scheme, path, query and fragment; the other shape may also have an authority with an opaque
 * host. The opaque path is checked for first and sent to the path-URL routine, which also has
 * entry points of its own.
 */
#include "url/canon_host.h"
#include "url/canon_path.h"
#include "url/scheme_canonicalizers.h"

namespace url {

namespace {

bool DoCanonNonSpecialURL(const URLComponentSources& sources,
                          const ParsedURL& parsed, CanonOutputBuffer* output,
                          ParsedURL* new_parsed) {
  if (parsed.has_opaque_path) {
    const bool valid =
        internal::DoCanonPathURL(sources, parsed, output, new_parsed);
    // Set after the call, because DoCanonPathURL resets `*new_parsed`.
    new_parsed->has_opaque_path = true;
    return valid;
  }

  *new_parsed = ParsedURL();
  bool success = CanonScheme(TextOf(sources.scheme, parsed.scheme), output,
                             &new_parsed->scheme);

  const bool has_authority = parsed.username.is_valid() ||
                             parsed.password.is_valid() ||
                             parsed.host.is_valid() || parsed.port.is_valid();
  if (has_authority) {
    if (parsed.scheme.is_valid())
      output->Append("//", 2);
    // For an empty host, user information and port are left out without making the URL fail.
    if (parsed.host.is_nonempty()) {
      success &= CanonUserInfo(TextOf(sources.username, parsed.username),
                               TextOf(sources.password, parsed.password),
                               output, &new_parsed->username,
                               &new_parsed->password);
    }
    if (!parsed.host.is_valid()) {
      // User information or a port without a host cannot form an authority, so the URL fails and
      // neither is written.
      success = false;
    } else {
      success &= CanonOpaqueHost(sources.host, parsed.host, output,
                                 &new_parsed->host);
      if (parsed.host.is_nonempty()) {
        success &= CanonPort(-1, TextOf(sources.port, parsed.port), output,
                             &new_parsed->port);
      }
    }
  }

  const bool has_host = new_parsed->host.is_valid();
  // An empty path after a host goes through the path routine, while one without a host becomes "/"
  // below. An absent path writes nothing.
  if (parsed.path.is_nonempty() || (parsed.path.is_valid() && has_host)) {
    const size_t path_begin = output->length();
    CanonPathWithMode(kNonSpecialPath, TextOf(sources.path, parsed.path),
                      output, &new_parsed->path);
    // Without a host, a path starting with "//" would read back as an
    // authority: "/." keeps it a path.
    const URLComponent& path = new_parsed->path;
    if (!has_host && path.len >= 2 && output->at(path.begin) == '/' &&
        output->at(path.begin + 1) == '/') {
      // For "a:" followed by the path "//x" the output becomes "a:/.//x", and the path's start
      // moves from 2 to 4, so the added "/." is not part of it. The insertion must come before the
      // query and fragment are written, or their recorded positions would be off by two.
      output->Insert(path_begin, "/.", 2);
      new_parsed->path.begin += 2;
    }
  } else if (parsed.path.is_valid()) {
    new_parsed->path = URLComponent(static_cast<int32_t>(output->length()), 1);
    output->push_back('/');
  }

  CanonQuery(TextOf(sources.query, parsed.query), output, &new_parsed->query);
  CanonRef(TextOf(sources.ref, parsed.ref), output, &new_parsed->ref);
  new_parsed->potentially_dangling_markup = parsed.potentially_dangling_markup;
  return success;
}

}  // namespace

namespace internal {

// Username, password, host and port are not read, so replacing them has no effect on such URLs.
// `has_opaque_path` is left at its default; callers that need it set it afterwards.
bool DoCanonPathURL(const URLComponentSources& sources, const ParsedURL& parsed,
                    CanonOutputBuffer* output, ParsedURL* new_parsed) {
  *new_parsed = ParsedURL();
  const bool success = CanonScheme(TextOf(sources.scheme, parsed.scheme),
                                   output, &new_parsed->scheme);
  CanonPathURLPath(TextOf(sources.path, parsed.path), output,
                   &new_parsed->path);
  CanonQuery(TextOf(sources.query, parsed.query), output, &new_parsed->query);
  CanonRef(TextOf(sources.ref, parsed.ref), output, &new_parsed->ref);
  new_parsed->potentially_dangling_markup = parsed.potentially_dangling_markup;
  return success;
}

}  // namespace internal

bool CanonNonSpecialURL(const char* spec, const ParsedURL& parsed,
                        CanonOutputBuffer* output, ParsedURL* new_parsed) {
  return DoCanonNonSpecialURL(URLComponentSources(spec), parsed, output,
                              new_parsed);
}

bool ReplaceNonSpecialURL(const char* spec, const ParsedURL& parsed,
                          const URLReplacements& replacements,
                          CanonOutputBuffer* output, ParsedURL* new_parsed) {
  // The kind of path is decided from the URL as parsed, before the replacements are merged.
  if (parsed.has_opaque_path) {
    const bool valid =
        ReplacePathURL(spec, parsed, replacements, output, new_parsed);
    new_parsed->has_opaque_path = true;
    return valid;
  }
  URLComponentSources sources(spec);
  ParsedURL replaced;
  ApplyReplacements(spec, parsed, replacements, &sources, &replaced);
  return DoCanonNonSpecialURL(sources, replaced, output, new_parsed);
}

bool CanonPathURL(const char* spec, const ParsedURL& parsed,
                  CanonOutputBuffer* output, ParsedURL* new_parsed) {
  return internal::DoCanonPathURL(URLComponentSources(spec), parsed, output,
                                  new_parsed);
}

bool ReplacePathURL(const char* spec, const ParsedURL& parsed,
                    const URLReplacements& replacements,
                    CanonOutputBuffer* output, ParsedURL* new_parsed) {
  URLComponentSources sources(spec);
  ParsedURL replaced;
  // Afterwards each range in `replaced` belongs to its matching entry in `sources`, and must not
  // be read against `spec`.
  ApplyReplacements(spec, parsed, replacements, &sources, &replaced);
  return internal::DoCanonPathURL(sources, replaced, output, new_parsed);
}

}  // namespace url
