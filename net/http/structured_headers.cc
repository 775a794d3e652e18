#include "net/http/structured_headers.h"

#include <algorithm>
#include <cstdlib>

#include "base/base64.h"
#include "net/http/http_util.h"

namespace net {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLowerAlpha(char c) { return c >= 'a' && c <= 'z'; }
bool IsAlpha(char c) { return IsLowerAlpha(c) || (c >= 'A' && c <= 'Z'); }

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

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

  std::optional<StructuredDictionary> Dictionary() {
    SkipSpaces();
    StructuredDictionary result;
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
      auto existing = std::find_if(
          result.begin(), result.end(),
          [&key](const auto& m) { return m.first == *key; });
      if (existing != result.end()) {
        existing->second = std::move(member);
      } else {
        result.emplace_back(std::move(*key), std::move(member));
      }
      SkipWhitespace();
      if (text_.empty()) return result;
      if (text_.front() != ',') return std::nullopt;
      text_.remove_prefix(1);
      SkipWhitespace();
      if (text_.empty()) return std::nullopt;  // A trailing comma.
    }
    return result;
  }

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

  void SkipSpaces() {
    while (!text_.empty() && text_.front() == ' ') text_.remove_prefix(1);
  }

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
        dot = length++;
      } else {
        break;
      }
      if (length - digits_begin > (dot == std::string_view::npos ? 15 : 16))
        return std::nullopt;
    }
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
      if (c < 0x20 || c > 0x7e) return std::nullopt;
      if (c == '\\') {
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
    StructuredItem item;
    item.type = StructuredItem::Type::kByteSequence;
    if (!base::DecodeBase64(text_.substr(1, end - 1), &item.text))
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

  bool Parameters(std::vector<std::pair<std::string, StructuredItem>>* out) {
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
      auto existing = std::find_if(out->begin(), out->end(),
                                   [&key](const auto& p) { return p.first == key; });
      if (existing != out->end()) {
        existing->second = std::move(value);
      } else {
        out->emplace_back(std::move(key), std::move(value));
      }
    }
    return true;
  }

  std::string_view text_;
};

}  // namespace

std::optional<ParameterizedItem> ParseStructuredItem(std::string_view text) {
  return Parser(text).Item();
}

std::optional<StructuredDictionary> ParseStructuredDictionary(
    std::string_view text) {
  return Parser(text).Dictionary();
}

std::optional<StructuredList> ParseStructuredList(std::string_view text) {
  return Parser(text).List();
}

}  // namespace net
