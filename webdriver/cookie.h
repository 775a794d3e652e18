#ifndef WEBDRIVER_COOKIE_H_
#define WEBDRIVER_COOKIE_H_

// Cookies between the browser and the client: the browser's cookie records,
// the JSON cookie object the client sees, and the checks and defaults of a
// cookie the client adds (W3C sessions normalise and check the domain and
// take an integer expiry; legacy sessions pass the domain on and default to
// an expiry 20 years ahead).

#include <cstdint>
#include <string>
#include <vector>

#include "base/time/time.h"
#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

// One cookie as the browser reports it.
struct BrowserCookie {
  std::string name;
  std::string value;
  std::string domain;  // may start with "."
  std::string path;
  std::string same_site;  // "Strict", "Lax", "None" or empty
  int64_t expiry = 0;     // seconds since the Unix epoch; 0 when unknown
  bool http_only = false;
  bool secure = false;
  bool session = false;
};

// The browser's cookie list as records, in its order; code 13 when an entry
// is not an object.
CommandStatus ParseBrowserCookies(const base::ListValue& list,
                                  std::vector<BrowserCookie>* cookies);

// The JSON cookie object of a cookie.
base::DictValue MakeCookieDict(const BrowserCookie& cookie);

// The first cookie named `name`, or null.
const BrowserCookie* FindCookieByName(const std::vector<BrowserCookie>& cookies,
                                      const std::string& name);

// What AddCookie hands to the page.
struct CookieToAdd {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  std::string same_site;
  bool secure = false;
  bool http_only = false;
  // Seconds since the Unix epoch; -1 makes a session cookie.
  double expiry = -1;
};

// The checks made before the document's URL is read: the "cookie" object
// with string "name" and "value".
CommandStatus ReadCookieParameter(const base::DictValue& params,
                                  const base::DictValue** cookie);

// The cookie to set on the document at `document_url`, with the defaults
// filled in. `now` is used for the legacy default expiry.
CommandStatus BuildCookieToAdd(const base::DictValue& cookie,
                               const std::string& document_url, bool w3c,
                               base::WallTime now, CookieToAdd* result);

}  // namespace webdriver

#endif  // WEBDRIVER_COOKIE_H_
