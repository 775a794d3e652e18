// OwnHostNames: the names this machine goes by, for the Host check of a
// server that admits remote clients. A Host header naming one of them (or
// the bare first label of one) names this machine.
//
// The names are looked up once, at the first request that needs them, and
// kept for the server's life. The lookup asks the system resolver (the
// hosts file, then mDNS and DNS, as the machine is configured). Asked for
// every request with a foreign Host, any client could make the server send
// a name query per request of its own, hold the IO thread for the
// resolver's timeouts each time, and announce the machine's name on the
// network over and over. So the request path waits for the resolver at
// most once, and a failed lookup is kept as well as a good one (the host
// name alone is then the only name). A host name or a DNS record changed
// while the server runs is seen at its next start.
//
// Not thread-safe: the listeners that share one use it on the IO thread.
#ifndef WEBDRIVER_SERVER_OWN_HOST_NAMES_H_
#define WEBDRIVER_SERVER_OWN_HOST_NAMES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"

namespace webdriver {

// The system resolver's names of this machine: the canonical names of the
// host name that differ from it, or the host name itself when there are
// none (also when the lookup fails, which is logged).
std::vector<std::string> GetCanonicalHostNames();

class OwnHostNames {
 public:
  // Gives the machine's names; run at most once.
  using Lookup = base::SingleUseCallback<std::vector<std::string>()>;

  // Looks the names up with GetCanonicalHostNames.
  OwnHostNames();
  explicit OwnHostNames(Lookup lookup);
  OwnHostNames(const OwnHostNames&) = delete;
  OwnHostNames& operator=(const OwnHostNames&) = delete;
  ~OwnHostNames();

  // Whether `name`, a lower-case host that is no IP literal, is one of the
  // machine's names (in any case) or the bare first label of one. The
  // first call looks them up.
  bool IsOwnName(std::string_view name);

 private:
  const std::vector<std::string>& Names();

  Lookup lookup_;
  std::optional<std::vector<std::string>> names_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_SERVER_OWN_HOST_NAMES_H_
