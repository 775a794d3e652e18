// SignedCertificateTimestamp: one certificate-transparency timestamp as
// received (embedded in the certificate, in the TLS extension or in a
// stapled OCSP response). Immutable and reference counted; references may
// be dropped on any thread.

#ifndef NET_CERT_SIGNED_CERTIFICATE_TIMESTAMP_H_
#define NET_CERT_SIGNED_CERTIFICATE_TIMESTAMP_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/serial_buffer.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "base/values.h"

namespace net {

class SignedCertificateTimestamp;
using SignedCertificateTimestampRef =
    base::TaskRunnerRef<const SignedCertificateTimestamp>;

// Where a timestamp came from.
enum SctOrigin : int32_t {
  SCT_EMBEDDED = 0,
  SCT_FROM_TLS_EXTENSION = 1,
  SCT_FROM_OCSP_RESPONSE = 2,
};

// The outcome of checking one timestamp.
enum SctVerifyStatus : int32_t {
  SCT_STATUS_NONE = 0,
  SCT_STATUS_LOG_UNKNOWN = 1,
  SCT_STATUS_OK = 3,
  SCT_STATUS_INVALID_SIGNATURE = 4,
  SCT_STATUS_INVALID_TIMESTAMP = 5,
};

struct SignedCertificateTimestampFields {
  int32_t version = 0;
  std::string log_id;
  base::WallTime timestamp;
  std::string extensions;
  int32_t hash_algorithm = 0;       // a TLS HashAlgorithm code point
  int32_t signature_algorithm = 0;  // a TLS SignatureAlgorithm code point
  std::string signature_data;
  int32_t origin = SCT_EMBEDDED;
  std::string log_text;
};

class SignedCertificateTimestamp : public SignedCertificateTimestampFields {
 public:
  static SignedCertificateTimestampRef Create(
      SignedCertificateTimestampFields fields);
  // The stored form: version, log id, timestamp, extensions, hash and
  // signature algorithms, signature, origin, log text. Null when any read
  // fails.
  static SignedCertificateTimestampRef CreateFromSerialBuffer(
      base::SerialBufferReader* reader);

  SignedCertificateTimestamp(const SignedCertificateTimestamp&) = delete;
  SignedCertificateTimestamp& operator=(const SignedCertificateTimestamp&) =
      delete;

  void AddReference() const;
  void ReleaseReference() const;

 private:
  explicit SignedCertificateTimestamp(SignedCertificateTimestampFields fields);
  ~SignedCertificateTimestamp() = default;

  mutable std::atomic<int32_t> ref_count_{0};
};

struct SignedCertificateTimestampAndStatus {
  SignedCertificateTimestampRef sct;
  int32_t status = SCT_STATUS_NONE;
};

using SignedCertificateTimestampAndStatusList =
    std::vector<SignedCertificateTimestampAndStatus>;

// Text names of the net-log forms. Origin 3 is never stored; meeting it
// stops the process.
const char* SctOriginName(int32_t origin);
const char* SctVerifyStatusName(int32_t status);
const char* SctHashAlgorithmName(int32_t hash_algorithm);
const char* SctSignatureAlgorithmName(int32_t signature_algorithm);

// {"scts": [one dictionary per timestamp]}.
base::DictValue SCTListToValue(
    const SignedCertificateTimestampAndStatusList& scts);

}  // namespace net

#endif  // NET_CERT_SIGNED_CERTIFICATE_TIMESTAMP_H_
