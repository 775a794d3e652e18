// FixedUserAgentSettings: the Accept-Language and User-Agent texts of a
// request context, fixed when the context is built.

#ifndef NET_URL_REQUEST_STACK_FIXED_USER_AGENT_SETTINGS_H_
#define NET_URL_REQUEST_STACK_FIXED_USER_AGENT_SETTINGS_H_

#include <string>
#include <utility>

namespace net {

class FixedUserAgentSettings {
 public:
  FixedUserAgentSettings(std::string accept_language, std::string user_agent)
      : accept_language_(std::move(accept_language)),
        user_agent_(std::move(user_agent)) {}
  virtual ~FixedUserAgentSettings() = default;

  virtual std::string AcceptLanguage() const { return accept_language_; }
  virtual std::string UserAgent() const { return user_agent_; }

 private:
  const std::string accept_language_;
  const std::string user_agent_;
};

}  // namespace net

#endif  // NET_URL_REQUEST_STACK_FIXED_USER_AGENT_SETTINGS_H_
