// Structured field values (RFC 8941): one bare item with its parameters, as
// header values such as "Activate-Storage-Access: retry; allowed-origin=*"
// carry them, and dictionaries whose members are items or inner lists, as
// "No-Vary-Search: params=("utm"), key-order" carries them, and lists whose
// members are items or inner lists.

#ifndef NET_HTTP_STRUCTURED_HEADERS_H_
#define NET_HTTP_STRUCTURED_HEADERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

struct StructuredItem {
  enum class Type { kInteger, kDecimal, kString, kToken, kByteSequence, kBoolean };

  Type type = Type::kBoolean;
  int64_t integer = 0;
  double decimal = 0;
  // The text of a string or token, the decoded bytes of a byte sequence.
  std::string text;
  bool boolean = false;
};

struct ParameterizedItem {
  StructuredItem item;
  // In order of first appearance; a repeated key takes the later value.
  std::vector<std::pair<std::string, StructuredItem>> parameters;
};

// A dictionary member's value: one item, or an inner list of items (each
// with its parameters) that carries parameters of its own.
struct StructuredMember {
  bool is_inner_list = false;
  // For an item member: exactly one entry.
  std::vector<ParameterizedItem> items;
  std::vector<std::pair<std::string, StructuredItem>> parameters;
};

// Members in order of first appearance; a repeated key takes the later
// value in the earlier place.
using StructuredDictionary = std::vector<std::pair<std::string, StructuredMember>>;

// List members in order.
using StructuredList = std::vector<StructuredMember>;

// The whole of `text` as one item with parameters, or none.
std::optional<ParameterizedItem> ParseStructuredItem(std::string_view text);

// The whole of `text` as a dictionary, or none. Empty text is an empty
// dictionary.
std::optional<StructuredDictionary> ParseStructuredDictionary(
    std::string_view text);

// The whole of `text` as a list, or none. Empty text is an empty list.
std::optional<StructuredList> ParseStructuredList(std::string_view text);

}  // namespace net

#endif  // NET_HTTP_STRUCTURED_HEADERS_H_
