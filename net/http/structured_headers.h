// Structured field values (RFC 8941), parsed and serialised: bare items
// (integers, decimals, strings, tokens, byte sequences, booleans) with their
// parameters, lists whose members are items or inner lists, and
// dictionaries whose members are items or inner lists. Header values such as
// "Activate-Storage-Access: retry; allowed-origin=*", "No-Vary-Search:
// params=("utm"), key-order" or "unencoded-digest: sha-256=:...:" carry them.
//
// This is the one structured-field module of the program: every parser and
// writer of such header values goes through it.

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

  static StructuredItem Integer(int64_t value);
  static StructuredItem Decimal(double value);
  static StructuredItem String(std::string text);
  static StructuredItem Token(std::string text);
  static StructuredItem ByteSequence(std::string bytes);
  static StructuredItem Boolean(bool value);

  Type type = Type::kBoolean;
  int64_t integer = 0;
  double decimal = 0;
  // The text of a string or token, the decoded bytes of a byte sequence.
  std::string text;
  bool boolean = false;

  friend bool operator==(const StructuredItem&, const StructuredItem&) = default;
};

// In order of first appearance; a repeated key takes the later value.
using StructuredParameters = std::vector<std::pair<std::string, StructuredItem>>;

struct ParameterizedItem {
  StructuredItem item;
  StructuredParameters parameters;

  friend bool operator==(const ParameterizedItem&,
                         const ParameterizedItem&) = default;
};

// A list or dictionary member's value: one item, or an inner list of items
// (each with its parameters) that carries parameters of its own.
struct StructuredMember {
  static StructuredMember Item(ParameterizedItem item);
  static StructuredMember InnerList(std::vector<ParameterizedItem> items,
                                    StructuredParameters parameters = {});

  bool is_inner_list = false;
  // For an item member: exactly one entry.
  std::vector<ParameterizedItem> items;
  // The inner list's own parameters (an item member keeps its parameters
  // in its item).
  StructuredParameters parameters;

  friend bool operator==(const StructuredMember&,
                         const StructuredMember&) = default;
};

// Members in order of first appearance; a repeated key takes the later
// value in the earlier place.
using StructuredDictionary = std::vector<std::pair<std::string, StructuredMember>>;

// List members in order.
using StructuredList = std::vector<StructuredMember>;

// Parsing. Leading and trailing spaces are ignored; anything else that is
// not the whole of one value fails. A byte sequence may leave out its "="
// padding and may have non-zero pad bits.

// The whole of `text` as one item with parameters, or none.
std::optional<ParameterizedItem> ParseStructuredItem(std::string_view text);

// The whole of `text` as a dictionary, or none. Empty text is an empty
// dictionary.
std::optional<StructuredDictionary> ParseStructuredDictionary(
    std::string_view text);

// The whole of `text` as a list, or none. Empty text is an empty list.
std::optional<StructuredList> ParseStructuredList(std::string_view text);

// For tests that bound the parsers' work: the same parsers, adding to
// `*key_comparisons` the key comparisons made by their handling of
// repeated parameter and dictionary keys.
std::optional<ParameterizedItem> ParseStructuredItemCountingForTesting(
    std::string_view text, uint64_t* key_comparisons);
std::optional<StructuredDictionary>
ParseStructuredDictionaryCountingForTesting(std::string_view text,
                                            uint64_t* key_comparisons);

// Serialisation. None when a part cannot be written: an integer outside
// +-999,999,999,999,999; a decimal whose integer part, after rounding to
// three fraction digits (ties to even), has more than 12 digits; a string
// with a byte outside printable ASCII; a token or key that is not one.
// Members are joined with ", ", inner-list items with " "; a dictionary
// member that is the boolean true is written as its key and parameters.

std::optional<std::string> SerializeStructuredBareItem(const StructuredItem& item);
std::optional<std::string> SerializeStructuredItem(const ParameterizedItem& item);
std::optional<std::string> SerializeStructuredList(const StructuredList& list);
std::optional<std::string> SerializeStructuredDictionary(
    const StructuredDictionary& dictionary);

}  // namespace net

#endif  // NET_HTTP_STRUCTURED_HEADERS_H_
