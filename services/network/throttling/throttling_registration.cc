/*
 * Ties a binding in the registry to the life of a token: creating the token binds the source id
 * and destroying it unbinds.
 */
#include "services/network/throttling/throttling_registration.h"

#include "services/network/throttling/throttling_registry.h"

namespace network {

// Source ids are kept unsigned, as the event log numbers them.
std::unique_ptr<ThrottlingRegistrationToken>
ThrottlingRegistrationToken::MaybeCreate(
    int32_t source_id,
    const std::optional<base::RandomToken>& throttling_profile_id) {
  if (!throttling_profile_id) return nullptr;
  // Each function here makes the same cast, so a negative id maps to one key throughout: -1
  // becomes 4294967295.
  ThrottlingRegistry::BindSourceToProfile(static_cast<uint32_t>(source_id),
                                          *throttling_profile_id);
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<ThrottlingRegistrationToken>(
      new ThrottlingRegistrationToken(source_id));
}

ThrottlingRegistrationToken::~ThrottlingRegistrationToken() {
  ThrottlingRegistry::UnbindSource(static_cast<uint32_t>(source_id_));
}

std::optional<base::RandomToken> ThrottlingRegistrationToken::ProfileFor(
    int32_t source_id) {
  return ThrottlingRegistry::ProfileForSource(static_cast<uint32_t>(source_id));
}

}  // namespace network
