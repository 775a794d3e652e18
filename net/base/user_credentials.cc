/*
 * Moves both by-value strings into the members, so a caller passing temporaries pays for no copy.
 */
#include "net/base/user_credentials.h"

#include <utility>

namespace net {

UserCredentials::UserCredentials(std::u16string username,
                                 std::u16string password)
    : username_(std::move(username)), password_(std::move(password)) {}

UserCredentials::~UserCredentials() = default;

}  // namespace net
