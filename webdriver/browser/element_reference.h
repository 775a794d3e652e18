// WebDriver references to page nodes: one-entry JSON objects whose key says
// what the id names. An element or shadow-root id is "f.<frame>.d.<loader>.e.
// <backend node id>", so it goes stale when its frame loads a new document.

#ifndef WEBDRIVER_BROWSER_ELEMENT_REFERENCE_H_
#define WEBDRIVER_BROWSER_ELEMENT_REFERENCE_H_

#include <stdint.h>

#include <string>

#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

class WebViewImpl;

inline constexpr char kW3cElementKey[] = "element-6066-11e4-a52e-4f735466cecf";
inline constexpr char kLegacyElementKey[] = "ELEMENT";
inline constexpr char kShadowRootKey[] = "shadow-6066-11e4-a52e-4f735466cecf";
inline constexpr char kFrameKey[] = "frame-075b-4da1-b6ba-e579c2d3230a";
inline constexpr char kWindowKey[] = "window-fcc6-11e5-b4f8-330a88ab9d7f";

inline const char* ElementKeyFor(bool w3c) {
  return w3c ? kW3cElementKey : kLegacyElementKey;
}

std::string MakeElementId(const std::string& frame_id,
                          const std::string& loader_id,
                          int32_t backend_node_id);

// Takes an id apart; every failure carries `failure_code`.
CommandStatus ParseElementId(const std::string& id, int32_t failure_code,
                             std::string* frame_id, std::string* loader_id,
                             int32_t* backend_node_id);

// Replaces, in place, the node placeholders {key: index} that the call
// wrapper wrote into `value` by references; `nodes` are the deeply
// serialised nodes the indexes name. `frame_id` is the frame the call ran
// in.
CommandStatus ConvertResultRefs(WebViewImpl* view, const std::string& frame_id,
                                const base::ListValue& nodes,
                                bool include_shadow_root, base::Value* value);

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_ELEMENT_REFERENCE_H_
