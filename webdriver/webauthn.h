#ifndef WEBDRIVER_WEBAUTHN_H_
#define WEBDRIVER_WEBAUTHN_H_

// The virtual-authenticator commands' parameters: request keys renamed to
// the browser's parameter paths, extensions and protocol versions
// translated, and the binary fields converted between the client's
// base64url and the browser's standard base64.

#include <string>
#include <vector>

#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

enum class WebAuthnCommand {
  kAddVirtualAuthenticator,
  kRemoveVirtualAuthenticator,
  kAddCredential,
  kGetCredentials,
  kRemoveCredential,
  kRemoveAllCredentials,
  kSetUserVerified,
  kSetCredentialProperties,
};

// The browser method the command sends.
const char* WebAuthnMethod(WebAuthnCommand command);

// The command's known request keys copied to their (dotted) browser paths;
// other keys are dropped and nothing is defaulted.
base::DictValue RenameWebAuthnParams(WebAuthnCommand command,
                                     const base::DictValue& params);

// The browser parameters of a command: renamed, plus the command's own
// translations (extensions and protocol versions, base64url fields).
CommandStatus BuildWebAuthnParams(WebAuthnCommand command,
                                  const base::DictValue& params,
                                  base::DictValue* browser_params);

// Rewrites each named base64url string field as padded standard base64;
// code 61 for the first field that is no base64url text.
CommandStatus Base64UrlFieldsToBase64(base::DictValue* dict,
                                      const std::vector<std::string>& fields);

// The value of a browser reply for the client: the "authenticatorId" of
// AddVirtualAuthenticator, the credential list (binary fields as unpadded
// base64url) of GetCredentials, the reply itself otherwise.
CommandStatus MakeWebAuthnResult(WebAuthnCommand command,
                                 base::DictValue reply, base::Value* value);

}  // namespace webdriver

#endif  // WEBDRIVER_WEBAUTHN_H_
