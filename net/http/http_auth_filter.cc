#include "net/http/http_auth_filter.h"

#include <algorithm>
#include <utility>

#include "base/strings/pattern.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"
#include "net/base/ip_address.h"
#include "net/base/url_util.h"
#include "url/canonical_url.h"

namespace net {

namespace {

enum class RuleResult : int32_t { kNoMatch = 0, kInclude = 1, kExclude = 2 };

bool SameAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         base::HasPrefix(a, b, base::CaseSensitivity::kInsensitiveAscii);
}

// localhost names, loopback and link-local addresses.
bool MatchesImplicitRules(const url::CanonicalURL& url) {
  const std::string_view host = url.HostWithoutBracketsView();
  if (IsLocalhostHost(host)) return true;
  IPAddress address;
  return ParseIPAddressLiteral(host, &address) && IsLinkLocalAddress(address);
}

bool SchemeMatches(const std::string& scheme, const url::CanonicalURL& url) {
  return scheme.empty() || url.ComponentView(url::SCHEME) == scheme;
}

// "host[:port]" with the host in brackets when it is IPv6; the port is -1
// when absent. False for a malformed port or unbalanced brackets.
bool SplitHostAndPort(std::string_view text, std::string_view* host,
                      int32_t* port) {
  *port = -1;
  std::string_view port_text;
  bool has_port = false;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    *host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port_text = rest.substr(1);
      has_port = true;
    }
  } else {
    const size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
      // More than one colon: an IPv6 literal without brackets, no port.
      if (text.find(':') != colon) {
        *host = text;
        return true;
      }
      port_text = text.substr(colon + 1);
      has_port = true;
      text = text.substr(0, colon);
    }
    *host = text;
  }
  if (has_port) {
    int32_t value = 0;
    if (port_text.empty() ||
        !std::all_of(port_text.begin(), port_text.end(),
                     [](char c) { return c >= '0' && c <= '9'; }) ||
        !base::ParseDecimalInt32(port_text, &value) || value > 0xFFFF) {
      return false;
    }
    *port = value;
  }
  return true;
}

}  // namespace

class HttpAuthHostRules::Rule {
 public:
  virtual ~Rule() = default;
  virtual RuleResult Evaluate(const url::CanonicalURL& url) const = 0;
};

namespace {

class SubtractImplicitRule : public HttpAuthHostRules::Rule {
 public:
  RuleResult Evaluate(const url::CanonicalURL& url) const override {
    return MatchesImplicitRules(url) ? RuleResult::kExclude
                                     : RuleResult::kNoMatch;
  }
};

class SimpleHostnamesRule : public HttpAuthHostRules::Rule {
 public:
  RuleResult Evaluate(const url::CanonicalURL& url) const override {
    const std::string_view host = url.HostWithoutBracketsView();
    if (host.empty() || host.find(':') != std::string_view::npos)
      return RuleResult::kNoMatch;
    return host.find('.') == std::string_view::npos ? RuleResult::kInclude
                                                     : RuleResult::kNoMatch;
  }
};

class IPBlockRule : public HttpAuthHostRules::Rule {
 public:
  IPBlockRule(std::string scheme, IPAddress prefix, size_t prefix_length)
      : scheme_(std::move(scheme)),
        prefix_(std::move(prefix)),
        prefix_length_(prefix_length) {}

  RuleResult Evaluate(const url::CanonicalURL& url) const override {
    if (!SchemeMatches(scheme_, url)) return RuleResult::kNoMatch;
    IPAddress address;
    if (!ParseIPAddressLiteral(url.HostWithoutBracketsView(), &address))
      return RuleResult::kNoMatch;
    return AddressMatchesPrefix(address, prefix_, prefix_length_)
               ? RuleResult::kInclude
               : RuleResult::kNoMatch;
  }

 private:
  std::string scheme_;
  IPAddress prefix_;
  size_t prefix_length_;
};

class IPHostRule : public HttpAuthHostRules::Rule {
 public:
  IPHostRule(std::string scheme, IPAddress address, int32_t port)
      : scheme_(std::move(scheme)), address_(std::move(address)), port_(port) {}

  RuleResult Evaluate(const url::CanonicalURL& url) const override {
    if (!SchemeMatches(scheme_, url)) return RuleResult::kNoMatch;
    IPAddress address;
    if (!ParseIPAddressLiteral(url.HostWithoutBracketsView(), &address) ||
        !(address == address_)) {
      return RuleResult::kNoMatch;
    }
    if (port_ != -1 && url.PortOrDefault() != port_) return RuleResult::kNoMatch;
    return RuleResult::kInclude;
  }

 private:
  std::string scheme_;
  IPAddress address_;
  int32_t port_;
};

class HostnamePatternRule : public HttpAuthHostRules::Rule {
 public:
  HostnamePatternRule(std::string scheme, std::string pattern, int32_t port)
      : scheme_(std::move(scheme)),
        pattern_(base::LowercaseAscii(pattern)),
        port_(port) {}

  RuleResult Evaluate(const url::CanonicalURL& url) const override {
    if (port_ != -1 && url.PortOrDefault() != port_) return RuleResult::kNoMatch;
    if (!SchemeMatches(scheme_, url)) return RuleResult::kNoMatch;
    return base::MatchWildcardPattern(
               base::LowercaseAscii(url.ComponentView(url::HOST)), pattern_)
               ? RuleResult::kInclude
               : RuleResult::kNoMatch;
  }

 private:
  std::string scheme_;
  std::string pattern_;
  int32_t port_;
};

std::unique_ptr<HttpAuthHostRules::Rule> ParseRule(std::string_view raw) {
  raw = base::TrimAsciiWhitespace(raw, base::kTrimAll);
  if (raw.empty()) return nullptr;
  if (SameAscii(raw, HttpAuthHostRules::SubtractImplicitText()))
    return std::make_unique<SubtractImplicitRule>();
  if (SameAscii(raw, "<local>")) return std::make_unique<SimpleHostnamesRule>();

  std::string scheme;
  const size_t scheme_end = raw.find("://");
  if (scheme_end != std::string_view::npos) {
    scheme = base::LowercaseAscii(raw.substr(0, scheme_end));
    raw = raw.substr(scheme_end + 3);
    if (raw.empty()) return nullptr;
  }

  if (raw.find('/') != std::string_view::npos) {
    size_t prefix_length = 0;
    std::optional<IPAddress> prefix = ParseUrlHostPrefix(raw, &prefix_length);
    if (!prefix) {
      IPAddress address;
      if (!ParseAddressPrefix(raw, &address, &prefix_length)) return nullptr;
      prefix = std::move(address);
    }
    return std::make_unique<IPBlockRule>(std::move(scheme), std::move(*prefix),
                                         prefix_length);
  }

  std::string_view host;
  int32_t port = -1;
  if (!SplitHostAndPort(raw, &host, &port) || host.empty()) return nullptr;
  IPAddress address;
  if (host.find('*') == std::string_view::npos &&
      ParseIPAddressLiteral(host, &address)) {
    return std::make_unique<IPHostRule>(std::move(scheme), std::move(address),
                                        port);
  }
  std::string pattern =
      base::ConcatStrings({host.front() == '.' ? "*" : "", host});
  return std::make_unique<HostnamePatternRule>(std::move(scheme),
                                               std::move(pattern), port);
}

}  // namespace

HttpAuthHostRules::HttpAuthHostRules() = default;
HttpAuthHostRules::~HttpAuthHostRules() = default;

std::string_view HttpAuthHostRules::SubtractImplicitText() {
  return "<-loopback>";
}

void HttpAuthHostRules::ParseFromString(std::string_view text) {
  rules_.clear();
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(",;", start);
    if (end == std::string_view::npos) end = text.size();
    if (std::unique_ptr<Rule> rule = ParseRule(text.substr(start, end - start)))
      rules_.push_back(std::move(rule));
    start = end + 1;
  }
}

bool HttpAuthHostRules::Matches(const url::CanonicalURL& url) const {
  if (!url.is_valid()) return false;
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    switch ((*it)->Evaluate(url)) {
      case RuleResult::kInclude:
        return true;
      case RuleResult::kExclude:
        return false;
      case RuleResult::kNoMatch:
        break;
    }
  }
  return MatchesImplicitRules(url);
}

HttpAuthFilterAllowlist::HttpAuthFilterAllowlist(std::string_view allowlist) {
  std::string text(HttpAuthHostRules::SubtractImplicitText());
  text += ';';
  text += allowlist;
  rules_.ParseFromString(text);
}

HttpAuthFilterAllowlist::~HttpAuthFilterAllowlist() = default;

bool HttpAuthFilterAllowlist::IsValid(const url::SchemeHostPortTuple& origin,
                                      AuthTarget target) const {
  switch (target) {
    case AuthTarget::kProxy:
      return true;
    case AuthTarget::kServer:
      return rules_.Matches(origin.ToURL());
  }
  return false;
}

}  // namespace net
