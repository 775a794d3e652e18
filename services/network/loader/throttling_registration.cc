/*
 * Maps request source ids to throttling profiles in one process-wide map: making a token writes
 * the entry, destroying a token erases it, and lookups only read it.
 */
#include "services/network/loader/throttling_registration.h"

#include <map>

namespace network {

namespace {

// Source ids compared unsigned. Used on the network service's sequence.
std::map<uint32_t, base::RandomToken>& Registry() {
  // Allocated once and not deleted, so a token destroyed late in shutdown still finds a live map.
  static auto* registry = new std::map<uint32_t, base::RandomToken>();
  return *registry;
}

}  // namespace

std::unique_ptr<ThrottlingRegistrationToken>
ThrottlingRegistrationToken::MaybeCreate(
    int32_t source_id,
    const std::optional<base::RandomToken>& throttling_profile_id) {
  if (!throttling_profile_id) return nullptr;
  // Assignment replaces an earlier profile for the same id; -1 is keyed as 4294967295 here, in the
  // lookup and in the erase.
  Registry()[static_cast<uint32_t>(source_id)] = *throttling_profile_id;
  return std::unique_ptr<ThrottlingRegistrationToken>(
      new ThrottlingRegistrationToken(source_id));
}

ThrottlingRegistrationToken::~ThrottlingRegistrationToken() {
  Registry().erase(static_cast<uint32_t>(source_id_));
}

std::optional<base::RandomToken> ThrottlingRegistrationToken::ProfileFor(
    int32_t source_id) {
  auto it = Registry().find(static_cast<uint32_t>(source_id));
  if (it == Registry().end()) return std::nullopt;
  return it->second;
}

}  // namespace network
