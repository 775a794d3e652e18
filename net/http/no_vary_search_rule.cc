/*
 * Turns the header's text into a rule, a URL's query into a canonical string under that rule, and
 * a rule into bytes and back. Parsing yields either a rule that differs from the default or the
 * first error met in a fixed order of checks. Canonical strings are built from decoded names and
 * values and then escaped again, so that different spellings of one query compare equal as plain
 * text.
 */
#include "net/http/no_vary_search_rule.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "base/feature_list.h"
#include "base/hash.h"
#include "base/metrics/histogram_functions.h"
#include "base/strings/utf_string_conversion_utils.h"
#include "net/base/query_param_iterator.h"
#include "net/base/url_util.h"
#include "net/http/http_response_headers.h"
#include "net/http/structured_headers.h"

namespace net {

namespace {

constinit const base::Feature kNoVarySearchIgnoreUnrecognizedKeys{
    "NoVarySearchIgnoreUnrecognizedKeys", base::FEATURE_ENABLED_BY_DEFAULT};

using Error = NoVarySearchParseError;

// Default rules mean the same as no header: refused everywhere.
bool IsDefault(const NoVarySearchRule& rule) {
  return rule.listed_params.empty() && rule.key_order_significant &&
         rule.listed_are_ignored;
}

// The member's single item, or null for an inner list.
const StructuredItem* SingleItem(const StructuredMember& member) {
  if (member.is_inner_list || member.items.size() != 1) return nullptr;
  return &member.items[0].item;
}

// The decoded names of an inner list of strings, or none.
std::optional<std::set<std::string>> StringListNames(
    const StructuredMember& member) {
  if (!member.is_inner_list) return std::nullopt;
  // An empty list gives an empty set, which is not the same as none. Names are decoded before they
  // go in, so "a b", "a+b" and "a%20b" make one entry.
  std::set<std::string> names;
  for (const ParameterizedItem& item : member.items) {
    if (item.item.type != StructuredItem::Type::kString) return std::nullopt;
    names.insert(DecodeFormEncodedName(item.item.text));
  }
  return names;
}

const StructuredMember* FindMember(const StructuredDictionary& dictionary,
                                   std::string_view key) {
  for (const auto& [name, member] : dictionary) {
    if (name == key) return &member;
  }
  return nullptr;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One unit of query text at `*pos`: "+" is a space, "%XX" a byte.
unsigned char ReadQueryUnit(std::string_view text, size_t* pos) {
  const char c = text[*pos];
  if (c == '+') {
    ++*pos;
    return ' ';
  }
  // Both digits must be there: "%41" has 0 + 2 < 3 and gives 4 * 16 + 1 = 65, an "A", while in
  // "%4" the test 0 + 2 < 2 fails and the "%" stands for itself.
  if (c == '%' && *pos + 2 < text.size() &&
      HexValue(text[*pos + 1]) >= 0 && HexValue(text[*pos + 2]) >= 0) {
    const unsigned char byte = static_cast<unsigned char>(
        HexValue(text[*pos + 1]) * 16 + HexValue(text[*pos + 2]));
    *pos += 3;
    return byte;
  }
  ++*pos;
  return static_cast<unsigned char>(c);
}

// The length that a UTF-8 lead byte announces. Bytes that cannot start a longer sequence, such as
// 0x80 or 0xC0, give 1, which DecodeQueryText treats as ill-formed.
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

}  // namespace

std::string DecodeFormEncodedName(std::string_view text) {
  return UnescapeFormText(text);
}

std::string DecodeQueryText(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char lead = ReadQueryUnit(text, &pos);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      continue;
    }
    // Read up to the whole sequence, remembering where each unit began so
    // that reading can resume after the part the decoder accepted.
    std::string units(1, static_cast<char>(lead));
    std::vector<size_t> unit_ends = {pos};
    const size_t wanted = SequenceLength(lead);
    while (units.size() < wanted && pos < text.size()) {
      units.push_back(static_cast<char>(ReadQueryUnit(text, &pos)));
      unit_ends.push_back(pos);
    }
    size_t index = 0;
    int32_t code_point = 0;
    const bool valid = base::DecodeUtf8CodePoint(units, &index, &code_point);
    if (valid && wanted > 1 && index + 1 == wanted) {
      out += units;
      continue;
    }
    out += "\xEF\xBF\xBD";
    // The decoder leaves `index` at the last byte of the ill-formed prefix.
    const size_t consumed = std::min(std::max<size_t>(index + 1, 1), units.size());
    // For "%E2%41" the units are E2 and 41, ending at 3 and 6. E2 alone is ill-formed, so
    // `consumed` is 1, reading resumes at 3 and "A" follows the replacement character. As
    // `consumed` is at least 1, the loop moves forward.
    pos = unit_ends[consumed - 1];
  }
  return out;
}

void EscapeCanonicalByte(char byte, std::string* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // A decoded "&" or "=" must not look like a separator: the value in "a=x=y" becomes "x%3Dy".
  // Spaces and bytes outside ASCII stay as they are.
  if (byte == '\0' || std::strchr("#%&+=", byte) != nullptr) {
    const unsigned char b = static_cast<unsigned char>(byte);
    out->push_back('%');
    out->push_back(kHex[b >> 4]);
    out->push_back(kHex[b & 0xF]);
    return;
  }
  out->push_back(byte);
}

NoVarySearchParseResult ParseNoVarySearchHeader(
    const HttpResponseHeaders& headers) {
  std::optional<std::string> value = headers.JoinedValue("No-Vary-Search");
  // A missing header and an empty one end differently: empty text is a valid dictionary and yields
  // kEquivalentToDefault.
  if (!value) return Error::kHeaderAbsent;
  return ParseNoVarySearchText(*value);
}

NoVarySearchParseResult ParseNoVarySearchText(
    std::string_view text, std::optional<bool> ignore_unrecognized_keys) {
  std::optional<StructuredDictionary> dictionary =
      ParseStructuredDictionary(text);
  if (!dictionary) return Error::kNotADictionary;

  const bool unrecognized = std::any_of(
      dictionary->begin(), dictionary->end(), [](const auto& member) {
        return member.first != "key-order" && member.first != "params" &&
               member.first != "except";
      });
  // Counted for any text that parsed as a dictionary, even if the key then gets it refused.
  base::RecordHistogramBoolean("Net.HttpNoVarySearch.HasUnrecognizedKeys",
                               unrecognized);
  const bool ignore = ignore_unrecognized_keys.value_or(
      base::IsFeatureEnabled(kNoVarySearchIgnoreUnrecognizedKeys));
  if (unrecognized && !ignore) return Error::kUnrecognizedKey;

  NoVarySearchRule rule;
  if (const StructuredMember* key_order = FindMember(*dictionary, "key-order")) {
    const StructuredItem* item = SingleItem(*key_order);
    if (!item || item->type != StructuredItem::Type::kBoolean)
      return Error::kKeyOrderNotBoolean;
    // Inverted: a true "key-order" says that the order does not matter.
    rule.key_order_significant = !item->boolean;
  }
  if (const StructuredMember* params = FindMember(*dictionary, "params")) {
    if (params->is_inner_list) {
      std::optional<std::set<std::string>> names = StringListNames(*params);
      if (!names) return Error::kParamsNotBooleanOrStringList;
      rule.listed_params = std::move(*names);
    } else {
      const StructuredItem* item = SingleItem(*params);
      if (!item || item->type != StructuredItem::Type::kBoolean)
        return Error::kParamsNotBooleanOrStringList;
      // "params" as true ignores everything, which is expressed as comparing the listed names with
      // none listed yet; "except" may fill them in below.
      rule.listed_are_ignored = !item->boolean;
    }
  }
  const StructuredMember* except = FindMember(*dictionary, "except");
  if (!except) {
    if (IsDefault(rule)) return Error::kEquivalentToDefault;
    return rule;
  }
  // A list in "params" leaves the flag true as well, so "except" is accepted just with "params"
  // given as true.
  if (rule.listed_are_ignored) return Error::kExceptWithoutParamsTrue;
  std::optional<std::set<std::string>> names = StringListNames(*except);
  if (!names) return Error::kExceptNotStringList;
  rule.listed_params = std::move(*names);
  return rule;
}

std::string CanonicalQueryUnderRule(const url::CanonicalURL& url,
                                    const NoVarySearchRule& rule) {
  struct Pair {
    std::string name;
    std::string_view raw_value;
  };
  std::vector<Pair> pairs;
  for (QueryParamIterator it(url); !it.IsAtEnd(); it.Advance()) {
    std::string name = DecodeQueryText(it.GetKey());
    // With x as an ignored name, x is dropped (true == true) and a is kept (false != true). With a
    // as the one compared name, a is kept (true != false) and q is dropped (false == false).
    if (rule.listed_params.contains(name) == rule.listed_are_ignored) continue;
    pairs.push_back({std::move(name), it.GetValue()});
  }
  if (!rule.key_order_significant) {
    // Stable and by name alone, so the values of a repeated name keep their order: a=2&b=0&a=1
    // becomes a=2&a=1&b=0.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair& a, const Pair& b) { return a.name < b.name; });
  }
  std::string out;
  for (const Pair& pair : pairs) {
    // A pair writes at least "=", so `out` is empty just for the first one, even when names and
    // values are empty: a=1&&b=2 gives a=1&=&b=2.
    if (!out.empty()) out.push_back('&');
    for (char c : pair.name) EscapeCanonicalByte(c, &out);
    out.push_back('=');
    for (char c : DecodeQueryText(pair.raw_value)) EscapeCanonicalByte(c, &out);
  }
  return out;
}

void SerializeRule(const NoVarySearchRule& rule, base::SerialBuffer* buffer) {
  const uint8_t tag[4] = {
      static_cast<uint8_t>(kRuleRecordTag & 0xFF),
      static_cast<uint8_t>((kRuleRecordTag >> 8) & 0xFF),
      static_cast<uint8_t>((kRuleRecordTag >> 16) & 0xFF),
      static_cast<uint8_t>(kRuleRecordTag >> 24)};
  buffer->WriteBytes(tag, sizeof(tag));
  buffer->WriteUInt32(static_cast<uint32_t>(rule.listed_params.size()));
  // The set's sorted order makes equal rules give equal bytes.
  for (const std::string& name : rule.listed_params)
    buffer->WriteBytesWithLength(name.data(), name.size());
  buffer->WriteUInt32(rule.key_order_significant ? 1 : 0);
  buffer->WriteUInt32(rule.listed_are_ignored ? 1 : 0);
}

std::optional<NoVarySearchRule> DeserializeRule(
    base::SerialBufferReader* reader) {
  const uint8_t* tag = nullptr;
  if (!reader->ReadBytes(&tag, 4) ||
      (tag[0] | tag[1] << 8 | tag[2] << 16 | static_cast<uint32_t>(tag[3]) << 24) !=
          kRuleRecordTag) {
    return std::nullopt;
  }
  int32_t count = 0;
  // A name takes up at least one byte, so a count above the bytes left cannot be right and is
  // refused before the loop.
  if (!reader->ReadInt32(&count) || count < 0 ||
      static_cast<size_t>(count) > reader->remaining_bytes()) {
    return std::nullopt;
  }
  NoVarySearchRule rule;
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    if (!reader->ReadString(&name)) return std::nullopt;
    // Stored names need not be sorted or distinct; the set restores both.
    rule.listed_params.insert(std::move(name));
  }
  // A flag is its field's first byte.
  const uint8_t* key_order = nullptr;
  const uint8_t* listed_ignored = nullptr;
  if (!reader->ReadBytes(&key_order, 4) || !reader->ReadBytes(&listed_ignored, 4))
    return std::nullopt;
  rule.key_order_significant = key_order[0] != 0;
  rule.listed_are_ignored = listed_ignored[0] != 0;
  if (IsDefault(rule)) return std::nullopt;
  return rule;
}

bool RuleEquals(const NoVarySearchRule& a, const NoVarySearchRule& b) {
  return a.listed_params == b.listed_params &&
         a.key_order_significant == b.key_order_significant &&
         a.listed_are_ignored == b.listed_are_ignored;
}

// Folds in the names in sorted order, then their count, then both flags as a number from 0 to 3,
// so rules that RuleEquals accepts hash alike.
size_t RuleHash(const NoVarySearchRule& rule) {
  uint64_t hash = 0;
  for (const std::string& name : rule.listed_params)
    hash = base::HashTwoInt64(hash, base::StableHash32(name));
  hash = base::HashTwoInt64(hash, rule.listed_params.size());
  hash = base::HashTwoInt64(hash, (rule.key_order_significant ? 2u : 0u) |
                                      (rule.listed_are_ignored ? 1u : 0u));
  return static_cast<size_t>(hash);
}

}  // namespace net
