// Parcels of plain text through the public interface, for tests.

#ifndef NEXO_PORTAL_TEXT_FOR_TESTING_H_
#define NEXO_PORTAL_TEXT_FOR_TESTING_H_

#include <string>
#include <string_view>

#include "nexo/api.h"

namespace nexo {

// Puts `text` on `portal` as a parcel with no handles.
[[nodiscard]] inline NexoResult PutPortalText(const NexoAPI& api,
                                              NexoHandle portal,
                                              std::string_view text) {
  return api.Put(portal, text.data(), text.size(), nullptr, 0, 0, nullptr);
}

// Takes the next parcel of `portal` as text of up to 256 bytes; empty when
// there is none, `result` telling why.
inline std::string GetPortalText(const NexoAPI& api, NexoHandle portal,
                                 NexoResult* result = nullptr) {
  char buffer[256];
  size_t size = sizeof(buffer);
  size_t num_handles = 0;
  const NexoResult r = api.Get(portal, 0, nullptr, buffer, &size, nullptr,
                               &num_handles, nullptr);
  if (result) *result = r;
  return r == NEXO_RESULT_OK ? std::string(buffer, size) : std::string();
}

}  // namespace nexo

#endif  // NEXO_PORTAL_TEXT_FOR_TESTING_H_
