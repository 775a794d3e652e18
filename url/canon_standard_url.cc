/*
 * Rebuilds a URL with an authority from its parsed components, appending each canonical part to
 * the output and recording its new range. Parts are written strictly in URL order, since each
 * range is taken from the output's current length. A failure only clears the success flag and the
 * remaining parts are still written, so an invalid URL also ends up with text and ranges.
 * Replacement uses the same path, with each component read from its own source pointer.
 */
#include "url/canon_host.h"
#include "url/canon_path.h"
#include "url/scheme_canonicalizers.h"

namespace url {

namespace internal {

bool DoCanonStandardURL(const URLComponentSources& sources,
                        const ParsedURL& parsed, SchemeType type,
                        CanonOutputBuffer* output, ParsedURL* new_parsed) {
  *new_parsed = ParsedURL();
  bool success =
      CanonScheme(TextOf(sources.scheme, parsed.scheme), output,
                  &new_parsed->scheme);

  const bool userinfo_allowed = type == kWithHostPortAndUserInformation;
  const bool port_allowed = type == kWithHostPortAndUserInformation ||
                            type == kWithHostAndPort;
  // A port or user info alone is enough to count as an authority, so it is written out even though
  // the missing host then makes the URL invalid.
  const bool has_authority =
      (userinfo_allowed &&
       (parsed.username.is_valid() || parsed.password.is_valid())) ||
      parsed.host.is_nonempty() || (port_allowed && parsed.port.is_valid());

  if (has_authority) {
    if (parsed.scheme.is_valid())
      output->Append("//", 2);
    if (userinfo_allowed) {
      // The &= runs the call even after an earlier failure, which && would skip.
      success &= CanonUserInfo(TextOf(sources.username, parsed.username),
                               TextOf(sources.password, parsed.password),
                               output, &new_parsed->username,
                               &new_parsed->password);
    }
    success &= CanonHost(sources.host, parsed.host, output, &new_parsed->host);
    if (!parsed.host.is_nonempty())
      success = false;
    if (port_allowed) {
      // The default port is that of the scheme as written: lower case.
      const std::string_view scheme(
          output->data() + new_parsed->scheme.begin,
          static_cast<size_t>(new_parsed->scheme.len));
      // The scheme view points into the output buffer. It is read only after the host is written
      // and is used up before CanonPort appends, because either append may move the storage.
      success &= CanonPort(DefaultPortForScheme(scheme),
                           TextOf(sources.port, parsed.port), output,
                           &new_parsed->port);
    }
    // A scheme without an authority cannot take one (as a scheme-relative
    // reference against a "filesystem:" base would give it).
    if (type == kWithoutAuthority)
      success = false;
  } else {
    success = false;
  }

  if (parsed.path.is_valid()) {
    CanonPathComponent(TextOf(sources.path, parsed.path), output,
                       &new_parsed->path);
  } else if (has_authority || parsed.query.is_valid() ||
             parsed.ref.is_valid()) {
    new_parsed->path = URLComponent(static_cast<int32_t>(output->length()), 1);
    output->push_back('/');
  }

  CanonQuery(TextOf(sources.query, parsed.query), output, &new_parsed->query);
  CanonRef(TextOf(sources.ref, parsed.ref), output, &new_parsed->ref);
  new_parsed->potentially_dangling_markup = parsed.potentially_dangling_markup;
  return success;
}

}  // namespace internal

bool CanonStandardURL(const char* spec, const ParsedURL& parsed,
                      SchemeType type, CanonOutputBuffer* output,
                      ParsedURL* new_parsed) {
  return internal::DoCanonStandardURL(URLComponentSources(spec), parsed, type,
                                      output, new_parsed);
}

bool ReplaceStandardURL(const char* spec, const ParsedURL& parsed,
                        const URLReplacements& replacements, SchemeType type,
                        CanonOutputBuffer* output, ParsedURL* new_parsed) {
  URLComponentSources sources(spec);
  ParsedURL replaced;
  // Afterwards the ranges in replaced must be read through sources and not through spec, since a
  // replaced component may live in another text.
  ApplyReplacements(spec, parsed, replacements, &sources, &replaced);
  return internal::DoCanonStandardURL(sources, replaced, type, output,
                                      new_parsed);
}

}  // namespace url
