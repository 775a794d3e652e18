// The page object as the protocol client sees it: whether it is a service
// worker (whose client skips the page set-up) and the lock that keeps it in
// place while a message for its client is handled. The page model
// implements it.

#ifndef WEBDRIVER_BROWSER_WEB_VIEW_H_
#define WEBDRIVER_BROWSER_WEB_VIEW_H_

#include <memory>

namespace webdriver {

// Keeps a page object and its ancestors in place for its lifetime.
class ScopedViewLock {
 public:
  virtual ~ScopedViewLock() = default;
};

class WebView {
 public:
  virtual ~WebView() = default;

  virtual bool IsServiceWorker() const = 0;
  // A new lock on this page object, released by destroying it.
  virtual std::unique_ptr<ScopedViewLock> CreateViewLock() = 0;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_WEB_VIEW_H_
