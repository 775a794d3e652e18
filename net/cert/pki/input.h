#ifndef NET_CERT_PKI_INPUT_H_
#define NET_CERT_PKI_INPUT_H_

#include <openssl/bytestring.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace net::pki::der {

// A non-owning view of DER bytes. Every parse result of this layer points
// into the buffer it was parsed from, so the buffer must outlive it.
class Input {
 public:
  constexpr Input() = default;
  constexpr Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  constexpr explicit Input(std::span<const uint8_t> bytes)
      : data_(bytes.data()), size_(bytes.size()) {}
  explicit Input(std::string_view bytes)
      : data_(reinterpret_cast<const uint8_t*>(bytes.data())),
        size_(bytes.size()) {}
  template <size_t N>
  constexpr explicit Input(const uint8_t (&bytes)[N]) : data_(bytes), size_(N) {}
  explicit Input(const CBS& cbs) : data_(CBS_data(&cbs)), size_(CBS_len(&cbs)) {}

  constexpr const uint8_t* data() const { return data_; }
  constexpr size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr uint8_t operator[](size_t i) const { return data_[i]; }
  constexpr const uint8_t* begin() const { return data_; }
  constexpr const uint8_t* end() const { return data_ + size_; }
  constexpr std::span<const uint8_t> span() const { return {data_, size_}; }

  std::string_view AsStringView() const {
    return {reinterpret_cast<const char*>(data_), size_};
  }
  std::string AsString() const { return std::string(AsStringView()); }
  CBS AsCBS() const {
    CBS cbs;
    CBS_init(&cbs, data_, size_);
    return cbs;
  }

  friend bool operator==(Input a, Input b) {
    return a.size_ == b.size_ &&
           (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
  }
  // Byte-wise lexicographic order, so views can key ordered maps.
  friend std::strong_ordering operator<=>(Input a, Input b) {
    return a.AsStringView() <=> b.AsStringView();
  }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace net::pki::der

#endif  // NET_CERT_PKI_INPUT_H_
