// DNS messages for tests of DNS-over-HTTPS on the scripted URL request
// context: the query a request carried and answers of chosen sizes to it.
// Tests only; header-only so that nothing of it enters the library.

#ifndef NET_DNS_DNS_HTTP_ATTEMPT_TEST_UTIL_H_
#define NET_DNS_DNS_HTTP_ATTEMPT_TEST_UTIL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "gtest/gtest.h"
#include "net/dns/dns_transaction_test_util.h"
#include "net/url_request/url_request_test_util.h"

namespace net::test {

// The query of a POST body, or of the "dns" parameter of a GET.
inline std::vector<uint8_t> QueryOf(const SentRequest& sent) {
  if (sent.body) return std::vector<uint8_t>(sent.body->begin(), sent.body->end());
  const size_t at = sent.url.find("dns=");
  if (at == std::string::npos) {
    ADD_FAILURE() << "no query in " << sent.url;
    return {};
  }
  std::optional<std::vector<uint8_t>> query = base::DecodeBase64Url(
      sent.url.substr(at + 4), base::Base64UrlDecodePolicy::kDisallowPadding);
  EXPECT_TRUE(query) << sent.url;
  return query.value_or(std::vector<uint8_t>());
}

inline std::string ToText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// NOERROR with one A record 192.0.2.1.
inline std::string AnswerTo(const std::vector<uint8_t>& query) {
  return ToText(BuildResponse(query, ServerAction::kAnswer));
}

// NOERROR without any record.
inline std::string EmptyAnswerTo(const std::vector<uint8_t>& query) {
  return ToText(BuildResponse(query, ServerAction::kNxdomain)).replace(3, 1, 1, '\x80');
}

// NOERROR with one TXT record that makes the message exactly `size` bytes.
inline std::string AnswerOfSize(const std::vector<uint8_t>& query,
                                size_t size) {
  std::vector<uint8_t> answer = BuildResponse(query, ServerAction::kNxdomain);
  answer[3] = 0x80;  // NOERROR.
  answer[7] = 1;     // One answer.
  constexpr size_t kRecordFixed = 12;  // Pointer, type, class, TTL, length.
  if (size < answer.size() + kRecordFixed + 1) {
    ADD_FAILURE() << "no TXT answer fits in " << size << " bytes";
    return {};
  }
  const size_t rdata_size = size - answer.size() - kRecordFixed;
  const uint8_t record[kRecordFixed] = {
      0xC0, 0x0C, 0, 16, 0, 1, 0, 0, 0, 60,
      static_cast<uint8_t>(rdata_size >> 8), static_cast<uint8_t>(rdata_size)};
  answer.insert(answer.end(), std::begin(record), std::end(record));
  // Character strings of up to 255 bytes, each after its length byte.
  for (size_t left = rdata_size; left > 0;) {
    const size_t piece = std::min<size_t>(left, 256);
    answer.push_back(static_cast<uint8_t>(piece - 1));
    answer.insert(answer.end(), piece - 1, 'x');
    left -= piece;
  }
  return ToText(answer);
}

}  // namespace net::test

#endif  // NET_DNS_DNS_HTTP_ATTEMPT_TEST_UTIL_H_
