// Host canonicalisation: escapes are decoded, letters lower-cased,
// internationalised names converted to ASCII, forbidden characters make the
// host invalid, and IPv4/IPv6 literals are rewritten in their one canonical
// form. A failing host is still written (escaped) so that the URL stays
// readable.

#ifndef URL_CANON_HOST_H_
#define URL_CANON_HOST_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "url/canon_output.h"
#include "url/ip_literal.h"
#include "url/url_component.h"

namespace url {

struct CanonHostInfo {
  bool IsIPAddress() const { return family == IPV4 || family == IPV6; }
  // 4 for IPv4, 16 for IPv6, else 0.
  int AddressLength() const;

  HostFamily family = NEUTRAL;
  // Dotted components of an IPv4 literal (1-4), else 0.
  int32_t ipv4_component_count = 0;
  // The canonical host in the output.
  URLComponent out_host;
  // Network order; IPv4 uses the first 4 bytes.
  uint8_t address[16] = {};
};

// Host of a special (standard) URL. `host` indexes `spec`.
bool CanonHost(const char* spec, const URLComponent& host,
               CanonOutputBuffer* output, URLComponent* out_host);
void CanonHostVerbose(const char* spec, const URLComponent& host,
                      CanonOutputBuffer* output, CanonHostInfo* info);

// The host as the URL parser writes it for a special URL: escapes decoded,
// letters lower-cased, IP literals in their canonical form. `*output` gets
// the written host (for a broken host, its escaped form) and `*info` the
// family; callers that meet BROKEN use the host as they were given it.
void CanonicalizeHostVerbose(std::string_view host, std::string* output,
                             CanonHostInfo* info);

// Host of a file URL: the special rules, except that a space never fails.
bool CanonFileHost(const char* spec, const URLComponent& host,
                   CanonOutputBuffer* output, URLComponent* out_host);
void CanonFileHostVerbose(const char* spec, const URLComponent& host,
                          CanonOutputBuffer* output, CanonHostInfo* info);

// Opaque host of a non-special URL.
bool CanonOpaqueHost(const char* spec, const URLComponent& host,
                     CanonOutputBuffer* output, URLComponent* out_host);
void CanonOpaqueHostVerbose(const char* spec, const URLComponent& host,
                            CanonOutputBuffer* output, CanonHostInfo* info);

// The special-host rules without IP detection. An empty text succeeds and
// writes nothing.
bool CanonHostSubstring(std::string_view host, CanonOutputBuffer* output);
// CanonHostSubstring of the part of `text` that `host` covers.
inline bool CanonicalizeHostSubstring(std::string_view text,
                                      const URLComponent& host,
                                      CanonOutputBuffer* output) {
  return CanonHostSubstring(host.AsPiece(text), output);
}

// Decides the family of an already canonical host text; for IPV4 and IPV6
// writes the canonical literal and fills the count, address and out_host.
void CanonIPAddress(std::string_view host, CanonOutputBuffer* output,
                    CanonHostInfo* info);

// Whether a canonical host text is an IPv4 or IPv6 literal.
bool IsIPLiteralHost(std::string_view host);

// "a.b.c.d" in decimal.
void AppendIPv4Address(const uint8_t address[4], CanonOutputBuffer* output);
// Another name for AppendIPv4Address.
inline void AppendIPv4Text(const uint8_t address[4], CanonOutputBuffer* output) {
  AppendIPv4Address(address, output);
}
// Lower-case hexadecimal pieces with the longest run of two or more zero
// pieces (the earliest on a tie) contracted to "::". No brackets.
void AppendIPv6Address(const uint8_t address[16], CanonOutputBuffer* output);
// Another name for AppendIPv6Address.
inline void AppendIPv6Text(const uint8_t address[16], CanonOutputBuffer* output) {
  AppendIPv6Address(address, output);
}

}  // namespace url

#endif  // URL_CANON_HOST_H_
