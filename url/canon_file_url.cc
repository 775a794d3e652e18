/*
 * Writes the canonical form of a file URL into an output buffer and records where each component
 * landed. Both entry points meet in one routine: a plain call reads the components from one spec,
 * while a replacement call first merges the new components and then reads each from its own
 * source. The drive-letter search decides whether a "localhost" host is kept.
 */
#include "url/canon_host.h"
#include "url/canon_path.h"
#include "url/scheme_canonicalizers.h"

namespace url {

namespace {

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool DoCanonFileURL(const URLComponentSources& sources, const ParsedURL& parsed,
                    CanonOutputBuffer* output, ParsedURL* new_parsed) {
  *new_parsed = ParsedURL();
  const size_t begin = output->length();
  output->Append("file://", 7);
  new_parsed->scheme = URLComponent(static_cast<int32_t>(begin), 4);

  // "file://localhost/C:/x" names a local drive: drop the host.
  URLComponent host = parsed.host;
  const ComponentText path = TextOf(sources.path, parsed.path);
  if (TextOf(sources.host, host) == std::string_view("localhost") &&
      DriveLetterAfterSlashes(path) >= 0)
    host.reset();
  bool success = CanonFileHost(sources.host, host, output, &new_parsed->host);

  if (parsed.path.is_nonempty()) {
    success &= CanonPathComponent(path, output, &new_parsed->path);
  } else {
    new_parsed->path = URLComponent(static_cast<int32_t>(output->length()), 1);
    output->push_back('/');
  }

  CanonQuery(TextOf(sources.query, parsed.query), output, &new_parsed->query);
  CanonRef(TextOf(sources.ref, parsed.ref), output, &new_parsed->ref);
  new_parsed->potentially_dangling_markup = parsed.potentially_dangling_markup;
  return success;
}

}  // namespace

// Returns the index of the drive letter, or -1. "/C:/x" gives 1; "/a/C:/x" gives -1, as "/a/" is
// more than the root. The first letter followed by ':' or '|' settles the answer.
int DriveLetterAfterSlashes(ComponentText path) {
  if (!path || path->size() <= 1)
    return -1;
  const std::string_view text = *path;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (!IsAsciiLetter(text[i]) || (text[i + 1] != ':' && text[i + 1] != '|'))
      continue;
    InlineCanonOutput<1024> before;
    URLComponent unused;
    // The prefix is compared in canonical form, so any spelling that canonicalises to "/" counts
    // as the root.
    CanonPathComponent(text.substr(0, i), &before, &unused);
    return before.view() == "/" ? static_cast<int>(i) : -1;
  }
  return -1;
}

bool CanonFileURL(const char* spec, const ParsedURL& parsed,
                  CanonOutputBuffer* output, ParsedURL* new_parsed) {
  return DoCanonFileURL(URLComponentSources(spec), parsed, output, new_parsed);
}

bool ReplaceFileURL(const char* spec, const ParsedURL& parsed,
                    const URLReplacements& replacements,
                    CanonOutputBuffer* output, ParsedURL* new_parsed) {
  URLComponentSources sources(spec);
  ParsedURL replaced;
  ApplyReplacements(spec, parsed, replacements, &sources, &replaced);
  return DoCanonFileURL(sources, replaced, output, new_parsed);
}

}  // namespace url
