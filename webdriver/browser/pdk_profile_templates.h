// The JSON texts that a fresh browser profile starts from: its
// "Preferences" and its "Local State". The session's own entries are merged
// into them key by key.

#ifndef WEBDRIVER_BROWSER_PDK_PROFILE_TEMPLATES_H_
#define WEBDRIVER_BROWSER_PDK_PROFILE_TEMPLATES_H_

namespace webdriver {

extern const char kPreferencesTemplate[];
extern const char kLocalStateTemplate[];

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_PDK_PROFILE_TEMPLATES_H_
