/*
 * Maps a fetch mode number from 0 to 4 to its name and appends that name to a text, or, for
 * numbers such as 5 or -1, a fallback that shows the number.
 */
#include "services/network/public/bindings/request_mode.h"

namespace network::lumom {

std::optional<std::string_view> RequestModeName(int32_t mode) {
  switch (mode) {
    case 0:
      return "kSameOrigin";
    case 1:
      return "kNoCors";
    case 2:
      return "kCors";
    case 3:
      return "kCorsWithForcedPreflight";
    case 4:
      return "kNavigate";
    default:
      return std::nullopt;
  }
}

void AppendRequestMode(int32_t mode, std::string* text) {
  if (const auto name = RequestModeName(mode)) {
    text->append(*name);
    return;
  }
  text->append("Unknown RequestMode value: ");
  text->append(std::to_string(mode));
}

}  // namespace network::lumom
