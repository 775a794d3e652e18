#include "webdriver/webauthn.h"

#include <string>

#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/test_json_for_testing.h"

namespace webdriver {
namespace {

using Command = WebAuthnCommand;

using test_json::Canonical;
using test_json::Dict;
using test_json::Json;

TEST(WebAuthnTest, BrowserParameters) {
  struct Case {
    Command command;
    const char* params;
    const char* expected;  // browser parameters, or the error message
    int32_t code = kOk;
  } cases[] = {
      {Command::kAddVirtualAuthenticator,
       R"({"protocol": "ctap2_1", "transport": "usb",
           "isUserConsenting": true, "unknown": 1})",
       R"({"options": {"protocol": "ctap2", "ctap2Version": "ctap2_1",
           "transport": "usb", "automaticPresenceSimulation": true}})"},
      {Command::kAddVirtualAuthenticator,
       R"({"protocol": "ctap2", "hasResidentKey": false,
           "hasUserVerification": true, "isUserVerified": true,
           "defaultBackupState": 1, "defaultBackupEligibility": "x"})",
       R"({"options": {"protocol": "ctap2", "ctap2Version": "ctap2_0",
           "hasResidentKey": false, "hasUserVerification": true,
           "isUserVerified": true, "defaultBackupState": 1,
           "defaultBackupEligibility": "x"}})"},
      {Command::kAddVirtualAuthenticator, R"({"protocol": "ctap1/u2f"})",
       R"({"options": {"protocol": "u2f"}})"},
      {Command::kAddVirtualAuthenticator, R"({"protocol": 7})",
       R"({"options": {"protocol": 7}})"},
      {Command::kAddVirtualAuthenticator, R"({})", R"({})"},
      {Command::kAddVirtualAuthenticator,
       R"({"extensions": ["prf", "credBlob", "largeBlob", "minPinLength"]})",
       R"({"options": {"hasPrf": true, "hasCredBlob": true,
           "hasLargeBlob": true, "hasMinPinLength": true}})"},
      {Command::kAddVirtualAuthenticator, R"({"protocol": "CTAP2"})",
       "unsupported operation: CTAP2 is not a recognized protocol version",
       kUnsupportedOperation},
      {Command::kAddVirtualAuthenticator,
       R"({"extensions": ["largeBlob", "foo"]})",
       "unsupported operation: foo is not a recognized extension",
       kUnsupportedOperation},
      {Command::kAddVirtualAuthenticator, R"({"extensions": "largeBlob"})",
       "invalid argument: extensions must be a list of strings",
       kInvalidArgument},
      {Command::kAddVirtualAuthenticator, R"({"extensions": ["prf", 1]})",
       "invalid argument: extensions must be a list of strings",
       kInvalidArgument},
      {Command::kAddCredential,
       R"({"authenticatorId": "a1", "credentialId": "-_8",
           "isResidentCredential": true, "rpId": "example.com",
           "privateKey": "AAE", "userHandle": "AQI=", "signCount": 3,
           "largeBlob": "", "backupEligibility": true, "backupState": false,
           "userName": "u", "userDisplayName": "U"})",
       R"({"authenticatorId": "a1", "credential": {"credentialId": "+/8=",
           "isResidentCredential": true, "rpId": "example.com",
           "privateKey": "AAE=", "userHandle": "AQI=", "signCount": 3,
           "largeBlob": "", "backupEligibility": true, "backupState": false,
           "userName": "u", "userDisplayName": "U"}})"},
      {Command::kAddCredential, R"({"authenticatorId": "a1"})",
       "invalid argument: 'credential' must be a JSON object",
       kInvalidArgument},
      {Command::kAddCredential, R"({"authenticatorId": "a", "rpId": "r",
                                    "privateKey": "a+b"})",
       "invalid argument: privateKey must be a base64url encoded string",
       kInvalidArgument},
      {Command::kAddCredential, R"({"authenticatorId": "a",
                                    "userHandle": 12})",
       "invalid argument: userHandle must be a base64url encoded string",
       kInvalidArgument},
      // With and without padding, the browser gets the same padded text.
      {Command::kRemoveCredential,
       R"({"authenticatorId": "a", "credentialId": "AAE="})",
       R"({"authenticatorId": "a", "credentialId": "AAE="})"},
      {Command::kRemoveCredential,
       R"({"authenticatorId": "a", "credentialId": "AAE"})",
       R"({"authenticatorId": "a", "credentialId": "AAE="})"},
      {Command::kRemoveCredential,
       R"({"authenticatorId": "a", "credentialId": "ab+d"})",
       "invalid argument: credentialId must be a base64url encoded string",
       kInvalidArgument},
      {Command::kRemoveVirtualAuthenticator,
       R"({"authenticatorId": "a", "credentialId": "x"})",
       R"({"authenticatorId": "a"})"},
      {Command::kGetCredentials, R"({"authenticatorId": "a", "x": 1})",
       R"({"authenticatorId": "a"})"},
      {Command::kRemoveAllCredentials, R"({"authenticatorId": "a"})",
       R"({"authenticatorId": "a"})"},
      {Command::kSetUserVerified,
       R"({"authenticatorId": "a", "isUserVerified": false})",
       R"({"authenticatorId": "a", "isUserVerified": false})"},
      {Command::kSetCredentialProperties,
       R"({"authenticatorId": "a", "credentialId": "not+base64url",
           "backupEligibility": true, "backupState": true, "rpId": "r"})",
       R"({"authenticatorId": "a", "credentialId": "not+base64url",
           "backupEligibility": true, "backupState": true})"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.params);
    base::DictValue params;
    CommandStatus status =
        BuildWebAuthnParams(test.command, Dict(test.params), &params);
    EXPECT_EQ(test.code, status.code());
    if (status.IsError()) {
      EXPECT_EQ(test.expected, status.message());
      continue;
    }
    EXPECT_EQ(Canonical(test.expected), Json(params));
  }
}

TEST(WebAuthnTest, Methods) {
  struct Case {
    Command command;
    const char* method;
  } cases[] = {
      {Command::kAddVirtualAuthenticator, "WebAuthn.addVirtualAuthenticator"},
      {Command::kRemoveVirtualAuthenticator,
       "WebAuthn.removeVirtualAuthenticator"},
      {Command::kAddCredential, "WebAuthn.addCredential"},
      {Command::kGetCredentials, "WebAuthn.getCredentials"},
      {Command::kRemoveCredential, "WebAuthn.removeCredential"},
      {Command::kRemoveAllCredentials, "WebAuthn.clearCredentials"},
      {Command::kSetUserVerified, "WebAuthn.setUserVerified"},
      {Command::kSetCredentialProperties, "WebAuthn.setCredentialProperties"},
  };
  for (const Case& test : cases)
    EXPECT_STREQ(test.method, WebAuthnMethod(test.command));
}

TEST(WebAuthnTest, Results) {
  struct Case {
    Command command;
    const char* reply;
    const char* expected;  // the value, or the error message
  } cases[] = {
      {Command::kAddVirtualAuthenticator, R"({"authenticatorId": "abc"})",
       R"("abc")"},
      {Command::kAddVirtualAuthenticator, R"({"other": 1})",
       "unknown error: DizIrire did not return the expected value"},
      {Command::kGetCredentials,
       R"({"credentials": [{"credentialId": "+/8=", "privateKey": "AAE=",
           "userHandle": "AQID", "largeBlob": "bad*", "signCount": 1,
           "rpId": "r"}, {}]})",
       R"([{"credentialId": "-_8", "privateKey": "AAE", "userHandle": "AQID",
            "largeBlob": "bad*", "signCount": 1, "rpId": "r"}, {}])"},
      {Command::kGetCredentials, R"({"credentials": [1]})",
       "unknown error: DizIrire did not return the expected value"},
      {Command::kGetCredentials, R"({})",
       "unknown error: DizIrire did not return the expected value"},
      {Command::kAddCredential, R"({})", "{}"},
      {Command::kSetUserVerified, R"({"x": [1]})", R"({"x": [1]})"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.reply);
    base::Value value = base::ValueFromBool(false);
    CommandStatus status =
        MakeWebAuthnResult(test.command, Dict(test.reply), &value);
    if (status.IsError()) {
      EXPECT_EQ(kUnknownError, status.code());
      EXPECT_EQ(test.expected, status.message());
      continue;
    }
    EXPECT_EQ(Canonical(test.expected), Json(value));
  }
}

}  // namespace
}  // namespace webdriver
