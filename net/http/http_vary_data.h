// HttpVaryData: the fingerprint of the request headers that a cached
// response's Vary header names, kept with the stored response and compared
// with a later request to decide whether the response may serve it.

#ifndef NET_HTTP_HTTP_VARY_DATA_H_
#define NET_HTTP_HTTP_VARY_DATA_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace base {
class SerialBuffer;
class SerialBufferReader;
}  // namespace base

namespace net {

class HttpRequestHeaders;
class HttpResponseHeaders;

class HttpVaryData {
 public:
  enum class DigestKind : uint8_t {
    kMd5 = 0,  // Records written earlier.
    kSha256 = 1,
  };

  HttpVaryData() = default;

  bool is_valid() const { return valid_; }
  DigestKind kind() const { return kind_; }

  // Digests the request headers the response's Vary names. False when the
  // response varies on nothing, which is_valid() also tells afterwards, so
  // callers may ignore it. "Vary: *" gives a fixed digest that never matches.
  bool Init(const HttpRequestHeaders& request,
            const HttpResponseHeaders& response, DigestKind kind);
  // Reads the stored form, or the older bare 16-byte digest.
  [[nodiscard]] bool InitFromSerialized(base::SerialBufferReader* reader);
  void Serialize(base::SerialBuffer* buffer) const;
  bool MatchesRequest(const HttpRequestHeaders& request,
                      const HttpResponseHeaders& cached) const;

 private:
  size_t DigestSize() const;

  std::array<uint8_t, 32> digest_{};
  DigestKind kind_ = DigestKind::kMd5;
  bool valid_ = false;
};

}  // namespace net

#endif  // NET_HTTP_HTTP_VARY_DATA_H_
