// The vocabulary of the unexportable-key machinery: task priorities, kinds
// and states, the key service's errors and purposes, and the value-or-error
// result every key operation gives.

#ifndef NET_DEVICE_BOUND_SESSIONS_UNEXPORTABLE_KEY_TYPES_H_
#define NET_DEVICE_BOUND_SESSIONS_UNEXPORTABLE_KEY_TYPES_H_

#include <cstdint>
#include <variant>

#include "net/device_bound_sessions/signature_algorithm.h"

namespace unexportable_keys {

using SignatureAlgorithm = net::device_bound_sessions::SignatureAlgorithm;
using SigningKeyId = net::device_bound_sessions::SigningKeyId;

enum class BackgroundTaskPriority : int32_t {
  kBestEffort = 0,
  kUserVisible = 1,
  kUserBlocking = 2,
};
inline constexpr int32_t kBackgroundTaskPriorityCount = 3;

enum class BackgroundTaskType : int32_t {
  kGetAllKeys = 0,
  kGenerateKey = 1,
  kFromWrappedKey = 2,
  kSign = 3,
  kDeleteKeys = 4,
  kDeleteAllKeys = 5,
};

enum class BackgroundTaskStatus : int32_t {
  kPending = 0,
  kCanceled = 1,
  kStarted = 2,
};

// 0 is the success sample of histograms only; values stay below 10.
enum class KeyServiceError : uint8_t {
  kCryptoFailed = 1,
  kKeyNotFound = 2,
  kKeyCollision = 3,
  kNoKeyProvider = 4,
  kAlgorithmNotSupported = 5,
  // Never produced by the key service: a restored session's key before the
  // service has rebuilt it.
  kKeyNotReady = 6,
  kSignatureVerificationFailed = 7,
  kOperationNotSupported = 8,
  kServiceDestroyed = 9,
};

enum class KeyServicePurpose : int32_t {
  kRefreshTokenBinding = 0,
  kDeviceBoundSessions = 1,
  kBoundSessionCredentials = 2,
  kOrphanedKeyGarbageCollection = 3,
};

// Orders key ids for maps.
struct KeyIdLess {
  bool operator()(const SigningKeyId& a, const SigningKeyId& b) const {
    return a.high() != b.high() ? a.high() < b.high() : a.low() < b.low();
  }
};

// A value, or the error that stood in its way.
template <typename T>
using ServiceErrorOr = std::variant<T, KeyServiceError>;

template <typename T>
bool HasValue(const ServiceErrorOr<T>& result) {
  return result.index() == 0;
}

// True when the error will come back however often the operation is
// retried; a key that is not ready yet, or a service that went away, may do
// better next time.
bool IsPermanentKeyError(KeyServiceError error);

// Histogram name suffixes; a value outside the enumeration stops the
// process.
const char* PrioritySuffix(BackgroundTaskPriority priority);
const char* TypeSuffix(BackgroundTaskType type);
const char* PurposeSuffix(KeyServicePurpose purpose);

}  // namespace unexportable_keys

#endif  // NET_DEVICE_BOUND_SESSIONS_UNEXPORTABLE_KEY_TYPES_H_
