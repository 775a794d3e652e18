/*
 * Reads and builds the textual pieces of HTTP/1.x messages with static functions and small cursors
 * over caller-owned text. ValuesCursor splits delimited lists; PairCursor parses the items it
 * yields, and the encoding parsers and the script-header check loop over it directly. For whole
 * header blocks, JoinRawHeaderBlock turns raw text into NUL-separated lines and RawHeadersToText
 * turns such a block back into CRLF lines. What a failed parse leaves in its outputs differs: some
 * functions leave them untouched, some reset them and some leave partial results.
 */
#include "net/http/http_util.h"

#include <algorithm>
#include <array>

#include "base/check.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"
#include "base/time/time_parse.h"
#include "net/base/mime_util.h"
#include "url/canonical_url.h"
#include "url/url_replacements.h"

namespace net {

namespace {

// The same two characters as IsLws, in the form find_first_not_of takes. The two must change
// together, or joining continuation lines and trimming would disagree about what a blank is.
constexpr std::string_view kLws = " \t";

bool IsLws(char c) { return c == ' ' || c == '\t'; }

bool SameAscii(std::string_view a, std::string_view b) {
  // The size test turns the prefix test into equality; without it the name "co" would match the
  // table entry "cookie".
  return a.size() == b.size() &&
         base::HasPrefix(a, b, base::CaseSensitivity::kInsensitiveAscii);
}

// The scans below test each byte directly: a character-set search asks the
// set once per byte of the text.
bool HasLws(std::string_view text) {
  return std::any_of(text.begin(), text.end(), IsLws);
}

// Bit c % 32 of word c / 32 is set exactly for the token characters.
constexpr std::array<uint32_t, 8> MakeTokenTable() {
  std::array<uint32_t, 8> table{};
  // For 'a', byte 97, this sets bit 1 of word 3 (97 / 32 = 3, 97 % 32 = 1). Nothing from 128 up is
  // set, so words 4 to 7 stay zero and non-ASCII bytes are not token characters.
  auto set = [&table](unsigned char c) { table[c / 32] |= 1u << (c % 32); };
  for (unsigned char c = 'a'; c <= 'z'; ++c) set(c);
  for (unsigned char c = 'A'; c <= 'Z'; ++c) set(c);
  for (unsigned char c = '0'; c <= '9'; ++c) set(c);
  for (char c : std::string_view("!#$%&'*+-.^_`|~"))
    set(static_cast<unsigned char>(c));
  return table;
}

constexpr std::array<uint32_t, 8> kTokenTable = MakeTokenTable();

// The count must match the list when an entry is added or removed: one too small does not compile,
// and one too large leaves empty entries at the end, which an empty name would match.
constexpr std::array<std::string_view, 23> kForbiddenRequestHeaders = {
    "accept-charset",
    "accept-encoding",
    "access-control-request-headers",
    "access-control-request-method",
    "access-control-request-private-network",
    "connection",
    "content-length",
    "cookie",
    "cookie2",
    "date",
    "dnt",
    "expect",
    "host",
    "keep-alive",
    "origin",
    "referer",
    "set-cookie",
    "te",
    "trailer",
    "transfer-encoding",
    "upgrade",
    "user-agent",
    "via",
};

// Headers whose value names a method; IsScriptSettableHeader looks at the value for these alone.
constexpr std::array<std::string_view, 3> kMethodOverrideHeaders = {
    "x-http-method", "x-http-method-override", "x-method-override"};

constexpr std::array<std::string_view, 3> kForbiddenOverrideMethods = {
    "connect", "trace", "track"};

constexpr std::array<std::string_view, 9> kNonListHeaders = {
    "date",          "expires",          "last-modified",
    "location",      "retry-after",      "set-cookie",
    "www-authenticate", "proxy-authenticate", "strict-transport-security"};

// A linear scan that ignores ASCII case, so neither the order nor the case of table entries
// matters.
template <size_t N>
bool InTable(const std::array<std::string_view, N>& table,
             std::string_view name) {
  return std::any_of(table.begin(), table.end(), [name](std::string_view e) {
    return SameAscii(e, name);
  });
}

// A q-value that starts with '1': a prefix of "1.000".
bool IsQValueOne(std::string_view q) {
  // A bare "1." passes because it is a prefix; "1.5" does not. The caller has already seen the
  // leading '1', so an empty text does not get here.
  return q.size() <= 5 && std::string_view("1.000").substr(0, q.size()) == q;
}

// A q-value that starts with '0'. Sets `*nonzero` when it weighs anything.
bool IsQValueZeroLed(std::string_view q, bool* nonzero) {
  *nonzero = false;
  if (q == "0") return true;
  // One to three digits must follow "0.", hence the sizes 3 to 5: "0.5" and "0.000" fit, "0." and
  // "0.1234" do not.
  if (q.size() < 3 || q.size() > 5 || q[1] != '.') return false;
  for (char c : q.substr(2)) {
    if (c < '0' || c > '9') return false;
    // "0.000" is well formed yet leaves `*nonzero` false, so the entry parses without its encoding
    // being listed.
    if (c != '0') *nonzero = true;
  }
  return true;
}

// One "encoding;q=value" entry. `*add` tells whether it counts.
bool ParseWeightedEncoding(std::string_view entry, size_t semicolon,
                           std::string_view* encoding, bool* add) {
  *encoding = HttpText::TrimSpaceAndTabs(entry.substr(0, semicolon));
  // The outer blanks are already trimmed, so one found here lies inside the name, as in "g
  // zip;q=1".
  if (HasLws(*encoding)) return false;
  std::string_view params = HttpText::TrimSpaceAndTabs(
      entry.substr(semicolon + 1));
  const size_t equals = params.find('=');
  if (equals == std::string_view::npos) return false;
  if (!SameAscii(HttpText::TrimSpaceAndTabs(params.substr(0, equals)), "q"))
    return false;
  // Everything after the first '=' is taken as the weight, so a second parameter makes the entry
  // malformed: "gzip;q=1;x=2" gives "1;x=2", which IsQValueOne refuses.
  std::string_view q = HttpText::TrimSpaceAndTabs(params.substr(equals + 1));
  if (q.empty()) return false;
  if (q[0] == '1') {
    *add = true;
    return IsQValueOne(q);
  }
  if (q[0] == '0') return IsQValueZeroLed(q, add);
  return false;
}

}  // namespace

bool HttpText::IsTokenChar(char c) {
  // Where char is signed, a byte such as 0xE9 is negative; without the cast it would index outside
  // the table.
  const auto byte = static_cast<unsigned char>(c);
  return (kTokenTable[byte / 32] >> (byte % 32)) & 1u;
}

bool HttpText::IsTokenText(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return IsTokenChar(c);
  });
}

bool HttpText::IsHeaderName(std::string_view name) {
  return IsTokenText(name);
}

bool HttpText::IsHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    return c == '\0' || c == '\r' || c == '\n';
  });
}

bool HttpText::IsParamName(std::string_view name) {
  return IsTokenText(name) &&
         name.find_first_of("*'%") == std::string_view::npos;
}

bool HttpText::IsSafeMethod(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "TRACE" ||
         method == "OPTIONS";
}

bool HttpText::IsNonListHeader(std::string_view name) {
  return InTable(kNonListHeaders, name);
}

bool HttpText::IsScriptSettableHeader(std::string_view name,
                                      std::string_view value) {
  if (base::HasPrefix(name, "proxy-", base::CaseSensitivity::kInsensitiveAscii) ||
      base::HasPrefix(name, "sec-", base::CaseSensitivity::kInsensitiveAscii)) {
    return false;
  }
  if (InTable(kForbiddenRequestHeaders, name)) return false;
  // Only here does the value decide: "X-HTTP-Method: GET, trace" is refused, while "GET, PUT"
  // passes.
  if (InTable(kMethodOverrideHeaders, name)) {
    ValuesCursor methods(value, ',');
    while (methods.GetNext()) {
      if (InTable(kForbiddenOverrideMethods, methods.value())) return false;
    }
  }
  return true;
}

std::string_view HttpText::TrimSpaceAndTabs(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsLws(text[begin])) ++begin;
  // An empty slice of `text`, not a default view, so that its data pointer still lies inside the
  // input. ValuesCursor and HeaderLineCursor subtract pointers to get offsets, and PairCursor
  // tells an empty value from an absent one by it.
  if (begin == end) return text.substr(begin, 0);
  while (IsLws(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

void HttpText::TrimSpaceAndTabsInPlace(const char** begin, const char** end) {
  while (*begin < *end && IsLws(**begin)) ++*begin;
  while (*end > *begin && IsLws((*end)[-1])) --*end;
}

void HttpText::TrimSpaceAndTabsInPlace(const std::string& text, size_t* begin,
                                       size_t* end) {
  // Both loops index `text` through these offsets, so a reversed or overlong range stops the
  // process here. For an all-blank range the first loop moves `*begin` up to `*end` and the second
  // does nothing.
  CHECK(*begin <= *end && *end <= text.size());
  while (*begin < *end && IsLws(text[*begin])) ++*begin;
  while (*end > *begin && IsLws(text[*end - 1])) --*end;
}

std::string HttpText::Quote(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    // Escaping both characters lets TryUnquote restore the text exactly: a"b becomes "a\"b" and
    // comes back as a"b.
    if (c == '\\' || c == '"') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

bool HttpText::TryUnquote(std::string_view text, bool strict,
                          std::string* out) {
  // The length test comes first because a lone DQUOTE is both front and back, and size() - 2 would
  // then wrap around.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"')
    return false;
  std::string_view inner = text.substr(1, text.size() - 2);
  // Collected apart from `*out` because strict mode can still fail partway through.
  std::string result;
  result.reserve(inner.size());
  bool escaped = false;
  for (char c : inner) {
    // The character after a backslash is taken literally, whatever it is, so an escaped DQUOTE
    // never reaches the strict check below.
    if (escaped) {
      escaped = false;
      result.push_back(c);
    } else if (c == '\\') {
      escaped = true;
    } else {
      if (strict && c == '"') return false;
      result.push_back(c);
    }
  }
  // Lenient mode drops a final lone backslash instead: "a\" unquotes to a.
  if (strict && escaped) return false;
  *out = std::move(result);
  return true;
}

std::string HttpText::Unquote(std::string_view text) {
  std::string unquoted;
  if (TryUnquote(text, /*strict=*/false, &unquoted)) return unquoted;
  return std::string(text);
}

// ValuesCursor ---------------------------------------------------------------

HttpText::ValuesCursor::ValuesCursor(std::string_view text, char delimiter,
                                     bool skip_empty_values)
    : text_(text),
      tokenizer_(text, std::string_view(&delimiter, 1)),
      skip_empty_values_(skip_empty_values) {
  tokenizer_.set_quote_chars("\"");
  if (!skip_empty_values) tokenizer_.set_options(base::kTokenizerReturnEmptyTokens);
}

bool HttpText::ValuesCursor::GetNext() {
  while (tokenizer_.NextTokenWithQuotes()) {
    const std::string_view token = tokenizer_.token();
    // value() reads these two offsets, so they first cover the raw token and are then narrowed to
    // the trimmed part. In "a, b " the second token spans 2 to 5 and ends up as 3 to 4.
    value_start_ = static_cast<size_t>(token.data() - text_.data());
    value_end_ = value_start_ + token.size();
    const std::string_view trimmed = TrimSpaceAndTabs(value());
    value_start_ = static_cast<size_t>(trimmed.data() - text_.data());
    value_end_ = value_start_ + trimmed.size();
    // A token of blanks, as in "a, ,b", is not empty to the tokenizer and shows as empty only
    // after trimming, so it is dropped here.
    if (skip_empty_values_ && trimmed.empty()) continue;
    return true;
  }
  return false;
}

// PairCursor -----------------------------------------------------------------

HttpText::PairCursor::PairCursor(std::string_view text, char delimiter,
                                 bool values_optional, bool strict_quotes)
    : values_(text, delimiter, /*skip_empty_values=*/true),
      values_optional_(values_optional),
      strict_quotes_(strict_quotes) {}

bool HttpText::PairCursor::GetNext() {
  // Callers must stop at the first false. The ordinary end of the list leaves `valid_` true and
  // does not trip this; a bad item does.
  CHECK(valid_) << "GetNext after a bad pair";
  if (values_.GetNext()) {
    valid_ = ParsePair(values_.value());
    if (valid_) return true;
  }
  // Reached at the end and after a bad item alike. ParsePair may have stored a name before
  // failing, and clearing keeps that half-read pair from showing.
  ClearPair();
  return false;
}

void HttpText::PairCursor::ClearPair() {
  name_ = {};
  value_ = {};
  unquoted_value_.reset();
  value_is_quoted_ = false;
}

bool HttpText::PairCursor::ParsePair(std::string_view item) {
  const size_t equals = item.find('=');
  if (equals == 0) return false;
  if (equals == std::string_view::npos && !values_optional_) return false;
  name_ = TrimSpaceAndTabs(item.substr(0, equals));
  // The null view marks "no value" for has_value(). An item "a" keeps it, while "a=" replaces it
  // below with an empty view that points into the text.
  value_ = {};
  value_is_quoted_ = false;
  unquoted_value_.reset();
  if (equals == std::string_view::npos) return true;
  // An '=' inside a quoted run is not a separator: for the item "a=b", quotes included, the split
  // leaves a DQUOTE in the name and the item is refused.
  if (name_.find('"') != std::string_view::npos) return false;

  value_ = TrimSpaceAndTabs(item.substr(equals + 1));
  if (value_.empty() || value_.front() != '"') return true;

  value_is_quoted_ = true;
  if (strict_quotes_) {
    std::string unquoted;
    if (!TryUnquote(value_, /*strict=*/true, &unquoted)) return false;
    unquoted_value_ = std::move(unquoted);
    return true;
  }
  // With a size of one, the same DQUOTE would count as both opening and closing. In this branch
  // backslashes stay as written, because the value remains a view and is not unescaped.
  if (value_.size() == 1 || value_.back() != value_.front()) {
    // A missing closing quote is tolerated: the value is what follows the
    // opening one.
    value_is_quoted_ = false;
    value_.remove_prefix(1);
    return true;
  }
  // Unescaping needs storage of its own. value() prefers this copy, while `value_` keeps the
  // quoted original.
  unquoted_value_ = Unquote(value_);
  return true;
}

// HeaderLineCursor -----------------------------------------------------------

HttpText::HeaderLineCursor::HeaderLineCursor(std::string_view block,
                                             std::string_view delimiters)
    : block_(block),
      lines_(block, delimiters),
      single_delimiter_(delimiters.size() == 1),
      delimiter_(single_delimiter_ ? delimiters.front() : 0) {}

bool HttpText::HeaderLineCursor::NextLine(std::string_view* line) {
  if (!single_delimiter_) {
    if (!lines_.NextTokenWithQuotes()) return false;
    *line = lines_.token();
    return true;
  }
  while (next_ < block_.size() && block_[next_] == delimiter_) ++next_;
  if (next_ == block_.size()) return false;
  size_t end = block_.find(delimiter_, next_);
  if (end == std::string_view::npos) end = block_.size();
  *line = block_.substr(next_, end - next_);
  // Left on the delimiter, not after it: the skipping loop of the next call steps over it along
  // with any that follow, so empty lines never come out.
  next_ = end;
  return true;
}

bool HttpText::HeaderLineCursor::GetNext() {
  std::string_view line;
  while (NextLine(&line)) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || IsLws(line.front()))
      continue;
    const std::string_view name = TrimSpaceAndTabs(line.substr(0, colon));
    if (!IsTokenText(name)) continue;
    const std::string_view value = TrimSpaceAndTabs(line.substr(colon + 1));
    const size_t line_begin = static_cast<size_t>(line.data() - block_.data());
    name_begin_ = line_begin;
    // The line does not begin with a blank, so the trimmed name starts exactly at `line_begin`.
    // For "Foo : bar" it covers three characters and leaves out the blank before the colon.
    name_end_ = line_begin + name.size();
    value_begin_ = static_cast<size_t>(value.data() - block_.data());
    value_end_ = value_begin_ + value.size();
    return true;
  }
  return false;
}

// Header-block text ----------------------------------------------------------

std::optional<size_t> HttpText::FindStatusLineStart(std::string_view buffer) {
  if (buffer.size() < 4) return std::nullopt;
  // Each candidate offset needs four bytes after it: a 4-byte buffer offers only offset 0, and 8
  // bytes or more offer 0 to 4. The size test above keeps the subtraction from wrapping.
  const size_t positions = std::min<size_t>(buffer.size() - 3, 5);
  for (size_t i = 0; i < positions; ++i) {
    if (SameAscii(buffer.substr(i, 4), "http")) return i;
  }
  return std::nullopt;
}

std::optional<size_t> HttpText::FindHeaderBlockEnd(std::string_view buffer,
                                                   size_t start) {
  // Set while only an LF, or an LF and one CR, has been seen since the last line. "A: b\r\n\r\n"
  // scanned from 0 has its LFs at 5 and 7 and gives 8. The flag starts false, so `start` must not
  // lie past the LF that ends the last header line.
  bool after_line_break = false;
  for (size_t i = start; i < buffer.size(); ++i) {
    const char c = buffer[i];
    if (c == '\n') {
      if (after_line_break) return i + 1;
      after_line_break = true;
    } else if (c != '\r' || i == 0 || buffer[i - 1] != '\n') {
      after_line_break = false;
    }
  }
  return std::nullopt;
}

std::string HttpText::JoinRawHeaderBlock(std::string_view text) {
  std::string block;
  block.reserve(text.size());
  if (std::optional<size_t> start = FindStatusLineStart(text))
    text.remove_prefix(*start);

  // With no line break at all, min turns npos into the size and the whole text is the status line.
  const size_t status_end =
      std::min(text.find_first_of("\r\n"), text.size());
  block.append(text.substr(0, status_end));

  // False at first, so an indented line right after the status line stands alone. Folding a line
  // leaves the flag as it is, which lets several continuation lines join one header.
  bool previous_continuable = false;
  base::TextTokenizer lines(text.substr(status_end), "\r\n");
  while (lines.NextTokenWithQuotes()) {
    const std::string_view line = lines.token();
    if (previous_continuable && IsLws(line.front())) {
      block.push_back(' ');
      // All leading blanks shrink to the one space just added. A line of blanks only has no other
      // character, and min then makes the slice empty.
      block.append(line.substr(
          std::min(line.find_first_not_of(kLws), line.size())));
      continue;
    }
    block.push_back('\n');
    block.append(line);
    const size_t colon = line.find(':');
    previous_continuable = colon != std::string_view::npos && colon != 0 &&
                           !IsLws(line.front());
  }
  block.append("\n\n");
  // NULs from the input must go before the line feeds become NULs; in the other order the erase
  // would remove the separators, and a stray NUL left in would split a line in two.
  std::erase(block, '\0');
  std::replace(block.begin(), block.end(), '\n', '\0');
  return block;
}

std::string HttpText::RawHeadersToText(std::string_view block) {
  std::string text;
  // The explicit length is needed because a plain "\0" literal would convert to an empty view.
  base::TextTokenizer pieces(block, std::string_view("\0", 1));
  while (pieces.NextTokenWithQuotes()) {
    text.append(pieces.token());
    text.append("\r\n");
  }
  text.append("\r\n");
  return text;
}

// Request and entity headers -------------------------------------------------

std::string HttpText::SpecForRequest(const url::CanonicalURL& url) {
  const url::ParsedURL& parsed = url.parsed();
  // With nothing to strip, the spec is returned as it stands.
  if (!parsed.username.is_valid() && !parsed.password.is_valid() &&
      !parsed.ref.is_valid()) {
    return url.spec();
  }
  url::URLReplacements replacements;
  replacements.Clear(url::USERNAME);
  replacements.Clear(url::PASSWORD);
  replacements.Clear(url::REF);
  return url.WithReplacedComponents(replacements).spec();
}

std::string HttpText::BuildRequestLine(std::string_view method,
                                       const url::CanonicalURL& url,
                                       bool full_url) {
  // The full form goes through SpecForRequest, so user name, password and fragment stay out of the
  // request line.
  const std::string path =
      full_url ? SpecForRequest(url) : url.PathForRequest();
  return base::ConcatStrings({method, " ", path, " HTTP/1.1\r\n"});
}

// `mime_type`, `charset` and `had_charset` are inputs as well as outputs, so values must be passed
// in header order with the same variables. `boundary` may be null; the others may not.
void HttpText::ParseContentType(std::string_view value, std::string* mime_type,
                                std::string* charset, bool* had_charset,
                                std::string* boundary) {
  std::string type;
  MimeTypeParameters parameters;
  if (!ParseContentTypeText(value, &type, &parameters) || type == "*/*")
    return;
  // "/x" or "text/" names no type at all.
  const size_t slash = type.find('/');
  // Without a slash, `slash + 1` wraps to 0 and equals only the size of an empty type, so other
  // slashless types get past this test.
  if (slash == 0 || slash + 1 == type.size()) return;

  std::optional<std::string> this_charset;
  bool boundary_seen = false;
  for (const auto& [name, param_value] : parameters) {
    // The first charset parameter wins, and an empty one counts as given.
    if (!this_charset && SameAscii(name, "charset")) {
      this_charset = std::string(TrimSpaceAndTabs(param_value));
    } else if (boundary && !boundary_seen && SameAscii(name, "boundary")) {
      // Stored before the types are compared, so a repeated type can still bring a new boundary.
      boundary_seen = true;
      *boundary = std::string(TrimSpaceAndTabs(param_value));
    }
  }

  // A repeated type replaces the charset only if it names one; otherwise the earlier charset
  // stays.
  if (SameAscii(type, *mime_type)) {
    if (this_charset) {
      *had_charset = true;
      *charset = base::LowercaseAscii(*this_charset);
    }
    return;
  }
  *mime_type = base::LowercaseAscii(type);
  // A new type must not inherit the old charset: "text/html; charset=utf-8" followed by
  // "text/plain" leaves the charset empty with `*had_charset` still true.
  if (this_charset || *had_charset) {
    *had_charset = true;
    *charset = base::LowercaseAscii(this_charset.value_or(""));
  }
}

bool HttpText::ParsePartialContentRange(std::string_view value, int64_t* first,
                                        int64_t* last, int64_t* length) {
  *first = *last = *length = -1;
  // number() below writes straight into the outputs, so a late failure has to undo values already
  // stored.
  auto fail = [&] {
    *first = *last = *length = -1;
    return false;
  };
  value = TrimSpaceAndTabs(value);
  const size_t space = value.find(' ');
  if (space == std::string_view::npos ||
      !SameAscii(TrimSpaceAndTabs(value.substr(0, space)), "bytes")) {
    return fail();
  }
  const size_t dash = value.find('-', space + 1);
  if (dash == std::string_view::npos) return fail();
  const size_t slash = value.find('/', dash + 1);
  if (slash == std::string_view::npos) return fail();

  auto number = [&value](size_t from, size_t to, int64_t* out) {
    return base::ParseDecimalInt64(
        TrimSpaceAndTabs(value.substr(from, to - from)), out);
  };
  if (!number(space + 1, dash, first) || *first < 0) return fail();
  if (!number(dash + 1, slash, last) || *last < *first) return fail();
  // Positions are inclusive, so the last must lie below the length: "bytes 0-499/500" passes and
  // "bytes 0-500/500" fails.
  if (!number(slash + 1, value.size(), length) || *last >= *length)
    return fail();
  return true;
}

bool HttpText::HasStrongValidators(
    uint32_t version, std::optional<std::string_view> etag,
    std::optional<std::string_view> last_modified,
    std::optional<std::string_view> date) {
  if (version <= Version(1, 0)) return false;
  if (etag && !etag->empty()) {
    // Only a w or W before the first slash marks a weak tag. A slash within the tag itself, as in
    // "a/b", leaves another prefix and counts as strong; a weak tag falls through to the dates.
    const size_t slash = etag->find('/');
    if (slash == std::string_view::npos || slash == 0) return true;
    const std::string_view prefix = TrimSpaceAndTabs(etag->substr(0, slash));
    if (prefix != "w" && prefix != "W") return true;
  }
  if (!last_modified || !date) return false;
  base::WallTime modified;
  base::WallTime now;
  if (!base::WallTimeFromString(*last_modified, /*is_local=*/true, &modified) ||
      !base::WallTimeFromString(*date, /*is_local=*/true, &now)) {
    return false;
  }
  // The response must be dated at least a minute after the last change: a gap of 60 seconds is
  // strong, 59 is not.
  return (now - modified).InSeconds() >= 60;
}

bool HttpText::ParseAcceptEncoding(std::string_view value,
                                   std::set<std::string>* encodings) {
  // Refusing quotes up front means each comma separates entries in the cursor below. This failure
  // leaves `*encodings` untouched; a later one leaves it cleared or partly filled.
  if (value.find('"') != std::string_view::npos) return false;
  if (encodings) encodings->clear();
  ValuesCursor entries(value, ',');
  while (entries.GetNext()) {
    const std::string_view entry = entries.value();
    const size_t semicolon = entry.find(';');
    if (semicolon == std::string_view::npos) {
      if (HasLws(entry)) return false;
      if (encodings) encodings->insert(base::LowercaseAscii(entry));
      continue;
    }
    std::string_view encoding;
    bool add = false;
    if (!ParseWeightedEncoding(entry, semicolon, &encoding, &add)) return false;
    if (add && encodings) encodings->insert(base::LowercaseAscii(encoding));
  }
  if (!encodings) return true;
  // An empty value gives "*" alone, without "identity" or the aliases.
  if (encodings->empty()) {
    encodings->insert("*");
    return true;
  }
  encodings->insert("identity");
  // Each pair names one coding, so either name brings in the other: "gzip;q=0.5, br" ends as br,
  // gzip, identity and x-gzip.
  for (auto [a, b] : {std::pair<std::string, std::string>{"gzip", "x-gzip"},
                      {"compress", "x-compress"}}) {
    if (encodings->contains(a) || encodings->contains(b)) {
      encodings->insert(a);
      encodings->insert(b);
    }
  }
  return true;
}

bool HttpText::ParseContentEncoding(std::string_view value,
                                    std::set<std::string>* encodings) {
  // Weights, wildcards and quotes have no place here, unlike in Accept-Encoding, and are refused
  // before the set is cleared.
  if (value.find_first_of("\"*;=") != std::string_view::npos) return false;
  encodings->clear();
  ValuesCursor entries(value, ',');
  while (entries.GetNext()) {
    if (HasLws(entries.value())) return false;
    encodings->insert(base::LowercaseAscii(entries.value()));
  }
  return true;
}

}  // namespace net
