/*
 * Translates WebAuthn commands between the client's flat parameters and the browser's nested ones.
 * WebAuthnMethod picks the browser method, and BuildWebAuthnParams makes its parameters: tables of
 * renames move the known keys, then some commands get further steps for extensions, protocol names
 * or binary fields. MakeWebAuthnResult handles the way back, taking the wanted part out of the
 * reply. Binary credential fields are base64url on the client's side and standard base64 on the
 * browser's, so they are re-encoded in both directions.
 */
#include "webdriver/webauthn.h"

#include <string>
#include <vector>

#include "base/base64.h"

namespace webdriver {
namespace {

// `key` is looked up in the client's parameters, and `path` is the dotted place the value gets in
// the browser's. With {"options.transport", "transport"}, {"transport": "usb"} becomes {"options":
// {"transport": "usb"}}.
struct Rename {
  const char* path;
  const char* key;
};

constexpr Rename kAddVirtualAuthenticatorKeys[] = {
    {"options.protocol", "protocol"},
    {"options.transport", "transport"},
    {"options.hasResidentKey", "hasResidentKey"},
    {"options.hasUserVerification", "hasUserVerification"},
    {"options.automaticPresenceSimulation", "isUserConsenting"},
    {"options.isUserVerified", "isUserVerified"},
    {"options.defaultBackupState", "defaultBackupState"},
    {"options.defaultBackupEligibility", "defaultBackupEligibility"},
};
constexpr Rename kAuthenticatorIdKeys[] = {
    {"authenticatorId", "authenticatorId"},
};
// Only authenticatorId stays at the top level. The "credential" dictionary comes into being
// through the other entries, so it is missing when the client sends none of them, which
// BuildWebAuthnParams reports as an error.
constexpr Rename kAddCredentialKeys[] = {
    {"authenticatorId", "authenticatorId"},
    {"credential.credentialId", "credentialId"},
    {"credential.isResidentCredential", "isResidentCredential"},
    {"credential.rpId", "rpId"},
    {"credential.privateKey", "privateKey"},
    {"credential.userHandle", "userHandle"},
    {"credential.signCount", "signCount"},
    {"credential.largeBlob", "largeBlob"},
    {"credential.backupEligibility", "backupEligibility"},
    {"credential.backupState", "backupState"},
    {"credential.userName", "userName"},
    {"credential.userDisplayName", "userDisplayName"},
};
constexpr Rename kRemoveCredentialKeys[] = {
    {"authenticatorId", "authenticatorId"},
    {"credentialId", "credentialId"},
};
constexpr Rename kSetUserVerifiedKeys[] = {
    {"authenticatorId", "authenticatorId"},
    {"isUserVerified", "isUserVerified"},
};
constexpr Rename kSetCredentialPropertiesKeys[] = {
    {"authenticatorId", "authenticatorId"},
    {"credentialId", "credentialId"},
    {"backupEligibility", "backupEligibility"},
    {"backupState", "backupState"},
};

// N is deduced from the array, so a table can grow without a separate count to keep in step.
template <size_t N>
std::vector<Rename> Renames(const Rename (&keys)[N]) {
  return std::vector<Rename>(keys, keys + N);
}

std::vector<Rename> RenamesFor(WebAuthnCommand command) {
  switch (command) {
    case WebAuthnCommand::kAddVirtualAuthenticator:
      return Renames(kAddVirtualAuthenticatorKeys);
    case WebAuthnCommand::kRemoveVirtualAuthenticator:
    case WebAuthnCommand::kGetCredentials:
    case WebAuthnCommand::kRemoveAllCredentials:
      return Renames(kAuthenticatorIdKeys);
    case WebAuthnCommand::kAddCredential:
      return Renames(kAddCredentialKeys);
    case WebAuthnCommand::kRemoveCredential:
      return Renames(kRemoveCredentialKeys);
    case WebAuthnCommand::kSetUserVerified:
      return Renames(kSetUserVerifiedKeys);
    case WebAuthnCommand::kSetCredentialProperties:
      return Renames(kSetCredentialPropertiesKeys);
  }
  // Reached only for a value outside the cases above; the empty list then gives empty parameters.
  return {};
}

// One list serves both directions, so a field added here is decoded on its way in and encoded on
// its way out. The function-local static is built on first use.
const std::vector<std::string>& BinaryCredentialFields() {
  static const std::vector<std::string> fields = {"credentialId", "privateKey",
                                                  "userHandle", "largeBlob"};
  return fields;
}

constexpr char kUnexpectedReply[] = "DizIrire did not return the expected value";

// `name` is what the client lists under "extensions", and `option` is the browser flag set to true
// for it.
struct Extension {
  const char* name;
  const char* option;
};
constexpr Extension kExtensions[] = {
    {"prf", "options.hasPrf"},
    {"credBlob", "options.hasCredBlob"},
    {"largeBlob", "options.hasLargeBlob"},
    {"minPinLength", "options.hasMinPinLength"},
};

// Works on the client's own parameters, because the rename table has no "extensions" entry to
// carry the list over. An unknown name may be found after earlier flags were set, so the caller
// must drop `browser_params` on error.
CommandStatus AddExtensions(const base::DictValue& params,
                            base::DictValue* browser_params) {
  const base::Value* value = base::DictFind(params, "extensions");
  if (!value) return CommandStatus();
  const base::ListValue* list = base::ValueGetIfList(*value);
  // A value that is not a list starts out false and is refused below, before `list` is
  // dereferenced. An empty list stays true and sets no flags.
  bool all_strings = list != nullptr;
  if (list)
    for (const base::Value& item : *list)
      all_strings = all_strings && base::ValueIsString(item);
  if (!all_strings)
    return CommandStatus::InvalidArgument(
        "extensions must be a list of strings");
  for (const base::Value& item : *list) {
    const std::string& name = base::ValueGetString(item);
    const Extension* known = nullptr;
    for (const Extension& extension : kExtensions)
      if (name == extension.name) known = &extension;
    if (!known)
      return CommandStatus::UnsupportedOperation(
          name + " is not a recognized extension");
    base::DictSetBoolByPath(*browser_params, known->option, true);
  }
  return CommandStatus();
}

// Splits the client's single protocol string into the browser's protocol and version: "ctap2_1"
// becomes protocol "ctap2" with ctap2Version "ctap2_1". It reads the renamed path, so it has to
// run after RenameWebAuthnParams. With no protocol string found there, nothing is changed.
CommandStatus TranslateProtocol(base::DictValue* browser_params) {
  const std::string* protocol =
      base::DictFindStringByPath(*browser_params, "options.protocol");
  if (!protocol) return CommandStatus();
  if (*protocol == "ctap1/u2f") {
    base::DictSetStringByPath(*browser_params, "options.protocol", "u2f");
  } else if (*protocol == "ctap2") {
    // The protocol already reads "ctap2" here, so only the version has to be added.
    base::DictSetStringByPath(*browser_params, "options.ctap2Version",
                              "ctap2_0");
  } else if (*protocol == "ctap2_1") {
    base::DictSetStringByPath(*browser_params, "options.protocol", "ctap2");
    base::DictSetStringByPath(*browser_params, "options.ctap2Version",
                              "ctap2_1");
  } else {
    return CommandStatus::UnsupportedOperation(
        *protocol + " is not a recognized protocol version");
  }
  return CommandStatus();
}

// Standard base64 from the browser as unpadded base64url; a field that is
// not valid base64 is handed on as the browser sent it.
void Base64FieldsToBase64Url(base::DictValue* credential) {
  for (const std::string& field : BinaryCredentialFields()) {
    base::Value* value = base::DictFind(*credential, field);
    std::string* text = value ? base::ValueGetIfString(*value) : nullptr;
    if (!text) continue;
    std::string bytes;
    // The bytes FB FF show the difference: "+/8=" from the browser becomes "-_8" for the client.
    if (!base::DecodeBase64(*text, &bytes)) continue;
    base::EncodeBase64Url(bytes, base::Base64UrlEncodePolicy::kOmitPadding,
                          text);
  }
}

}  // namespace

const char* WebAuthnMethod(WebAuthnCommand command) {
  switch (command) {
    case WebAuthnCommand::kAddVirtualAuthenticator:
      return "WebAuthn.addVirtualAuthenticator";
    case WebAuthnCommand::kRemoveVirtualAuthenticator:
      return "WebAuthn.removeVirtualAuthenticator";
    case WebAuthnCommand::kAddCredential:
      return "WebAuthn.addCredential";
    case WebAuthnCommand::kGetCredentials:
      return "WebAuthn.getCredentials";
    case WebAuthnCommand::kRemoveCredential:
      return "WebAuthn.removeCredential";
    case WebAuthnCommand::kRemoveAllCredentials:
      // The browser's name for this one is "clear", not "remove".
      return "WebAuthn.clearCredentials";
    case WebAuthnCommand::kSetUserVerified:
      return "WebAuthn.setUserVerified";
    case WebAuthnCommand::kSetCredentialProperties:
      return "WebAuthn.setCredentialProperties";
  }
  return "";
}

// Copies only the keys the command's table knows: others are dropped without an error, and absent
// ones are left out rather than defaulted. Values are cloned, since `params` stays the caller's.
base::DictValue RenameWebAuthnParams(WebAuthnCommand command,
                                     const base::DictValue& params) {
  base::DictValue renamed;
  for (const Rename& rename : RenamesFor(command))
    if (const base::Value* value = base::DictFind(params, rename.key))
      base::DictSetByPath(renamed, rename.path, base::ValueClone(*value));
  return renamed;
}

// Works on a local dictionary and moves it out only at the end, so `browser_params` is untouched
// when a step fails.
CommandStatus BuildWebAuthnParams(WebAuthnCommand command,
                                  const base::DictValue& params,
                                  base::DictValue* browser_params) {
  base::DictValue renamed = RenameWebAuthnParams(command, params);
  CommandStatus status;
  switch (command) {
    case WebAuthnCommand::kAddVirtualAuthenticator:
      status = AddExtensions(params, &renamed);
      if (status.IsOk()) status = TranslateProtocol(&renamed);
      break;
    case WebAuthnCommand::kAddCredential: {
      base::DictValue* credential = base::DictFindDict(renamed, "credential");
      if (!credential)
        return CommandStatus::InvalidArgument(
            "'credential' must be a JSON object");
      status = Base64UrlFieldsToBase64(credential, BinaryCredentialFields());
      break;
    }
    case WebAuthnCommand::kRemoveCredential:
      // For this command credentialId lies at the top level, not under "credential", so the
      // conversion runs on the whole dictionary.
      status = Base64UrlFieldsToBase64(&renamed, {"credentialId"});
      break;
    default:
      break;
  }
  if (status.IsError()) return status;
  *browser_params = std::move(renamed);
  return CommandStatus();
}

// Re-encodes the named fields in place, so "-_8" becomes "+/8=". An absent field is skipped, while
// one that is present but not a string is an error. Fields are converted one by one: after a
// failure the earlier ones are already changed, and `dict` should not be used further.
CommandStatus Base64UrlFieldsToBase64(base::DictValue* dict,
                                      const std::vector<std::string>& fields) {
  for (const std::string& field : fields) {
    base::Value* value = base::DictFind(*dict, field);
    if (!value) continue;
    std::string* text = base::ValueGetIfString(*value);
    std::string bytes;
    if (!text || !base::DecodeBase64Url(
                     *text, base::Base64UrlDecodePolicy::kIgnorePadding,
                     &bytes))
      return CommandStatus::InvalidArgument(
          field + " must be a base64url encoded string");
    *text = base::EncodeBase64(bytes);
  }
  return CommandStatus();
}

// Takes the reply by value so that parts of it can be moved out. Adding an authenticator yields
// the bare id, getting credentials yields the bare list, and other commands hand back the whole
// reply. `value` is set only on success.
CommandStatus MakeWebAuthnResult(WebAuthnCommand command,
                                 base::DictValue reply, base::Value* value) {
  if (command == WebAuthnCommand::kAddVirtualAuthenticator) {
    std::optional<base::Value> id = base::DictExtract(reply, "authenticatorId");
    if (!id) return CommandStatus::UnknownError(kUnexpectedReply);
    *value = std::move(*id);
    return CommandStatus();
  }
  if (command == WebAuthnCommand::kGetCredentials) {
    base::ListValue* credentials = base::DictFindList(reply, "credentials");
    if (!credentials) return CommandStatus::UnknownError(kUnexpectedReply);
    // Checking the items first lets the next loop dereference ValueGetIfDict without a test, and
    // no credential is converted when one of them is malformed.
    for (base::Value& item : *credentials)
      if (!base::ValueGetIfDict(item))
        return CommandStatus::UnknownError(kUnexpectedReply);
    for (base::Value& item : *credentials)
      Base64FieldsToBase64Url(base::ValueGetIfDict(item));
    *value = base::ValueFromList(std::move(*credentials));
    return CommandStatus();
  }
  *value = base::ValueFromDict(std::move(reply));
  return CommandStatus();
}

}  // namespace webdriver
