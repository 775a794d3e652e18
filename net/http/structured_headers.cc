/*
 * Parses structured header text (items, lists and dictionaries) into typed values, and serializes
 * such values back to text. A parse runs through one Parser, which consumes a view from the front:
 * each step takes what it recognizes and leaves the rest, and the top-level methods fail if
 * anything unexpected remains. Dictionaries and parameters go through KeyedEntries, so a repeated
 * key keeps one entry. Serializing uses Append functions that write into a shared string and
 * return false for values the syntax cannot express. Failure is all or nothing: the public
 * functions return nullopt and drop partial results.
 */
#include "net/http/structured_headers.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <unordered_map>

#include "base/base64.h"
#include "net/http/http_util.h"

namespace net {

namespace {

// Key equality that adds to a tally when a test passes one; the parsers
// used by everything else pass none and pay one untaken branch.
struct CountedKeyEqual {
  // Held as a pointer because the hash map keeps its own copy of this functor; the copies then add
  // to the same counter.
  uint64_t* tally = nullptr;
  bool operator()(const std::string& a, const std::string& b) const {
    if (tally) ++*tally;
    return a == b;
  }
};

// Adds members under their keys to a vector in order of first appearance;
// a repeated key takes the later value in the earlier place. The places
// are looked up by key, so a value with many members costs time in
// proportion to their number, not its square.
template <typename Value>
class KeyedEntries {
 public:
  // Entries already in the vector are indexed first, so a later Put with one of their keys
  // replaces instead of appending. The map's constructor takes the equality functor third, hence
  // the explicit bucket count and hash.
  KeyedEntries(std::vector<std::pair<std::string, Value>>* entries,
               uint64_t* key_comparisons)
      : entries_(entries),
        places_(0, std::hash<std::string>(),
                CountedKeyEqual{key_comparisons}) {
    for (size_t i = 0; i < entries_->size(); ++i) {
      places_.try_emplace((*entries_)[i].first, i);
    }
  }

  void Put(std::string key, Value value) {
    // The vector's size before appending is the index the new entry will get. The key is copied
    // into the map here, which leaves the original free to be moved into the vector below.
    auto [place, added] = places_.try_emplace(key, entries_->size());
    if (added) {
      entries_->emplace_back(std::move(key), std::move(value));
    } else {
      (*entries_)[place->second].second = std::move(value);
    }
  }

 private:
  std::vector<std::pair<std::string, Value>>* const entries_;
  // Maps a key to an index, not a pointer, so the places stay valid when the vector grows and
  // reallocates.
  std::unordered_map<std::string, size_t, std::hash<std::string>,
                     CountedKeyEqual>
      places_;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLowerAlpha(char c) { return c >= 'a' && c <= 'z'; }
bool IsAlpha(char c) { return IsLowerAlpha(c) || (c >= 'A' && c <= 'Z'); }

class Parser {
 public:
  Parser(std::string_view text, uint64_t* key_comparisons)
      : text_(text), key_comparisons_(key_comparisons) {}

  // Parses exactly one item with its parameters. Empty text fails, as does anything but spaces
  // after the item: "5;a" parses, "5, 6" leaves ", 6" and is rejected.
  std::optional<ParameterizedItem> Item() {
    SkipSpaces();
    ParameterizedItem result;
    std::optional<StructuredItem> bare = BareItem();
    if (!bare || !Parameters(&result.parameters)) return std::nullopt;
    result.item = std::move(*bare);
    SkipSpaces();
    if (!text_.empty()) return std::nullopt;
    return result;
  }

  // Empty or all-space text gives an empty dictionary, not a failure. For "a=1, b;x, a=2" the
  // result is a=2 followed by b, which is true with parameter x.
  std::optional<StructuredDictionary> Dictionary() {
    SkipSpaces();
    StructuredDictionary result;
    KeyedEntries<StructuredMember> members(&result, key_comparisons_);
    while (!text_.empty()) {
      std::optional<std::string> key = Key();
      if (!key) return std::nullopt;
      StructuredMember member;
      if (!text_.empty() && text_.front() == '=') {
        text_.remove_prefix(1);
        if (!MemberValue(&member)) return std::nullopt;
      } else {
        // A bare key is the boolean true with parameters.
        ParameterizedItem item;
        item.item.boolean = true;
        if (!Parameters(&item.parameters)) return std::nullopt;
        member.items.push_back(std::move(item));
      }
      // A repeated key replaces the whole member, so parameters of the earlier value are lost with
      // it.
      members.Put(std::move(*key), std::move(member));
      SkipWhitespace();
      if (text_.empty()) return result;
      if (text_.front() != ',') return std::nullopt;
      text_.remove_prefix(1);
      SkipWhitespace();
      if (text_.empty()) return std::nullopt;  // A trailing comma.
    }
    // Reached only when the text was empty from the start; a parse with members returns from
    // inside the loop.
    return result;
  }

  // Follows the same comma rules as Dictionary, but members have no keys and duplicates are all
  // kept.
  std::optional<StructuredList> List() {
    SkipSpaces();
    StructuredList result;
    while (!text_.empty()) {
      StructuredMember member;
      if (!MemberValue(&member)) return std::nullopt;
      result.push_back(std::move(member));
      SkipWhitespace();
      if (text_.empty()) return result;
      if (text_.front() != ',') return std::nullopt;
      text_.remove_prefix(1);
      SkipWhitespace();
      if (text_.empty()) return std::nullopt;  // A trailing comma.
    }
    return result;
  }

 private:
  // Optional white space between list and dictionary members.
  void SkipWhitespace() {
    while (!text_.empty() && (text_.front() == ' ' || text_.front() == '\t'))
      text_.remove_prefix(1);
  }

  // Fills a fresh member with either an inner list or exactly one item. A single item keeps its
  // parameters on the item itself, while those of an inner list go on the member; AppendMember
  // relies on the same layout.
  bool MemberValue(StructuredMember* member) {
    if (!text_.empty() && text_.front() == '(') {
      member->is_inner_list = true;
      return InnerList(member);
    }
    ParameterizedItem item;
    std::optional<StructuredItem> bare = BareItem();
    if (!bare || !Parameters(&item.parameters)) return false;
    item.item = std::move(*bare);
    member->items.push_back(std::move(item));
    return true;
  }

  // The caller has already seen the opening parenthesis. "()" gives an empty list, and spaces
  // before the closing parenthesis are allowed. Running out of text before it fails.
  bool InnerList(StructuredMember* member) {
    text_.remove_prefix(1);  // "("
    while (true) {
      SkipSpaces();
      if (text_.empty()) return false;
      if (text_.front() == ')') {
        text_.remove_prefix(1);
        return Parameters(&member->parameters);
      }
      ParameterizedItem item;
      std::optional<StructuredItem> bare = BareItem();
      if (!bare || !Parameters(&item.parameters)) return false;
      item.item = std::move(*bare);
      member->items.push_back(std::move(item));
      // Items are separated by spaces; anything else must close the list.
      if (text_.empty() || (text_.front() != ' ' && text_.front() != ')'))
        return false;
    }
  }

  // Takes the longest run of key characters and leaves the rest to the caller. "aB" yields the key
  // "a" with "B" unread, which Dictionary then rejects because it is no comma.
  std::optional<std::string> Key() {
    if (text_.empty() || !(IsLowerAlpha(text_.front()) || text_.front() == '*'))
      return std::nullopt;
    size_t length = 1;
    while (length < text_.size() &&
           (IsLowerAlpha(text_[length]) || IsDigit(text_[length]) ||
            std::string_view("_-.*").find(text_[length]) !=
                std::string_view::npos)) {
      ++length;
    }
    std::string key(text_.substr(0, length));
    text_.remove_prefix(length);
    return key;
  }

  // Skips spaces but not tabs, unlike SkipWhitespace, so a tab at the start of the text or inside
  // an inner list makes the parse fail.
  void SkipSpaces() {
    while (!text_.empty() && text_.front() == ' ') text_.remove_prefix(1);
  }

  // Picks the type from the first character without consuming it. The parsers called here
  // therefore rely on non-empty text and a suitable first character, and do not check again.
  std::optional<StructuredItem> BareItem() {
    if (text_.empty()) return std::nullopt;
    const char c = text_.front();
    if (c == '-' || IsDigit(c)) return Number();
    if (c == '"') return String();
    if (c == ':') return ByteSequence();
    if (c == '?') return Boolean();
    if (IsAlpha(c) || c == '*') return Token();
    return std::nullopt;
  }

  // Scans up to 15 digits for an integer; a decimal may have 12 digits before the point and 1 to 3
  // after it. "-12.5" gives a decimal, while "-", "1." and "1.2345" fail. The digit limit also
  // keeps strtoll within the range of int64_t.
  std::optional<StructuredItem> Number() {
    StructuredItem item;
    item.type = StructuredItem::Type::kInteger;
    size_t length = 0;
    if (text_.front() == '-') ++length;
    const size_t digits_begin = length;
    size_t dot = std::string_view::npos;
    while (length < text_.size()) {
      const char c = text_[length];
      if (IsDigit(c)) {
        ++length;
      } else if (c == '.' && dot == std::string_view::npos &&
                 length - digits_begin <= 12) {
        // A point after more than 12 digits is not taken as part of the number. "1234567890123.5"
        // stops before the point, and the unread ".5" makes the surrounding parse fail.
        dot = length++;
      } else {
        break;
      }
      // The limit is 16 once a point is seen, because the point is counted along with the digits.
      if (length - digits_begin > (dot == std::string_view::npos ? 15 : 16))
        return std::nullopt;
    }
    // Copied because strtod and strtoll need a terminating null, which a view into the header does
    // not have.
    const std::string number(text_.substr(0, length));
    if (length == digits_begin) return std::nullopt;
    if (dot != std::string_view::npos) {
      const size_t fraction = length - dot - 1;
      if (fraction == 0 || fraction > 3 || dot == digits_begin)
        return std::nullopt;
      item.type = StructuredItem::Type::kDecimal;
      item.decimal = std::strtod(number.c_str(), nullptr);
    } else {
      item.integer = std::strtoll(number.c_str(), nullptr, 10);
    }
    text_.remove_prefix(length);
    return item;
  }

  std::optional<StructuredItem> String() {
    StructuredItem item;
    item.type = StructuredItem::Type::kString;
    text_.remove_prefix(1);
    while (!text_.empty()) {
      const char c = text_.front();
      text_.remove_prefix(1);
      if (c == '"') return item;
      // Bytes from 0x80 up are refused whether char is signed or not: as negative values they are
      // below 0x20, as positive ones above 0x7e.
      if (c < 0x20 || c > 0x7e) return std::nullopt;
      if (c == '\\') {
        // A backslash may only escape a quote or another backslash, so a sequence such as \n fails
        // the string.
        if (text_.empty() || (text_.front() != '"' && text_.front() != '\\'))
          return std::nullopt;
        item.text.push_back(text_.front());
        text_.remove_prefix(1);
        continue;
      }
      item.text.push_back(c);
    }
    return std::nullopt;  // No closing quote.
  }

  std::optional<StructuredItem> Token() {
    StructuredItem item;
    item.type = StructuredItem::Type::kToken;
    size_t length = 1;
    while (length < text_.size() &&
           (HttpText::IsTokenChar(text_[length]) || text_[length] == ':' ||
            text_[length] == '/')) {
      ++length;
    }
    item.text = std::string(text_.substr(0, length));
    text_.remove_prefix(length);
    return item;
  }

  std::optional<StructuredItem> ByteSequence() {
    const size_t end = text_.find(':', 1);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view content = text_.substr(1, end - 1);
    // Checked apart from the decoder, so that characters outside the base64 alphabet, such as
    // spaces, fail whatever the forgiving policy would do with them.
    const bool alphabet_only = std::all_of(content.begin(), content.end(), [](char c) {
      return IsAlpha(c) || IsDigit(c) || c == '+' || c == '/' || c == '=';
    });
    // Missing padding and non-zero pad bits are accepted: some writers
    // produce them.
    StructuredItem item;
    item.type = StructuredItem::Type::kByteSequence;
    if (!alphabet_only ||
        !base::DecodeBase64(content, &item.text, base::Base64DecodePolicy::kForgiving))
      return std::nullopt;
    text_.remove_prefix(end + 1);
    return item;
  }

  std::optional<StructuredItem> Boolean() {
    if (text_.size() < 2 || (text_[1] != '0' && text_[1] != '1'))
      return std::nullopt;
    StructuredItem item;
    item.type = StructuredItem::Type::kBoolean;
    item.boolean = text_[1] == '1';
    text_.remove_prefix(2);
    return item;
  }

  // Reads parameters until the next character is not a semicolon, so having none is a success.
  // Spaces may follow a semicolon but not precede it or surround the equals sign. For ";a=1;b;a=2"
  // the result is a=2, then b as true.
  bool Parameters(StructuredParameters* out) {
    KeyedEntries<StructuredItem> parameters(out, key_comparisons_);
    while (!text_.empty() && text_.front() == ';') {
      text_.remove_prefix(1);
      SkipSpaces();
      std::optional<std::string> parsed_key = Key();
      if (!parsed_key) return false;
      std::string key = std::move(*parsed_key);
      StructuredItem value;
      value.boolean = true;  // A bare key is true.
      if (!text_.empty() && text_.front() == '=') {
        text_.remove_prefix(1);
        std::optional<StructuredItem> parsed = BareItem();
        if (!parsed) return false;
        value = std::move(*parsed);
      }
      parameters.Put(std::move(key), std::move(value));
    }
    return true;
  }

  // The unread rest of the caller's text. Parsed strings are copied out of it, so results do not
  // depend on the caller's buffer.
  std::string_view text_;
  uint64_t* const key_comparisons_;
};

}  // namespace

std::optional<ParameterizedItem> ParseStructuredItem(std::string_view text) {
  return Parser(text, nullptr).Item();
}

std::optional<StructuredDictionary> ParseStructuredDictionary(
    std::string_view text) {
  return Parser(text, nullptr).Dictionary();
}

std::optional<StructuredList> ParseStructuredList(std::string_view text) {
  return Parser(text, nullptr).List();
}

// Adds to the counter without resetting it, so the caller chooses the starting value.
std::optional<ParameterizedItem> ParseStructuredItemCountingForTesting(
    std::string_view text, uint64_t* key_comparisons) {
  return Parser(text, key_comparisons).Item();
}

std::optional<StructuredDictionary>
ParseStructuredDictionaryCountingForTesting(std::string_view text,
                                            uint64_t* key_comparisons) {
  return Parser(text, key_comparisons).Dictionary();
}

// None of these factories validates its argument. Integer(1'000'000'000'000'000) can be built, but
// serializing it fails in AppendBareItem.
StructuredItem StructuredItem::Integer(int64_t value) {
  StructuredItem item;
  item.type = Type::kInteger;
  item.integer = value;
  return item;
}

StructuredItem StructuredItem::Decimal(double value) {
  StructuredItem item;
  item.type = Type::kDecimal;
  item.decimal = value;
  return item;
}

StructuredItem StructuredItem::String(std::string text) {
  StructuredItem item;
  item.type = Type::kString;
  item.text = std::move(text);
  return item;
}

StructuredItem StructuredItem::Token(std::string text) {
  StructuredItem item;
  item.type = Type::kToken;
  item.text = std::move(text);
  return item;
}

// Takes the raw bytes; base64 is applied only when the item is written.
StructuredItem StructuredItem::ByteSequence(std::string bytes) {
  StructuredItem item;
  item.type = Type::kByteSequence;
  item.text = std::move(bytes);
  return item;
}

StructuredItem StructuredItem::Boolean(bool value) {
  StructuredItem item;
  item.type = Type::kBoolean;
  item.boolean = value;
  return item;
}

StructuredMember StructuredMember::Item(ParameterizedItem item) {
  StructuredMember member;
  member.items.push_back(std::move(item));
  return member;
}

StructuredMember StructuredMember::InnerList(std::vector<ParameterizedItem> items,
                                             StructuredParameters parameters) {
  StructuredMember member;
  member.is_inner_list = true;
  member.items = std::move(items);
  member.parameters = std::move(parameters);
  return member;
}

namespace {

// The largest number of 15 digits, matching the limit in Parser::Number, so that a written integer
// can be parsed again.
constexpr int64_t kMaxSerializedInteger = 999'999'999'999'999;

// Accepts the same characters as Parser::Key, but the whole string must match, since a stray
// character would change how the output is read.
bool IsKey(std::string_view key) {
  if (key.empty() || !(IsLowerAlpha(key.front()) || key.front() == '*'))
    return false;
  return std::all_of(key.begin() + 1, key.end(), [](char c) {
    return IsLowerAlpha(c) || IsDigit(c) || c == '_' || c == '-' || c == '.' ||
           c == '*';
  });
}

bool IsToken(std::string_view token) {
  if (token.empty() || !(IsAlpha(token.front()) || token.front() == '*'))
    return false;
  return std::all_of(token.begin() + 1, token.end(), [](char c) {
    return HttpText::IsTokenChar(c) || c == ':' || c == '/';
  });
}

// Writes one to three fraction digits: 2.5 becomes 2500 thousandths and is written "2.5", while
// 1.0 keeps one zero as "1.0". Infinities and NaN are refused first, because converting them to an
// integer is undefined.
bool AppendDecimal(double value, std::string* out) {
  if (!std::isfinite(value)) return false;
  // Thousandths, rounded to the nearest and ties to even.
  const int saved_rounding = std::fegetround();
  // nearbyint follows the thread's current rounding mode, so it is set for this calculation and
  // then restored for the caller.
  std::fesetround(FE_TONEAREST);
  const double thousandths = std::nearbyint(std::fabs(value) * 1000.0);
  std::fesetround(saved_rounding);
  // At most 12 integer digits: below 10^12 units, that is 10^15
  // thousandths.
  if (thousandths >= 1e15) return false;
  // The range is tested after rounding, so a value that rounds up to 10^12 is refused too, and the
  // conversion cannot overflow.
  const int64_t scaled = static_cast<int64_t>(thousandths);
  // A small negative value that rounds to zero gets no sign: -0.0004 is written "0.0".
  if (value < 0 && scaled != 0) out->push_back('-');
  out->append(std::to_string(scaled / 1000));
  out->push_back('.');
  const int fraction = static_cast<int>(scaled % 1000);
  std::string digits = {static_cast<char>('0' + fraction / 100),
                        static_cast<char>('0' + fraction / 10 % 10),
                        static_cast<char>('0' + fraction % 10)};
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  out->append(digits);
  return true;
}

// On failure the output may already hold part of the item, such as an opening quote, so callers
// must discard it.
bool AppendBareItem(const StructuredItem& item, std::string* out) {
  switch (item.type) {
    case StructuredItem::Type::kInteger:
      if (item.integer > kMaxSerializedInteger ||
          item.integer < -kMaxSerializedInteger)
        return false;
      out->append(std::to_string(item.integer));
      return true;
    case StructuredItem::Type::kDecimal:
      return AppendDecimal(item.decimal, out);
    case StructuredItem::Type::kString:
      out->push_back('"');
      for (char c : item.text) {
        if (c < 0x20 || c > 0x7e) return false;
        if (c == '"' || c == '\\') out->push_back('\\');
        out->push_back(c);
      }
      out->push_back('"');
      return true;
    case StructuredItem::Type::kToken:
      if (!IsToken(item.text)) return false;
      out->append(item.text);
      return true;
    case StructuredItem::Type::kByteSequence:
      out->push_back(':');
      base::AppendBase64(item.text, out);
      out->push_back(':');
      return true;
    case StructuredItem::Type::kBoolean:
      out->append(item.boolean ? "?1" : "?0");
      return true;
  }
  return false;
}

bool AppendParameters(const StructuredParameters& parameters, std::string* out) {
  for (const auto& [key, value] : parameters) {
    if (!IsKey(key)) return false;
    out->push_back(';');
    out->append(key);
    // True is written as the bare key, which Parameters reads back as true; false needs its value,
    // as in ";a=?0".
    if (value.type == StructuredItem::Type::kBoolean && value.boolean) continue;
    out->push_back('=');
    if (!AppendBareItem(value, out)) return false;
  }
  return true;
}

bool AppendItem(const ParameterizedItem& item, std::string* out) {
  return AppendBareItem(item.item, out) && AppendParameters(item.parameters, out);
}

bool AppendMember(const StructuredMember& member, std::string* out) {
  if (!member.is_inner_list) {
    // A member that is not an inner list must hold exactly one item. Its parameters are written
    // from that item, and the member's own are not looked at.
    return member.items.size() == 1 && AppendItem(member.items.front(), out);
  }
  out->push_back('(');
  for (size_t i = 0; i < member.items.size(); ++i) {
    if (i) out->push_back(' ');
    if (!AppendItem(member.items[i], out)) return false;
  }
  out->push_back(')');
  return AppendParameters(member.parameters, out);
}

}  // namespace

std::optional<std::string> SerializeStructuredBareItem(const StructuredItem& item) {
  std::string out;
  if (!AppendBareItem(item, &out)) return std::nullopt;
  return out;
}

std::optional<std::string> SerializeStructuredItem(const ParameterizedItem& item) {
  std::string out;
  if (!AppendItem(item, &out)) return std::nullopt;
  return out;
}

std::optional<std::string> SerializeStructuredList(const StructuredList& list) {
  std::string out;
  for (const StructuredMember& member : list) {
    // Non-empty output works as the sign of an earlier member because each successful member
    // writes at least one character; even an empty inner list gives "()".
    if (!out.empty()) out.append(", ");
    if (!AppendMember(member, &out)) return std::nullopt;
  }
  return out;
}

std::optional<std::string> SerializeStructuredDictionary(
    const StructuredDictionary& dictionary) {
  std::string out;
  for (const auto& [key, member] : dictionary) {
    if (!out.empty()) out.append(", ");
    if (!IsKey(key)) return std::nullopt;
    out.append(key);
    // A single true item is shortened to its key and parameters, as in "b;x", the form Dictionary
    // reads as a bare key. An inner list is excluded even if its one item is true, since "b=(?1)"
    // is a different value.
    if (!member.is_inner_list && member.items.size() == 1 &&
        member.items.front().item.type == StructuredItem::Type::kBoolean &&
        member.items.front().item.boolean) {
      if (!AppendParameters(member.items.front().parameters, &out))
        return std::nullopt;
      continue;
    }
    out.push_back('=');
    if (!AppendMember(member, &out)) return std::nullopt;
  }
  return out;
}

}  // namespace net
