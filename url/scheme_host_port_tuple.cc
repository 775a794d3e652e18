#include "url/scheme_host_port_tuple.h"

#include <algorithm>
#include <vector>

#include "url/canon_component.h"
#include "url/canon_host.h"
#include "url/canon_output.h"
#include "url/scheme_lists.h"

namespace url {

namespace {

bool IsInList(const std::vector<std::string>& list, std::string_view scheme) {
  return std::find(list.begin(), list.end(), scheme) != list.end();
}

// The canonical form of `host` by the rules of the scheme; empty when
// canonicalisation fails.
std::string CanonicalHostFor(std::string_view scheme, std::string_view host) {
  std::string result;
  if (host.size() > static_cast<size_t>(kMaxURLTextLength))
    return result;
  StringCanonOutput output(&result);
  URLComponent out_host;
  const URLComponent input(0, static_cast<int32_t>(host.size()));
  const bool success =
      scheme == "file"
          ? CanonFileHost(host.data(), input, &output, &out_host)
          : CanonHost(host.data(), input, &output, &out_host);
  output.Complete();
  if (!success)
    result.clear();
  return result;
}

// Whether `host` is already in the canonical form the rules of `scheme`
// give it. One server's host comes back request after request, so each
// thread keeps its last answer for a plain host of a scheme other than
// "file" (all of which share one set of host rules).
bool IsCanonicalHost(std::string_view scheme, std::string_view host) {
  // Only a host of lower-case letters, digits, dots and hyphens, none of
  // its labels an encoded international one, is kept: the rules for escapes,
  // spaces and international names follow URL features a test may switch.
  const bool plain =
      std::all_of(host.begin(), host.end(),
                  [](char c) {
                    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '-';
                  }) &&
      host.find("xn--") == std::string_view::npos;
  if (scheme == "file" || !plain)
    return CanonicalHostFor(scheme, host) == host;
  struct LastAnswer {
    bool known = false;
    bool canonical = false;
    std::string host;
  };
  thread_local LastAnswer last;
  if (last.known && last.host == host) return last.canonical;
  const bool canonical = CanonicalHostFor(scheme, host) == host;
  last.host.assign(host);
  last.canonical = canonical;
  last.known = true;
  return canonical;
}

bool IsLowerCaseScheme(std::string_view scheme) {
  return std::none_of(scheme.begin(), scheme.end(),
                      [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Rules 2-4 of tuple validation; canonicalisation is checked when asked.
bool IsValidTuple(std::string_view scheme, std::string_view host,
                  uint16_t port, bool check_canonicalization) {
  if (scheme.empty() || IsInList(NoAccessSchemes(), scheme))
    return false;
  SchemeType type;
  if (!GetStandardSchemeType(scheme, &type))
    return IsInList(LocalSchemes(), scheme);

  switch (type) {
    case kWithHostPortAndUserInformation:
    case kWithHostAndPort:
      if (host.empty())
        return false;
      break;
    case kWithHost:
      if (port != 0)
        return false;
      break;
    case kWithoutAuthority:
      return false;
  }
  if (!check_canonicalization)
    return true;
  // A canonical scheme is lower case, as is what the URL code writes.
  return IsLowerCaseScheme(scheme) && IsCanonicalHost(scheme, host);
}

}  // namespace

SchemeHostPortTuple::SchemeHostPortTuple() = default;

SchemeHostPortTuple::SchemeHostPortTuple(std::string scheme, std::string host,
                                         uint16_t port,
                                         ConstructPolicy policy) {
  if (!IsValidTuple(scheme, host, port, policy == kCheckCanonicalization))
    return;
  port_ = port;
  scheme_ = std::move(scheme);
  host_ = std::move(host);
}

SchemeHostPortTuple::SchemeHostPortTuple(const CanonicalURL& url) {
  if (!url.is_valid())
    return;
  const std::string_view scheme = url.ComponentView(SCHEME);
  const std::string_view host = url.ComponentView(HOST);
  const int port = url.PortOrDefault();
  const uint16_t tuple_port =
      port < 0 || port > 65535 ? 0 : static_cast<uint16_t>(port);
  if (!IsValidTuple(scheme, host, tuple_port, false))
    return;
  port_ = tuple_port;
  scheme_ = std::string(scheme);
  host_ = std::string(host);
}

std::string SchemeHostPortTuple::Serialize() const {
  if (!IsValid())
    return std::string();
  std::string text = scheme_ + "://" + host_;
  const int default_port = DefaultPortForScheme(scheme_);
  if (default_port != -1 && default_port != port_)
    text += ":" + std::to_string(port_);
  return text;
}

CanonicalURL SchemeHostPortTuple::ToURL() const {
  if (!IsValid())
    return CanonicalURL();
  if (host_.empty())
    return CanonicalURL(Serialize());  // "file://" becomes "file:///".

  ParsedURL parsed;
  std::string text = scheme_;
  parsed.scheme = URLComponent(0, static_cast<int32_t>(scheme_.size()));
  text += "://";
  parsed.host = URLComponent(static_cast<int32_t>(text.size()),
                             static_cast<int32_t>(host_.size()));
  text += host_;
  const int default_port = DefaultPortForScheme(scheme_);
  if (default_port != -1 && default_port != port_) {
    text += ':';
    const std::string digits = std::to_string(port_);
    parsed.port = URLComponent(static_cast<int32_t>(text.size()),
                               static_cast<int32_t>(digits.size()));
    text += digits;
  }
  if (IsStandard(scheme_)) {
    parsed.path = URLComponent(static_cast<int32_t>(text.size()), 1);
    text += '/';
  }
  return CanonicalURL(std::move(text), parsed, true);
}

}  // namespace url
