/*
 * Routes a URL to the parser and canonicaliser that fit its scheme. Canonicalize trims the text,
 * removes tabs and line breaks, finds the scheme and passes on to DispatchByScheme, which parses
 * and writes the output. ReplaceComponents makes a similar choice for a URL that is already
 * canonical, but a new scheme first sends the whole text back through Canonicalize. Results go to
 * the caller's buffer and ParsedURL, and the return value is the validity verdict.
 */
#include "url/canonicalize.h"

#include "base/check.h"
#include "url/canon_component.h"
#include "url/scheme_canonicalizers.h"
#include "url/scheme_lists.h"
#include "url/url_parse.h"

namespace url {

namespace {

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be -61 there, pass the
// test and be trimmed away.
bool IsTrimmable(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Gives a view into `spec`, not a copy, so it is good only as long as that text. An absent or
// empty component returns early, before its length is cast to an unsigned type.
std::string_view SchemeText(const char* spec, const URLComponent& scheme) {
  if (!scheme.is_nonempty())
    return std::string_view();
  return std::string_view(spec + scheme.begin, static_cast<size_t>(scheme.len));
}

}  // namespace

bool CompareSchemeComponent(const char* spec, const URLComponent& component,
                            std::string_view name) {
  if (!component.is_nonempty())
    return name.empty();
  return SchemeEqualsIgnoringCase(SchemeText(spec, component), name);
}

namespace internal {

bool DispatchByScheme(const char* text, int32_t length,
                      const URLComponent& scheme, bool trim_path_end,
                      bool potentially_dangling_markup,
                      CanonOutputBuffer* output, ParsedURL* output_parsed) {
  // Still in the case of the input, as in "HTTP", since nothing has been canonicalised yet.
  const std::string_view name = SchemeText(text, scheme);
  ParsedURL parsed;
  SchemeType type;
  // "file" and "filesystem" have parsers of their own and are tested before the scheme lists, so
  // an entry in a list cannot divert them to the standard parser.
  if (CompareSchemeComponent(text, scheme, "file")) {
    ParseFileURL(text, length, &parsed);
    // Set after parsing in each branch, so that nothing the parser writes into `parsed` can
    // override what whitespace removal found.
    parsed.potentially_dangling_markup = potentially_dangling_markup;
    return CanonFileURL(text, parsed, output, output_parsed);
  }
  if (CompareSchemeComponent(text, scheme, "filesystem")) {
    ParseFileSystemURL(text, length, &parsed);
    parsed.potentially_dangling_markup = potentially_dangling_markup;
    return CanonFileSystemURL(text, parsed, output, output_parsed);
  }
  if (GetStandardSchemeType(name, &type)) {
    ParseStandardURL(text, length, &parsed);
    parsed.potentially_dangling_markup = potentially_dangling_markup;
    return CanonStandardURL(text, parsed, type, output, output_parsed);
  }
  // The empty scheme of a text such as ":x" skips the list lookup and falls through to the
  // non-special parser.
  if (!name.empty() && IsPathURLScheme(name)) {
    ParsePathURL(text, length, trim_path_end, &parsed);
    parsed.potentially_dangling_markup = potentially_dangling_markup;
    return CanonPathURL(text, parsed, output, output_parsed);
  }
  // Empty and every other scheme.
  ParseNonSpecialURL(text, length, trim_path_end, &parsed);
  parsed.potentially_dangling_markup = potentially_dangling_markup;
  return CanonNonSpecialURL(text, parsed, output, output_parsed);
}

}  // namespace internal

bool Canonicalize(const char* spec, int32_t length, bool trim_path_end,
                  CanonOutputBuffer* output, ParsedURL* output_parsed) {
  return Canonicalize(spec, length, trim_path_end, WhitespacePolicy::kRemove,
                      output, output_parsed);
}

bool Canonicalize(const char* spec, int32_t length, bool trim_path_end,
                  WhitespacePolicy whitespace, CanonOutputBuffer* output,
                  ParsedURL* output_parsed) {
  CHECK(length >= 0);
  *output_parsed = ParsedURL();
  int32_t begin = 0;
  int32_t end = length;
  while (begin < end && IsTrimmable(spec[begin]))
    ++begin;
  // Leading spaces and control characters go in any case, trailing ones only on request, because a
  // non-special path may end in a space: "foo:x " keeps it when `trim_path_end` is false.
  if (trim_path_end) {
    while (end > begin && IsTrimmable(spec[end - 1]))
      --end;
  }
  output->ReserveFor(static_cast<size_t>(end - begin));

  std::string_view text(spec + begin, static_cast<size_t>(end - begin));
  // Declared outside the block that fills it, since `text` may point into it until
  // DispatchByScheme returns.
  InlineCanonOutput<1024> whitespace_removed;
  bool dangling = false;
  if (whitespace == WhitespacePolicy::kRemove) {
    text = RemoveURLWhitespace(text.data(), static_cast<int32_t>(text.size()),
                               &whitespace_removed, &dangling);
  }
  // Stored before the scheme is looked for, so the caller learns of it even when the missing
  // scheme ends the call early.
  output_parsed->potentially_dangling_markup = dangling;

  const auto text_length = static_cast<int32_t>(text.size());
  URLComponent scheme;
  if (!ExtractScheme(text.data(), text_length, &scheme))
    return false;
  return internal::DispatchByScheme(text.data(), text_length, scheme,
                                    trim_path_end, dangling, output,
                                    output_parsed);
}

bool ReplaceComponents(const char* spec, int32_t length,
                       const ParsedURL& parsed,
                       const URLReplacements& replacements,
                       CanonOutputBuffer* output, ParsedURL* output_parsed) {
  if (replacements.IsSet(SCHEME)) {
    // A new scheme may change the kind of URL: write the URL again with it
    // and canonicalise from scratch before the other replacements.
    InlineCanonOutput<128> rescheme;
    URLComponent unused;
    CanonScheme(TextOf(replacements.source(SCHEME),
                       replacements.component(SCHEME)),
                &rescheme, &unused);
    const int32_t after_scheme =
        parsed.scheme.is_valid() ? parsed.scheme.end() + 1 : 0;
    if (after_scheme < length)
      rescheme.Append(spec + after_scheme,
                      static_cast<size_t>(length - after_scheme));

    InlineCanonOutput<128> recanonicalized;
    ParsedURL recanonicalized_parsed;
    Canonicalize(rescheme.data(), static_cast<int32_t>(rescheme.length()),
                 /*trim_path_end=*/true, WhitespacePolicy::kRemove,
                 &recanonicalized, &recanonicalized_parsed);

    URLReplacements rest = replacements;
    // Ends the recursion: the inner call finds no scheme to replace and goes straight to the
    // choice by kind below. It also applies the remaining replacements by the rules of the new
    // scheme.
    rest.Unset(SCHEME);
    const bool valid = ReplaceComponents(
        recanonicalized.data(), static_cast<int32_t>(recanonicalized.length()),
        recanonicalized_parsed, rest, output, output_parsed);
    // The flag arises when whitespace is removed, and a canonical text has no tabs or line breaks
    // left to remove. The second pass cannot find it again, so it is carried over from the
    // original URL.
    if (parsed.potentially_dangling_markup)
      output_parsed->potentially_dangling_markup = true;
    return valid;
  }

  output->ReserveFor(static_cast<size_t>(length));
  if (CompareSchemeComponent(spec, parsed.scheme, "file"))
    return ReplaceFileURL(spec, parsed, replacements, output, output_parsed);
  if (CompareSchemeComponent(spec, parsed.scheme, "filesystem")) {
    return ReplaceFileSystemURL(spec, parsed, replacements, output,
                                output_parsed);
  }
  // This text is canonical, so the order of tests mirrors DispatchByScheme and the URL is
  // rewritten under the same rules that produced it.
  const std::string_view name = SchemeText(spec, parsed.scheme);
  SchemeType type;
  if (GetStandardSchemeType(name, &type)) {
    return ReplaceStandardURL(spec, parsed, replacements, type, output,
                              output_parsed);
  }
  if (IsPathURLScheme(name))
    return ReplacePathURL(spec, parsed, replacements, output, output_parsed);
  return ReplaceNonSpecialURL(spec, parsed, replacements, output,
                              output_parsed);
}

}  // namespace url
