// Stateless helpers on host names and URLs: domain hierarchy, host
// canonicalisation and validity, local-host tests, URL simplification,
// credentials in URLs and the maker-host classifier. All run on any thread.

#ifndef NET_BASE_URL_UTIL_H_
#define NET_BASE_URL_UTIL_H_

#include <string>
#include <string_view>

#include "url/canon_host.h"
#include "url/canonical_url.h"

namespace net {

// The text after the first "."; empty without one.
std::string ParentDomain(std::string_view host);
// `host` equals `domain` or ends with "." + `domain` (case-sensitive).
bool IsSubdomainOf(std::string_view host, std::string_view domain);

// The canonical host by the special-scheme rules (or the file-host rules
// when `is_file_host`), filling `*info`; empty when the result is empty or
// broken.
std::string CanonicalizeHostWithMode(std::string_view host, bool is_file_host,
                                     url::CanonHostInfo* info);
std::string CanonicalizeHost(std::string_view host, url::CanonHostInfo* info);
// Also accepts a bare IPv6 literal (a text with ":" is put in brackets).
std::string CanonicalizeBareHost(std::string_view host,
                                 url::CanonHostInfo* info);

// Whether an already canonical host is a valid DNS name: 1-63 character
// labels of a-z, 0-9, "-" and "_", the last one starting with a letter or
// digit, at most 253 characters plus an optional trailing ".".
bool IsValidDnsHostname(std::string_view host);

// "localhost" or a name under ".localhost" (one trailing "." ignored, ASCII
// case ignored).
bool IsLocalhostName(std::string_view host);
// A loopback address literal (IPv6 without brackets: a text with ":" is
// read as IPv6) or IsLocalhostName.
bool HostStringIsLocalhost(std::string_view host);
// Another name for HostStringIsLocalhost.
inline bool IsLocalhostHost(std::string_view host) {
  return HostStringIsLocalhost(host);
}
bool IsLocalhostUrl(const url::CanonicalURL& url);

// The URL without user name, password and fragment.
url::CanonicalURL UrlForRequest(const url::CanonicalURL& url);
// The URL without user name and password.
url::CanonicalURL UrlWithoutCredentials(const url::CanonicalURL& url);
// "wss" becomes "https", anything else "http".
url::CanonicalURL WebSocketToHttpScheme(const url::CanonicalURL& url);
// "file", or a standard scheme whose URLs carry a host and a port.
bool IsSchemeWithNetworkHost(std::string_view scheme);

// The URL's user name and password, each unescaped by UnescapeIdentityText.
void CredentialsFromUrl(const url::CanonicalURL& url, std::u16string* username,
                        std::u16string* password);
// Percent-decodes `text` unless that would yield control characters or
// invalid UTF-8; then the text is returned undecoded.
std::u16string UnescapeIdentityText(std::string_view text);
// "+" becomes a space, then percent escapes are decoded (as UTF-8).
std::string UnescapeFormText(std::string_view text);

// Whether the host cannot belong to one owner on the public internet: an
// address that is not publicly routable, or a name under no public suffix.
bool IsHostnameNonUnique(std::string_view host);

// Whether the host lies under one of the maker's own service domains.
bool IsMakerHost(const url::CanonicalURL& url);
bool IsMakerHost(std::string_view host);
// Whether the host is one of the maker's two primary hosts (bare or "www."),
// ignoring ASCII case.
bool IsMakerPrimaryHost(std::string_view host);
inline bool IsMakerMainHost(std::string_view host) {
  return IsMakerPrimaryHost(host);
}
// Whether `host` ends, ignoring ASCII case, with the maker's main domain (a
// plain suffix test: "www.zivezi.example" and "notzivezi.example" both do).
bool HasMakerMainDomainSuffix(std::string_view host);

}  // namespace net

#endif  // NET_BASE_URL_UTIL_H_
