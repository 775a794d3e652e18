// The kinds of DNS lookups the resolver makes, and sets of them.

#ifndef NET_DNS_DNS_QUERY_TYPE_H_
#define NET_DNS_DNS_QUERY_TYPE_H_

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace net {

enum class DnsQueryType : uint8_t {
  UNSPECIFIED = 0,
  A = 1,
  AAAA = 2,
  TXT = 3,
  PTR = 4,
  SRV = 5,
  // 6 is not assigned.
  HTTPS = 7,
};

// "UNSPECIFIED", "A", ...; fatal for a value outside the enumeration.
std::string_view DnsQueryTypeName(DnsQueryType type);

// A set of query types: the type of value n is bit n.
class DnsQueryTypeSet {
 public:
  constexpr DnsQueryTypeSet() = default;
  constexpr DnsQueryTypeSet(std::initializer_list<DnsQueryType> types) {
    for (DnsQueryType type : types) Put(type);
  }

  constexpr void Put(DnsQueryType type) { bits_ |= Bit(type); }
  constexpr void Remove(DnsQueryType type) { bits_ &= ~Bit(type); }
  constexpr bool Has(DnsQueryType type) const { return bits_ & Bit(type); }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr uint64_t ToEnumBitmask() const { return bits_; }

  friend constexpr bool operator==(DnsQueryTypeSet,
                                   DnsQueryTypeSet) = default;

 private:
  static constexpr uint64_t Bit(DnsQueryType type) {
    return uint64_t{1} << static_cast<uint8_t>(type);
  }

  uint64_t bits_ = 0;
};

// The set holds A or AAAA.
constexpr bool HasAddressType(DnsQueryTypeSet types) {
  return types.Has(DnsQueryType::A) || types.Has(DnsQueryType::AAAA);
}

}  // namespace net

#endif  // NET_DNS_DNS_QUERY_TYPE_H_
