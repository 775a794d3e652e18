// AddressSorter: orders the destinations a host resolved to by RFC 6724
// destination address selection and drops the ones this machine cannot
// reach. The DNS client owns one; DNS tasks hand it every non-empty list.

#ifndef NET_DNS_ADDRESS_SORTER_H_
#define NET_DNS_ADDRESS_SORTER_H_

#include <memory>
#include <vector>

#include "base/functional/callback.h"
#include "net/base/ip_endpoint.h"

namespace net {

class AddressSorter {
 public:
  // `success` false signals an internal failure; `sorted` may be shorter
  // than the input, or empty.
  using CallbackType = base::SingleUseCallback<void(
      bool success, std::vector<IPEndPoint> sorted)>;

  AddressSorter() = default;
  AddressSorter(const AddressSorter&) = delete;
  AddressSorter& operator=(const AddressSorter&) = delete;
  virtual ~AddressSorter() = default;

  // The callback runs on the caller's sequence, possibly before Sort
  // returns; never after the sorter is destroyed.
  virtual void Sort(const std::vector<IPEndPoint>& endpoints,
                    CallbackType callback) const = 0;
};

// The platform's sorter.
std::unique_ptr<AddressSorter> CreateDefaultAddressSorter();

}  // namespace net

#endif  // NET_DNS_ADDRESS_SORTER_H_
