/*
 * Splits URL text into component spans by scanning for delimiters. The whole-URL parsers trim the
 * ends, reset the result, look for a scheme and pass the remaining range on, down to the authority
 * and path helpers that cut it into smaller spans. Trimming moves the bounds and never the text
 * pointer, so positions keep counting from the first byte passed in. The filesystem parser runs
 * another parser on a shifted pointer and therefore has to add the offset back.
 */
#include "url/url_parse.h"

#include "base/check.h"
#include <cstring>

#include "url/scheme_lists.h"

namespace url {

namespace {

bool IsTrimmable(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool IsSlashOrBackslash(char c) { return c == '/' || c == '\\'; }

bool IsRemovableWhitespace(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

// Narrows [*begin, *end) past leading (and, when asked, trailing) bytes
// 0x00-0x20. The end never moves past the trimmed front.
void TrimURL(const char* text, int32_t* begin, int32_t* end,
             bool trim_path_end = true) {
  while (*begin < *end && IsTrimmable(text[*begin]))
    ++*begin;
  if (trim_path_end) {
    while (*end > *begin && IsTrimmable(text[*end - 1]))
      --*end;
  }
}

// The scheme of text[begin, end): up to the first ":" (the caller trimmed).
bool ExtractSchemeRange(const char* text, int32_t begin, int32_t end,
                        URLComponent* scheme) {
  // The parsers trim before they call, but ExtractScheme does not, and the inner URL of a
  // filesystem URL can have leading blanks of its own.
  while (begin < end && IsTrimmable(text[begin]))
    ++begin;
  if (begin == end)
    return false;
  for (int32_t i = begin; i < end; ++i) {
    if (text[i] == ':') {
      *scheme = MakeRange(begin, i);
      return true;
    }
  }
  // `*scheme` has not been written at this point, so callers must reset it or ignore it after a
  // false return.
  return false;
}

// Length of the unbroken run of slashes at `begin`, 0 if there is none. With `backslashes_count`,
// "\\/h" counts 3; without it, 0.
int32_t CountSlashes(const char* text, int32_t begin, int32_t end,
                     bool backslashes_count) {
  int32_t count = 0;
  while (begin + count < end) {
    char c = text[begin + count];
    if (c != '/' && !(backslashes_count && c == '\\'))
      break;
    ++count;
  }
  return count;
}

void ResetParsed(ParsedURL* parsed) { *parsed = ParsedURL(); }

// The authority starting at `begin` ends at the first terminator.
int32_t FindAuthorityEnd(const char* text, int32_t begin, int32_t end,
                         ParserMode mode) {
  int32_t i = begin;
  while (i < end &&
         !IsAuthorityTerminator(static_cast<unsigned char>(text[i]), mode))
    ++i;
  return i;
}

// Absent components are moved too, which is harmless: they are recognised by `len` alone.
void ShiftComponent(int32_t offset, URLComponent* c) { c->begin += offset; }

}  // namespace

bool ExtractScheme(const char* text, int32_t length, URLComponent* scheme) {
  return ExtractSchemeRange(text, 0, length, scheme);
}

std::string_view RemoveURLWhitespace(const char* text, int32_t length,
                                     CanonOutputBuffer* buffer,
                                     bool* potentially_dangling_markup) {
  const std::string_view input(text, static_cast<size_t>(length));
  bool found = false;
  // Both branches answer the same question; the length only selects how the text is searched.
  if (length < 50) {
    for (char c : input) {
      if (IsRemovableWhitespace(c)) {
        found = true;
        break;
      }
    }
  } else {
    found = input.find('\t') != std::string_view::npos ||
            input.find('\n') != std::string_view::npos ||
            input.find('\r') != std::string_view::npos;
  }
  if (!found)
    return input;
  // Data URLs keep their whitespace.
  if (input.starts_with("data:"))
    return input;

  for (char c : input) {
    if (IsRemovableWhitespace(c))
      continue;
    // The flag is only ever raised, so the caller must start it at false. A text with nothing to
    // remove has already been returned and never raises it.
    if (c == '<' && potentially_dangling_markup)
      *potentially_dangling_markup = true;
    buffer->push_back(c);
  }
  // The view points into `buffer` and is good only while its contents stay put. The loop appends
  // without clearing, so the buffer has to be empty on entry.
  return buffer->view();
}

bool IsAuthorityTerminator(char16_t ch, ParserMode mode) {
  if (ch == '/' || ch == '?' || ch == '#')
    return true;
  return mode == kSpecialURL && ch == '\\';
}

void ParseServerInfo(const char* text, int32_t /*length*/,
                     const URLComponent& server_info, URLComponent* host,
                     URLComponent* port) {
  if (server_info.len <= 0) {
    host->reset();
    port->reset();
    return;
  }
  const int32_t begin = server_info.begin;
  const int32_t end = server_info.end();
  // A "]" ends an IPv6 literal; colons inside it do not start a port.
  int32_t ipv6_terminator = text[begin] == '[' ? end : -1;
  int32_t last_colon = -1;
  for (int32_t i = begin; i < end; ++i) {
    if (text[i] == ']')
      ipv6_terminator = i;
    else if (text[i] == ':')
      last_colon = i;
  }
  // Only a colon behind the last "]" starts a port. In "[::1]:80" the bracket is at 4 and the last
  // colon at 5, so the port is "80". In "[::1" the terminator stays at `end`, no colon can pass
  // it, and the whole text is the host. Without brackets it is -1 and the last colon wins: "a:b:c"
  // gives "a:b" and "c".
  if (last_colon > ipv6_terminator) {
    if (last_colon > begin)
      *host = MakeRange(begin, last_colon);
    else
      host->reset();
    *port = MakeRange(last_colon + 1, end);
  } else {
    *host = server_info;
    port->reset();
  }
}

void ParseAuthority(const char* text, int32_t length,
                    const URLComponent& authority, ParserMode mode,
                    URLComponent* username, URLComponent* password,
                    URLComponent* host, URLComponent* port) {
  username->reset();
  password->reset();
  port->reset();
  if (authority.len <= 0) {
    if (mode == kNonSpecialURL)
      *host = URLComponent(authority.begin, 0);
    else
      host->reset();
    return;
  }

  const int32_t begin = authority.begin;
  const int32_t end = authority.end();
  int32_t at = -1;
  // Searches backwards because the last "@" separates the user info: "a@b@c" has the username
  // "a@b" and the host "c".
  for (int32_t i = end - 1; i >= begin; --i) {
    if (text[i] == '@') {
      at = i;
      break;
    }
  }
  if (at < 0) {
    ParseServerInfo(text, length, authority, host, port);
    return;
  }

  if (at == begin) {
    *username = URLComponent(begin, 0);
  } else {
    // The first colon ends the username, so "u:p:q@h" has the password "p:q". Without a colon the
    // password stays absent; "u:@h" makes it present but empty.
    int32_t colon = begin;
    while (colon < at && text[colon] != ':')
      ++colon;
    *username = MakeRange(begin, colon);
    if (colon < at)
      *password = MakeRange(colon + 1, at);
  }
  ParseServerInfo(text, length, MakeRange(at + 1, end), host, port);
}

void ParsePath(const char* text, int32_t /*length*/, const URLComponent& region,
               URLComponent* path, URLComponent* query, URLComponent* ref) {
  path->reset();
  query->reset();
  ref->reset();
  if (region.len <= 0)
    return;

  const int32_t begin = region.begin;
  const int32_t end = region.end();
  int32_t query_mark = -1;
  int32_t ref_mark = -1;
  for (int32_t i = begin; i < end; ++i) {
    // Nothing behind the first "#" is examined, so in "/p#f?q" the "?" belongs to the ref.
    if (text[i] == '#') {
      ref_mark = i;
      break;
    }
    if (text[i] == '?' && query_mark < 0)
      query_mark = i;
  }

  // Cuts from the back, and each cut moves `path_end` forward for the next. In "/p?q?r#f#g" the
  // "#" at 6 gives the ref "f#g", the "?" at 2 gives the query "q?r" over [3, 6), and [0, 2) is
  // left as the path "/p".
  int32_t path_end = end;
  if (ref_mark >= 0) {
    *ref = MakeRange(ref_mark + 1, end);
    path_end = ref_mark;
  }
  if (query_mark >= 0) {
    *query = MakeRange(query_mark + 1, path_end);
    path_end = query_mark;
  }
  // An empty path stays absent, unlike a query or ref, which is present as soon as its mark is
  // seen.
  if (path_end > begin)
    *path = MakeRange(begin, path_end);
}

void ParseAfterSpecialScheme(const char* text, int32_t length,
                             int32_t after_scheme, ParsedURL* parsed) {
  int32_t authority_begin =
      after_scheme + CountSlashes(text, after_scheme, length, true);
  int32_t authority_end =
      FindAuthorityEnd(text, authority_begin, length, kSpecialURL);
  URLComponent authority = MakeRange(authority_begin, authority_end);
  if (authority.is_nonempty()) {
    ParseAuthority(text, length, authority, kSpecialURL, &parsed->username,
                   &parsed->password, &parsed->host, &parsed->port);
  } else {
    parsed->username.reset();
    parsed->password.reset();
    parsed->host.reset();
    parsed->port.reset();
  }
  ParsePath(text, length, MakeRange(authority_end, length), &parsed->path,
            &parsed->query, &parsed->ref);
}

void ParseStandardURL(const char* text, int32_t length, ParsedURL* parsed) {
  CHECK(length >= 0);
  int32_t begin = 0;
  int32_t end = length;
  TrimURL(text, &begin, &end);
  ResetParsed(parsed);

  int32_t after_scheme;
  if (ExtractSchemeRange(text, begin, end, &parsed->scheme)) {
    after_scheme = parsed->scheme.end() + 1;
  } else {
    parsed->scheme.reset();
    after_scheme = begin;
  }
  // The trimmed `end` serves as the length, since positions count from the start of `text`;
  // trailing blanks thus stay out of the last component.
  ParseAfterSpecialScheme(text, end, after_scheme, parsed);
}

void ParseAfterNonSpecialScheme(const char* text, int32_t length,
                                int32_t after_scheme, ParsedURL* parsed) {
  const int32_t slashes = CountSlashes(text, after_scheme, length, false);
  if (slashes >= 2) {
    parsed->has_opaque_path = false;
    int32_t authority_begin = after_scheme + 2;
    int32_t authority_end =
        FindAuthorityEnd(text, authority_begin, length, kNonSpecialURL);
    ParseAuthority(text, length, MakeRange(authority_begin, authority_end),
                   kNonSpecialURL, &parsed->username, &parsed->password,
                   &parsed->host, &parsed->port);
    ParsePath(text, length, MakeRange(authority_end, length), &parsed->path,
              &parsed->query, &parsed->ref);
    return;
  }
  // Here there is one slash or none: "foo:/x" has an ordinary path, while "foo:x" and "foo:" are
  // opaque.
  parsed->has_opaque_path = slashes == 0;
  parsed->username.reset();
  parsed->password.reset();
  parsed->host.reset();
  parsed->port.reset();
  ParsePath(text, length, MakeRange(after_scheme, length), &parsed->path,
            &parsed->query, &parsed->ref);
}

void ParseNonSpecialURL(const char* text, int32_t length, bool trim_path_end,
                        ParsedURL* parsed) {
  CHECK(length >= 0);
  int32_t begin = 0;
  int32_t end = length;
  TrimURL(text, &begin, &end, trim_path_end);
  ResetParsed(parsed);

  int32_t after_scheme;
  if (ExtractSchemeRange(text, begin, end, &parsed->scheme)) {
    after_scheme = parsed->scheme.end() + 1;
  } else {
    parsed->scheme.reset();
    after_scheme = begin;
  }
  ParseAfterNonSpecialScheme(text, end, after_scheme, parsed);
}

void ParsePathURL(const char* text, int32_t length, bool trim_path_end,
                  ParsedURL* parsed) {
  CHECK(length >= 0);
  int32_t begin = 0;
  int32_t end = length;
  TrimURL(text, &begin, &end, trim_path_end);
  ResetParsed(parsed);
  if (begin == end)
    return;

  int32_t after_scheme;
  if (ExtractSchemeRange(text, begin, end, &parsed->scheme)) {
    after_scheme = parsed->scheme.end() + 1;
  } else {
    parsed->scheme.reset();
    after_scheme = begin;
  }
  if (after_scheme == end)
    return;
  ParsePath(text, end, MakeRange(after_scheme, end), &parsed->path,
            &parsed->query, &parsed->ref);
}

void ParseFileURL(const char* text, int32_t length, ParsedURL* parsed) {
  CHECK(length >= 0);
  int32_t begin = 0;
  int32_t end = length;
  TrimURL(text, &begin, &end);
  ResetParsed(parsed);

  int32_t after_scheme = begin;
  // A text that starts with a slash has no scheme; otherwise the colon of "/C:/x" would make "/C"
  // one.
  if (begin < end && !IsSlashOrBackslash(text[begin]) &&
      ExtractSchemeRange(text, begin, end, &parsed->scheme)) {
    after_scheme = parsed->scheme.end() + 1;
  } else {
    parsed->scheme.reset();
  }
  if (after_scheme == end)
    return;

  const int32_t slashes = CountSlashes(text, after_scheme, end, true);
  int32_t path_begin;
  if (slashes == 2) {
    int32_t host_begin = after_scheme + 2;
    if (host_begin == end)
      return;
    int32_t host_end = host_begin;
    while (host_end < end && !IsSlashOrBackslash(text[host_end]))
      ++host_end;
    parsed->host = MakeRange(host_begin, host_end);
    if (host_end == end)
      return;
    path_begin = host_end;
  } else {
    // "file:////a" keeps only the last slash for the path.
    path_begin = slashes > 0 ? after_scheme + slashes - 1 : after_scheme;
  }
  ParsePath(text, end, MakeRange(path_begin, end), &parsed->path,
            &parsed->query, &parsed->ref);
}

void ParseFileSystemURL(const char* text, int32_t length, ParsedURL* parsed) {
  CHECK(length >= 0);
  int32_t begin = 0;
  int32_t end = length;
  TrimURL(text, &begin, &end);
  ResetParsed(parsed);
  if (begin == end)
    return;

  if (!ExtractSchemeRange(text, begin, end, &parsed->scheme)) {
    parsed->scheme.reset();
    return;
  }
  const int32_t inner_begin = parsed->scheme.end() + 1;
  if (inner_begin == end)
    return;

  URLComponent inner_scheme;
  // Also stops when the inner scheme's colon is the last byte, as in "filesystem:http:". Like the
  // other early returns, this leaves only the outer scheme set and `inner` null.
  if (!ExtractSchemeRange(text, inner_begin, end, &inner_scheme) ||
      inner_scheme.end() == end - 1)
    return;

  // The inner parser counts from `inner_begin`, so its spans are wrong for `text` until the shift
  // below.
  const char* inner_text = text + inner_begin;
  const int32_t inner_length = end - inner_begin;
  const std::string_view inner_name(text + inner_scheme.begin,
                                    static_cast<size_t>(inner_scheme.len));
  auto inner = std::make_unique<ParsedURL>();
  if (SchemeEqualsIgnoringCase(inner_name, "file")) {
    ParseFileURL(inner_text, inner_length, inner.get());
  } else if (SchemeEqualsIgnoringCase(inner_name, "filesystem")) {
    return;  // No nesting.
  } else if (IsStandard(inner_name)) {
    ParseStandardURL(inner_text, inner_length, inner.get());
  } else {
    return;
  }

  // Make the inner positions index the whole text.
  for (int kind = SCHEME; kind <= REF; ++kind)
    ShiftComponent(inner_begin, &inner->component(ComponentKind(kind)));

  // Query and ref belong to the outer URL. They are copied after the shift, so they already index
  // the whole text.
  parsed->query = inner->query;
  inner->query.reset();
  parsed->ref = inner->ref;
  inner->ref.reset();

  // The inner path keeps only its first segment ("/temporary"); the rest is
  // the outer path.
  if (inner->scheme.is_valid() && inner->path.is_valid() && !inner->inner &&
      inner->path.len > 0 && IsSlashOrBackslash(text[inner->path.begin])) {
    // For "/temporary/dir/f.txt" the scan starts behind the first slash and stops at the second:
    // the inner path becomes "/temporary" and the outer one "/dir/f.txt". With no second slash,
    // `split` equals `path_end` and the outer path is present but empty.
    const int32_t path_end = inner->path.end();
    int32_t split = inner->path.begin + 1;
    while (split < path_end && !IsSlashOrBackslash(text[split]))
      ++split;
    parsed->path = MakeRange(split, path_end);
    inner->path = MakeRange(inner->path.begin, split);
  }
  parsed->inner = std::move(inner);
}

int ParsePort(const char* text, int32_t /*length*/, const URLComponent& port) {
  if (port.len <= 0)
    return kPortUnspecified;
  int32_t i = port.begin;
  const int32_t end = port.end();
  // Leading zeros go first so that the limit of five digits counts significant ones only:
  // "0000000080" is 80.
  while (i < end && text[i] == '0')
    ++i;
  if (i == end)
    return 0;
  // Five digits make at most 99999, so `value` cannot overflow; the range check at the end then
  // rejects anything above 65535.
  if (end - i > 5)
    return kPortInvalid;
  int value = 0;
  for (; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return kPortInvalid;
    value = value * 10 + (text[i] - '0');
  }
  return value > 65535 ? kPortInvalid : value;
}

bool ExtractQueryKeyValue(const char* text, int32_t /*length*/,
                          URLComponent* query, URLComponent* key,
                          URLComponent* value) {
  if (!query->is_nonempty())
    return false;
  const int32_t end = query->end();
  int32_t i = query->begin;

  const int32_t key_begin = i;
  // A key that ends at "&" or at the end of the query gets an empty value. Only the first "="
  // separates, so "a=b=c" has the value "b=c".
  while (i < end && text[i] != '=' && text[i] != '&')
    ++i;
  *key = MakeRange(key_begin, i);
  if (i < end && text[i] == '=')
    ++i;

  const int32_t value_begin = i;
  while (i < end && text[i] != '&')
    ++i;
  *value = MakeRange(value_begin, i);
  if (i < end)
    ++i;  // Skip the "&".
  *query = MakeRange(i, end);
  // A non-empty query has lost at least one byte by now, so a loop that calls this until it
  // returns false will end.
  return true;
}

}  // namespace url
