// The data of the DNS HTTPS record (type 65, the service-binding format):
// either the alias form (priority 0, the name is an alias of another) or
// the service form with its parameters. Malformed data gives no record;
// nothing is logged.

#ifndef NET_DNS_HTTPS_RECORD_RDATA_H_
#define NET_DNS_HTTPS_RECORD_RDATA_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/base/ip_address.h"
#include "net/dns/record_rdata.h"

namespace net {

class AliasFormHttpsRecordRdata;
class ServiceFormHttpsRecordRdata;

// Parameter keys.
enum class HttpsServiceParamKey : uint16_t {
  kMandatory = 0,
  kAlpn = 1,
  kNoDefaultAlpn = 2,
  kPort = 3,
  kIpv4Hint = 4,
  kEch = 5,
  kIpv6Hint = 6,
  kTrustAnchorIds = 13930,
};

class HttpsRecordRdata : public RecordRdata {
 public:
  static constexpr uint16_t kType = dns_protocol::kTypeHttps;

  static std::unique_ptr<HttpsRecordRdata> Parse(
      std::span<const uint8_t> data);
  // Names in this record are never compressed; the parser is not needed.
  static std::unique_ptr<HttpsRecordRdata> Create(
      std::span<const uint8_t> data, const DnsRecordParser& parser);

  ~HttpsRecordRdata() override;

  bool IsEqual(const RecordRdata* other) const override;
  uint16_t Type() const override { return kType; }
  virtual bool IsEqual(const HttpsRecordRdata* other) const = 0;
  virtual bool IsAlias() const = 0;

  // Fatal on the other form: test IsAlias first.
  const AliasFormHttpsRecordRdata* AsAliasForm() const;
  const ServiceFormHttpsRecordRdata* AsServiceForm() const;
};

class AliasFormHttpsRecordRdata final : public HttpsRecordRdata {
 public:
  explicit AliasFormHttpsRecordRdata(std::string alias_name);
  static std::unique_ptr<AliasFormHttpsRecordRdata> Parse(
      std::span<const uint8_t> data);

  bool IsEqual(const HttpsRecordRdata* other) const override;
  bool IsAlias() const override { return true; }
  // Empty for the root name.
  const std::string& alias_name() const { return alias_name_; }

 private:
  std::string alias_name_;
};

class ServiceFormHttpsRecordRdata final : public HttpsRecordRdata {
 public:
  // The keys this program understands, sorted.
  static constexpr uint16_t kSupportedKeys[] = {0, 1, 2, 3, 4, 5, 6, 13930};

  ServiceFormHttpsRecordRdata(uint16_t priority, std::string service_name,
                              std::vector<uint16_t> mandatory_keys,
                              std::vector<std::string> alpn_ids,
                              bool default_alpn, std::optional<uint16_t> port,
                              std::vector<IPAddress> ipv4_hint,
                              std::string ech_config,
                              std::vector<IPAddress> ipv6_hint,
                              std::vector<std::vector<uint8_t>>
                                  trust_anchor_ids);
  static std::unique_ptr<ServiceFormHttpsRecordRdata> Parse(
      std::span<const uint8_t> data);

  bool IsEqual(const HttpsRecordRdata* other) const override;
  bool IsAlias() const override { return false; }

  // Every mandatory key is one this program understands.
  bool IsCompatible() const;

  uint16_t priority() const { return priority_; }
  // Empty for the root name.
  const std::string& service_name() const { return service_name_; }
  const std::vector<uint16_t>& mandatory_keys() const {
    return mandatory_keys_;
  }
  const std::vector<std::string>& alpn_ids() const { return alpn_ids_; }
  bool default_alpn() const { return default_alpn_; }
  const std::optional<uint16_t>& port() const { return port_; }
  const std::vector<IPAddress>& ipv4_hint() const { return ipv4_hint_; }
  const std::string& ech_config() const { return ech_config_; }
  const std::vector<IPAddress>& ipv6_hint() const { return ipv6_hint_; }
  const std::vector<std::vector<uint8_t>>& trust_anchor_ids() const {
    return trust_anchor_ids_;
  }

 private:
  uint16_t priority_;
  std::string service_name_;
  std::vector<uint16_t> mandatory_keys_;
  std::vector<std::string> alpn_ids_;
  bool default_alpn_;
  std::optional<uint16_t> port_;
  std::vector<IPAddress> ipv4_hint_;
  std::string ech_config_;
  std::vector<IPAddress> ipv6_hint_;
  std::vector<std::vector<uint8_t>> trust_anchor_ids_;
};

}  // namespace net

#endif  // NET_DNS_HTTPS_RECORD_RDATA_H_
