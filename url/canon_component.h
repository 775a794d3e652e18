// Canonicalisers of single components: scheme, user information, port,
// query and fragment (paths are in canon_path.h).
//
// Each takes the component's text, which may be absent (std::nullopt) or
// present and empty, writes into `output` and reports the component it wrote
// (absent as {0, -1}). Only the scheme and the port can fail; a failed
// component is still written, escaped.

#ifndef URL_CANON_COMPONENT_H_
#define URL_CANON_COMPONENT_H_

#include <array>
#include <optional>
#include <string_view>

#include "url/canon_output.h"
#include "url/url_component.h"

namespace url {

// The text of one component: absent, or a view that may be empty.
using ComponentText = std::optional<std::string_view>;

// The text `component` covers in `source`; nullopt when it is absent.
ComponentText TextOf(const char* source, const URLComponent& component);

// Per ASCII byte: letters lower-cased, digits, "+", "-" and "." kept; 0 for
// anything else.
extern const std::array<char, 128> SchemeCharTable;

inline char SchemeCharTableEntry(unsigned char c) {
  return c < 0x80 ? SchemeCharTable[c] : 0;
}

// Always writes ":" after the scheme (not part of the component).
bool CanonScheme(ComponentText scheme, CanonOutputBuffer* output,
                 URLComponent* out_scheme);

// Writes "user[:password]@" when either is non-empty. Always succeeds.
bool CanonUserInfo(ComponentText username, ComponentText password,
                   CanonOutputBuffer* output, URLComponent* out_username,
                   URLComponent* out_password);

// Drops an empty port and one equal to `default_port`.
bool CanonPort(int default_port, ComponentText port, CanonOutputBuffer* output,
               URLComponent* out_port);

// 80 for "http" and "ws", 443 for "https" and "wss", 21 for "ftp", else -1.
// Case-sensitive.
int DefaultPortForScheme(std::string_view scheme);

// "?" and the query with the unsafe bytes escaped. No character-set
// converter exists in this system, so queries are always UTF-8.
void CanonQuery(ComponentText query, CanonOutputBuffer* output,
                URLComponent* out_query);

// "#" and the fragment with the unsafe bytes escaped. Never fails.
void CanonRef(ComponentText ref, CanonOutputBuffer* output,
              URLComponent* out_ref);

}  // namespace url

#endif  // URL_CANON_COMPONENT_H_
