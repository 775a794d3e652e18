#ifndef WEBDRIVER_EXTENSION_LOADER_H_
#define WEBDRIVER_EXTENSION_LOADER_H_

// Extensions a session asks for: each arrives as the base64 text of a VPK3
// package or a plain zip archive. Each is checked, unpacked into its own
// directory, given a "key" in its manifest when it has none, and handed to
// the browser through the "load-extension" switch.

#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"
#include "base/values.h"
#include "webdriver/common/command_status.h"
#include "webdriver/switches.h"

namespace webdriver {

// 32 letters "a" to "p": the first 16 bytes of the SHA-256 of a public key
// in hexadecimal, each digit d written as "a" + d.
using ExtensionId = std::string;

// Unpacks every entry of `extensions` under `temp_dir`, appends the
// directories to "load-extension" in `*switches` and collects the URLs of
// the extensions' background pages. Nothing changes for an empty list.
CommandStatus ProcessExtensions(const std::vector<std::string>& extensions,
                                const base::FilePath& temp_dir,
                                Switches* switches,
                                std::vector<std::string>* background_pages);

// Unpacks one base64 package (line breaks allowed) into
// `temp_dir`/"extension_<id>". `*background_page` is empty when the
// extension has no page that stays loaded.
CommandStatus UnpackExtension(const std::string& base64_package,
                              const base::FilePath& temp_dir,
                              base::FilePath* extension_dir,
                              std::string* background_page);

ExtensionId ExtensionIdFromKey(std::string_view public_key_der);

// The URL of the manifest's background page, or empty when it has none or
// the page is not persistent.
CommandStatus ExtensionBackgroundPage(const base::DictValue& manifest,
                                      const ExtensionId& id,
                                      std::string* url);

// Appends `value` to the comma-separated value of switch `name`.
void AppendToSwitchList(Switches* switches, const std::string& name,
                        const std::string& value);

}  // namespace webdriver

#endif  // WEBDRIVER_EXTENSION_LOADER_H_
