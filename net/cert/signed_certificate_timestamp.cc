/*
 * Creates reference-counted certificate timestamps, either from ready fields or from their stored
 * form, and turns lists of them into values for the log. Both ways of creation end in Create,
 * after which the object is reached through references and deletes itself with the last one. The
 * name functions translate the stored integers to text, and SCTListToValue uses them for each
 * entry.
 */
#include "net/cert/signed_certificate_timestamp.h"

#include <limits>
#include <utility>

#include "base/base64.h"
#include "base/check.h"

namespace net {

SignedCertificateTimestamp::SignedCertificateTimestamp(
    SignedCertificateTimestampFields fields)
    : SignedCertificateTimestampFields(std::move(fields)) {}

SignedCertificateTimestampRef SignedCertificateTimestamp::Create(
    SignedCertificateTimestampFields fields) {
  // The constructor and destructor are private, so objects live on the heap and end only in
  // ReleaseReference.
  return SignedCertificateTimestampRef(
      new SignedCertificateTimestamp(std::move(fields)));
}

SignedCertificateTimestampRef SignedCertificateTimestamp::CreateFromSerialBuffer(
    base::SerialBufferReader* reader) {
  SignedCertificateTimestampFields fields;
  uint32_t version = 0, hash = 0, signature = 0, origin = 0;
  uint64_t timestamp = 0;
  // The reads must keep the order of the stored form. The chain stops at the first failure, which
  // leaves the reader partway through the record.
  if (!reader->ReadUInt32(&version) || !reader->ReadString(&fields.log_id) ||
      !reader->ReadUInt64(&timestamp) ||
      !reader->ReadString(&fields.extensions) || !reader->ReadUInt32(&hash) ||
      !reader->ReadUInt32(&signature) ||
      !reader->ReadString(&fields.signature_data) ||
      !reader->ReadUInt32(&origin) || !reader->ReadString(&fields.log_text)) {
    return nullptr;
  }
  // Codes are not range-checked. A stored hash of 0xffffffff becomes -1, which
  // SctHashAlgorithmName later reports as "Unknown".
  fields.version = static_cast<int32_t>(version);
  fields.timestamp =
      base::WallTime::FromMicroseconds(static_cast<int64_t>(timestamp));
  fields.hash_algorithm = static_cast<int32_t>(hash);
  fields.signature_algorithm = static_cast<int32_t>(signature);
  fields.origin = static_cast<int32_t>(origin);
  return Create(std::move(fields));
}

void SignedCertificateTimestamp::AddReference() const {
  // Relaxed order is enough, because whoever adds a reference already has access to the object.
  const int32_t old = ref_count_.fetch_add(1, std::memory_order_relaxed);
  // Stops the process before the count can wrap around.
  CHECK_LT(old, std::numeric_limits<int32_t>::max());
}

void SignedCertificateTimestamp::ReleaseReference() const {
  // The old value 1 means this was the last reference. Acquire-release order makes every use on
  // other threads finish before the delete.
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

const char* SctOriginName(int32_t origin) {
  switch (origin) {
    case SCT_EMBEDDED:
      return "Embedded in certificate";
    case SCT_FROM_TLS_EXTENSION:
      return "TLS extension";
    case SCT_FROM_OCSP_RESPONSE:
      return "OCSP";
  }
  CHECK_NE(origin, 3) << "origin 3 is never stored in a timestamp";
  return "Unknown";
}

const char* SctVerifyStatusName(int32_t status) {
  switch (status) {
    case SCT_STATUS_NONE:
      return "None";
    case SCT_STATUS_LOG_UNKNOWN:
      return "From unknown log";
    case SCT_STATUS_OK:
      return "Verified";
    case SCT_STATUS_INVALID_SIGNATURE:
      return "Invalid signature";
    case SCT_STATUS_INVALID_TIMESTAMP:
      return "Invalid timestamp";
  }
  // Reached for values outside the enum, such as 2, which has no status.
  return "Unknown";
}

const char* SctHashAlgorithmName(int32_t hash_algorithm) {
  static const char* const kNames[] = {"None / invalid", "MD5",     "SHA-1",
                                       "SHA-224",        "SHA-256", "SHA-384",
                                       "SHA-512"};
  // The limit repeats the table's length, so the two must change together; 4 gives "SHA-256" and 7
  // gives "Unknown".
  if (hash_algorithm < 0 || hash_algorithm >= 7) return "Unknown";
  return kNames[hash_algorithm];
}

const char* SctSignatureAlgorithmName(int32_t signature_algorithm) {
  static const char* const kNames[] = {"Anonymous", "RSA", "DSA", "ECDSA"};
  if (signature_algorithm < 0 || signature_algorithm >= 4) return "Unknown";
  return kNames[signature_algorithm];
}

base::DictValue SCTListToValue(
    const SignedCertificateTimestampAndStatusList& scts) {
  base::ListValue list;
  for (const SignedCertificateTimestampAndStatus& entry : scts) {
    // Each entry must hold a timestamp; the reference is followed without a null test.
    const SignedCertificateTimestamp& sct = *entry.sct;
    const int64_t unix_ms =
        (sct.timestamp - base::WallTime::UnixEpoch()).InMilliseconds();
    base::DictValue dict;
    base::DictSetCString(dict, "origin", SctOriginName(sct.origin));
    base::DictSetCString(dict, "verification_status",
                         SctVerifyStatusName(entry.status));
    base::DictSetInt(dict, "version", sct.version);
    // Log id, extensions and signature are raw bytes, so they go out as base64 text.
    base::DictSetString(dict, "log_id", base::EncodeBase64(sct.log_id));
    // Written as decimal text: a count such as 1700000000000 does not fit in 32 bits.
    base::DictSetString(dict, "timestamp", std::to_string(unix_ms));
    base::DictSetString(dict, "extensions", base::EncodeBase64(sct.extensions));
    base::DictSetCString(dict, "hash_algorithm",
                         SctHashAlgorithmName(sct.hash_algorithm));
    base::DictSetCString(dict, "signature_algorithm",
                         SctSignatureAlgorithmName(sct.signature_algorithm));
    base::DictSetString(dict, "signature_data",
                        base::EncodeBase64(sct.signature_data));
    list.AppendDict(std::move(dict));
  }
  base::DictValue value;
  // An empty input still yields the "scts" key, with an empty list.
  base::DictSetList(value, "scts", std::move(list));
  return value;
}

}  // namespace net
