// The registration of a load's or socket's event-log source id with the
// process-wide throttling registry, for as long as the token lives, so the
// throttling interceptors can find the profile of the traffic they see.

#ifndef SERVICES_NETWORK_THROTTLING_THROTTLING_REGISTRATION_H_
#define SERVICES_NETWORK_THROTTLING_THROTTLING_REGISTRATION_H_

#include <stdint.h>

#include <memory>
#include <optional>

#include "base/token.h"

namespace network {

class ThrottlingRegistrationToken {
 public:
  // None without a profile id; otherwise the registry maps `source_id` to
  // it (replacing an earlier entry) until the token is destroyed.
  static std::unique_ptr<ThrottlingRegistrationToken> MaybeCreate(
      int32_t source_id,
      const std::optional<base::RandomToken>& throttling_profile_id);

  ThrottlingRegistrationToken(const ThrottlingRegistrationToken&) = delete;
  ThrottlingRegistrationToken& operator=(const ThrottlingRegistrationToken&) =
      delete;
  ~ThrottlingRegistrationToken();

  int32_t source_id() const { return source_id_; }

  // The profile registered for a source id, if any.
  static std::optional<base::RandomToken> ProfileFor(int32_t source_id);

 private:
  explicit ThrottlingRegistrationToken(int32_t source_id)
      : source_id_(source_id) {}

  const int32_t source_id_;
};

// The name sockets and WebSocket frame interception give the same token.
using ThrottlingEmulationToken = ThrottlingRegistrationToken;

}  // namespace network

#endif  // SERVICES_NETWORK_THROTTLING_THROTTLING_REGISTRATION_H_
