/*
 * Rewrites single URL parts by appending to a shared output buffer, so the order in which a caller
 * runs these functions is the order of the parts in the result. A written part is measured by the
 * buffer length before and after its text, with delimiters pushed outside that span. Compile-time
 * ASCII tables decide which scheme and fragment bytes may stay, while user information and queries
 * go through AppendStringOfType. Non-ASCII input is decoded and escaped as UTF-8 instead of being
 * looked up.
 */
#include "url/canon_component.h"

#include <charconv>

#include "base/check.h"
#include "url/canon_escape.h"
#include "url/url_parse.h"

namespace url {

namespace {

// `begin` must be output.length() as it was just before the component's first byte. With "http"
// written into an empty buffer the range is {0, 4}, and a ":" pushed afterwards stays outside it.
URLComponent WrittenSince(size_t begin, const CanonOutputBuffer& output) {
  return MakeRange(static_cast<int64_t>(begin),
                   static_cast<int64_t>(output.length()));
}

constexpr std::array<char, 128> BuildSchemeCharTable() {
  // Starts as all zeros, and 0 is the mark for a byte that a scheme may not hold.
  std::array<char, 128> table{};
  for (int c = 0; c < 128; ++c) {
    if (c >= 'A' && c <= 'Z')
      table[c] = static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
             c == '-' || c == '.')
      table[c] = static_cast<char>(c);
  }
  return table;
}

// Fragment bytes that are escaped.
constexpr std::array<bool, 128> BuildRefEscapeTable() {
  std::array<bool, 128> table{};
  for (int c = 0; c <= 0x20; ++c)
    table[c] = true;
  // "#" and "%" are not listed, so both are copied, and an existing "%20" is not escaped a second
  // time.
  for (char c : std::string_view("\"<>`\x7f"))
    table[static_cast<unsigned char>(c)] = true;
  return table;
}

constexpr std::array<bool, 128> RefEscapeTable = BuildRefEscapeTable();

}  // namespace

// The initialiser is a constant expression, so the table is ready before any dynamic initialiser
// runs.
const std::array<char, 128> SchemeCharTable = BuildSchemeCharTable();

ComponentText TextOf(const char* source, const URLComponent& component) {
  if (!component.is_valid())
    return std::nullopt;
  // The view returned here has a null data pointer. A non-empty view borrows `source`, which must
  // outlive it.
  if (component.len == 0)
    return std::string_view();
  return std::string_view(source + component.begin,
                          static_cast<size_t>(component.len));
}

bool CanonScheme(ComponentText scheme, CanonOutputBuffer* output,
                 URLComponent* out_scheme) {
  // A missing scheme is reported as present with length 0, not as absent, and counts as a failure.
  if (!scheme || scheme->empty()) {
    *out_scheme = URLComponent(static_cast<int32_t>(output->length()), 0);
    output->push_back(':');
    return false;
  }

  const size_t begin = output->length();
  const std::string_view text = *scheme;
  bool success = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      char32_t code_point;
      // An invalid sequence reads as U+FFFD, escaped like any other.
      (void)ReadUTFCharLossy(text.data(), text.size(), &i, &code_point);
      // The reader left `i` on the last byte of the sequence, so the loop's ++i steps past it.
      AppendUTF8EscapedChar(code_point, output);
      success = false;
      continue;
    }
    const char replacement = SchemeCharTableEntry(byte);
    // Digits, "+", "-" and "." have table entries but may not come first: "1abc" becomes "%31abc".
    const bool valid = replacement != 0 &&
                       (i > 0 || (replacement >= 'a' && replacement <= 'z'));
    if (valid) {
      output->push_back(replacement);
    } else {
      // A literal "%" keeps escapes in a bad scheme from growing into "%25..." if the result is
      // canonicalised again.
      if (byte == '%')
        output->push_back('%');
      else
        AppendEscapedChar(byte, output);
      success = false;
    }
  }
  *out_scheme = WrittenSince(begin, *output);
  output->push_back(':');
  return success;
}

bool CanonUserInfo(ComponentText username, ComponentText password,
                   CanonOutputBuffer* output, URLComponent* out_username,
                   URLComponent* out_password) {
  const bool has_username = username && !username->empty();
  const bool has_password = password && !password->empty();
  // With both parts empty no "@" is written either, so "" and absent give the same output.
  if (!has_username && !has_password) {
    out_username->reset();
    out_password->reset();
    return true;
  }

  // With only a password, the username is recorded as present and empty: ":pw@" in an empty buffer
  // gives username {0, 0} and password {1, 2}.
  const size_t username_begin = output->length();
  if (has_username)
    AppendStringOfType(*username, USERINFO_SAFE, output);
  *out_username = WrittenSince(username_begin, *output);

  if (has_password) {
    output->push_back(':');
    const size_t password_begin = output->length();
    AppendStringOfType(*password, USERINFO_SAFE, output);
    *out_password = WrittenSince(password_begin, *output);
  } else {
    out_password->reset();
  }
  output->push_back('@');
  return true;
}

bool CanonPort(int default_port, ComponentText port, CanonOutputBuffer* output,
               URLComponent* out_port) {
  if (!port) {
    out_port->reset();
    return true;
  }
  // Guards the narrowing to int32_t on the next line.
  CHECK(port->size() <= static_cast<size_t>(kMaxURLTextLength));
  const int32_t length = static_cast<int32_t>(port->size());
  const int value = ParsePort(port->data(), length, URLComponent(0, length));
  // Numbers are compared, not text, so "080" is dropped when the default is 80.
  if (value == kPortUnspecified || value == default_port) {
    out_port->reset();
    return true;
  }

  output->push_back(':');
  const size_t begin = output->length();
  // The text is kept so that the bad port stays visible: "99999" gives ":99999" and false.
  if (value == kPortInvalid) {
    AppendInvalidNarrowString(*port, output);
    *out_port = WrittenSince(begin, *output);
    return false;
  }
  char digits[8];
  // Printing the number again drops leading zeros ("00080" gives ":80"). std::to_chars adds no
  // terminator, so the length comes from its end pointer.
  const char* end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
  output->Append(digits, static_cast<size_t>(end - digits));
  *out_port = WrittenSince(begin, *output);
  return true;
}

// Expects the lower-case form that CanonScheme writes. The fallback value can go straight to
// CanonPort, where it makes no real port count as the default.
int DefaultPortForScheme(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws")
    return 80;
  if (scheme == "https" || scheme == "wss")
    return 443;
  if (scheme == "ftp")
    return 21;
  return kPortUnspecified;
}

void CanonQuery(ComponentText query, CanonOutputBuffer* output,
                URLComponent* out_query) {
  if (!query) {
    out_query->reset();
    return;
  }
  // An empty query still writes "?" and gets length 0, which keeps it distinct from an absent one.
  output->push_back('?');
  const size_t begin = output->length();
  AppendStringOfType(*query, QUERY_SAFE, output);
  *out_query = WrittenSince(begin, *output);
}

void CanonRef(ComponentText ref, CanonOutputBuffer* output,
              URLComponent* out_ref) {
  if (!ref) {
    out_ref->reset();
    return;
  }
  output->push_back('#');
  const size_t begin = output->length();
  const std::string_view text = *ref;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Must come before the lookup, because RefEscapeTable has only 128 entries.
    if (byte >= 0x80) {
      char32_t code_point;
      // An invalid sequence reads as U+FFFD, escaped like any other.
      (void)ReadUTFCharLossy(text.data(), text.size(), &i, &code_point);
      AppendUTF8EscapedChar(code_point, output);
    } else if (RefEscapeTable[byte]) {
      AppendEscapedChar(byte, output);
    } else {
      output->push_back(static_cast<char>(byte));
    }
  }
  *out_ref = WrittenSince(begin, *output);
}

}  // namespace url
