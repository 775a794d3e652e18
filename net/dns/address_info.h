// AddressInfo: one result list of the C library's getaddrinfo, owned
// together with the function that frees it, plus the conversions the
// system resolver task needs (NetError, EndpointList, loopback check).
//
// Lookups block, so this is used on worker threads only.

#ifndef NET_DNS_ADDRESS_INFO_H_
#define NET_DNS_ADDRESS_INFO_H_

#include <netdb.h>

#include <memory>
#include <optional>
#include <string>

#include "net/base/endpoint_list.h"
#include "net/base/net_errors.h"
#include "net/base/network_handle.h"

namespace net {

// Owns a getaddrinfo list; the deleter is the list's own freeing function.
using AddrInfoList = std::unique_ptr<addrinfo, void (*)(addrinfo*)>;

// Produces getaddrinfo lists; tests put fakes in place of the C library.
class AddrInfoGetter {
 public:
  AddrInfoGetter();
  AddrInfoGetter(const AddrInfoGetter&) = delete;
  AddrInfoGetter& operator=(const AddrInfoGetter&) = delete;
  virtual ~AddrInfoGetter();

  // Resolves `host` with `hints`. On failure the list is null and
  // `*os_error` holds getaddrinfo's code. The default getter supports only
  // lookups on no specific network (kInvalidNetworkHandle): any other
  // handle fails with EAI_SYSTEM and errno ENOSYS.
  virtual AddrInfoList getaddrinfo(const std::string& host,
                                   const addrinfo* hints, int* os_error,
                                   NetworkHandle network);
};

class AddressInfo {
 public:
  struct GetResult;

  // Walks the list through each entry's next pointer.
  class const_iterator {
   public:
    explicit const_iterator(const addrinfo* entry) : entry_(entry) {}
    const addrinfo& operator*() const { return *entry_; }
    const addrinfo* operator->() const { return entry_; }
    const_iterator& operator++() {
      entry_ = entry_->ai_next;
      return *this;
    }
    friend bool operator==(const const_iterator&,
                           const const_iterator&) = default;

   private:
    const addrinfo* entry_;
  };

  AddressInfo(AddressInfo&&) noexcept;
  AddressInfo& operator=(AddressInfo&&) noexcept;
  ~AddressInfo();

  // Resolves `host`; the hints are passed through unchanged. Without a
  // getter the default one (the C library) is used.
  [[nodiscard]] static GetResult Get(
      const std::string& host, const addrinfo& hints,
      std::unique_ptr<AddrInfoGetter> getter = nullptr,
      NetworkHandle network = kInvalidNetworkHandle);

  // The IPv4 and IPv6 entries in list order; the first entry's canonical
  // name, if any, is the only alias.
  EndpointList CreateAddressList() const;

  // True when there is at least one entry, every entry is a loopback
  // address (::1 exactly, or 127/8) and all are of one family. Such an
  // answer often means AI_ADDRCONFIG hid the real addresses.
  bool IsAllLocalhostOfOneFamily() const;

  const_iterator begin() const { return const_iterator(list_.get()); }
  const_iterator end() const { return const_iterator(nullptr); }

 private:
  AddressInfo(AddrInfoList list, std::unique_ptr<AddrInfoGetter> getter);

  AddrInfoList list_;
  // Kept because a fake's list may live in the getter.
  std::unique_ptr<AddrInfoGetter> getter_;
};

struct AddressInfo::GetResult {
  // Engaged exactly when `error` is OK.
  std::optional<AddressInfo> info;
  NetError error = OK;
  // getaddrinfo's return value; 0 on success.
  int os_error = 0;
};

// ERR_NAME_NOT_RESOLVED for EAI_NONAME and EAI_NODATA (the name has no
// addresses), ERR_NAME_RESOLUTION_FAILED for every other failure.
[[nodiscard]] NetError AddrInfoErrorToNetError(int os_error);

}  // namespace net

#endif  // NET_DNS_ADDRESS_INFO_H_
