#include "base/json/test/json_fuzz_entry_point.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <string_view>

#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "base/values.h"

namespace base::test {
namespace {

constexpr size_t kDepths[] = {1, 2, 4, 5, 200};

[[noreturn]] void Diverged(const char* what, std::string_view text,
                           const std::string& detail) {
  std::string hex;
  for (unsigned char c : text) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  fprintf(stderr, "JSON reader: %s: %s\ntext (hex): %s\n", what,
          detail.c_str(), hex.c_str());
  abort();
}

// RFC 3629 UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = s[i];
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      n = 1, cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      n = 2, cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const unsigned char d = s[i + k];
      if ((d & 0xc0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3f);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

bool AllStringsValid(const Value& value) {
  switch (value.kind()) {
    case ValueKind::kString:
      return IsValidUtf8(ValueGetString(value));
    case ValueKind::kList:
      for (const Value& item : ValueGetList(value))
        if (!AllStringsValid(item)) return false;
      return true;
    case ValueKind::kDict:
      for (const auto& [key, item] : ValueGetDict(value))
        if (!IsValidUtf8(key) || !AllStringsValid(item)) return false;
      return true;
    default:
      return true;
  }
}

bool SameValue(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::kNone:
      return true;
    case ValueKind::kBool:
      return ValueGetBool(a) == ValueGetBool(b);
    case ValueKind::kInt:
      return ValueGetInt(a) == ValueGetInt(b);
    case ValueKind::kDouble: {
      const double x = ValueGetDouble(a), y = ValueGetDouble(b);
      return x == y && std::signbit(x) == std::signbit(y);
    }
    case ValueKind::kString:
      return ValueGetString(a) == ValueGetString(b);
    case ValueKind::kList: {
      const ListValue& x = ValueGetList(a);
      const ListValue& y = ValueGetList(b);
      if (x.size() != y.size()) return false;
      auto it = y.begin();
      for (const Value& item : x)
        if (!SameValue(item, *it++)) return false;
      return true;
    }
    case ValueKind::kDict: {
      const DictValue& x = ValueGetDict(a);
      const DictValue& y = ValueGetDict(b);
      auto it = y.begin();
      for (const auto& [key, item] : x) {
        if (it == y.end()) return false;
        const auto& [other_key, other_item] = *it;
        if (key != other_key || !SameValue(item, other_item)) return false;
        ++it;
      }
      return it == y.end();
    }
    default:
      return false;
  }
}

// Whether RapidJSON's strings (which it does not check for unpaired
// surrogate escapes) are all valid UTF-8, and how deep its tree nests.
struct PeerShape {
  bool strings_valid = true;
  size_t depth = 0;
};
void MeasurePeer(const rapidjson::Value& v, size_t level, PeerShape* shape) {
  if (v.IsString()) {
    shape->strings_valid &=
        IsValidUtf8(std::string_view(v.GetString(), v.GetStringLength()));
  } else if (v.IsArray()) {
    shape->depth = std::max(shape->depth, level + 1);
    for (const auto& item : v.GetArray()) MeasurePeer(item, level + 1, shape);
  } else if (v.IsObject()) {
    shape->depth = std::max(shape->depth, level + 1);
    for (const auto& m : v.GetObject()) {
      MeasurePeer(m.name, level + 1, shape);
      MeasurePeer(m.value, level + 1, shape);
    }
  }
}

// Our value for a number's text, by the reader's rules: ints for integers
// in the 32-bit range (but "-0"), otherwise the nearest double.
bool SameNumber(const Value& ours, std::string_view text, std::string* why) {
  const std::string number(text);
  const bool integral = number.find_first_of(".eE") == std::string::npos;
  if (integral && number != "-0") {
    errno = 0;
    const long long n = strtoll(number.c_str(), nullptr, 10);
    if (errno == 0 && n >= std::numeric_limits<int32_t>::min() &&
        n <= std::numeric_limits<int32_t>::max()) {
      if (ours.kind() == ValueKind::kInt && ValueGetInt(ours) == n) return true;
      *why = "int " + number;
      return false;
    }
  }
  const double d = strtod(number.c_str(), nullptr);
  if (ours.kind() == ValueKind::kDouble && ValueGetDouble(ours) == d &&
      std::signbit(ValueGetDouble(ours)) == std::signbit(d)) {
    return true;
  }
  *why = "double " + number;
  return false;
}

// Compares against a peer document read with numbers as strings. Duplicate
// keys: the last one wins in ours, so the peer's members are folded alike.
bool SameAsPeer(const Value& ours, const rapidjson::Value& peer,
                std::string* why) {
  if (peer.IsNull()) return ours.kind() == ValueKind::kNone;
  if (peer.IsBool()) {
    return ours.kind() == ValueKind::kBool && ValueGetBool(ours) == peer.GetBool();
  }
  if (peer.IsString()) {
    // Numbers come as strings; strings are told apart by our kind.
    const std::string_view text(peer.GetString(), peer.GetStringLength());
    if (ours.kind() == ValueKind::kString) {
      if (ValueGetString(ours) == text) return true;
      *why = "string";
      return false;
    }
    return SameNumber(ours, text, why);
  }
  if (peer.IsArray()) {
    if (ours.kind() != ValueKind::kList ||
        ValueGetList(ours).size() != peer.Size()) {
      *why = "array";
      return false;
    }
    auto it = ValueGetList(ours).begin();
    for (const auto& item : peer.GetArray())
      if (!SameAsPeer(*it++, item, why)) return false;
    return true;
  }
  if (ours.kind() != ValueKind::kDict) {
    *why = "object";
    return false;
  }
  std::map<std::string, const rapidjson::Value*> members;
  for (const auto& m : peer.GetObject()) {
    members[std::string(m.name.GetString(), m.name.GetStringLength())] =
        &m.value;
  }
  const DictValue& dict = ValueGetDict(ours);
  size_t count = 0;
  for (const auto& [key, item] : dict) {
    auto found = members.find(key);
    if (found == members.end()) {
      *why = "key " + key;
      return false;
    }
    if (!SameAsPeer(item, *found->second, why)) return false;
    ++count;
  }
  if (count != members.size()) *why = "member count";
  return count == members.size();
}

// The peer is read twice: once plainly for the verdict (which includes
// numbers too large for a double), once with numbers as strings for the
// values, whose numbers are then held against strtod.
template <unsigned kFlags>
bool PeerParse(std::string_view text, rapidjson::Document* doc) {
  doc->Parse<kFlags>(text.data(), text.size());
  return !doc->HasParseError();
}

// Whether every number of a text the peer read with numbers as strings is
// finite by strtod.
struct FiniteNumbers
    : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, FiniteNumbers> {
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    all_finite &= std::isfinite(strtod(std::string(text, length).c_str(),
                                       nullptr));
    return true;
  }
  bool all_finite = true;
};
template <unsigned kFlags>
bool AllNumbersFinite(std::string_view text) {
  FiniteNumbers handler;
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(text.data(), text.size());
  reader.Parse<kFlags>(stream, handler);
  return handler.all_finite;
}

void Differential(std::string_view text, int options, size_t depth,
                  const JsonReadResult& ours) {
  // The byte-order mark is skipped by our reader; the peer reads bytes.
  std::string_view peer_text = text;
  if (peer_text.size() >= 3 && peer_text.substr(0, 3) == "\xEF\xBB\xBF")
    peer_text.remove_prefix(3);
  // The peer also drops each of those three bytes alone at the start (a
  // lone BF, say), which the reader refuses; such texts get no verdict.
  if (!peer_text.empty() && (static_cast<unsigned char>(peer_text[0]) == 0xEF ||
                             static_cast<unsigned char>(peer_text[0]) == 0xBB ||
                             static_cast<unsigned char>(peer_text[0]) == 0xBF)) {
    return;
  }
  rapidjson::Document verdict, values;
  // Not the peer's full-precision conversion: it reads out of bounds on
  // some long exponents. The values are held against strtod anyway.
  constexpr unsigned kBase = rapidjson::kParseValidateEncodingFlag |
                             rapidjson::kParseIterativeFlag;
  constexpr unsigned kStrings = kBase | rapidjson::kParseNumbersAsStringsFlag;
  constexpr unsigned kCommas = rapidjson::kParseTrailingCommasFlag;
  constexpr unsigned kComments = rapidjson::kParseCommentsFlag;
  bool verdict_ok, values_ok;
  switch (options) {
    case 0:
      verdict_ok = PeerParse<kBase>(peer_text, &verdict);
      values_ok = PeerParse<kStrings>(peer_text, &values);
      break;
    case JSON_READ_TRAILING_COMMAS:
      verdict_ok = PeerParse<kBase | kCommas>(peer_text, &verdict);
      values_ok = PeerParse<kStrings | kCommas>(peer_text, &values);
      break;
    case JSON_READ_COMMENTS:
      verdict_ok = PeerParse<kBase | kComments>(peer_text, &verdict);
      values_ok = PeerParse<kStrings | kComments>(peer_text, &values);
      break;
    default:
      verdict_ok = PeerParse<kBase | kCommas | kComments>(peer_text, &verdict);
      values_ok =
          PeerParse<kStrings | kCommas | kComments>(peer_text, &values);
      break;
  }
  // The peer's range test for doubles is its own: it refuses a zero
  // mantissa with a large exponent ("0e309", which is 0) and accepts a
  // text just past the largest double. A text it refuses for the range
  // gets no verdict from it; one it accepts is held against strtod.
  if ((!verdict_ok &&
       verdict.GetParseError() == rapidjson::kParseErrorNumberTooBig) ||
      (!values_ok &&
       values.GetParseError() == rapidjson::kParseErrorNumberTooBig)) {
    return;
  }
  bool peer_ok = verdict_ok && values_ok;
  if (peer_ok) {
    constexpr unsigned kAll = kStrings | kCommas | kComments;
    peer_ok = AllNumbersFinite<kAll>(peer_text);
  }
  PeerShape shape;
  if (peer_ok) MeasurePeer(values, 0, &shape);
  // The peer keeps an unpaired surrogate escape as invalid UTF-8; the
  // reader refuses it, as it refuses raw invalid UTF-8.
  if (peer_ok && !shape.strings_valid) peer_ok = false;
  // The peer has no nesting limit.
  const bool too_deep = peer_ok && shape.depth >= depth;
  if (too_deep) {
    if (ours) Diverged("nesting past the limit was accepted", text, "");
    if (ours.error().message.rfind("recursion limit exceeded", 0) != 0) {
      Diverged("nesting past the limit refused with another message", text,
               ours.error().message);
    }
    return;
  }
  if (peer_ok != ours.has_value()) {
    Diverged(peer_ok ? "refused what the peer accepts"
                     : "accepted what the peer refuses",
             text,
             peer_ok ? ours.error().message
                     : std::string(rapidjson::GetParseError_En(
                           verdict.HasParseError() ? verdict.GetParseError()
                                                   : values.GetParseError())));
  }
  if (!peer_ok) return;
  std::string why;
  if (!SameAsPeer(ours.value(), values, &why))
    Diverged("a value differs from the peer's", text, why);
}

}  // namespace

void FuzzJsonReader(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const int options = data[0] & 0x3f;
  const size_t depth = kDepths[data[1] % std::size(kDepths)];
  const std::string_view text(reinterpret_cast<const char*>(data + 2),
                              size - 2);
  const JsonReadResult ours = JsonReadWithError(text, options, depth);
  if (ours) {
    if (!AllStringsValid(ours.value()))
      Diverged("a string read is not valid UTF-8", text, "");
    // What the writer makes of the value reads back as the same value.
    std::optional<std::string> written =
        JsonWriteToString(JSON_MAX_DEPTH, ours.value());
    if (!written) Diverged("the writer refused a value read", text, "");
    const JsonReadResult again = JsonReadWithError(*written, 0, depth);
    if (!again || !SameValue(ours.value(), again.value()))
      Diverged("the written value does not read back", text, *written);
  } else if (ours.error().message.find(" at line ") == std::string::npos) {
    Diverged("an error without its position", text, ours.error().message);
  }
  // The peer shares the strict grammar, trailing commas and comments. It
  // takes a NUL byte for the end of its input, whatever follows; texts
  // with one are left to the checks above.
  if ((options & ~(JSON_READ_TRAILING_COMMAS | JSON_READ_COMMENTS)) == 0 &&
      text.find('\0') == std::string_view::npos) {
    Differential(text, options, depth, ours);
  }
}

}  // namespace base::test
