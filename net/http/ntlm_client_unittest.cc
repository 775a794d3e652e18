// NTLM messages: compared byte for byte with the messages the ntlm-auth
// python package computes from the same fixed inputs (a reference script
// run by the test), the challenge error table and the length limits; then
// the mechanism's rounds through the handler.

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/functional/bind.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"
#include "base/strings/utf_string_conversions.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/http/http_auth_challenge_tokenizer.h"
#include "net/http/http_auth_handler_ntlm.h"
#include "net/http/http_auth_preferences.h"
#include "net/http/http_request_info.h"
#include "net/http/ntlm_buffer.h"
#include "net/http/ntlm_client.h"
#include "net/ssl/ssl_config.h"
#include "url/scheme_host_port_tuple.h"

namespace net {
namespace {

constexpr uint8_t kServerChallenge[8] = {0x53, 0x72, 0x76, 0x43,
                                         0x68, 0x61, 0x6c, 0x21};
constexpr uint8_t kClientChallenge[8] = {0xc1, 0x1e, 0x57, 0x0a,
                                         0x42, 0x99, 0x08, 0x7e};
// 2026-03-04 05:06:07 UTC in units of 100 ns since 1601.
constexpr uint64_t kClientTime = 134169651670000000ull;
constexpr uint64_t kServerTime = 134169651990000000ull;

struct Pair {
  uint16_t id;
  std::vector<uint8_t> value;
};

std::vector<uint8_t> Utf16Le(std::u16string_view text) {
  std::vector<uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

std::vector<uint8_t> Le64(uint64_t v) {
  std::vector<uint8_t> out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> 8 * i));
  return out;
}

// A CHALLENGE_MESSAGE: target name "SRV", `flags`, the server challenge,
// and `target_info` (raw bytes) when given.
std::vector<uint8_t> Challenge(uint32_t flags,
                               const std::vector<uint8_t>* target_info) {
  const std::vector<uint8_t> target_name = Utf16Le(u"SRV");
  const size_t header = 56;
  const size_t info_size = target_info ? target_info->size() : 0;
  NtlmBufferWriter writer(header + target_name.size() + info_size);
  bool written =
      writer.WriteSignatureAndType(2) &&
      writer.WriteSecurityBuffer({static_cast<uint32_t>(header),
                                  static_cast<uint16_t>(target_name.size())}) &&
      writer.WriteUInt32(target_info ? flags | ntlm::kNegotiateTargetInfo
                                     : flags) &&
      writer.WriteBytes(kServerChallenge) && writer.WriteZeros(8) &&
      writer.WriteSecurityBuffer(
          {static_cast<uint32_t>(header + target_name.size()),
           static_cast<uint16_t>(info_size)}) &&
      writer.WriteZeros(8) &&  // version
      writer.WriteBytes(target_name);
  if (target_info) written = written && writer.WriteBytes(*target_info);
  EXPECT_TRUE(written);
  EXPECT_TRUE(writer.IsEndOfBuffer());
  return writer.Pass();
}

std::vector<uint8_t> TargetInfo(const std::vector<Pair>& pairs,
                                bool terminate = true) {
  std::vector<uint8_t> out;
  for (const Pair& pair : pairs) {
    out.push_back(static_cast<uint8_t>(pair.id));
    out.push_back(static_cast<uint8_t>(pair.id >> 8));
    out.push_back(static_cast<uint8_t>(pair.value.size()));
    out.push_back(static_cast<uint8_t>(pair.value.size() >> 8));
    out.insert(out.end(), pair.value.begin(), pair.value.end());
  }
  if (terminate) out.insert(out.end(), 4, 0);
  return out;
}

const uint32_t kUnicodeFlags = ntlm::kNegotiateUnicode | ntlm::kNegotiateNtlm |
                               ntlm::kNegotiateAlwaysSign |
                               ntlm::kNegotiateExtendedSessionSecurity |
                               ntlm::kRequestTarget;

class NtlmReferenceTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir("ntlm")); }

  // The reference script's message for the same inputs, in hex.
  std::string Reference(bool v2, const std::string& user,
                        const std::string& password, const std::string& domain,
                        const std::string& host, const std::string& spn,
                        const std::string& bindings,
                        const std::vector<uint8_t>& negotiate,
                        const std::vector<uint8_t>& challenge) {
    const base::FilePath output = dir_.GetPath().Append("reference.out");
    int out = open(output.value().c_str(),
                   O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(out, 0);
    base::LaunchOptions options;
    options.descriptor_remaps = {{out, STDOUT_FILENO}};
    base::Process process = base::LaunchProcess(
        {ZV_DEBIAN_PYTHON3, ZV_HTTP_TESTDATA_DIR "/ntlm_reference.py",
         v2 ? "v2" : "v1", user, password, domain, host, spn,
         base::BytesToHexLower(std::span<const uint8_t>(
             reinterpret_cast<const uint8_t*>(bindings.data()),
             bindings.size())),
         base::BytesToHexLower(kClientChallenge), std::to_string(kClientTime),
         base::BytesToHexLower(negotiate), base::BytesToHexLower(challenge)},
        options);
    close(out);
    EXPECT_TRUE(process.IsValid());
    int exit_code = -1;
    EXPECT_TRUE(process.WaitForExitWithTimeout(
        base::TimeDelta::FromSeconds(30), &exit_code));
    EXPECT_EQ(0, exit_code) << "the reference script failed";
    std::string text;
    EXPECT_TRUE(base::ReadFileToString(output, &text));
    return std::string(base::TrimAsciiWhitespace(text, base::TrimPositions::kTrimAll));
  }

  base::ScopedTempDir dir_;
};

TEST_F(NtlmReferenceTest, NegotiateMessage) {
  NtlmClient client(NtlmFeatures{});
  const std::vector<uint8_t> expected = {
      'N', 'T', 'L', 'M', 'S', 'S', 'P', 0,  // signature
      1, 0, 0, 0,                            // type
      0x07, 0x82, 0x08, 0x00,                // flags
      0, 0, 0, 0, 32, 0, 0, 0,               // domain: empty, at 32
      0, 0, 0, 0, 32, 0, 0, 0};              // workstation: empty, at 32
  EXPECT_EQ(expected, client.GetNegotiateMessage());
}

TEST_F(NtlmReferenceTest, AuthenticateMessagesMatchTheReference) {
  const std::string kLeafBinding =
      "tls-server-end-point:" + std::string(32, '\x5a');
  const std::vector<uint8_t> with_time = TargetInfo(
      {{2, Utf16Le(u"DOMAIN")}, {1, Utf16Le(u"SRV")}, {7, Le64(kServerTime)}});
  const std::vector<uint8_t> with_flags = TargetInfo(
      {{2, Utf16Le(u"DOMAIN")}, {6, {0x01, 0, 0, 0}}, {5, {'x', 0}}});
  const std::vector<uint8_t> empty_info;
  struct Case {
    const char* name;
    bool v2;
    std::u16string user;  // as given, "DOMAIN\user" split like the mechanism
    std::u16string password;
    std::u16string domain;
    std::string bindings;
    uint32_t flags;
    const std::vector<uint8_t>* target_info;
  };
  const Case cases[] = {
      {"v2 over TLS, server time", true, u"Alice", u"pa55word", u"Example",
       kLeafBinding, kUnicodeFlags, &with_time},
      {"v2 over plain HTTP, no target info", true, u"alice", u"pw", u"",
       "", kUnicodeFlags, nullptr},
      {"v2, empty target info", true, u"bob", u"pw", u"D", "", kUnicodeFlags,
       &empty_info},
      {"v2, flags pair from the server", true, u"Stra\u00dfe", u"p\u00e4ss",
       u"dom\u00e4ne", "", kUnicodeFlags, &with_flags},
      {"v2, OEM strings", true, u"carol", u"pw", u"D", kLeafBinding,
       ntlm::kNegotiateOem | ntlm::kNegotiateNtlm, &with_time},
      {"v1 with extended session security", false, u"Dave", u"SecREt01",
       u"Domain", kLeafBinding, kUnicodeFlags, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NtlmFeatures features;
    features.ntlm_v2 = c.v2;
    NtlmClient client(features);
    const std::vector<uint8_t> challenge = Challenge(c.flags, c.target_info);
    const std::string spn = "HTTP/intranet.test:8443";
    const std::vector<uint8_t> message = client.GenerateAuthenticateMessage(
        c.domain, c.user, c.password, "WORKSTATION", c.bindings, spn,
        kClientTime, kClientChallenge, challenge);
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(Reference(c.v2, base::ConvertUtf16ToUtf8(c.user),
                        base::ConvertUtf16ToUtf8(c.password),
                        base::ConvertUtf16ToUtf8(c.domain), "WORKSTATION", spn,
                        c.bindings, client.GetNegotiateMessage(), challenge),
              base::BytesToHexLower(message));
    EXPECT_EQ(c.v2 ? 88u : 64u, message[16] | message[17] << 8);  // LM offset
  }
}

TEST(NtlmClientTest, MalformedTargetInfoFailsTheMessage) {
  struct Case {
    const char* name;
    std::vector<uint8_t> target_info;
  };
  const std::vector<uint8_t> good_flags = {1, 0, 0, 0};
  std::vector<uint8_t> trailing = TargetInfo({{1, {'a', 0}}});
  trailing.push_back(0);
  const Case cases[] = {
      {"no end-of-list pair", TargetInfo({{1, {'a', 0}}}, false)},
      {"target name from the server", TargetInfo({{9, {'a', 0}}})},
      {"channel bindings from the server",
       TargetInfo({{10, std::vector<uint8_t>(16, 0)}})},
      {"end of list with a length", TargetInfo({{0, {1}}}, false)},
      {"bytes after the end of list", trailing},
      {"flags of three bytes", TargetInfo({{6, {1, 0, 0}}})},
      {"timestamp of seven bytes", TargetInfo({{7, std::vector<uint8_t>(7)}})},
      {"value past the end", {1, 0, 9, 0, 'a', 0}},
      {"shorter than a pair header", {0, 0, 0}},
  };
  NtlmClient client(NtlmFeatures{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ntlm::AvPair> pairs;
    EXPECT_FALSE(ntlm::ParseTargetInfo(c.target_info, &pairs));
    EXPECT_TRUE(client
                    .GenerateAuthenticateMessage(
                        u"D", u"user", u"pw", "HOST", "", "HTTP/h",
                        kClientTime, kClientChallenge,
                        Challenge(kUnicodeFlags, &c.target_info))
                    .empty());
  }
}

TEST(NtlmClientTest, MalformedChallengeFailsTheMessage) {
  std::vector<uint8_t> good = Challenge(kUnicodeFlags, nullptr);
  std::vector<uint8_t> wrong_type = good;
  wrong_type[8] = 3;
  std::vector<uint8_t> bad_signature = good;
  bad_signature[0] = 'X';
  std::vector<uint8_t> target_name_outside = good;
  target_name_outside[16] = 0xf0;  // the name's offset
  const std::vector<uint8_t> truncated(good.begin(), good.begin() + 30);
  NtlmClient client(NtlmFeatures{});
  for (const std::vector<uint8_t>* challenge :
       std::vector<const std::vector<uint8_t>*>{
           &wrong_type, &bad_signature, &target_name_outside, &truncated}) {
    EXPECT_TRUE(client
                    .GenerateAuthenticateMessage(u"", u"user", u"pw", "HOST",
                                                 "", "HTTP/h", kClientTime,
                                                 kClientChallenge, *challenge)
                    .empty());
  }
  EXPECT_FALSE(client
                   .GenerateAuthenticateMessage(u"", u"user", u"pw", "HOST", "",
                                                "HTTP/h", kClientTime,
                                                kClientChallenge, good)
                   .empty());
}

TEST(NtlmClientTest, LengthLimits) {
  struct Case {
    size_t user;
    size_t password;
    size_t domain;
    size_t host;
    bool ok;
  };
  const Case cases[] = {
      {104, 256, 255, 255, true}, {105, 8, 1, 4, false},
      {8, 257, 1, 4, false},      {8, 8, 256, 4, false},
      {8, 8, 1, 256, false},
  };
  const std::vector<uint8_t> challenge = Challenge(kUnicodeFlags, nullptr);
  for (bool v2 : {true, false}) {
    NtlmFeatures features;
    features.ntlm_v2 = v2;
    NtlmClient client(features);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.user) + " " + std::to_string(c.password) +
                   " " + std::to_string(c.domain) + " " +
                   std::to_string(c.host));
      EXPECT_EQ(c.ok, !client
                           .GenerateAuthenticateMessage(
                               std::u16string(c.domain, u'd'),
                               std::u16string(c.user, u'u'),
                               std::u16string(c.password, u'p'),
                               std::string(c.host, 'h'), "", "HTTP/h",
                               kClientTime, kClientChallenge, challenge)
                           .empty());
    }
  }
}

// The mechanism's providers, fixed for the handler tests.
std::string TestHostName() { return "WORKSTATION"; }
std::string NoHostName() { return ""; }
uint64_t TestTime() { return kClientTime; }
void TestRandom(std::span<uint8_t> out) {
  std::memcpy(out.data(), kClientChallenge, out.size());
}

class HttpAuthHandlerNtlmTest : public testing::Test {
 protected:
  HttpAuthHandlerNtlmTest()
      : old_host_(HttpAuthNtlmMechanism::SetHostNameProviderForTesting(
            TestHostName)),
        old_time_(HttpAuthNtlmMechanism::SetTimeProviderForTesting(TestTime)),
        old_random_(
            HttpAuthNtlmMechanism::SetRandomProviderForTesting(TestRandom)) {
    request_.url = url::CanonicalURL("http://intranet.test:8080/");
    request_.method = "GET";
  }
  ~HttpAuthHandlerNtlmTest() override {
    HttpAuthNtlmMechanism::SetHostNameProviderForTesting(old_host_);
    HttpAuthNtlmMechanism::SetTimeProviderForTesting(old_time_);
    HttpAuthNtlmMechanism::SetRandomProviderForTesting(old_random_);
  }

  int Create(std::string_view challenge, CreateReason reason,
             std::unique_ptr<HttpAuthHandler>* handler) {
    AuthChallengeTokenizer tokenizer(challenge);
    return factory_.CreateAuthHandler(tokenizer, AuthTarget::kServer,
                                      SSLInfo(), NetworkAnonymizationKey(),
                                      origin_, reason, 1, SourcedNetLog(),
                                      nullptr, handler);
  }

  int Token(HttpAuthHandler* handler, const AuthCredentials* credentials,
            std::string* token) {
    // Tokens are made synchronously; the callback never runs.
    return handler->GenerateAuthToken(
        credentials, request_, base::BindSingleUse([](int) { FAIL(); }),
        token);
  }

  HttpAuthNtlmMechanism::HostNameProvider old_host_;
  HttpAuthNtlmMechanism::TimeProvider old_time_;
  HttpAuthNtlmMechanism::RandomProvider old_random_;
  HttpAuthHandlerNTLM::Factory factory_;
  url::SchemeHostPortTuple origin_{"http", "intranet.test", 8080,
                                   url::SchemeHostPortTuple::kAlreadyCanonicalized};
  HttpRequestInfo request_;
  const AuthCredentials credentials_{u"EXAMPLE\\alice", u"pw"};
};

TEST_F(HttpAuthHandlerNtlmTest, ThreeRounds) {
  std::unique_ptr<HttpAuthHandler> handler;
  ASSERT_EQ(OK, Create("NTLM", CreateReason::kChallenge, &handler));
  EXPECT_EQ(AuthScheme::kNtlm, handler->auth_scheme());
  EXPECT_EQ(3, handler->score());
  EXPECT_TRUE(handler->is_connection_based());
  EXPECT_TRUE(handler->encrypts_identity());
  EXPECT_FALSE(handler->AllowsDefaultCredentials());
  EXPECT_TRUE(handler->NeedsIdentity());
  std::string token;
  ASSERT_EQ(OK, Token(handler.get(), &credentials_, &token));
  NtlmClient client(NtlmFeatures{});
  EXPECT_EQ("NTLM " + base::EncodeBase64(client.GetNegotiateMessage()), token);
  // A second negotiate is never sent, and a bare challenge now refuses.
  EXPECT_EQ(ERR_UNEXPECTED, Token(handler.get(), &credentials_, &token));
  EXPECT_EQ(AuthorizationResult::kReject,
            handler->HandleAnotherChallenge(AuthChallengeTokenizer("NTLM")));

  const std::vector<uint8_t> challenge = Challenge(kUnicodeFlags, nullptr);
  EXPECT_EQ(AuthorizationResult::kAccept,
            handler->HandleAnotherChallenge(AuthChallengeTokenizer(
                "NTLM " + base::EncodeBase64(challenge))));
  EXPECT_FALSE(handler->NeedsIdentity());
  ASSERT_EQ(OK, Token(handler.get(), &credentials_, &token));
  ASSERT_TRUE(base::HasPrefix(token, "NTLM "));
  std::string message;
  ASSERT_TRUE(base::DecodeBase64(token.substr(5), &message));
  // The domain before the backslash, the SPN with the non-default port.
  const std::vector<uint8_t> expected = client.GenerateAuthenticateMessage(
      u"EXAMPLE", u"alice", u"pw", "WORKSTATION", "", "HTTP/intranet.test:8080",
      kClientTime, kClientChallenge, challenge);
  EXPECT_EQ(std::string(expected.begin(), expected.end()), message);
}

TEST_F(HttpAuthHandlerNtlmTest, RefusalsAndErrors) {
  std::unique_ptr<HttpAuthHandler> handler;
  EXPECT_EQ(ERR_UNSUPPORTED_AUTH_SCHEME,
            Create("NTLM", CreateReason::kPreemptive, &handler));
  EXPECT_EQ(ERR_INVALID_RESPONSE,
            Create("NTLM dGVzdA==", CreateReason::kChallenge, &handler));
  ASSERT_EQ(OK, Create("NTLM", CreateReason::kChallenge, &handler));
  std::string token;
  ASSERT_EQ(OK, Token(handler.get(), &credentials_, &token));
  EXPECT_EQ(AuthorizationResult::kInvalid,
            handler->HandleAnotherChallenge(AuthChallengeTokenizer("NTLM !!")));
  // A challenge message that does not parse.
  EXPECT_EQ(AuthorizationResult::kAccept,
            handler->HandleAnotherChallenge(AuthChallengeTokenizer(
                "NTLM " + base::EncodeBase64("not a challenge"))));
  EXPECT_EQ(ERR_UNEXPECTED, Token(handler.get(), &credentials_, &token));
  // No host name.
  HttpAuthNtlmMechanism::SetHostNameProviderForTesting(NoHostName);
  EXPECT_EQ(AuthorizationResult::kAccept,
            handler->HandleAnotherChallenge(AuthChallengeTokenizer(
                "NTLM " +
                base::EncodeBase64(Challenge(kUnicodeFlags, nullptr)))));
  EXPECT_EQ(ERR_UNEXPECTED, Token(handler.get(), &credentials_, &token));
}

TEST(HttpAuthHandlerNtlmSpnTest, PortOnlyWhenNotTheDefault) {
  const struct {
    const char* scheme;
    uint16_t port;
    const char* spn;
  } cases[] = {{"http", 80, "HTTP/h.test"},
               {"https", 443, "HTTP/h.test"},
               {"http", 8080, "HTTP/h.test:8080"},
               {"https", 80, "HTTP/h.test:80"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.spn, HttpAuthHandlerNTLM::CreateSPN(url::SchemeHostPortTuple(
                         c.scheme, "h.test", c.port,
                         url::SchemeHostPortTuple::kAlreadyCanonicalized)));
  }
}

TEST_F(HttpAuthHandlerNtlmTest, MechanismWithoutCredentials) {
  HttpAuthNtlmMechanism mechanism(nullptr);
  ASSERT_EQ(AuthorizationResult::kAccept,
            mechanism.ParseChallenge(AuthChallengeTokenizer("NTLM")));
  std::string token;
  EXPECT_EQ(ERR_MISSING_AUTH_CREDENTIALS,
            mechanism.GenerateAuthToken(nullptr, "HTTP/h", "", &token,
                                        SourcedNetLog(),
                                        NetCompletionCallback()));
  EXPECT_TRUE(token.empty());
}

TEST_F(HttpAuthHandlerNtlmTest, PreferencesTurnOffNtlmV2) {
  HttpAuthPreferences preferences;
  preferences.set_ntlm_v2_enabled(false);
  HttpAuthNtlmMechanism mechanism(&preferences);
  AuthChallengeTokenizer first("NTLM");
  ASSERT_EQ(AuthorizationResult::kAccept, mechanism.ParseChallenge(first));
  std::string token;
  const AuthCredentials credentials{u"u", u"p"};
  ASSERT_EQ(OK, mechanism.GenerateAuthToken(&credentials, "HTTP/h", "", &token,
                                            SourcedNetLog(),
                                            NetCompletionCallback()));
  const std::string second_text =
      "NTLM " + base::EncodeBase64(Challenge(kUnicodeFlags, nullptr));
  AuthChallengeTokenizer second(second_text);
  ASSERT_EQ(AuthorizationResult::kAccept, mechanism.ParseChallenge(second));
  ASSERT_EQ(OK, mechanism.GenerateAuthToken(&credentials, "HTTP/h", "", &token,
                                            SourcedNetLog(),
                                            NetCompletionCallback()));
  std::string message;
  ASSERT_TRUE(base::DecodeBase64(token.substr(5), &message));
  // 64-byte header, 24-byte responses, strings after them.
  EXPECT_EQ(64u + 24 + 24 + 2 + 2 * std::strlen("WORKSTATION"), message.size());
  EXPECT_EQ(3, message[8]);
}

}  // namespace
}  // namespace net
