#include "net/http/http_auth_filter.h"

#include <string>

namespace net {

HttpAuthFilterAllowlist::HttpAuthFilterAllowlist(std::string_view allowlist) {
  // The subtraction rule first, so that the list's own rules decide.
  std::string text = BypassRuleList::SubtractImplicitRulesText();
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
