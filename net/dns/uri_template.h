// URI templates (RFC 6570, up to level 4) expanded with text values, as the
// DNS-over-HTTPS server addresses are written.

#ifndef NET_DNS_URI_TEMPLATE_H_
#define NET_DNS_URI_TEMPLATE_H_

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "url/canonical_url.h"

namespace net {

// Expands `uri_template` with `parameters` (variables without an entry are
// undefined and expand to nothing). Returns false for a template that is
// not well formed: an unclosed or stray brace, an unknown or reserved
// operator, a bad variable name, a prefix length outside 1..9999 or a
// character that may not appear in a URI outside the expressions. Every
// variable name met, defined or not, goes to `vars_found` when given.
[[nodiscard]] bool ExpandUriTemplate(
    std::string_view uri_template,
    const std::map<std::string, std::string, std::less<>>& parameters,
    std::string* target, std::set<std::string>* vars_found = nullptr);

// A DNS-over-HTTPS server's address: `uri_template` expanded with no
// variables and parsed as a URL; nothing when the template does not expand.
std::optional<url::CanonicalURL> GetURLFromTemplateWithoutParameters(
    std::string_view uri_template);

}  // namespace net

#endif  // NET_DNS_URI_TEMPLATE_H_
