// A getaddrinfo stand-in for tests: serves one fixed answer, a list it owns
// or a getaddrinfo error code, and remembers what it was asked.

#ifndef NET_DNS_FAKE_ADDR_INFO_GETTER_H_
#define NET_DNS_FAKE_ADDR_INFO_GETTER_H_

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <deque>
#include <string>

#include "gtest/gtest.h"
#include "net/dns/address_info.h"

namespace net::test {

class FakeAddrInfoGetter : public AddrInfoGetter {
 public:
  explicit FakeAddrInfoGetter(int os_error = 0) : os_error_(os_error) {}

  // Appends an entry for a numeric address (IPv4 or IPv6 text).
  void Add(const std::string& text, const char* canonical_name = nullptr) {
    sockaddr_storage& storage = addresses_.emplace_back();
    addrinfo& entry = entries_.emplace_back();
    entry.ai_socktype = SOCK_STREAM;
    entry.ai_addr = reinterpret_cast<sockaddr*>(&storage);
    entry.ai_canonname = const_cast<char*>(canonical_name);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
      entry.ai_family = v4->sin_family = AF_INET;
      entry.ai_addrlen = sizeof(sockaddr_in);
    } else {
      ASSERT_EQ(inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr), 1) << text;
      entry.ai_family = v6->sin6_family = AF_INET6;
      entry.ai_addrlen = sizeof(sockaddr_in6);
    }
    Link();
  }

  // An entry of a family that has no endpoint form.
  void AddUnix() {
    sockaddr_storage& storage = addresses_.emplace_back();
    addrinfo& entry = entries_.emplace_back();
    entry.ai_family = storage.ss_family = AF_UNIX;
    entry.ai_addr = reinterpret_cast<sockaddr*>(&storage);
    entry.ai_addrlen = sizeof(sockaddr_storage);
    Link();
  }

  AddrInfoList getaddrinfo(const std::string& host, const addrinfo* hints,
                           int* os_error, NetworkHandle) override {
    last_host_ = host;
    if (hints) last_hints_ = *hints;
    *os_error = os_error_;
    addrinfo* head = os_error_ || entries_.empty() ? nullptr : &entries_[0];
    return AddrInfoList(head, &FreeNothing);
  }

  std::string last_host_;
  addrinfo last_hints_{};

 private:
  static void FreeNothing(addrinfo*) {}

  void Link() {
    if (entries_.size() > 1) {
      entries_[entries_.size() - 2].ai_next = &entries_.back();
    }
  }

  int os_error_;
  // Deques keep the addresses of earlier entries stable.
  std::deque<addrinfo> entries_;
  std::deque<sockaddr_storage> addresses_;
};

}  // namespace net::test

#endif  // NET_DNS_FAKE_ADDR_INFO_GETTER_H_
