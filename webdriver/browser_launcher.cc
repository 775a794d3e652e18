#include "webdriver/browser_launcher.h"

#include "base/functional/bind.h"
#include "webdriver/capabilities.h"
#include "webdriver/browser/vellum.h"

namespace webdriver {

InitSessionBinding::InitSessionBinding()
    : start_browser(base::BindReusable(&StartBrowserForSession)) {}
InitSessionBinding::InitSessionBinding(const InitSessionBinding&) = default;
InitSessionBinding& InitSessionBinding::operator=(const InitSessionBinding&) =
    default;
InitSessionBinding::~InitSessionBinding() = default;

CommandStatus StartBrowserForSession(
    const InitSessionBinding&, const Capabilities&,
    std::vector<std::unique_ptr<DizIrireEventListener>>*,
    base::ReusableClosure, bool, std::unique_ptr<Browser>*) {
  return CommandStatus(kSessionNotCreated,
                       "launching vellum is not available yet");
}

}  // namespace webdriver
