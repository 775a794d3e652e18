// HttpAuthFilter: which servers may be given something beyond a password
// (the platform's default credentials, a delegated Kerberos ticket).
// HttpAuthFilterAllowlist answers from one list of proxy-bypass-style host
// rules.

#ifndef NET_HTTP_HTTP_AUTH_FILTER_H_
#define NET_HTTP_HTTP_AUTH_FILTER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/http/http_auth.h"
#include "url/scheme_host_port_tuple.h"

namespace url {
class CanonicalURL;
}

namespace net {

class HttpAuthFilter {
 public:
  virtual ~HttpAuthFilter() = default;

  virtual bool IsValid(const url::SchemeHostPortTuple& origin,
                       AuthTarget target) const = 0;
};

// Host rules in the proxy-bypass syntax, the few forms an allow-list uses.
// The text is a list separated by "," or ";"; each item, trimmed of ASCII
// white space, is one of:
//   "<-loopback>"            subtract the implicit rules (below);
//   "<local>"                hosts without a dot that are not IP literals;
//   "[scheme://]addr/bits"   IP literals in a CIDR block;
//   "[scheme://]ip[:port]"   one IP literal (IPv6 in brackets), any of its
//                            written forms;
//   "[scheme://]pattern[:port]"  a host pattern with "*" wildcards, ASCII
//                            case ignored; a leading "." means "*.".
// Items that parse as none of these are dropped. A later item overrides an
// earlier one; when none matches, the implicit rules decide: localhost
// names, loopback and link-local addresses match. The proxy-bypass rules
// of the proxy layer take this over once they exist.
class HttpAuthHostRules {
 public:
  HttpAuthHostRules();
  HttpAuthHostRules(const HttpAuthHostRules&) = delete;
  HttpAuthHostRules& operator=(const HttpAuthHostRules&) = delete;
  ~HttpAuthHostRules();

  // Replaces the rules with those of `text`.
  void ParseFromString(std::string_view text);
  bool Matches(const url::CanonicalURL& url) const;
  size_t size() const { return rules_.size(); }

  // "<-loopback>".
  static std::string_view SubtractImplicitText();

  class Rule;

 private:
  std::vector<std::unique_ptr<Rule>> rules_;
};

class HttpAuthFilterAllowlist : public HttpAuthFilter {
 public:
  // `allowlist` in the syntax of HttpAuthHostRules; the implicit loopback
  // rules are subtracted first, so loopback and local names pass only when
  // the list names them.
  explicit HttpAuthFilterAllowlist(std::string_view allowlist);
  HttpAuthFilterAllowlist(const HttpAuthFilterAllowlist&) = delete;
  HttpAuthFilterAllowlist& operator=(const HttpAuthFilterAllowlist&) = delete;
  ~HttpAuthFilterAllowlist() override;

  // Every proxy passes; a server when the rules match its origin's URL.
  bool IsValid(const url::SchemeHostPortTuple& origin,
               AuthTarget target) const override;

  const HttpAuthHostRules& rules() const { return rules_; }

 private:
  HttpAuthHostRules rules_;
};

}  // namespace net

#endif  // NET_HTTP_HTTP_AUTH_FILTER_H_
