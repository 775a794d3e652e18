// Binary HTTP messages in their known-length form: requests are encoded,
// responses decoded.

#ifndef SERVICES_NETWORK_OBLIVIOUS_HTTP_BINARY_HTTP_H_
#define SERVICES_NETWORK_OBLIVIOUS_HTTP_BINARY_HTTP_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace network {

struct BinaryHttpField {
  std::string name;
  std::string value;
  bool operator==(const BinaryHttpField&) const = default;
};

class BinaryHttpRequest {
 public:
  struct ControlData {
    std::string method;
    std::string scheme;
    std::string authority;
    std::string path;
  };

  explicit BinaryHttpRequest(ControlData control_data);

  // Names are kept in lower case, as the format requires.
  void AddHeaderField(std::string_view name, std::string_view value);
  void set_body(std::string body) { body_ = std::move(body); }

  const ControlData& control_data() const { return control_data_; }
  const std::vector<BinaryHttpField>& header_fields() const { return fields_; }
  const std::string& body() const { return body_; }

  // The known-length encoding; nothing when a length does not fit the
  // variable-length integers.
  [[nodiscard]] std::optional<std::string> EncodeAsKnownLength() const;

 private:
  ControlData control_data_;
  std::vector<BinaryHttpField> fields_;
  std::string body_;
};

class BinaryHttpResponse {
 public:
  // Decodes a known-length response. Informational responses before the
  // final one are skipped; the content and the trailer may be cut off
  // (they are then empty); padding after the message must be zero bytes.
  [[nodiscard]] static std::optional<BinaryHttpResponse> Create(
      std::span<const uint8_t> data);

  uint16_t status_code() const { return status_code_; }
  const std::vector<BinaryHttpField>& header_fields() const { return fields_; }
  const std::string& body() const { return body_; }

 private:
  uint16_t status_code_ = 0;
  std::vector<BinaryHttpField> fields_;
  std::string body_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_OBLIVIOUS_HTTP_BINARY_HTTP_H_
