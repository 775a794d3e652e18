// HttpAuthFilter: which servers may be given something beyond a password
// (the platform's default credentials, a delegated Kerberos ticket).
// HttpAuthFilterAllowlist answers from one list of proxy-bypass rules.

#ifndef NET_HTTP_HTTP_AUTH_FILTER_H_
#define NET_HTTP_HTTP_AUTH_FILTER_H_

#include <string_view>

#include "net/http/http_auth.h"
#include "net/proxy_resolution/bypass_rule_list.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

class HttpAuthFilter {
 public:
  virtual ~HttpAuthFilter() = default;

  virtual bool IsValid(const url::SchemeHostPortTuple& origin,
                       AuthTarget target) const = 0;
};

class HttpAuthFilterAllowlist : public HttpAuthFilter {
 public:
  // `allowlist` in the syntax of the proxy-bypass rules (BypassRuleList);
  // the implicit loopback rules are subtracted first, so loopback and local
  // names pass only when the list names them.
  explicit HttpAuthFilterAllowlist(std::string_view allowlist);
  HttpAuthFilterAllowlist(const HttpAuthFilterAllowlist&) = delete;
  HttpAuthFilterAllowlist& operator=(const HttpAuthFilterAllowlist&) = delete;
  ~HttpAuthFilterAllowlist() override;

  // Every proxy passes; a server when the rules match its origin's URL.
  bool IsValid(const url::SchemeHostPortTuple& origin,
               AuthTarget target) const override;

  const BypassRuleList& rules() const { return rules_; }

 private:
  BypassRuleList rules_;
};

}  // namespace net

#endif  // NET_HTTP_HTTP_AUTH_FILTER_H_
