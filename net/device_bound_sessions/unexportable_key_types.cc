/*
 * Sorts key service errors into lasting and passing ones, and maps task priorities, task types and
 * service purposes to fixed name suffixes. Each suffix starts with a dot, so it can be appended to
 * a dotted name as it is. The functions share no state and return string literals, which callers
 * must not free.
 */
#include "net/device_bound_sessions/unexportable_key_types.h"

#include "base/check.h"

namespace unexportable_keys {

// Works by exclusion: an error added later counts as permanent until it is listed here.
bool IsPermanentKeyError(KeyServiceError error) {
  return error != KeyServiceError::kKeyNotReady &&
         error != KeyServiceError::kServiceDestroyed;
}

const char* PrioritySuffix(BackgroundTaskPriority priority) {
  switch (priority) {
    case BackgroundTaskPriority::kBestEffort:
      return ".BestEffort";
    case BackgroundTaskPriority::kUserVisible:
      return ".UserVisible";
    case BackgroundTaskPriority::kUserBlocking:
      return ".UserBlocking";
  }
  // Reached only by a value outside the enumerators, such as a bad cast; the message gives its
  // number.
  CHECK(false) << "task priority " << static_cast<int>(priority);
  return "";
}

const char* TypeSuffix(BackgroundTaskType type) {
  switch (type) {
    case BackgroundTaskType::kGetAllKeys:
      return ".GetAllKeys";
    case BackgroundTaskType::kGenerateKey:
      return ".GenerateKey";
    case BackgroundTaskType::kFromWrappedKey:
      return ".FromWrappedKey";
    case BackgroundTaskType::kSign:
      return ".Sign";
    case BackgroundTaskType::kDeleteKeys:
      return ".DeleteKeys";
    case BackgroundTaskType::kDeleteAllKeys:
      return ".DeleteAllKeys";
  }
  CHECK(false) << "task type " << static_cast<int>(type);
  return "";
}

const char* PurposeSuffix(KeyServicePurpose purpose) {
  switch (purpose) {
    case KeyServicePurpose::kRefreshTokenBinding:
      return ".RefreshTokenBinding";
    case KeyServicePurpose::kDeviceBoundSessions:
      return ".DeviceBoundSessions";
    case KeyServicePurpose::kBoundSessionCredentials:
      return ".BoundSessionCredentials";
    case KeyServicePurpose::kOrphanedKeyGarbageCollection:
      return ".OrphanedKeyGarbageCollection";
  }
  CHECK(false) << "key service purpose " << static_cast<int>(purpose);
  return "";
}

}  // namespace unexportable_keys
