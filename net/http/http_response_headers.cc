/*
 * Holds a response's status line and headers as one text block, `raw_`, with NUL after each line
 * and one more NUL at the end. `parsed_` indexes that block by offsets, with one entry per value
 * or list member. Parse() fills both from raw text and FromParts() from separate pieces. Lookups
 * return views into `raw_`, and every edit writes a new block and parses it again, so views and
 * positions taken before an edit are no longer valid after it.
 */
#include "net/http/http_response_headers.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/check.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_handle.h"
#include "base/serial_buffer.h"
#include "base/strings/escape.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"
#include "net/http/http_log_util.h"
#include "net/http/http_util.h"
#include "net/http/structured_headers.h"
#include "net/log/net_log_values.h"
#include "net/log/sourced_net_log.h"
#include "net/server/http_status_text.h"

namespace net {

namespace {

// The explicit length is needed: built from the literal alone, the view would stop at the NUL and
// be empty.
constexpr std::string_view kNul("\0", 1);

bool SameAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         base::HasPrefix(a, b, base::CaseSensitivity::kInsensitiveAscii);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The version digits of "http/D.D...", or none.
std::optional<HttpVersion> ParseVersion(std::string_view line) {
  // The size test comes first so that line[4] exists.
  if (line.size() < 5 || !SameAscii(line.substr(0, 4), "http") ||
      line[4] != '/') {
    return std::nullopt;
  }
  const size_t dot = line.find('.', 4);
  if (dot == std::string_view::npos || dot + 1 >= line.size()) return std::nullopt;
  // The slash is at 4, so the dot is at 5 or later and the text reaches beyond it, which makes
  // both reads valid. Only one digit on each side counts: "HTTP/1.1 200" gives 1 and 1.
  if (!IsDigit(line[5]) || !IsDigit(line[dot + 1])) return std::nullopt;
  return MakeHttpVersion(line[5] - '0', line[dot + 1] - '0');
}

// Appends " <digits>[ <reason>]" (or " 200") for the text after the
// status line's first space, and returns the code.
int32_t AppendStatus(std::string_view status, std::string* out) {
  // min() turns "not found" into the full size, so a status of blanks only becomes empty instead
  // of going out of range.
  const size_t begin = std::min(status.find_first_not_of(' '), status.size());
  status.remove_prefix(begin);
  // Text without a leading digit counts as 200, and its words are dropped.
  if (status.empty() || !IsDigit(status.front())) {
    out->append(" 200");
    return 200;
  }
  size_t digits = 0;
  while (digits < status.size() && IsDigit(status[digits])) ++digits;
  const std::string_view code_text = status.substr(0, digits);
  out->push_back(' ');
  // The digits go out as received, even when the number is too large for the returned code.
  out->append(code_text);
  int32_t code = 0;
  if (!base::ParseDecimalInt32(code_text, &code))
    code = std::numeric_limits<int32_t>::max();  // Only digits: too large.

  std::string_view reason = status.substr(digits);
  // Blanks around the reason are dropped and one is put back: "404  Not Found  " gives " 404 Not
  // Found", and "404x" gives " 404 x".
  reason.remove_prefix(std::min(reason.find_first_not_of(' '), reason.size()));
  const size_t last = reason.find_last_not_of(' ');
  reason = last == std::string_view::npos ? std::string_view()
                                          : reason.substr(0, last + 1);
  if (!reason.empty()) {
    // NUL ends a line in the stored block, so one inside the reason would turn its tail into a
    // header. Parse() cuts the line at the first NUL beforehand; a status given to the builder has
    // had no such cut.
    CHECK(reason.find('\0') == std::string_view::npos)
        << "NUL in a reason phrase";
    out->push_back(' ');
    out->append(reason);
  }
  return code;
}

// Headers for which the stored response keeps its own version when a revalidation response is
// merged in. Many describe the stored body or a single connection, such as "content-length" and
// "transfer-encoding".
constexpr std::array<std::string_view, 19> kNotRevalidated = {
    "connection",       "proxy-connection", "keep-alive",
    "www-authenticate", "proxy-authenticate", "proxy-authorization",
    "te",               "trailer",          "transfer-encoding",
    "upgrade",          "content-location", "content-md5",
    "etag",             "content-encoding", "content-range",
    "content-type",     "content-length",   "x-frame-options",
    "x-xss-protection"};

bool TakenFromRevalidation(std::string_view name) {
  for (std::string_view skipped : kNotRevalidated) {
    if (SameAscii(name, skipped)) return false;
  }
  // Two whole families of names are kept from the stored response as well, for example
  // "x-content-type-options".
  return !base::HasPrefix(name, "x-content-",
                          base::CaseSensitivity::kInsensitiveAscii) &&
         !base::HasPrefix(name, "x-webkit-",
                          base::CaseSensitivity::kInsensitiveAscii);
}

// The names must be given in lower case, because the sets are searched with lower-cased header
// names.
void AddNames(std::set<std::string>* names,
              std::initializer_list<std::string_view> list) {
  for (std::string_view name : list) names->emplace(name);
}

}  // namespace

bool IsCookieHeaderName(std::string_view name) {
  return SameAscii(name, "set-cookie") || SameAscii(name, "set-cookie2") ||
         SameAscii(name, "clear-site-data");
}

// Builder ---------------------------------------------------------------------

HttpResponseHeaders::Builder::Builder(HttpVersion version,
                                      std::string_view status)
    : version_(version), status_(status) {}

// FromParts() copies the text into the new object, so the names and values only have to stay alive
// until this call returns. No status code is counted on this path.
std::shared_ptr<HttpResponseHeaders> HttpResponseHeaders::Builder::Build() {
  std::shared_ptr<HttpResponseHeaders> headers(new HttpResponseHeaders());
  headers->FromParts(version_, status_, headers_);
  return headers;
}

// Construction ------------------------------------------------------------------

HttpResponseHeaders::HttpResponseHeaders(std::string_view raw) {
  Parse(raw);
  // Only codes with a standard meaning are counted, so that a server's
  // private codes do not spread the histogram.
  if (std::optional<int> known = KnownStatusCode(response_code_)) {
    static base::HistogramHandle response_codes;
    base::RecordHistogramExactLinear(response_codes, "Net.HttpResponseCode2",
                                     *known, 600);
  }
}
// A memberwise copy is enough because `parsed_` holds offsets and not pointers, so they fit the
// copied `raw_` as well.
HttpResponseHeaders::HttpResponseHeaders(const HttpResponseHeaders&) = default;
HttpResponseHeaders& HttpResponseHeaders::operator=(
    const HttpResponseHeaders&) = default;
HttpResponseHeaders::~HttpResponseHeaders() = default;

std::shared_ptr<HttpResponseHeaders> HttpResponseHeaders::Create(
    std::string_view raw) {
  return std::make_shared<HttpResponseHeaders>(raw);
}

std::shared_ptr<HttpResponseHeaders> HttpResponseHeaders::CreateUncounted(
    std::string_view raw) {
  // Parsing after the default constructor goes around the histogram, which only the constructor
  // taking raw text records.
  std::shared_ptr<HttpResponseHeaders> headers(new HttpResponseHeaders());
  headers->Parse(raw);
  return headers;
}

std::shared_ptr<HttpResponseHeaders> HttpResponseHeaders::TryCreate(
    std::string_view text) {
  // NUL separates the lines in the joined block, so text that already has one is refused. Callers
  // must expect a null result.
  if (text.find('\0') != std::string_view::npos ||
      text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return nullptr;
  }
  return Create(HttpText::JoinRawHeaderBlock(text));
}

std::shared_ptr<HttpResponseHeaders> HttpResponseHeaders::FromSerialBuffer(
    base::SerialBufferReader* reader) {
  std::shared_ptr<HttpResponseHeaders> headers(new HttpResponseHeaders());
  std::string_view raw;
  // When the read fails the result is still an object and not null, but one that was never parsed.
  if (reader->ReadStringView(&raw)) headers->Parse(raw);
  return headers;
}

void HttpResponseHeaders::Parse(std::string_view input) {
  // `input` must not point into `raw_`, which is cleared before the input is read. The editing
  // methods therefore build their block in a string of their own.
  raw_.clear();
  parsed_.clear();
  raw_.reserve(input.size());
  const size_t nul = input.find('\0');
  const std::string_view line = input.substr(0, nul);
  // True when the first line after the status line is not empty; version 0.9 is accepted only
  // without headers.
  const bool has_headers = nul != std::string_view::npos &&
                           nul + 1 < input.size() && input[nul + 1] != '\0';
  // Has to come before any header text is added, since it assigns `raw_` as a whole.
  ParseStatusLine(line, has_headers);
  raw_.push_back('\0');
  if (nul == std::string_view::npos) {
    // The block needs its second NUL here too: a lone "HTTP/1.1 204" is stored as that line and
    // two NULs.
    raw_.push_back('\0');
    return;
  }
  const size_t headers_begin = raw_.size();
  raw_.append(input.substr(nul + 1));
  // Pads until the block ends in two NULs, which Append() counts on when it cuts one off. Input
  // that ends that way already is left as it is.
  while (raw_.size() < 2 || raw_[raw_.size() - 1] != '\0' ||
         raw_[raw_.size() - 2] != '\0') {
    raw_.push_back('\0');
  }
  // A view into `raw_`, so the string must not grow or shrink until the loop below is done.
  const std::string_view block = std::string_view(raw_).substr(headers_begin);
  // One entry at least for each line: room for them at once, not by
  // doubling.
  size_t line_count = 0;
  for (size_t at = block.find('\0'); at != std::string_view::npos;
       at = block.find('\0', at + 1)) {
    ++line_count;
  }
  parsed_.reserve(line_count);
  HttpText::HeaderLineCursor lines(block, kNul);
  while (lines.GetNext()) {
    // The cursor gives views into the block. The distance from its start plus `headers_begin`
    // turns them into offsets in `raw_`.
    const size_t name_begin =
        headers_begin + static_cast<size_t>(lines.name().data() - block.data());
    const size_t value_begin =
        headers_begin + static_cast<size_t>(lines.value().data() - block.data());
    AddValueRanges(name_begin, name_begin + lines.name().size(), value_begin,
                   value_begin + lines.value().size());
  }
}

void HttpResponseHeaders::ParseStatusLine(std::string_view line,
                                          bool has_headers) {
  const std::optional<HttpVersion> parsed = ParseVersion(line);
  // The version is mapped to one of four. 0.9 holds only without headers, 2.0 stays, anything else
  // from 1.1 up becomes 1.1, and the rest, including a line without a version, becomes 1.0.
  if (parsed == MakeHttpVersion(0, 9) && !has_headers) {
    version_ = MakeHttpVersion(0, 9);
  } else if (parsed == MakeHttpVersion(2, 0)) {
    version_ = MakeHttpVersion(2, 0);
  } else if (parsed && *parsed >= MakeHttpVersion(1, 1)) {
    version_ = MakeHttpVersion(1, 1);
  } else {
    version_ = MakeHttpVersion(1, 0);
  }
  // The line is written anew and not copied, so "http/1.1   404  nope " is stored as "HTTP/1.1 404
  // nope". The major version sits above the low 16 bits and the minor version in them.
  raw_ = "HTTP/" + base::FormatDecimal(version_ >> 16) + "." +
         base::FormatDecimal(version_ & 0xffff);
  const size_t space = line.find(' ');
  // A line without any space has no status: it gets code 200 with the reason "OK".
  if (space == std::string_view::npos) {
    raw_.append(" 200 OK");
    response_code_ = 200;
    return;
  }
  response_code_ = AppendStatus(line.substr(space + 1), &raw_);
}

void HttpResponseHeaders::AddValueRanges(size_t name_begin, size_t name_end,
                                         size_t value_begin, size_t value_end) {
  const std::string_view name =
      std::string_view(raw_).substr(name_begin, name_end - name_begin);
  const std::string_view values =
      std::string_view(raw_).substr(value_begin, value_end - value_begin);
  if (values.find(',') == std::string_view::npos) {
    // One entry either way: the whole value for a header that is no list,
    // else the single member the list split would give (trimmed, whatever
    // the quotes). Most values are that, and already trimmed.
    const std::string_view member = HttpText::TrimSpaceAndTabs(values);
    if (member.size() == values.size() || HttpText::IsNonListHeader(name)) {
      parsed_.push_back({name_begin, name_end, value_begin, value_end});
    } else {
      const size_t begin =
          value_begin + static_cast<size_t>(member.data() - values.data());
      parsed_.push_back({name_begin, name_end, begin, begin + member.size()});
    }
    return;
  }
  // In a header that is no list a comma is part of the value, so the value stays in one entry.
  if (HttpText::IsNonListHeader(name)) {
    parsed_.push_back({name_begin, name_end, value_begin, value_end});
    return;
  }
  // Empty members are kept as entries of their own.
  HttpText::ValuesCursor cursor(values, ',', /*skip_empty_values=*/false);
  bool first = true;
  while (cursor.GetNext()) {
    const size_t begin = value_begin + cursor.value_start();
    const size_t end = value_begin + cursor.value_end();
    if (first) {
      parsed_.push_back({name_begin, name_end, begin, end});
    } else {
      // Later members get an empty name range, which marks them as continuations of the entry
      // before. After the 12 characters of "HTTP/1.1 200" and a NUL, a list line "Via: a, b" gives
      // {13, 16, 18, 19} and then {22, 22, 21, 22}.
      parsed_.push_back({value_end, value_end, begin, end});
    }
    first = false;
  }
}

void HttpResponseHeaders::FromParts(
    HttpVersion version, std::string_view status,
    const std::vector<std::pair<std::string_view, std::string_view>>& headers) {
  const uint32_t major = version >> 16;
  const uint32_t minor = version & 0xffff;
  // Single digits keep "HTTP/D.D" at the eight characters counted below. The version is stored as
  // given, without the mapping that Parse() applies.
  CHECK(major <= 9 && minor <= 9) << "version " << major << "." << minor;
  std::string normalised;
  response_code_ = AppendStatus(status, &normalised);
  version_ = version;

  // Eight for the version text, then the status, the NUL after the line and the NUL that ends the
  // block.
  size_t size = 8 + normalised.size() + 1 + 1;
  size_t entries = 0;
  for (const auto& [name, value] : headers) {
    // The two extra bytes are the colon and the NUL.
    size += name.size() + value.size() + 2;
    // One entry plus one for each comma is an upper bound, as commas in quotes or in headers that
    // are no lists do not split.
    entries += 1 + static_cast<size_t>(std::count(value.begin(), value.end(), ','));
  }
  raw_.clear();
  parsed_.clear();
  raw_.reserve(size);
  parsed_.reserve(entries);
  raw_ = "HTTP/" + base::FormatDecimal(major) + "." + base::FormatDecimal(minor);
  raw_.append(normalised);
  raw_.push_back('\0');
  for (const auto& [name, value] : headers) {
    // A NUL in a name or value would end the line early and make a header of what follows.
    CHECK(name.find('\0') == std::string_view::npos &&
          value.find('\0') == std::string_view::npos)
        << "NUL in a built header";
    const size_t name_begin = raw_.size();
    raw_.append(name);
    // No blank follows the colon here, while Append() writes one.
    raw_.push_back(':');
    size_t value_begin = raw_.size();
    raw_.append(value);
    size_t value_end = raw_.size();
    raw_.push_back('\0');
    // Moves the two offsets inward past the blanks, so that a lookup gives the trimmed value.
    HttpText::TrimSpaceAndTabsInPlace(raw_, &value_begin, &value_end);
    AddValueRanges(name_begin, name_begin + name.size(), value_begin, value_end);
  }
  raw_.push_back('\0');
}

// Status ------------------------------------------------------------------------

std::string HttpResponseHeaders::StatusLine() const {
  return std::string(std::string_view(raw_).substr(0, raw_.find('\0')));
}

std::string HttpResponseHeaders::StatusText() const {
  const std::string line = StatusLine();
  const size_t first = line.find(' ');
  // The reason starts after the second space: in "HTTP/1.1 404 Not Found" the spaces are at 8 and
  // 12. With only one space there is no reason and the result is empty.
  if (first == std::string::npos) return "";
  const size_t second = line.find(' ', first + 1);
  if (second == std::string::npos) return "";
  return line.substr(second + 1);
}

// Lookup ------------------------------------------------------------------------

std::string_view HttpResponseHeaders::NameOf(size_t i) const {
  const ParsedHeader& h = parsed_[i];
  return std::string_view(raw_).substr(h.name_begin, h.name_end - h.name_begin);
}

// `i` must be the first entry of a header. The result is the index after its last continuation,
// which is where the next header starts or the size of the list.
size_t HttpResponseHeaders::HeaderEnd(size_t i) const {
  ++i;
  while (i < parsed_.size() && parsed_[i].is_continuation()) ++i;
  return i;
}

std::string_view HttpResponseHeaders::LineText(size_t i) const {
  const size_t begin = parsed_[i].name_begin;
  // Runs up to the end of the last member, so the commas and blanks between members come out
  // exactly as stored.
  const size_t end = parsed_[HeaderEnd(i) - 1].value_end;
  return std::string_view(raw_).substr(begin, end - begin);
}

std::optional<size_t> HttpResponseHeaders::Locate(size_t start,
                                                  std::string_view name) const {
  // Continuations are passed over because they carry no name. A start at or past the end finds
  // nothing, so callers may pass the last index plus one.
  for (size_t i = start; i < parsed_.size(); ++i) {
    if (!parsed_[i].is_continuation() && SameAscii(NameOf(i), name)) return i;
  }
  return std::nullopt;
}

bool HttpResponseHeaders::Contains(std::string_view name) const {
  return Locate(0, name).has_value();
}

std::optional<std::string_view> HttpResponseHeaders::NextValue(
    size_t* position, std::string_view name) const {
  // 0 means start from the front. After a hit the position is one past the entry found, so it
  // never goes back to 0. A null pointer asks for the first value only.
  const size_t p = position ? *position : 0;
  std::optional<size_t> found;
  if (p == 0) {
    found = Locate(0, name);
  } else if (p < parsed_.size()) {
    // A continuation at the position belongs to the header whose member was returned last, so it
    // is taken without comparing names. The name must therefore stay the same through a walk.
    found = parsed_[p].is_continuation() ? std::optional<size_t>(p)
                                         : Locate(p, name);
  }
  if (!found) return std::nullopt;
  if (position) *position = *found + 1;
  const ParsedHeader& h = parsed_[*found];
  return std::string_view(raw_).substr(h.value_begin,
                                       h.value_end - h.value_begin);
}

bool HttpResponseHeaders::NextValueText(size_t* position, std::string_view name,
                                        std::string* value) const {
  std::optional<std::string_view> next = NextValue(position, name);
  *value = next ? std::string(*next) : std::string();
  // At the end the output string is emptied as well, not left at the last value.
  return next.has_value();
}

bool HttpResponseHeaders::ContainsValue(std::string_view name,
                                        std::string_view value) const {
  size_t position = 0;
  while (std::optional<std::string_view> next = NextValue(&position, name)) {
    // The whole member has to match, regardless of ASCII case; a member with parameters is not
    // equal to its bare token.
    if (SameAscii(*next, value)) return true;
  }
  return false;
}

bool HttpResponseHeaders::NextLine(size_t* position, std::string_view* name,
                                   std::string_view* value) const {
  // Steps over continuations, so a position in the middle of a list moves on to the next header.
  size_t i = *position;
  while (i < parsed_.size() && parsed_[i].is_continuation()) ++i;
  if (i >= parsed_.size()) return false;
  const size_t end = HeaderEnd(i);
  *name = NameOf(i);
  // The value runs from the first member to the end of the last one, so a list comes back as one
  // text. At the end of the headers the outputs stay untouched.
  const size_t begin = parsed_[i].value_begin;
  *value = std::string_view(raw_).substr(begin, parsed_[end - 1].value_end - begin);
  *position = end;
  return true;
}

std::optional<std::string> HttpResponseHeaders::JoinedValue(
    std::string_view name) const {
  std::optional<std::string> joined;
  // Each turn handles one line: "A: x" and "A: y, z" give "x, y, z". An absent header gives
  // nullopt, while a present but empty one gives an empty string.
  for (std::optional<size_t> i = Locate(0, name); i; i = Locate(*i + 1, name)) {
    const size_t begin = parsed_[*i].value_begin;
    const std::string_view text = std::string_view(raw_).substr(
        begin, parsed_[HeaderEnd(*i) - 1].value_end - begin);
    if (joined) {
      joined->append(", ");
      joined->append(text);
    } else {
      joined = std::string(text);
    }
  }
  return joined;
}

std::optional<int64_t> HttpResponseHeaders::Int64Value(
    std::string_view name) const {
  std::optional<std::string_view> value = NextValue(nullptr, name);
  // The plus sign is refused here and negative numbers below, so a result is always zero or more.
  // Only the first value is looked at.
  if (!value || value->empty() || value->front() == '+') return std::nullopt;
  int64_t number;
  if (!base::ParseDecimalInt64(*value, &number) || number < 0)
    return std::nullopt;
  return number;
}

bool HttpResponseHeaders::PartialContentRange(int64_t* first, int64_t* last,
                                              int64_t* instance_length) const {
  std::optional<std::string_view> value = NextValue(nullptr, "content-range");
  // Without the header all three outputs are set to -1, so callers never read unset numbers.
  if (!value) {
    *first = *last = *instance_length = -1;
    return false;
  }
  return HttpText::ParsePartialContentRange(*value, first, last,
                                            instance_length);
}

bool HttpResponseHeaders::IsChunked() const {
  // At version 1.0 and below the header is ignored, whatever it says.
  return version_ > MakeHttpVersion(1, 0) &&
         ContainsValue("Transfer-Encoding", "chunked");
}

bool HttpResponseHeaders::IsKeepAlive() const {
  if (version_ < MakeHttpVersion(1, 0)) return false;
  // "connection" is searched before "proxy-connection", and the first "keep-alive" or "close"
  // decides. "Connection: upgrade, close" skips the first member and gives false.
  for (std::string_view name : {"connection", "proxy-connection"}) {
    size_t position = 0;
    while (std::optional<std::string_view> value = NextValue(&position, name)) {
      if (SameAscii(*value, "keep-alive")) return true;
      if (SameAscii(*value, "close")) return false;
    }
  }
  // Without either word the version decides: 1.0 closes, later versions stay open.
  return version_ != MakeHttpVersion(1, 0);
}

bool HttpResponseHeaders::RedirectTarget(std::string* location) const {
  switch (response_code_) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
      break;
    default:
      return false;
  }
  size_t position = 0;
  while (std::optional<std::string_view> value =
             NextValue(&position, "location")) {
    // An empty location does not count, and the search goes on to the next one.
    if (value->empty()) continue;
    // `location` may be null when the caller only asks whether this is a redirect.
    if (location) *location = base::EscapeNonAscii(*value);
    return true;
  }
  return false;
}

void HttpResponseHeaders::MediaTypeAndCharset(std::string* mime_type,
                                              std::string* charset) const {
  mime_type->clear();
  charset->clear();
  // Lives outside the loop because the flag and both strings are handed on from one Content-Type
  // value to the next.
  bool had_charset = false;
  size_t position = 0;
  while (std::optional<std::string_view> value =
             NextValue(&position, "content-type")) {
    HttpText::ParseContentType(*value, mime_type, charset, &had_charset,
                               nullptr);
  }
}

bool HttpResponseHeaders::MediaType(std::string* mime_type) const {
  std::string charset;
  MediaTypeAndCharset(mime_type, &charset);
  return !mime_type->empty();
}

bool HttpResponseHeaders::Charset(std::string* charset) const {
  std::string mime_type;
  MediaTypeAndCharset(&mime_type, charset);
  return !charset->empty();
}

bool HttpResponseHeaders::HasStrongEntityValidators() const {
  // A missing header is passed on as an empty optional, not as an empty string.
  return HttpText::HasStrongValidators(version_, NextValue(nullptr, "etag"),
                                       NextValue(nullptr, "Last-Modified"),
                                       NextValue(nullptr, "date"));
}

bool HttpResponseHeaders::AllowsStorageAccessRetry(
    std::optional<std::string_view> expected_origin) const {
  // Joining first means that a header sent on several lines is parsed as one text, which must then
  // be a single item.
  std::optional<std::string> value = JoinedValue("activate-storage-access");
  if (!value) return false;
  std::optional<ParameterizedItem> item = ParseStructuredItem(*value);
  if (!item || item->item.type != StructuredItem::Type::kToken ||
      item->item.text != "retry") {
    return false;
  }
  for (const auto& [key, param] : item->parameters) {
    if (key != "allowed-origin") continue;
    // Only the bare token * allows every origin. In quotes it is a string and is compared with the
    // expected origin like any other.
    if (param.type == StructuredItem::Type::kToken && param.text == "*")
      return true;
    // Without an expected origin no string can match, which leaves the token as the only way to
    // true.
    if (param.type == StructuredItem::Type::kString && expected_origin &&
        param.text == *expected_origin) {
      return true;
    }
  }
  return false;
}

// Editing -----------------------------------------------------------------------

void HttpResponseHeaders::Append(std::string_view name, std::string_view value) {
  // Takes away the final NUL, so the block ends right after its last line; the new line then
  // brings its own NUL and the closing one.
  std::string block = raw_.substr(0, raw_.size() - 1);
  base::AppendStrings(&block, {name, ": ", value, kNul, kNul});
  Parse(block);
}

// `block` comes in with a status line and its NUL, perhaps followed by new header lines. Stored
// lines not named in `drop` are added behind them in their old order. The names in `drop` must be
// in lower case.
void HttpResponseHeaders::RebuildWith(std::string block,
                                      const std::set<std::string>& drop) {
  for (size_t i = 0; i < parsed_.size(); i = HeaderEnd(i)) {
    if (parsed_[i].is_continuation()) continue;
    if (drop.contains(base::LowercaseAscii(NameOf(i)))) continue;
    // Copies out of `raw_`, which has to happen before Parse() below clears it.
    block.append(LineText(i));
    block.push_back('\0');
  }
  block.push_back('\0');
  Parse(block);
}

void HttpResponseHeaders::EraseAll(const std::set<std::string>& names) {
  std::set<std::string> lower;
  // Callers may use any case; the comparison in RebuildWith() is made in lower case.
  for (const std::string& name : names) lower.insert(base::LowercaseAscii(name));
  RebuildWith(StatusLine() + std::string(kNul), lower);
}

void HttpResponseHeaders::Erase(std::string_view name) {
  EraseAll({std::string(name)});
}

void HttpResponseHeaders::Put(std::string_view name, std::string_view value) {
  // Removes every line of that name, and the new one goes to the end of the block. `name` and
  // `value` must not be views into this object, since this call replaces the text they would point
  // at.
  Erase(name);
  Append(name, value);
}

void HttpResponseHeaders::SetStatusLine(std::string_view status_line) {
  // Text behind a NUL would be read as header lines.
  CHECK(status_line.find('\0') == std::string_view::npos)
      << "NUL in a status line";
  // Parsing again also updates the version and the response code, and puts the line into its
  // normal form.
  RebuildWith(std::string(status_line) + std::string(kNul), {});
}

void HttpResponseHeaders::ApplyByteRange(int64_t first, int64_t last,
                                         int64_t instance_size,
                                         bool replace_status) {
  // Append() adds a line without replacing one, so the old length and range have to go first.
  Erase("Content-Length");
  Erase("Content-Range");
  if (replace_status) SetStatusLine("HTTP/1.1 206 Partial Content");
  Append("Content-Range", "bytes " + base::FormatDecimal(first) + "-" +
                              base::FormatDecimal(last) + "/" +
                              base::FormatDecimal(instance_size));
  // Both ends are included: first 0 and last 99 of 1000 give "bytes 0-99/1000" and a length of
  // 100.
  Append("Content-Length", base::FormatDecimal(last - first + 1));
}

void HttpResponseHeaders::MergeRevalidation(const HttpResponseHeaders& newer) {
  // The stored status line is kept, so merging in a 304 does not change a stored 200.
  std::string block = StatusLine() + std::string(kNul);
  std::set<std::string> updated;
  for (size_t i = 0; i < newer.parsed_.size(); i = newer.HeaderEnd(i)) {
    if (newer.parsed_[i].is_continuation()) continue;
    const std::string_view name = newer.NameOf(i);
    if (!TakenFromRevalidation(name)) continue;
    // Every stored line of this name will be dropped, while all lines of that name in `newer` are
    // copied. Three stored lines may thus be replaced by one.
    updated.insert(base::LowercaseAscii(name));
    block.append(newer.LineText(i));
    block.push_back('\0');
  }
  RebuildWith(std::move(block), updated);
}

// Output ------------------------------------------------------------------------

void HttpResponseHeaders::Persist(base::SerialBuffer* buffer,
                                  int32_t options) const {
  // The raw form is the whole block with its NULs, which FromSerialBuffer() can parse again.
  if (options == kPersistRaw) {
    buffer->WriteBytesWithLength(raw_.data(), raw_.size());
    return;
  }
  const std::string text = FilteredText(options);
  buffer->WriteBytesWithLength(text.data(), text.size());
}

std::string HttpResponseHeaders::FilteredText(int32_t options) const {
  // The options below are tested as single bits, and the raw form is handled by Persist() alone.
  CHECK(options != kPersistRaw) << "the raw block needs no filtering";
  std::set<std::string> drop;
  if (options & kPersistDiscardNoCacheListed) {
    size_t position = 0;
    while (std::optional<std::string_view> value =
               NextValue(&position, "cache-control")) {
      // The opening no-cache=" takes ten characters and the closing quote one, so eleven is the
      // least length that can be cut.
      if (value->size() < 11 || !value->starts_with("no-cache=\"") ||
          value->back() != '"') {
        continue;
      }
      // Leaves what is between the quotes: no-cache="a,b" has 14 characters, and the three from
      // offset 10 are "a,b". The headers named there are dropped.
      HttpText::ValuesCursor names(value->substr(10, value->size() - 11), ',');
      while (names.GetNext()) drop.insert(base::LowercaseAscii(names.value()));
    }
  }
  if (options & kPersistDiscardCookies)
    AddNames(&drop, {"set-cookie", "set-cookie2", "clear-site-data"});
  if (options & kPersistDiscardChallenges)
    AddNames(&drop, {"www-authenticate", "proxy-authenticate"});
  if (options & kPersistDiscardHopByHop) {
    AddNames(&drop, {"connection", "proxy-connection", "keep-alive", "trailer",
                     "transfer-encoding", "upgrade"});
  }
  if (options & kPersistDiscardRanges) AddNames(&drop, {"content-range"});
  if (options & kPersistDiscardSecurityState)
    AddNames(&drop, {"strict-transport-security"});

  // Puts the block together as RebuildWith() does but returns it unparsed, so this object stays as
  // it is.
  std::string text = StatusLine() + std::string(kNul);
  for (size_t i = 0; i < parsed_.size(); i = HeaderEnd(i)) {
    if (parsed_[i].is_continuation()) continue;
    if (drop.contains(base::LowercaseAscii(NameOf(i)))) continue;
    text.append(LineText(i));
    text.push_back('\0');
  }
  text.push_back('\0');
  return text;
}

base::DictValue HttpResponseHeaders::NetLogParams(NetLogCaptureMode mode) const {
  // Lines go in as log string values: bytes that are not ASCII are escaped
  // so that the log keeps them.
  base::ListValue lines;
  // The status line goes in as the first element of the list, ahead of the headers.
  base::ListAppend(lines, NetLogStringValue(StatusLine()));
  size_t position = 0;
  std::string_view name, value;
  // Walks by line and not by list member, so the redaction sees the whole value, with the commas
  // it looks for in a challenge.
  while (NextLine(&position, &name, &value)) {
    base::ListAppend(lines,
                     NetLogStringValue(base::ConcatStrings(
                         {name, ": ", RedactHeaderForNetLog(mode, name, value)})));
  }
  base::DictValue dict;
  dict.SetList("headers", std::move(lines));
  return dict;
}

void ResponseHeadersToNetLog(const SourcedNetLog& net_log, NetLogEventType type,
                             const HttpResponseHeaders& headers) {
  // Returns before anything is built when nobody captures. The callback then makes the parameters
  // for the mode it is given, as the redaction depends on it.
  if (!net_log.IsCapturing()) return;
  net_log.net_log()->AddEntry(
      type, net_log.source(), NetLogEventPhase::NONE,
      [&headers](NetLogCaptureMode mode) { return headers.NetLogParams(mode); });
}

}  // namespace net
