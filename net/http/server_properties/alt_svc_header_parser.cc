/*
 * Turns an Alt-Svc header value into entries in one left-to-right pass. ParseAltSvcHeader()
 * handles "clear" and then hands one Reader by reference down to ParseAlternative() and
 * ParseParameter(), so each picks up where the previous one stopped. Quoted text is unescaped
 * first and then split again as an authority or a version list. A failure at any level goes back
 * up the chain and drops the whole header, entries already parsed included.
 */
#include "net/http/server_properties/alt_svc_header_parser.h"

#include <limits>

#include "base/strings/string_util.h"
#include "net/http/http_util.h"

namespace net {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsTokenChar(char c) { return HttpText::IsTokenChar(c); }

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A cursor over the header value.
class Reader {
 public:
  // Keeps a view and makes no copy, so the text must outlive the reader and the views Token()
  // returns.
  explicit Reader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  // Reads without a bounds check: test AtEnd() first.
  char Peek() const { return text_[pos_]; }
  void SkipOws() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t')) ++pos_;
  }
  bool Consume(char c) {
    if (AtEnd() || Peek() != c) return false;
    ++pos_;
    return true;
  }
  // Returns an empty view, without moving, when no token character is next; callers treat that as
  // an error.
  std::string_view Token() {
    const size_t start = pos_;
    while (!AtEnd() && IsTokenChar(Peek())) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  // A quoted-string with its backslash escapes removed.
  std::optional<std::string> QuotedString() {
    if (!Consume('"')) return std::nullopt;
    std::string out;
    while (!AtEnd()) {
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (c == '\\') {
        if (AtEnd()) return std::nullopt;
        out += text_[pos_++];
      } else {
        out += c;
      }
    }
    return std::nullopt;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

std::optional<std::string> PercentDecode(std::string_view token) {
  std::string out;
  for (size_t i = 0; i < token.size(); ++i) {
    if (token[i] != '%') {
      out += token[i];
      continue;
    }
    // Both hex digits must lie inside the token: "x%4" has size 3 and the sign at 1, so 1 + 2 >= 3
    // rejects it.
    if (i + 2 >= token.size()) return std::nullopt;
    const int high = HexValue(token[i + 1]);
    const int low = HexValue(token[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// Decimal digits only; saturates at `max`.
std::optional<uint64_t> ParseDigits(std::string_view text, uint64_t max) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Clamping instead of returning early keeps the later characters checked: with a max of
    // 4294967295, "99999999999" gives the max while "99999999999x" is still rejected.
    if (value > max) value = max;
  }
  return value;
}

bool ParseAuthority(std::string_view authority, AltSvcEntry* entry) {
  // The last colon splits off the port, so "[::1]:443" gives host "[::1]" and port "443". Without
  // brackets, "::1:443" leaves host "::1", which is rejected below.
  const size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = authority.substr(0, colon);
  const std::string_view port = authority.substr(colon + 1);
  if (host.find(':') != std::string_view::npos &&
      !(host.size() > 2 && host.front() == '[' && host.back() == ']')) {
    return false;
  }
  // Five digits cannot exceed the 99999 limit, so 65536 arrives unclamped and fails the range
  // test. Leading zeros count: "000443" is refused.
  if (port.size() > 5) return false;
  const std::optional<uint64_t> value = ParseDigits(port, 99999);
  if (!value || *value > 65535) return false;
  entry->host = std::string(host);
  entry->port = static_cast<uint16_t>(*value);
  return true;
}

// "1,2" with optional blanks around the commas.
bool ParseVersionList(std::string_view text, std::vector<uint32_t>* out) {
  out->clear();
  while (true) {
    const size_t comma = text.find(',');
    // Without a comma the piece is the rest of the text. An empty piece, as after the comma in
    // "46,", fails in ParseDigits().
    const std::string_view piece =
        base::TrimAsciiWhitespace(text.substr(0, comma), base::kTrimAll);
    const std::optional<uint64_t> value =
        ParseDigits(piece, std::numeric_limits<uint64_t>::max() / 10);
    if (!value || *value > std::numeric_limits<uint32_t>::max()) return false;
    out->push_back(static_cast<uint32_t>(*value));
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

bool ParseParameter(Reader& reader, AltSvcEntry* entry) {
  const std::string name = base::LowercaseAscii(reader.Token());
  if (name.empty() || !reader.Consume('=')) return false;
  std::string value;
  if (!reader.AtEnd() && reader.Peek() == '"') {
    std::optional<std::string> quoted = reader.QuotedString();
    if (!quoted) return false;
    value = std::move(*quoted);
  } else {
    value = std::string(reader.Token());
    if (value.empty()) return false;
  }
  if (name == "ma") {
    const std::optional<uint64_t> seconds =
        ParseDigits(value, std::numeric_limits<uint32_t>::max());
    if (!seconds) return false;
    entry->max_age_seconds = static_cast<uint32_t>(*seconds);
  } else if (name == "v") {
    if (!ParseVersionList(value, &entry->version)) return false;
  }
  // "persist" and unknown parameters change nothing here.
  return true;
}

bool ParseAlternative(Reader& reader, AltSvcEntry* entry) {
  const std::string_view id = reader.Token();
  if (id.empty() || !reader.Consume('=')) return false;
  std::optional<std::string> protocol_id = PercentDecode(id);
  if (!protocol_id) return false;
  entry->protocol_id = std::move(*protocol_id);
  std::optional<std::string> authority = reader.QuotedString();
  if (!authority || !ParseAuthority(*authority, entry)) return false;
  while (true) {
    reader.SkipOws();
    // A missing semicolon ends this alternative, and the caller decides whether what follows is
    // legal. A trailing ";" is an error, since a parameter must come after it.
    if (!reader.Consume(';')) return true;
    reader.SkipOws();
    if (!ParseParameter(reader, entry)) return false;
  }
}

}  // namespace

std::optional<std::vector<AltSvcEntry>> ParseAltSvcHeader(
    std::string_view value) {
  const std::string_view trimmed =
      base::TrimAsciiWhitespace(value, base::kTrimAll);
  // Only the whole value counts as "clear"; in "clear, h2=..." it is read as a protocol id and
  // fails for lack of "=".
  if (trimmed == "clear") return std::vector<AltSvcEntry>();
  std::vector<AltSvcEntry> entries;
  Reader reader(trimmed);
  while (true) {
    reader.SkipOws();
    if (reader.AtEnd()) break;
    if (reader.Consume(',')) continue;  // Empty list elements are allowed.
    AltSvcEntry entry;
    if (!ParseAlternative(reader, &entry)) return std::nullopt;
    entries.push_back(std::move(entry));
    reader.SkipOws();
    if (reader.AtEnd()) break;
    if (!reader.Consume(',')) return std::nullopt;
  }
  // An empty result is reserved for "clear", so a value of nothing but commas gives nullopt.
  if (entries.empty()) return std::nullopt;
  return entries;
}

}  // namespace net
