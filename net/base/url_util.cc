#include "net/base/url_util.h"

#include "base/strings/escape.h"
#include "base/strings/string_util.h"
#include "base/strings/utf_string_conversion_utils.h"
#include "base/strings/utf_string_conversions.h"
#include "net/base/ip_address.h"
#include "net/base/registry_controlled_domains/registry_controlled_domain.h"
#include "url/canon_escape.h"
#include "url/canon_output.h"
#include "url/scheme_lists.h"
#include "url/url_replacements.h"

namespace net {

namespace {

// The maker's own service domains and main web host: configuration data.
constexpr std::string_view kMakerHostSuffixes[] = {
    ".zivezi.example",         ".zivezi-apis.example",
    ".zivezi-static.example",  ".zivezi-content.example",
    ".zivezi-user.example",    ".zivezi-video.example",
    ".zivezi-mail.example",    ".zivezi-maps.example",
    ".zivezi-docs.example",    ".zivezi-store.example",
    ".zivezi-updates.example", ".zivezi-cdn.example",
};
constexpr std::string_view kMakerMainHost = "zivezi.example";
constexpr std::string_view kMakerMainHostWww = "www.zivezi.example";

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         base::HasPrefix(a, b, base::CaseSensitivity::kInsensitiveAscii);
}

bool IsLowerAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string ParentDomain(std::string_view host) {
  size_t dot = host.find('.');
  if (dot == std::string_view::npos) return std::string();
  return std::string(host.substr(dot + 1));
}

bool IsSubdomainOf(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  if (host.size() <= domain.size()) return false;
  if (!base::HasSuffix(host, domain)) return false;
  return host[host.size() - domain.size() - 1] == '.';
}

std::string CanonicalizeHostWithMode(std::string_view host, bool is_file_host,
                                     url::CanonHostInfo* info) {
  const url::URLComponent component(0, static_cast<int32_t>(host.size()));
  std::string canon;
  url::StringCanonOutput output(&canon);
  // Room for short hosts without a further allocation.
  output.Resize(22);
  if (is_file_host) {
    url::CanonFileHostVerbose(host.data(), component, &output, info);
  } else {
    url::CanonHostVerbose(host.data(), component, &output, info);
  }
  if (info->out_host.is_nonempty() && info->family != url::BROKEN) {
    output.Complete();
    return canon.substr(info->out_host.begin, info->out_host.len);
  }
  return std::string();
}

std::string CanonicalizeHost(std::string_view host, url::CanonHostInfo* info) {
  return CanonicalizeHostWithMode(host, /*is_file_host=*/false, info);
}

std::string CanonicalizeBareHost(std::string_view host,
                                 url::CanonHostInfo* info) {
  if (host.find(':') != std::string_view::npos) {
    return CanonicalizeHost("[" + std::string(host) + "]", info);
  }
  return CanonicalizeHost(host, info);
}

bool IsValidDnsHostname(std::string_view host) {
  if (host.empty() || host.size() > 254) return false;
  if (host.size() == 254 && host.back() != '.') return false;
  std::string_view labels = host;
  if (labels.back() == '.') labels.remove_suffix(1);
  if (labels.empty()) return false;

  size_t start = 0;
  while (true) {
    size_t dot = labels.find('.', start);
    bool last = dot == std::string_view::npos;
    std::string_view label =
        labels.substr(start, last ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63) return false;
    for (char c : label) {
      if (!IsLowerAlnum(c) && c != '-' && c != '_') return false;
    }
    if (last) return IsLowerAlnum(label[0]);
    start = dot + 1;
  }
}

bool IsLocalhostName(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return EqualsIgnoringAsciiCase(host, "localhost") ||
         base::HasSuffix(host, ".localhost",
                         base::CaseSensitivity::kInsensitiveAscii);
}

bool HostStringIsLocalhost(std::string_view host) {
  IPAddress address;
  if (ParseIPAddressLiteral(host, &address)) return IsLoopbackAddress(address);
  return IsLocalhostName(host);
}

bool IsLocalhostUrl(const url::CanonicalURL& url) {
  return HostStringIsLocalhost(url.HostWithoutBracketsView());
}

url::CanonicalURL UrlForRequest(const url::CanonicalURL& url) {
  const url::ParsedURL& parsed = url.parsed();
  if (!parsed.username.is_valid() && !parsed.password.is_valid() &&
      !parsed.ref.is_valid()) {
    return url;
  }
  url::URLReplacements replacements;
  replacements.Clear(url::USERNAME);
  replacements.Clear(url::PASSWORD);
  replacements.Clear(url::REF);
  return url.WithReplacedComponents(replacements);
}

url::CanonicalURL UrlWithoutCredentials(const url::CanonicalURL& url) {
  const url::ParsedURL& parsed = url.parsed();
  if (!parsed.username.is_valid() && !parsed.password.is_valid()) return url;
  url::URLReplacements replacements;
  replacements.Clear(url::USERNAME);
  replacements.Clear(url::PASSWORD);
  return url.WithReplacedComponents(replacements);
}

url::CanonicalURL WebSocketToHttpScheme(const url::CanonicalURL& url) {
  url::URLReplacements replacements;
  replacements.SetText(url::SCHEME, url.HasScheme("wss") ? "https" : "http");
  return url.WithReplacedComponents(replacements);
}

bool IsSchemeWithNetworkHost(std::string_view scheme) {
  if (scheme == "file") return true;
  url::SchemeType type;
  if (!url::GetStandardSchemeType(scheme, &type)) return false;
  return type == url::kWithHostPortAndUserInformation ||
         type == url::kWithHostAndPort;
}

void CredentialsFromUrl(const url::CanonicalURL& url, std::u16string* username,
                        std::u16string* password) {
  *username = UnescapeIdentityText(url.ComponentView(url::USERNAME));
  *password = UnescapeIdentityText(url.ComponentView(url::PASSWORD));
}

std::u16string UnescapeIdentityText(std::string_view text) {
  std::string unescaped;
  std::u16string converted;
  if (base::UnescapeAllBytesSafely(text, /*fail_on_path_separators=*/false,
                                   &unescaped) &&
      base::ConvertUtf8ToUtf16(unescaped, &converted)) {
    return converted;
  }
  return base::ConvertUtf8ToUtf16(text);
}

std::string UnescapeFormText(std::string_view text) {
  const std::string bytes =
      base::UnescapeAllBytes(text, base::UnescapeRules::PlusAsSpace);
  // Each sequence of the decoded bytes that is valid UTF-8 is read as such;
  // each other byte stands for the character of its value.
  std::string decoded;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const size_t start = i;
    int32_t code_point = 0;
    if (base::DecodeUtf8CodePoint(bytes, &i, &code_point)) {
      decoded.append(bytes, start, i - start + 1);
      continue;
    }
    for (size_t j = start; j <= i && j < bytes.size(); ++j) {
      base::AppendUtf8CodePoint(static_cast<uint8_t>(bytes[j]), &decoded);
    }
  }
  return decoded;
}

bool IsMakerHost(const url::CanonicalURL& url) {
  return IsMakerHost(url.ComponentView(url::HOST));
}

bool IsMakerHost(std::string_view host) {
  for (std::string_view suffix : kMakerHostSuffixes) {
    if (base::HasSuffix(host, suffix)) return true;
  }
  return false;
}

bool IsHostnameNonUnique(std::string_view host) {
  return RegistryControlledDomains::IsNonUniqueHostName(host);
}

bool IsMakerPrimaryHost(std::string_view host) {
  return EqualsIgnoringAsciiCase(host, kMakerMainHost) ||
         EqualsIgnoringAsciiCase(host, kMakerMainHostWww);
}

bool HasMakerMainDomainSuffix(std::string_view host) {
  return host.size() >= kMakerMainHost.size() &&
         EqualsIgnoringAsciiCase(host.substr(host.size() - kMakerMainHost.size()),
                                 kMakerMainHost);
}

}  // namespace net
