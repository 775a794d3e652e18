// Typed RDATA of DNS resource records, and the EDNS(0) OPT record with its
// options. Each type is created from the RDATA bytes and the parser of the
// message that holds them (names inside RDATA may be compressed), and owns
// its data afterwards. Malformed data gives no record; nothing is logged
// except an unknown type in HasValidSize.

#ifndef NET_DNS_RECORD_RDATA_H_
#define NET_DNS_RECORD_RDATA_H_

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/base/ip_address.h"

namespace net {

class DnsRecordParser;

namespace dns_protocol {
inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kTypeCNAME = 5;
inline constexpr uint16_t kTypeSOA = 6;
inline constexpr uint16_t kTypePTR = 12;
inline constexpr uint16_t kTypeTXT = 16;
inline constexpr uint16_t kTypeAAAA = 28;
inline constexpr uint16_t kTypeSRV = 33;
inline constexpr uint16_t kTypeOPT = 41;
inline constexpr uint16_t kTypeNSEC = 47;
inline constexpr uint16_t kTypeHttps = 65;
}  // namespace dns_protocol

class RecordRdata {
 public:
  virtual ~RecordRdata() = default;

  // Whether RDATA of `data.size()` bytes can be valid for `type`.
  static bool HasValidSize(std::span<const uint8_t> data, uint16_t type);

  // Same type and equal contents.
  virtual bool IsEqual(const RecordRdata* other) const = 0;
  virtual uint16_t Type() const = 0;
};

class ARecordRdata final : public RecordRdata {
 public:
  static constexpr uint16_t kType = dns_protocol::kTypeA;
  static std::unique_ptr<ARecordRdata> Create(std::span<const uint8_t> data,
                                              const DnsRecordParser& parser);
  bool IsEqual(const RecordRdata* other) const override;
  uint16_t Type() const override { return kType; }
  const IPAddress& address() const { return address_; }

 private:
  IPAddress address_;
};

class AaaaRecordRdata final : public RecordRdata {
 public:
  static constexpr uint16_t kType = dns_protocol::kTypeAAAA;
  static std::unique_ptr<AaaaRecordRdata> Create(
      std::span<const uint8_t> data, const DnsRecordParser& parser);
  bool IsEqual(const RecordRdata* other) const override;
  uint16_t Type() const override { return kType; }
  const IPAddress& address() const { return address_; }

 private:
  IPAddress address_;
};

class CnameRecordRdata final : public RecordRdata {
 public:
  static constexpr uint16_t kType = dns_protocol::kTypeCNAME;
  static std::unique_ptr<CnameRecordRdata> Create(
      std::span<const uint8_t> data, const DnsRecordParser& parser);
  bool IsEqual(const RecordRdata* other) const override;
  uint16_t Type() const override { return kType; }
  const std::string& cname() const { return cname_; }

 private:
  std::string cname_;
};

class PtrRecordRdata final : public RecordRdata {
 public:
  static constexpr uint16_t kType = dns_protocol::kTypePTR;
  static std::unique_ptr<PtrRecordRdata> Create(
      std::span<const uint8_t> data, const DnsRecordParser& parser);
  bool IsEqual(const RecordRdata* other) const override;
  uint16_t Type() const override { return kType; }
  const std::string& ptrdomain() const { return ptrdomain_; }

 private:
  std::string ptrdomain_;
};

class TxtRecordRdata final : public RecordRdata {
 public:
  static constexpr uint16_t kType = dns_protocol::kTypeTXT;
  static std::unique_ptr<TxtRecordRdata> Create(
      std::span<const uint8_t> data, const DnsRecordParser& parser);
  bool IsEqual(const RecordRdata* other) const override;
  uint16_t Type() const override { return kType; }
  // Never empty.
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  std::vector<std::string> texts_;
};

class SrvRecordRdata final : public RecordRdata {
 public:
  static constexpr uint16_t kType = dns_protocol::kTypeSRV;
  static std::unique_ptr<SrvRecordRdata> Create(
      std::span<const uint8_t> data, const DnsRecordParser& parser);
  bool IsEqual(const RecordRdata* other) const override;
  uint16_t Type() const override { return kType; }
  uint16_t priority() const { return priority_; }
  uint16_t weight() const { return weight_; }
  uint16_t port() const { return port_; }
  const std::string& target() const { return target_; }

 private:
  uint16_t priority_ = 0;
  uint16_t weight_ = 0;
  uint16_t port_ = 0;
  std::string target_;
};

class NsecRecordRdata final : public RecordRdata {
 public:
  static constexpr uint16_t kType = dns_protocol::kTypeNSEC;
  static std::unique_ptr<NsecRecordRdata> Create(
      std::span<const uint8_t> data, const DnsRecordParser& parser);
  bool IsEqual(const RecordRdata* other) const override;
  uint16_t Type() const override { return kType; }
  // The type bitmap of window block 0 (1 to 32 bytes).
  const std::vector<uint8_t>& bitmap() const { return bitmap_; }
  // Whether type `i` is in the bitmap; the top bit of byte 0 is type 0.
  bool GetBit(int i) const;

 private:
  std::vector<uint8_t> bitmap_;
};

// One EDNS(0) option.
class Opt {
 public:
  virtual ~Opt() = default;
  virtual uint16_t GetCode() const = 0;
  const std::string& data() const { return data_; }

 protected:
  explicit Opt(std::string data) : data_(std::move(data)) {}

 private:
  std::string data_;
};

class PaddingOpt final : public Opt {
 public:
  static constexpr uint16_t kOptCode = 12;
  // The bytes as received.
  explicit PaddingOpt(std::string padding);
  // `padding_size` zero bytes.
  explicit PaddingOpt(size_t padding_size);
  uint16_t GetCode() const override { return kOptCode; }
};

// An extended DNS error: a 16-bit info code and UTF-8 extra text.
class EdeOpt final : public Opt {
 public:
  static constexpr uint16_t kOptCode = 15;
  struct Fdb {
    std::string db;
    std::string id;
    friend bool operator==(const Fdb&, const Fdb&) = default;
  };

  // `extra_text` must be valid UTF-8.
  EdeOpt(uint16_t info_code, std::string extra_text);
  // The option as received; nothing when it is shorter than the info code
  // or its text is not UTF-8.
  static std::unique_ptr<EdeOpt> Create(std::string_view data);
  // Info code 0 and no text: tells the server that structured errors are
  // understood.
  static std::unique_ptr<EdeOpt> CreateStructuredErrorsSupported();

  uint16_t GetCode() const override { return kOptCode; }
  uint16_t info_code() const { return info_code_; }
  const std::string& extra_text() const { return extra_text_; }
  const std::vector<Fdb>& fdbs() const { return fdbs_; }

 private:
  void ParseStructuredText();

  uint16_t info_code_;
  std::string extra_text_;
  std::vector<Fdb> fdbs_;
};

class UnknownOpt final : public Opt {
 public:
  // `code` must not be one of the known options.
  UnknownOpt(uint16_t code, std::string data);
  uint16_t GetCode() const override { return code_; }

 private:
  uint16_t code_;
};

class OptRecordRdata final : public RecordRdata {
 public:
  static constexpr uint16_t kType = dns_protocol::kTypeOPT;

  OptRecordRdata();
  OptRecordRdata(OptRecordRdata&&);
  OptRecordRdata& operator=(OptRecordRdata&&);
  ~OptRecordRdata() override;

  // The options of `data`; nothing when they do not fill it exactly or an
  // extended DNS error is malformed.
  static std::unique_ptr<OptRecordRdata> Create(std::span<const uint8_t> data);
  static std::unique_ptr<OptRecordRdata> Create(std::span<const uint8_t> data,
                                                const DnsRecordParser& parser);

  bool IsEqual(const RecordRdata* other) const override;
  uint16_t Type() const override { return kType; }

  // Appends the option's code, length and data to buf() and files it.
  void AddOpt(std::unique_ptr<Opt> opt);
  bool ContainsOptCode(uint16_t code) const;

  const std::vector<uint8_t>& buf() const { return buf_; }
  const std::multimap<uint16_t, std::unique_ptr<Opt>>& opts() const {
    return opts_;
  }

 private:
  std::vector<uint8_t> buf_;
  std::multimap<uint16_t, std::unique_ptr<Opt>> opts_;
};

}  // namespace net

#endif  // NET_DNS_RECORD_RDATA_H_
