// Browser: what a session holds for the one browser it drives: its page
// objects, windows and tabs, window geometry and state, permissions and the
// browser-wide protocol client. The variants (desktop, mobile device,
// remote) differ only in how the browser is reached and closed.

#ifndef WEBDRIVER_BROWSER_VELLUM_H_
#define WEBDRIVER_BROWSER_VELLUM_H_

#include <stdint.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/values.h"
#include "webdriver/browser/browser_info.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

class DizIrireClient;
class VellumDesktopImpl;
class WebView;

// A browser window as the browser reports it.
struct WindowInfo {
  int32_t id = 0;
  // "normal", "minimized", "maximized" or "fullscreen".
  std::string state;
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
};

struct WindowRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

struct WindowBoundsRequest {
  std::optional<std::pair<int32_t, int32_t>> position;
  std::optional<std::pair<int32_t, int32_t>> size;
  std::optional<std::string> state;
};

enum class PermissionState : int32_t {
  kGranted = 0,
  kDenied = 1,
  kPrompt = 2,
};

class Browser {
 public:
  virtual ~Browser() = default;

  // Code 13 "operation unsupported" unless this is the desktop variant.
  virtual CommandStatus AsDesktop(VellumDesktopImpl** desktop) = 0;
  virtual const BrowserInfo& Info() const = 0;
  virtual bool AnyViewCrashed() = 0;
  virtual int ViewCount() const = 0;
  virtual CommandStatus FirstTabViewId(std::string* id, bool w3c) = 0;
  virtual CommandStatus ListViewIds(std::vector<std::string>* ids,
                                    bool w3c) = 0;
  // A page object by id: a view, or the active page of a tab.
  virtual CommandStatus ViewById(const std::string& id, WebView** view) = 0;
  // As ViewById, but a tab gives its active page.
  virtual CommandStatus ActiveViewById(const std::string& id, WebView** view,
                                       bool wait) = 0;
  virtual CommandStatus OpenWindow(const std::string& current_id, bool is_tab,
                                   bool background, bool w3c,
                                   std::string* new_id) = 0;
  virtual CommandStatus OpenHiddenTarget(const std::string& current_id,
                                         bool w3c, std::string* new_id) = 0;
  virtual CommandStatus WindowBounds(const std::string& target_id,
                                     WindowRect* rect) = 0;
  virtual CommandStatus SetWindowBounds(const std::string& target_id,
                                        const base::DictValue& params) = 0;
  virtual CommandStatus Maximize(const std::string& target_id) = 0;
  virtual CommandStatus Minimize(const std::string& target_id) = 0;
  virtual CommandStatus MakeFullscreen(const std::string& target_id) = 0;
  virtual CommandStatus CloseView(const std::string& id) = 0;
  virtual CommandStatus BringToFront(const std::string& id) = 0;
  virtual CommandStatus AllowInsecureCerts() = 0;
  virtual CommandStatus GrantPermission(base::DictValue descriptor,
                                        PermissionState state, WebView* page,
                                        const std::string& frame_id) = 0;
  virtual std::string OperatingSystemName() const = 0;
  virtual bool EmulatesMobile() const = 0;
  virtual bool HasTouch() const = 0;
  virtual std::string PageLoadStrategy() const = 0;
  virtual CommandStatus Close() = 0;
  virtual DizIrireClient* BrowserClient() = 0;
  virtual CommandStatus CloseImpl() = 0;
  virtual CommandStatus WindowForTarget(const std::string& target_id,
                                        WindowInfo* window) = 0;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_VELLUM_H_
