#include "webdriver/server/own_host_names.h"

#include <netdb.h>
#include <sys/socket.h>

#include <utility>

#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/strings/string_util.h"
#include "net/base/network_interfaces.h"

namespace webdriver {

std::vector<std::string> GetCanonicalHostNames() {
  const std::string host_name = net::GetHostName();
  std::vector<std::string> names;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* result = nullptr;
  if (getaddrinfo(host_name.c_str(), "http", &hints, &result) != 0) {
    LOG(ERROR) << "GetCanonicalHostName Error hostname: " << host_name;
  } else {
    for (addrinfo* entry = result; entry; entry = entry->ai_next) {
      if (entry->ai_canonname && host_name != entry->ai_canonname)
        names.emplace_back(entry->ai_canonname);
    }
    freeaddrinfo(result);
  }
  if (names.empty()) names.push_back(host_name);
  return names;
}

OwnHostNames::OwnHostNames()
    : OwnHostNames(base::BindSingleUse(&GetCanonicalHostNames)) {}

OwnHostNames::OwnHostNames(Lookup lookup) : lookup_(std::move(lookup)) {}

OwnHostNames::~OwnHostNames() = default;

const std::vector<std::string>& OwnHostNames::Names() {
  if (names_) return *names_;
  names_ = std::move(lookup_).Run();
  // Host names are not case-sensitive, and the names they are compared
  // with come lower-cased from the URL parser: a machine called "Box"
  // answers to "box".
  for (std::string& name : *names_) name = base::LowercaseAscii(name);
  return *names_;
}

bool OwnHostNames::IsOwnName(std::string_view name) {
  const bool bare_label = name.find('.') == std::string_view::npos;
  for (const std::string& own : Names()) {
    if (name == own) return true;
    if (bare_label && own.size() > name.size() &&
        base::HasPrefix(own, name) && own[name.size()] == '.')
      return true;
  }
  return false;
}

}  // namespace webdriver
