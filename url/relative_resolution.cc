/*
 * Resolves a reference against a base URL and writes the resulting URL with its component
 * positions. ResolveRelative strips whitespace from the reference, works out whether the base is
 * hierarchical, and asks IsRelativeURL to classify the reference. A relative one goes to
 * ResolveRelativeReference, which joins base text with canonicalised parts of the reference; an
 * absolute one is canonicalised by its own scheme. Positions in the output record count from the
 * start of the output buffer, which may already hold text.
 */
#include "url/relative_resolution.h"

#include <string_view>

#include "url/canon_component.h"
#include "url/canon_path.h"
#include "url/canonicalize.h"
#include "url/scheme_canonicalizers.h"
#include "url/scheme_lists.h"
#include "url/url_parse.h"
#include "url/url_replacements.h"

namespace url {

namespace {

// Without the cast, bytes from 0x80 up would be negative where char is signed and would pass as
// trimmable.
bool IsTrimmable(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool IsSlashOrBackslash(char c) { return c == '/' || c == '\\'; }

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int32_t CountSlashes(const char* text, int32_t begin, int32_t end) {
  int32_t i = begin;
  while (i < end && IsSlashOrBackslash(text[i]))
    ++i;
  return i - begin;
}

// The view points into spec and is empty for an absent or empty scheme.
std::string_view SchemeText(const char* spec, const URLComponent& scheme) {
  if (!scheme.is_nonempty())
    return std::string_view();
  return std::string_view(spec + scheme.begin, static_cast<size_t>(scheme.len));
}

// A letter followed by scheme characters only.
bool IsValidScheme(const char* text, const URLComponent& scheme) {
  if (!scheme.is_nonempty() || !IsAsciiLetter(text[scheme.begin]))
    return false;
  for (int32_t i = scheme.begin + 1; i < scheme.end(); ++i) {
    // The table is consulted for ASCII bytes alone.
    if (static_cast<unsigned char>(text[i]) >= 0x80 ||
        SchemeCharTableEntry(static_cast<unsigned char>(text[i])) == 0)
      return false;
  }
  return true;
}

// Moves every present component (inner records too) by `offset`, for
// records copied from the base into an output that already held text.
void ShiftParsed(int32_t offset, ParsedURL* parsed) {
  if (offset == 0)
    return;
  for (int i = SCHEME; i <= REF; ++i) {
    URLComponent& c = parsed->component(static_cast<ComponentKind>(i));
    // An absent component has no position to move and has to stay absent.
    if (c.is_valid())
      c.begin += offset;
  }
  if (parsed->inner)
    ShiftParsed(offset, parsed->inner.get());
}

// Whether the base's path is opaque: a non-special URL without a slash after
// the scheme, or a URL of a path-URL scheme.
bool HasOpaquePath(const char* base_spec, const ParsedURL& base_parsed) {
  if (base_parsed.has_opaque_path)
    return true;
  const std::string_view scheme = SchemeText(base_spec, base_parsed.scheme);
  return !scheme.empty() && !IsStandard(scheme) && IsPathURLScheme(scheme);
}

// `*prefix` gets the path `relative_path` (not starting with a slash)
// resolved against the directory of the base path.
void ResolveRelativePath(const char* base_url, const ParsedURL& base_parsed,
                         std::string_view relative_path,
                         CanonOutputBuffer* output, URLComponent* out_path) {
  const size_t path_begin = output->length();
  const URLComponent& base_path = base_parsed.path;
  // With no base path to supply a directory, the result starts at the root.
  if (!base_path.is_nonempty()) {
    output->push_back('/');
  } else {
    int32_t last_slash = -1;
    for (int32_t i = base_path.end() - 1; i >= base_path.begin; --i) {
      if (IsSlashOrBackslash(base_url[i])) {
        last_slash = i;
        break;
      }
    }
    // Keeps the base path through its last slash: "/a/b" with "c" becomes "/a/" and then "/a/c". A
    // base path without a slash contributes nothing.
    if (last_slash >= 0) {
      output->Append(base_url + base_path.begin,
                     static_cast<size_t>(last_slash + 1 - base_path.begin));
    }
  }
  // path_begin marks the start of the joined path, base directory included, not of the part
  // appended here.
  CanonPartialPath(relative_path, path_begin, kSpecialPath, output);
  *out_path = MakeRange(static_cast<int64_t>(path_begin),
                        static_cast<int64_t>(output->length()));
}

}  // namespace

// Classifies the reference without resolving it. False means it cannot be used with this base;
// true with *is_relative false means it is absolute, and *relative_component is then left alone.
// Otherwise that component indexes url and excludes the trimmed ends.
bool IsRelativeURL(const char* base, const ParsedURL& base_parsed,
                   const char* url, int32_t url_length,
                   bool is_base_hierarchical, bool* is_relative,
                   URLComponent* relative_component) {
  *is_relative = false;
  int32_t begin = 0;
  int32_t end = url_length;
  while (begin < end && IsTrimmable(url[begin]))
    ++begin;
  while (end > begin && IsTrimmable(url[end - 1]))
    --end;

  if (begin == end) {
    // An empty reference means the base itself, which is accepted for hierarchical bases alone.
    if (!is_base_hierarchical)
      return false;
    *is_relative = true;
    *relative_component = URLComponent(begin, 0);
    return true;
  }

  URLComponent scheme;
  if (ExtractScheme(url + begin, end - begin, &scheme)) {
    // The scheme was found in the trimmed text, so its position is moved to index url.
    scheme.begin += begin;
    // Text before a colon that is no valid scheme, such as "1a", does not make the reference
    // absolute; it is handled as relative below.
    if (IsValidScheme(url, scheme)) {
      const std::string_view base_scheme =
          SchemeText(base, base_parsed.scheme);
      // "http:foo" against an "http" base is the relative reference "foo".
      const bool same_hierarchical_scheme =
          IsStandard(base_scheme) &&
          CompareSchemeComponent(url, scheme, base_scheme) &&
          is_base_hierarchical &&
          !CompareSchemeComponent(url, scheme, "filesystem") &&
          CountSlashes(url, scheme.end() + 1, end) < 2;
      if (!same_hierarchical_scheme)
        return true;  // Absolute.
      *is_relative = true;
      *relative_component = MakeRange(scheme.end() + 1, end);
      return true;
    }
  }

  // A base that is not hierarchical can still take a new fragment, but no other relative
  // reference.
  if (!is_base_hierarchical && url[begin] != '#')
    return false;
  *is_relative = true;
  *relative_component = MakeRange(begin, end);
  return true;
}

// Handles the reference by its shape: empty, a file URL without scheme, scheme-relative, or a
// path, query or fragment. The output record starts as a shifted copy of the base's, so components
// whose text is copied unchanged ahead of the path keep correct positions; the rest are replaced
// as they are written.
bool ResolveRelativeReference(const char* base_url,
                              const ParsedURL& base_parsed, bool base_is_file,
                              const char* relative_url,
                              const URLComponent& relative_component,
                              CanonOutputBuffer* output,
                              ParsedURL* output_parsed) {
  // Saved first, because the assignment overwrites the caller's flag with the base's; the two are
  // then combined.
  const bool dangling = output_parsed->potentially_dangling_markup;
  *output_parsed = base_parsed;
  output_parsed->potentially_dangling_markup |= dangling;
  const auto start = static_cast<int32_t>(output->length());
  ShiftParsed(start, output_parsed);

  // Without a base scheme there is nothing to resolve against: the base text is still copied, but
  // the call fails.
  if (!base_parsed.scheme.is_valid()) {
    output->Append(base_url, static_cast<size_t>(base_parsed.Length()));
    return false;
  }

  if (relative_component.len <= 0) {
    // The base without its fragment.
    const int32_t end = base_parsed.ref.is_valid() ? base_parsed.ref.begin - 1
                                                   : base_parsed.Length();
    output->Append(base_url, static_cast<size_t>(end));
    output_parsed->ref.reset();
    return true;
  }

  const int32_t rel_begin = relative_component.begin;
  const int32_t rel_end = relative_component.end();
  // Backslashes count as slashes here, for any base scheme.
  const int32_t slashes = CountSlashes(relative_url, rel_begin, rel_end);

  // Has to come before the general two-slash case, which would otherwise take file references as
  // well.
  if (slashes >= 2 && base_is_file) {
    // A complete file URL without its scheme.
    ParsedURL file_parsed;
    // Parsing starts at the reference, so positions in file_parsed count from there; CanonFileURL
    // must get the same shifted pointer.
    ParseFileURL(relative_url + rel_begin, relative_component.len,
                 &file_parsed);
    file_parsed.potentially_dangling_markup =
        output_parsed->potentially_dangling_markup;
    return CanonFileURL(relative_url + rel_begin, file_parsed, output,
                        output_parsed);
  }

  if (slashes >= 2) {
    // Scheme-relative: everything but the scheme comes from the reference.
    ParsedURL rel_parsed;
    // Read below in the standard branch alone.
    SchemeType type;
    const bool standard =
        GetStandardSchemeType(SchemeText(base_url, base_parsed.scheme), &type);
    if (standard)
      ParseAfterSpecialScheme(relative_url, rel_end, rel_begin, &rel_parsed);
    else
      ParseAfterNonSpecialScheme(relative_url, rel_end, rel_begin, &rel_parsed);

    URLReplacements replacements;
    for (int i = USERNAME; i <= REF; ++i) {
      const auto kind = static_cast<ComponentKind>(i);
      const URLComponent& c = rel_parsed.component(kind);
      if (c.is_valid())
        replacements.Set(kind, relative_url, c);
      else
        replacements.Clear(kind);
    }
    const int32_t base_prefix =
        base_parsed.CountCharactersBefore(USERNAME, false);
    output->ReserveFor(static_cast<size_t>(rel_end - rel_begin) +
                       static_cast<size_t>(base_prefix));
    // A copy, because the combined markup flag has to travel with the base and base_parsed is
    // const.
    ParsedURL base = base_parsed;
    base.potentially_dangling_markup =
        output_parsed->potentially_dangling_markup;
    return standard ? ReplaceStandardURL(base_url, base, replacements, type,
                                         output, output_parsed)
                    : ReplaceNonSpecialURL(base_url, base, replacements,
                                           output, output_parsed);
  }

  URLComponent path, query, ref;
  ParsePath(relative_url, rel_end, relative_component, &path, &query, &ref);
  output->ReserveFor(
      static_cast<size_t>(base_parsed.CountCharactersBefore(PATH, false)) +
      static_cast<size_t>(rel_end - rel_begin));

  // Everything of the base before its path.
  int32_t prefix_length;
  if (!base_parsed.path.is_valid()) {
    prefix_length = base_parsed.CountCharactersBefore(PATH, false);
  } else if (!base_is_file && !base_parsed.host.is_valid() &&
             !base_parsed.inner) {
    // Ends right after the scheme's colon, which leaves out a "/." standing before the base path.
    // In "foo:/.//p" the path begins at 6, but the prefix is "foo:"; the new path gets its own
    // "/." below if it needs one.
    prefix_length = base_parsed.scheme.end() + 1;
  } else {
    prefix_length = base_parsed.path.begin;
  }
  output->Append(base_url, static_cast<size_t>(prefix_length));

  const URLComponent& base_path = base_parsed.path;
  if (!path.is_valid()) {
    // A reference with no path keeps the base path, copied as it stands. Its position is taken
    // before the append, while the output length is still the start of the path.
    if (base_path.is_valid()) {
      output_parsed->path =
          URLComponent(static_cast<int32_t>(output->length()), base_path.len);
      output->Append(base_url + base_path.begin,
                     static_cast<size_t>(base_path.len));
    } else {
      output_parsed->path.reset();
    }
  } else if (IsSlashOrBackslash(relative_url[path.begin])) {
    // A leading slash replaces the whole base path.
    CanonPathComponent(TextOf(relative_url, path), output,
                       &output_parsed->path);
  } else {
    ResolveRelativePath(base_url, base_parsed, *TextOf(relative_url, path),
                        output, &output_parsed->path);
  }

  // Without a host, a path starting with "//" would read back as an
  // authority. Behind an inner URL it cannot.
  const URLComponent& out_path = output_parsed->path;
  if (!base_parsed.host.is_valid() && !base_parsed.inner && out_path.len >= 2 &&
      output->at(out_path.begin) == '/' &&
      output->at(out_path.begin + 1) == '/') {
    // The path component is moved past the inserted "/.", so it still starts at "//". This has to
    // happen before the query and ref are written, since their positions depend on the output
    // length.
    output->Insert(out_path.begin, "/.", 2);
    output_parsed->path.begin += 2;
  }

  // A path or query in the reference drops the base query: against "/a?x", "b" gives "/b", while
  // "#f" gives "/a?x#f".
  if (path.is_valid() || query.is_valid()) {
    CanonQuery(TextOf(relative_url, query), output, &output_parsed->query);
  } else if (base_parsed.query.is_valid()) {
    output->push_back('?');
    output_parsed->query = URLComponent(static_cast<int32_t>(output->length()),
                                        base_parsed.query.len);
    output->Append(base_url + base_parsed.query.begin,
                   static_cast<size_t>(base_parsed.query.len));
  } else {
    output_parsed->query.reset();
  }

  // The base's fragment is not carried over; the ref comes from the reference or is absent.
  CanonRef(TextOf(relative_url, ref), output, &output_parsed->ref);
  // Path canonicalisation never fails.
  return true;
}

// The entry point for resolving. False is returned when the reference does not suit the base or
// when the resulting URL is not valid; output may hold text even then.
bool ResolveRelative(const char* base_spec, int32_t base_length,
                     const ParsedURL& base_parsed, const char* relative,
                     int32_t relative_length, CanonOutputBuffer* output,
                     ParsedURL* output_parsed) {
  *output_parsed = ParsedURL();
  // Has to outlive reference, which may view the text stored in it.
  InlineCanonOutput<1024> whitespace_removed;
  bool dangling = false;
  const std::string_view reference = RemoveURLWhitespace(
      relative, relative_length, &whitespace_removed, &dangling);
  output_parsed->potentially_dangling_markup = dangling;
  const char* ref_text = reference.data();
  const auto ref_length = static_cast<int32_t>(reference.size());

  bool base_is_authority_based = false;
  bool base_is_slashed = false;
  const bool base_has_scheme = base_spec && base_parsed.scheme.is_nonempty();
  if (base_has_scheme) {
    // Counted in the base text, since the record does not store the slashes after the scheme.
    const int32_t slashes =
        CountSlashes(base_spec, base_parsed.scheme.end() + 1, base_length);
    base_is_slashed = slashes >= 1;
    base_is_authority_based = slashes >= 2;
  }
  const bool base_path_opaque =
      base_has_scheme && HasOpaquePath(base_spec, base_parsed);
  // A slash after the scheme is enough, even when the scheme's path counts as opaque; without one,
  // the path must not be opaque.
  const bool base_is_hierarchical =
      base_is_slashed || (base_has_scheme && !base_path_opaque);

  bool is_relative = false;
  URLComponent relative_component;
  if (!IsRelativeURL(base_spec, base_parsed, ref_text, ref_length,
                     base_is_hierarchical, &is_relative, &relative_component))
    return false;

  if (is_relative && base_is_authority_based && base_path_opaque) {
    // A path URL written with "//": resolve against its authority form, then
    // canonicalise the result as a whole.
    ParsedURL authority_parsed;
    // Parsing the base as a standard URL finds the host that its own record treats as path text.
    ParseStandardURL(base_spec, base_length, &authority_parsed);
    if (authority_parsed.host.is_nonempty()) {
      // A scratch buffer, because Canonicalize reads this text while writing to output.
      InlineCanonOutput<1024> resolved;
      ParsedURL resolved_parsed;
      const bool resolved_valid = ResolveRelativeReference(
          base_spec, authority_parsed, false, ref_text, relative_component,
          &resolved, &resolved_parsed);
      const bool valid = Canonicalize(
          resolved.data(), static_cast<int32_t>(resolved.length()),
          /*trim_path_end=*/true, WhitespacePolicy::kRemove, output,
          output_parsed);
      // Whitespace was removed before the text reached Canonicalize, so what was seen at that
      // point has to be added back.
      output_parsed->potentially_dangling_markup |= dangling;
      return resolved_valid && valid;
    }
    // With no host in the authority form, the reference goes to the absolute path below, which
    // fails if it has no scheme.
    is_relative = false;  // Taken as absolute.
  }

  if (is_relative) {
    const bool base_is_file =
        CompareSchemeComponent(base_spec, base_parsed.scheme, "file");
    return ResolveRelativeReference(base_spec, base_parsed, base_is_file,
                                    ref_text, relative_component, output,
                                    output_parsed);
  }

  // Absolute.
  int32_t begin = 0;
  // IsRelativeURL trimmed its own bounds and did not return them for an absolute reference, so the
  // trimming is repeated.
  int32_t end = ref_length;
  while (begin < end && IsTrimmable(ref_text[begin]))
    ++begin;
  while (end > begin && IsTrimmable(ref_text[end - 1]))
    --end;
  output->ReserveFor(static_cast<size_t>(end - begin));
  URLComponent scheme;
  if (!ExtractScheme(ref_text + begin, end - begin, &scheme))
    return false;
  // The scheme's position counts from begin, so the same shifted pointer is passed with it. The
  // dangling flag goes along because the text no longer shows the removed whitespace.
  return internal::DispatchByScheme(ref_text + begin, end - begin, scheme,
                                    /*trim_path_end=*/true, dangling, output,
                                    output_parsed);
}

}  // namespace url
