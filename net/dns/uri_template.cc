/*
 * Expands an RFC 6570 template into a string in one left-to-right pass. ExpandUriTemplate cuts the
 * text at braces: literal characters go through AppendLiteral, the inside of a brace pair through
 * ExpandExpression, which picks an operator, splits the list at commas, parses each item and
 * appends the encoded values. Output gathers in a local string that is handed over at the very
 * end, so a failure leaves the caller's target as it was. Names in vars_found are added along the
 * way and stay there even when a later part of the template is refused.
 */
#include "net/dns/uri_template.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace net {

namespace {

// How one operator shapes its expression: `first` precedes the first defined variable, `separator`
// each later one, `named` writes the name before the value, and `if_empty` takes the place of the
// '=' when a named value is empty. The views point at string literals, so copies stay valid.
struct Operator {
  std::string_view first;
  std::string_view separator;
  bool named;
  std::string_view if_empty;
  bool allow_reserved;
};

// nullopt covers both the start of a plain variable name and a refused character; ExpandExpression
// tells the two apart.
std::optional<Operator> OperatorFor(char c) {
  switch (c) {
    case '+':
      return Operator{"", ",", false, "", true};
    case '#':
      return Operator{"#", ",", false, "", true};
    case '.':
      return Operator{".", ".", false, "", false};
    case '/':
      return Operator{"/", "/", false, "", false};
    case ';':
      return Operator{";", ";", true, "", false};
    case '?':
      return Operator{"?", "&", true, "=", false};
    case '&':
      return Operator{"&", "&", true, "=", false};
    default:
      return std::nullopt;
  }
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' ||
         c == '~';
}
bool IsReserved(char c) {
  return std::string_view(":/?#[]@!$&'()*+,;=").find(c) !=
         std::string_view::npos;
}
// The bound keeps both digits inside `s`: for "%41" at i = 0, 2 < 3 holds, while "%4" fails before
// s[i + 2] is read.
bool IsPctTriplet(std::string_view s, size_t i) {
  return i + 2 < s.size() && s[i] == '%' && IsHex(s[i + 1]) &&
         IsHex(s[i + 2]);
}

// Takes an unsigned byte because a negative char would index outside kHex. 0xC3 splits into 12 and
// 3, hence "%C3".
void AppendPct(uint8_t byte, std::string* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out->push_back('%');
  out->push_back(kHex[byte >> 4]);
  out->push_back(kHex[byte & 15]);
}

// Unreserved characters stay; with `allow_reserved` reserved characters and
// existing percent triplets stay too; every other byte is percent-encoded.
void AppendEncoded(std::string_view value, bool allow_reserved,
                   std::string* out) {
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (IsUnreserved(c) || (allow_reserved && IsReserved(c))) {
      out->push_back(c);
    } else if (allow_reserved && IsPctTriplet(value, i)) {
      // The loop's own ++i steps over the third character. Without `allow_reserved` a '%' ends up
      // in AppendPct instead and becomes "%25".
      out->append(value.substr(i, 3));
      i += 2;
    } else {
      AppendPct(static_cast<uint8_t>(c), out);
    }
  }
}

// The first `chars` code points of UTF-8 `value`.
std::string_view Prefix(std::string_view value, int chars) {
  // Each round takes one lead byte and the continuation bytes (10xxxxxx) behind it, so valid UTF-8
  // is not cut inside a character. "caf\xc3\xa9" has 5 bytes: chars = 4 returns all 5, chars = 3
  // returns 3. A shorter value comes back whole.
  size_t i = 0;
  for (int n = 0; i < value.size() && n < chars; ++n) {
    ++i;
    while (i < value.size() && (static_cast<uint8_t>(value[i]) & 0xC0) == 0x80)
      ++i;
  }
  return value.substr(0, i);
}

struct VarSpec {
  std::string name;
  int prefix = 0;  // 0: none.
};

// varname *( "." varname-part ), varchar = ALPHA / DIGIT / "_" / pct.
bool ParseVarName(std::string_view s, std::string* name) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (IsAlpha(c) || IsDigit(c) || c == '_') continue;
    // The last character is not a dot, as checked above, so s[i + 1] exists here. Two dots in a
    // row fall through to the return false.
    if (c == '.' && s[i + 1] != '.') continue;
    if (IsPctTriplet(s, i)) {
      i += 2;
      continue;
    }
    return false;
  }
  *name = std::string(s);
  return true;
}

std::optional<VarSpec> ParseVarSpec(std::string_view s) {
  VarSpec spec;
  std::string_view name = s;
  // The two modifiers exclude each other: in "var:3*" the star is cut first, and the name "var:3"
  // then fails in ParseVarName because of its colon.
  if (!s.empty() && s.back() == '*') {
    name = s.substr(0, s.size() - 1);  // Explode is a no-op on text.
  } else if (size_t colon = s.find(':'); colon != std::string_view::npos) {
    name = s.substr(0, colon);
    std::string_view digits = s.substr(colon + 1);
    // At most four digits without a leading zero keep the length within 1..9999, so the sum below
    // cannot overflow and 0 stays free to mean no prefix. For "30" it runs 3, then 3 * 10 + 0 =
    // 30.
    if (digits.empty() || digits.size() > 4 || digits[0] == '0') {
      return std::nullopt;
    }
    for (char c : digits) {
      if (!IsDigit(c)) return std::nullopt;
      spec.prefix = spec.prefix * 10 + (c - '0');
    }
  }
  if (!ParseVarName(name, &spec.name)) return std::nullopt;
  return spec;
}

bool ExpandExpression(
    std::string_view expression,
    const std::map<std::string, std::string, std::less<>>& parameters,
    std::string* out, std::set<std::string>* vars_found) {
  if (expression.empty()) return false;
  Operator op{"", ",", false, "", false};
  if (std::optional<Operator> given = OperatorFor(expression[0])) {
    op = *given;
    expression.remove_prefix(1);
  } else if (std::string_view("=,!@|").find(expression[0]) !=
             std::string_view::npos) {
    return false;  // Reserved for future extensions.
  }
  bool first = true;
  size_t start = 0;
  while (true) {
    const size_t comma = expression.find(',', start);
    std::optional<VarSpec> spec = ParseVarSpec(expression.substr(
        start, comma == std::string_view::npos ? comma : comma - start));
    // An empty item, as left by "{?}" or by a trailing comma, fails here too.
    if (!spec) return false;
    if (vars_found) vars_found->insert(spec->name);
    if (auto it = parameters.find(spec->name); it != parameters.end()) {
      // `first` is cleared by a defined variable, not by the first item: "{/undef,var}" with var =
      // "value" gives "/value". An expression with nothing defined writes nothing, not even its
      // operator.
      out->append(first ? op.first : op.separator);
      first = false;
      std::string_view value = it->second;
      // Cut before encoding, so that the length counts characters of the value and not those of
      // its percent triplets.
      if (spec->prefix > 0) value = Prefix(value, spec->prefix);
      if (op.named) {
        // With x = "1024" and an empty variable, "{?x,empty}" gives "?x=1024&empty=" but
        // "{;x,empty}" gives ";x=1024;empty".
        AppendEncoded(spec->name, true, out);
        if (value.empty()) {
          out->append(op.if_empty);
        } else {
          out->push_back('=');
        }
      }
      AppendEncoded(value, op.allow_reserved, out);
    }
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

// RFC 6570 literals: the URI characters outside expressions, plus any
// non-ASCII byte (percent-encoded here).
bool AppendLiteral(std::string_view s, size_t* i, std::string* out) {
  const char c = s[*i];
  const uint8_t byte = static_cast<uint8_t>(c);
  if (byte >= 0x80) {
    AppendPct(byte, out);
    return true;
  }
  if (c == '%') {
    if (!IsPctTriplet(s, *i)) return false;
    // On success *i rests on the last character used, and the caller's ++i moves past it.
    out->append(s.substr(*i, 3));
    *i += 2;
    return true;
  }
  // Has to come before the IsReserved test, which would let the apostrophe through.
  if (byte <= 0x20 || byte == 0x7F ||
      std::string_view("\"'<>\\^`|").find(c) != std::string_view::npos) {
    return false;
  }
  if (IsUnreserved(c) || IsReserved(c)) {
    out->push_back(c);
  } else {
    AppendPct(byte, out);
  }
  return true;
}

}  // namespace

bool ExpandUriTemplate(
    std::string_view uri_template,
    const std::map<std::string, std::string, std::less<>>& parameters,
    std::string* target, std::set<std::string>* vars_found) {
  std::string out;
  for (size_t i = 0; i < uri_template.size(); ++i) {
    if (uri_template[i] == '{') {
      const size_t close = uri_template.find('}', i);
      if (close == std::string_view::npos) return false;
      std::string_view expression = uri_template.substr(i + 1, close - i - 1);
      // The first '}' closes the expression, so "{{dns}}" yields the inside "{dns", and the inner
      // brace gives the nesting away.
      if (expression.find('{') != std::string_view::npos ||
          !ExpandExpression(expression, parameters, &out, vars_found)) {
        return false;
      }
      i = close;
    } else if (uri_template[i] == '}' ||
               !AppendLiteral(uri_template, &i, &out)) {
      return false;
    }
  }
  *target = std::move(out);
  return true;
}

std::optional<url::CanonicalURL> GetURLFromTemplateWithoutParameters(
    std::string_view uri_template) {
  std::string expanded;
  if (!ExpandUriTemplate(uri_template, {}, &expanded)) return std::nullopt;
  // A result that holds a URL says that the template expanded; whether that URL is valid is not
  // checked here.
  return url::CanonicalURL(expanded);
}

}  // namespace net
