#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_SAMPLES_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_SAMPLES_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "lumo/bindings/pending_handles.h"
#include "services/network/public/bindings/client_responders.lumom.h"
#include "services/network/public/bindings/cookie_records.lumom.h"
#include "services/network/public/bindings/cors_failure.lumom.h"
#include "services/network/public/bindings/isolation.lumom.h"
#include "services/network/public/bindings/network_context_records.lumom.h"
#include "services/network/public/bindings/restricted_cookie_manager.lumom.h"
#include "services/network/public/bindings/shared_records.lumom.h"
#include "services/network/public/bindings/small_services.lumom.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"

namespace network::lumom::test {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsMap : std::false_type {};
template <typename K, typename V, typename L>
struct IsMap<std::map<K, V, L>> : std::true_type {};

// A value of any argument type of the network service's interfaces that
// the validators and readers accept and that differs from the type's zero
// where that is cheap: numbers are 1 (a member of every value set that
// travels here) or a 64-bit pattern, texts are non-empty, optional values
// are present, lists and maps hold one element, and each handle is a new
// pipe end. Records are their defaults, which every reader takes; the
// generated test rows fill them (see RowSample below).
// A chain that parses: the certificate library's test leaf and
// intermediate, made by the openssl command (samples.cc).
X509CertificateRecord TestCertificateChain();
// A cookie the store rebuilds: a secure session cookie for "a.test" in a
// nonced partition.
StoredCookieRecord TestStoredCookie();

template <typename T>
T Sample() {
  if constexpr (std::is_same_v<T, bool>) {
    return true;
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 8) {
    return static_cast<T>(0x0102030405060708ull);
  } else if constexpr (std::is_integral_v<T>) {
    return T{1};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "sample";
  } else if constexpr (IsOptional<T>::value) {
    return T(Sample<typename T::value_type>());
  } else if constexpr (IsVector<T>::value) {
    T list;
    list.push_back(Sample<typename T::value_type>());
    return list;
  } else if constexpr (IsMap<T>::value) {
    T map;
    map.emplace(Sample<typename T::key_type>(),
                Sample<typename T::mapped_type>());
    return map;
  } else if constexpr (std::is_same_v<T, lumo::PendingReceiverHandle>) {
    return lumo::PendingReceiverHandle(NewPipeEnd());
  } else if constexpr (std::is_same_v<T, lumo::PendingRemoteHandle>) {
    return lumo::PendingRemoteHandle(NewPipeEnd(), 1);
  } else if constexpr (std::is_same_v<T, lumo::ScopedHandle>) {
    return NewPipeEnd();
  } else if constexpr (std::is_same_v<T, TokenRecord>) {
    // Some readers refuse the all-zero token.
    return TokenRecord{1, 2};
  } else if constexpr (std::is_same_v<T, CorsFailureRecord>) {
    // Readers refuse the all-zero error id.
    CorsFailureRecord failure;
    failure.error_id = TokenRecord{3, 4};
    return failure;
  } else if constexpr (std::is_same_v<T, HashValueRecord>) {
    // A hash has exactly 32 bytes.
    return HashValueRecord{std::vector<uint8_t>(32, 7)};
  } else if constexpr (std::is_same_v<T, FileRecord>) {
    return FileRecord{NewPipeEnd(), true};
  } else if constexpr (std::is_same_v<T, SharedMemoryRegionRecord>) {
    return SharedMemoryRegionRecord{NewPipeEnd()};
  } else if constexpr (std::is_same_v<T, KeyedStringMapRecord>) {
    return KeyedStringMapRecord{{{1, "value"}}};
  } else if constexpr (std::is_same_v<T, OriginRecord>) {
    // Readers that need an origin refuse parts that make none.
    return OriginRecord{"https", "a.test", 443, std::nullopt};
  } else if constexpr (std::is_same_v<T, TrustTokenIssuerCount>) {
    // A reply's issuers and redeeming origins must be origins.
    return TrustTokenIssuerCount{Sample<OriginRecord>(), 1};
  } else if constexpr (std::is_same_v<T, TrustTokenRedemptionRecord>) {
    return TrustTokenRedemptionRecord{Sample<OriginRecord>(), TimeRecord{1}};
  } else if constexpr (std::is_same_v<T, SiteAndTopSiteRecord>) {
    // Readers refuse a key with an opaque origin or site.
    return SiteAndTopSiteRecord{Sample<OriginRecord>(),
                                SiteRecord{Sample<OriginRecord>()}};
  } else if constexpr (std::is_same_v<T, CookiePartitionKeyRecord>) {
    // A key's site must be an origin.
    CookiePartitionKeyRecord key;
    key.site.site = Sample<OriginRecord>();
    return key;
  } else if constexpr (std::is_same_v<T, URLRecord>) {
    // A URL travels as canonical text; anything else reads as empty.
    return URLRecord{"https://a.test/"};
  } else if constexpr (std::is_same_v<T, IPAddressRecord>) {
    // An address has 4 or 16 bytes.
    return IPAddressRecord{{127, 0, 0, 1}};
  } else if constexpr (std::is_same_v<T, X509CertificateRecord>) {
    // Bytes that make no certificate fail the read.
    return TestCertificateChain();
  } else if constexpr (std::is_same_v<T, StoredCookieRecord>) {
    // A cookie the store would refuse fails the read.
    return TestStoredCookie();
  } else if constexpr (std::is_same_v<T, SharedDictionaryInfoRecord>) {
    SharedDictionaryInfoRecord info;
    info.hash = Sample<HashValueRecord>();
    return info;
  } else {
    return T{};
  }
}

// The records whose Sample<T>() above is a value of its own, which the
// generated rows take as it is rather than filling its fields.
template <typename T>
inline constexpr bool kHasOwnSample =
    std::is_same_v<T, TokenRecord> || std::is_same_v<T, CorsFailureRecord> ||
    std::is_same_v<T, HashValueRecord> || std::is_same_v<T, FileRecord> ||
    std::is_same_v<T, SharedMemoryRegionRecord> ||
    std::is_same_v<T, KeyedStringMapRecord> ||
    std::is_same_v<T, SharedDictionaryInfoRecord> ||
    std::is_same_v<T, URLRecord> || std::is_same_v<T, OriginRecord> ||
    std::is_same_v<T, SiteAndTopSiteRecord> ||
    std::is_same_v<T, TrustTokenIssuerCount> ||
    std::is_same_v<T, TrustTokenRedemptionRecord> ||
    std::is_same_v<T, CookiePartitionKeyRecord> ||
    std::is_same_v<T, IPAddressRecord> ||
    std::is_same_v<T, X509CertificateRecord> ||
    std::is_same_v<T, StoredCookieRecord>;

// The sample of T that the generated test rows `Rows` (see
// zv_lumom_test_rows) start from: Sample<T>(). The rows fill a record's
// fields with their own samples while `kGeneric`; a specialization for one
// interface's rows may give a value their reader's checks need, taken as it
// is.
template <typename Rows, typename T>
struct RowSample {
  static constexpr bool kGeneric = !kHasOwnSample<T>;
  static T Make() { return Sample<T>(); }
};

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_SAMPLES_H_
