// Structured field items (RFC 8941): one bare item with its parameters, as
// header values such as "Activate-Storage-Access: retry; allowed-origin=*"
// carry them. Only the item form is parsed; lists and dictionaries are not
// needed yet.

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

// The whole of `text` as one item with parameters, or none.
std::optional<ParameterizedItem> ParseStructuredItem(std::string_view text);

}  // namespace net

#endif  // NET_HTTP_STRUCTURED_HEADERS_H_
