// UserCredentials: a user name and password for authentication.

#ifndef NET_BASE_USER_CREDENTIALS_H_
#define NET_BASE_USER_CREDENTIALS_H_

#include <string>

namespace net {

class UserCredentials {
 public:
  UserCredentials(std::u16string username, std::u16string password);
  ~UserCredentials();

  const std::u16string& username() const { return username_; }
  const std::u16string& password() const { return password_; }

  // Both strings equal unit for unit.
  friend bool operator==(const UserCredentials&,
                         const UserCredentials&) = default;

 private:
  std::u16string username_;
  std::u16string password_;
};

}  // namespace net

#endif  // NET_BASE_USER_CREDENTIALS_H_
