// Negotiate: the status tables, tokens over a scripted GSSAPI library, the
// service principal names, and the load rules against two stand-in
// libraries (one with all nine functions, one with eight).

#include <cstring>
#include <map>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/json/json_writer.h"
#include "base/values.h"
#include "base/functional/bind.h"
#include "base/strings/stringprintf.h"
#include "base/task/single_thread_task_runner.h"
#include "base/test/mock_time_task_runner.h"
#include "net/dns/host_resolver.h"
#include "net/dns/resolve_options.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/http/http_auth_challenge_tokenizer.h"
#include "net/http/http_auth_gssapi.h"
#include "net/http/http_auth_handler_negotiate.h"
#include "net/http/http_auth_preferences.h"
#include "net/http/http_request_info.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"
#include "net/ssl/ssl_config.h"
#include "net/ssl/ssl_test_support.h"
#include "url/scheme_host_port_tuple.h"

namespace net {
namespace {

// Routine errors sit in bits 16 to 23 of a GSSAPI major status, above the supplementary bits and
// below the calling errors. Routine(7) is 7 * 65536 = 458752, the number the log tests further
// down expect.
constexpr OM_uint32 Routine(OM_uint32 code) { return code << 16; }

// The last row sets a calling error and a routine error together. Routine(2) alone maps to
// ERR_MALFORMED_IDENTITY, so ERR_UNEXPECTED shows that the calling error is looked at first.
TEST(GSSAPIStatusTest, ImportNameTable) {
  const struct {
    OM_uint32 major;
    int result;
  } cases[] = {
      {GSS_S_COMPLETE, OK},
      {Routine(1), ERR_UNSUPPORTED_AUTH_SCHEME},
      {Routine(2), ERR_MALFORMED_IDENTITY},
      {Routine(3), ERR_MALFORMED_IDENTITY},
      {Routine(9), ERR_UNEXPECTED_SECURITY_LIBRARY_STATUS},
      {Routine(13), ERR_UNEXPECTED_SECURITY_LIBRARY_STATUS},
      {Routine(5), ERR_UNDOCUMENTED_SECURITY_LIBRARY_STATUS},
      {GSS_S_CALL_BAD_STRUCTURE | Routine(2), ERR_UNEXPECTED},
  };
  for (const auto& c : cases) {
    // Streaming the major status tells which row failed, since the loop shares one expectation.
    EXPECT_EQ(c.result, MapImportNameStatusToError(c.major)) << c.major;
  }
}

// Covers the three parts of a major status. GSS_S_CONTINUE_NEEDED counts as success because
// another round follows, the other named supplementary bits spoil the response, and 0x20 is a bit
// without a name. The same routine error can map differently than for an import: Routine(13) means
// missing credentials here and an unexpected library status there.
TEST(GSSAPIStatusTest, InitSecContextTable) {
  const struct {
    OM_uint32 major;
    int result;
  } cases[] = {
      {GSS_S_COMPLETE, OK},
      {GSS_S_CONTINUE_NEEDED, OK},
      {GSS_S_CALL_INACCESSIBLE_READ, ERR_UNEXPECTED},
      {GSS_S_DUPLICATE_TOKEN, ERR_INVALID_RESPONSE},
      {GSS_S_OLD_TOKEN | GSS_S_GAP_TOKEN, ERR_INVALID_RESPONSE},
      {0x20, ERR_UNDOCUMENTED_SECURITY_LIBRARY_STATUS},
      {Routine(1), ERR_UNEXPECTED_SECURITY_LIBRARY_STATUS},
      {Routine(4), ERR_UNEXPECTED_SECURITY_LIBRARY_STATUS},
      {Routine(8), ERR_UNEXPECTED_SECURITY_LIBRARY_STATUS},
      {Routine(10), ERR_UNEXPECTED_SECURITY_LIBRARY_STATUS},
      {Routine(2), ERR_UNSUPPORTED_AUTH_SCHEME},
      {Routine(3), ERR_UNSUPPORTED_AUTH_SCHEME},
      {Routine(6), ERR_INVALID_RESPONSE},
      {Routine(9), ERR_INVALID_RESPONSE},
      {Routine(7), ERR_INVALID_AUTH_CREDENTIALS},
      {Routine(11), ERR_INVALID_AUTH_CREDENTIALS},
      {Routine(13), ERR_MISSING_AUTH_CREDENTIALS},
      {Routine(5), ERR_UNDOCUMENTED_SECURITY_LIBRARY_STATUS},
      {Routine(12), ERR_UNDOCUMENTED_SECURITY_LIBRARY_STATUS},
      {Routine(14), ERR_UNDOCUMENTED_SECURITY_LIBRARY_STATUS},
  };
  for (const auto& c : cases) {
    // As in the import table, the status is printed to identify the row.
    EXPECT_EQ(c.result, MapInitSecContextStatusToError(c.major)) << c.major;
  }
}

// A GSSAPI library that answers what the test scripts and records what it
// was asked.
class ScriptedGSSAPILibrary : public GSSAPILibrary {
 public:
  // One answer of init_sec_context(). A default Step completes the context without producing a
  // token.
  struct Step {
    OM_uint32 major = GSS_S_COMPLETE;
    std::string output;
  };

  bool Init(const SourcedNetLog&) override { return init_result; }
  OM_uint32 import_name(OM_uint32* minor, const gss_buffer_t buffer,
                        const gss_OID type, gss_name_t* name) override {
    *minor = 0;
    // Built from pointer and length, so that a zero byte inside or at the end of the name is kept
    // for the comparison in the tests.
    imported.emplace_back(static_cast<const char*>(buffer->value),
                          buffer->length);
    // The length is kept instead of the type itself, as the pointer belongs to the caller.
    name_type_length = type->length;
    // A failed import hands out no name.
    if (import_major != GSS_S_COMPLETE) return import_major;
    *name = reinterpret_cast<gss_name_t>(&names_alive);
    // The handle is just the address of this counter, a convenient non-null value. Since all names
    // share it, the count is what shows whether each one was released.
    ++names_alive;
    return import_major;
  }
  OM_uint32 release_name(OM_uint32* minor, gss_name_t* name) override {
    *minor = 0;
    // Not guarded against a surplus release: one release too many drives the count below zero, and
    // the tests that expect zero fail.
    --names_alive;
    *name = GSS_C_NO_NAME;
    return GSS_S_COMPLETE;
  }
  OM_uint32 release_buffer(OM_uint32* minor, gss_buffer_t buffer) override {
    *minor = 0;
    // Matches the new char[] in Fill() and init_sec_context(); the allocation and the release have
    // to stay of the same kind.
    delete[] static_cast<char*>(buffer->value);
    buffer->value = nullptr;
    buffer->length = 0;
    // Counts down even when the buffer held nothing, so releasing a buffer that was never filled
    // also upsets the balance.
    --buffers_alive;
    return GSS_S_COMPLETE;
  }
  OM_uint32 display_name(OM_uint32* minor, const gss_name_t,
                         gss_buffer_t output, gss_OID* type) override {
    *minor = 0;
    // Fails until a test sets displayed_name, which gives the error path without a separate
    // switch.
    if (displayed_name.empty()) return GSS_S_FAILURE;
    Fill(output, displayed_name);
    *type = &host_based_type_;
    return GSS_S_COMPLETE;
  }
  // The texts of `status_texts[status]` in turn, one per call.
  OM_uint32 display_status(OM_uint32* minor, OM_uint32 status, int type,
                           const gss_OID, OM_uint32* message_context,
                           gss_buffer_t output) override {
    *minor = 0;
    // Counted before the lookup, so calls that fail are included.
    ++display_status_calls;
    // The key pairs the code with its type, which keeps the texts of a major status apart from
    // those of a mechanism code with the same number.
    auto it = status_texts.find({status, type});
    if (it == status_texts.end()) return GSS_S_FAILURE;
    // The message context is the index of the next text, and zero after the last one. With three
    // texts it runs 0, 1, 2 and back to 0, which tells the caller to stop.
    const size_t index = *message_context;
    Fill(output, it->second[index]);
    *message_context = index + 1 < it->second.size() ? index + 1 : 0;
    return GSS_S_COMPLETE;
  }
  OM_uint32 init_sec_context(OM_uint32* minor, const gss_cred_id_t,
                             gss_ctx_id_t* context, const gss_name_t,
                             const gss_OID, OM_uint32 req_flags,
                             OM_uint32 time_req, const gss_channel_bindings_t,
                             const gss_buffer_t input, gss_OID*,
                             gss_buffer_t output, OM_uint32*,
                             OM_uint32*) override {
    *minor = 0;
    // The arguments are recorded before the step is chosen, so failing calls leave a trace too.
    flags.push_back(req_flags);
    times.push_back(time_req);
    inputs.push_back(input ? std::string(static_cast<const char*>(input->value),
                                         input->length)
                           : std::string("<none>"));
    *context = reinterpret_cast<gss_ctx_id_t>(&contexts_deleted);
    // Steps are used up in order, and once they run out each call completes without output. The
    // context handle has already been set at this point, so even a failing step leaves the caller
    // with a context to describe and delete.
    const Step step = steps.empty() ? Step() : steps.front();
    if (!steps.empty()) steps.erase(steps.begin());
    // An empty output leaves the caller's buffer untouched and uncounted, so there is nothing to
    // release for it.
    if (!step.output.empty()) {
      output->length = step.output.size();
      output->value = new char[step.output.size()];
      std::memcpy(output->value, step.output.data(), step.output.size());
      ++buffers_alive;
    }
    return step.major;
  }
  OM_uint32 wrap_size_limit(OM_uint32*, const gss_ctx_id_t, int, gss_qop_t,
                            OM_uint32, OM_uint32*) override {
    return GSS_S_FAILURE;
  }
  OM_uint32 delete_sec_context(OM_uint32* minor, gss_ctx_id_t* context,
                               gss_buffer_t) override {
    *minor = 0;
    *context = GSS_C_NO_CONTEXT;
    // Deleted contexts are counted up instead of balanced, because init_sec_context() hands out
    // the same handle in each round of one context.
    ++contexts_deleted;
    return GSS_S_COMPLETE;
  }
  OM_uint32 inquire_context(OM_uint32* minor, const gss_ctx_id_t,
                            gss_name_t* source, gss_name_t* target,
                            OM_uint32* lifetime, gss_OID* mechanism,
                            OM_uint32* flags, int*, int* open) override {
    *minor = 0;
    // Fails unless a test asks for a description, and hands out no names in that case.
    if (!describe_context) return GSS_S_FAILURE;
    *source = reinterpret_cast<gss_name_t>(&names_alive);
    *target = reinterpret_cast<gss_name_t>(&names_alive);
    // Source and target are separate names for the caller to release, although both carry the same
    // handle.
    names_alive += 2;
    *lifetime = 3600;
    *mechanism = SpnegoMechOid();
    *flags = 0x3;  // delegated and mutual
    *open = 0;
    return GSS_S_COMPLETE;
  }
  const std::string& GetLibraryNameForTesting() override { return name_; }

  // Copies the bytes without a terminating zero, so readers must rely on the length. The caller
  // owes one release_buffer() for each call.
  void Fill(gss_buffer_t output, const std::string& text) {
    output->length = text.size();
    output->value = new char[text.size()];
    std::memcpy(output->value, text.data(), text.size());
    ++buffers_alive;
  }

  bool init_result = true;
  OM_uint32 import_major = GSS_S_COMPLETE;
  // Keyed by status code and code type; the vector holds the texts in the order display_status()
  // gives them out.
  std::map<std::pair<OM_uint32, int>, std::vector<std::string>> status_texts;
  int display_status_calls = 0;
  std::string displayed_name;
  bool describe_context = false;
  // Consumed from the front. Tests assign the whole list, which also discards steps left over from
  // an earlier case.
  std::vector<Step> steps;
  std::vector<std::string> imported;
  size_t name_type_length = 0;
  std::vector<OM_uint32> flags;
  std::vector<OM_uint32> times;
  std::vector<std::string> inputs;
  // Names and buffers handed out and not yet returned; both should be back at zero once a token
  // call is over.
  int names_alive = 0;
  int buffers_alive = 0;
  int contexts_deleted = 0;

 private:
  std::string name_;
  // The type display_name() reports; GssapiOidValue() shows it as GSS_C_NT_HOSTBASED_SERVICE. The
  // const_cast is needed because the descriptor's pointer is not const, and nothing here writes
  // through it.
  gss_OID_desc host_based_type_ = {
      10, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x04")};
};

// Holds a factory whose library is the scripted one, so tests set the library's answers through
// library_ and read back what it was asked.
class NegotiateTest : public testing::Test {
 protected:
  NegotiateTest() {
    auto library = std::make_unique<ScriptedGSSAPILibrary>();
    // The plain pointer is taken before ownership moves to the factory, and stays valid as long as
    // factory_ keeps that library.
    library_ = library.get();
    factory_.set_library_for_testing(std::move(library));
    factory_.set_http_auth_preferences(&preferences_);
    // With the lookup off, the SPN uses the origin's own host and the token steps finish without
    // waiting.
    preferences_.set_negotiate_disable_cname_lookup(true);
    request_.method = "GET";
  }

  // Uses no resolver and an SSLInfo without a certificate, so handlers made here have no channel
  // bindings.
  int Create(std::string_view challenge, AuthTarget target,
             const url::SchemeHostPortTuple& origin,
             std::unique_ptr<HttpAuthHandler>* handler) {
    return factory_.CreateAuthHandler(
        AuthChallengeTokenizer(challenge), target, SSLInfo(),
        NetworkAnonymizationKey(), origin, CreateReason::kChallenge, 1,
        SourcedNetLog(), nullptr, handler);
  }

  // The callback fails the test if it runs: with no lookup and a scripted library, the result has
  // to come back as the return value.
  int Token(HttpAuthHandler* handler, std::string* token) {
    return handler->GenerateAuthToken(
        nullptr, request_, base::BindSingleUse([](int) { FAIL(); }), token);
  }

  // The host is the same for all tests of the fixture, which is why the expected names and
  // allow-lists can spell it out.
  static url::SchemeHostPortTuple Origin(const char* scheme, uint16_t port) {
    return url::SchemeHostPortTuple(
        scheme, "kdc-host.test", port,
        url::SchemeHostPortTuple::kAlreadyCanonicalized);
  }

  // Declared before factory_, which holds a pointer to it, so that it is destroyed after the
  // factory.
  HttpAuthPreferences preferences_;
  HttpAuthHandlerNegotiate::Factory factory_;
  ScriptedGSSAPILibrary* library_ = nullptr;
  HttpRequestInfo request_;
};

// Follows one handler through two rounds: a token that needs continuing, the server's answer, and
// the final token on the same context.
TEST_F(NegotiateTest, RoundsThroughTheLibrary) {
  library_->steps = {{GSS_S_CONTINUE_NEEDED, "first"},
                     {GSS_S_COMPLETE, "second"}};
  std::unique_ptr<HttpAuthHandler> handler;
  // A proxy target needs no allow-list entry, which keeps the preferences out of this test.
  ASSERT_EQ(OK, Create("Negotiate", AuthTarget::kProxy, Origin("http", 3128),
                       &handler));
  EXPECT_EQ(AuthScheme::kNegotiate, handler->auth_scheme());
  EXPECT_EQ(4, handler->score());
  EXPECT_TRUE(handler->is_connection_based());
  EXPECT_FALSE(handler->AllowsExplicitCredentials());
  EXPECT_TRUE(handler->NeedsIdentity());
  std::string token;
  ASSERT_EQ(OK, Token(handler.get(), &token));
  EXPECT_EQ("Negotiate " + base::EncodeBase64("first"), token);
  // The SPN carries its terminating zero; the host-based service type.
  ASSERT_EQ(1u, library_->imported.size());
  // The explicit length is needed because a plain literal would end at the zero: 5 characters for
  // "HTTP@", 13 for the host and 1 for the zero make 19.
  EXPECT_EQ(std::string("HTTP@kdc-host.test\0", 19), library_->imported[0]);
  EXPECT_EQ(10u, library_->name_type_length);
  EXPECT_EQ(0xffffffffu, library_->times[0]);
  // No delegation is requested, since the handler looks it up for servers and this is a proxy.
  EXPECT_EQ(0u, library_->flags[0]);
  EXPECT_EQ("<none>", library_->inputs[0]);

  // A first-round challenge again is refused now; one with a token goes on.
  EXPECT_EQ(AuthorizationResult::kReject,
            handler->HandleAnotherChallenge(AuthChallengeTokenizer("Negotiate")));
  // The challenge carries base64, while the library must see the decoded bytes, which is checked
  // after the next token call.
  const std::string second = "Negotiate " + base::EncodeBase64("from server");
  ASSERT_EQ(AuthorizationResult::kAccept,
            handler->HandleAnotherChallenge(AuthChallengeTokenizer(second)));
  // Once a server token has been accepted the exchange is under way, and no new identity is
  // wanted.
  EXPECT_FALSE(handler->NeedsIdentity());
  ASSERT_EQ(OK, Token(handler.get(), &token));
  EXPECT_EQ("Negotiate " + base::EncodeBase64("second"), token);
  EXPECT_EQ("from server", library_->inputs[1]);
  // Names and output buffers all went back to the library.
  EXPECT_EQ(0, library_->names_alive);
  EXPECT_EQ(0, library_->buffers_alive);
  // Destroying the handler must delete the context, and just once although two rounds used it.
  handler.reset();
  EXPECT_EQ(1, library_->contexts_deleted);
}

// Both refusals come out as ERR_INVALID_RESPONSE, because CreateAuthHandler() reports each failed
// handler setup that way. The server case fails in AllowsDefaultCredentials(), which lets the
// proxy through without asking the preferences.
TEST_F(NegotiateTest, ChallengesAndTargets) {
  std::unique_ptr<HttpAuthHandler> handler;
  // A first challenge with a token is malformed.
  EXPECT_EQ(ERR_INVALID_RESPONSE,
            Create("Negotiate dG9rZW4=", AuthTarget::kProxy,
                   Origin("http", 3128), &handler));
  // A server only when the allow-list names it.
  EXPECT_EQ(ERR_INVALID_RESPONSE, Create("Negotiate", AuthTarget::kServer,
                                         Origin("https", 443), &handler));
  preferences_.SetServerAllowlist("kdc-host.test");
  EXPECT_EQ(OK, Create("Negotiate", AuthTarget::kServer, Origin("https", 443),
                       &handler));
}

// The first row fails in the import, so its init_major is not reached; the other two import a name
// and then fail in the context step.
TEST_F(NegotiateTest, TokenErrorsFollowTheTables) {
  const struct {
    OM_uint32 import_major;
    OM_uint32 init_major;
    int result;
  } cases[] = {
      {Routine(2), GSS_S_COMPLETE, ERR_MALFORMED_IDENTITY},
      {GSS_S_COMPLETE, Routine(7), ERR_INVALID_AUTH_CREDENTIALS},
      {GSS_S_COMPLETE, Routine(13), ERR_MISSING_AUTH_CREDENTIALS},
  };
  for (const auto& c : cases) {
    library_->import_major = c.import_major;
    // Replaces the list, which matters after the first row: its step was never consumed and would
    // otherwise answer the next call.
    library_->steps = {{c.init_major, ""}};
    std::unique_ptr<HttpAuthHandler> handler;
    ASSERT_EQ(OK, Create("Negotiate", AuthTarget::kProxy, Origin("http", 80),
                         &handler));
    std::string token;
    EXPECT_EQ(c.result, Token(handler.get(), &token));
    EXPECT_TRUE(token.empty());
    // The name has to be released when the context step fails too, not just after a good token.
    EXPECT_EQ(0, library_->names_alive);
  }
}

// The last row pairs http with port 443: the suffix is still left out, since the port is compared
// without regard to the scheme.
TEST_F(NegotiateTest, ServicePrincipalNames) {
  const struct {
    const char* scheme;
    uint16_t port;
    bool include_port;
    const char* spn;
  } cases[] = {
      {"http", 8080, false, "HTTP@kdc-host.test"},
      {"http", 8080, true, "HTTP@kdc-host.test:8080"},
      {"http", 80, true, "HTTP@kdc-host.test"},
      {"https", 443, true, "HTTP@kdc-host.test"},
      {"http", 443, true, "HTTP@kdc-host.test"},
  };
  for (const auto& c : cases) {
    preferences_.set_negotiate_enable_port(c.include_port);
    // Each row needs a new handler, because a handler forms its SPN on the first token call and
    // keeps it.
    std::unique_ptr<HttpAuthHandler> handler;
    ASSERT_EQ(OK, Create("Negotiate", AuthTarget::kProxy,
                         Origin(c.scheme, c.port), &handler));
    std::string token;
    library_->steps = {{GSS_S_COMPLETE, "t"}};
    ASSERT_EQ(OK, Token(handler.get(), &token));
    // The cast holds because this factory creates no other kind of handler. The SPN is empty until
    // a token has been requested.
    EXPECT_EQ(c.spn, static_cast<HttpAuthHandlerNegotiate*>(handler.get())
                         ->spn_for_testing());
  }
}

// Delegation needs both lists: without the server allow-list the handler is refused before the
// delegation type is even looked up.
TEST_F(NegotiateTest, DelegationFlags) {
  preferences_.SetServerAllowlist("kdc-host.test");
  preferences_.SetDelegateAllowlist("kdc-host.test");
  for (bool by_policy : {false, true}) {
    preferences_.set_delegate_by_kdc_policy(by_policy);
    // Clearing leaves just this pass's request in the list for the comparison below.
    library_->flags.clear();
    std::unique_ptr<HttpAuthHandler> handler;
    ASSERT_EQ(OK, Create("Negotiate", AuthTarget::kServer,
                         Origin("https", 443), &handler));
    std::string token;
    library_->steps = {{GSS_S_COMPLETE, "t"}};
    ASSERT_EQ(OK, Token(handler.get(), &token));
    // Comparing the whole vector checks that there was one call and that its flags are exact: with
    // the policy on, 0x8000 takes the place of 0x1 and is not added to it.
    EXPECT_EQ(std::vector<OM_uint32>{by_policy ? 0x8000u : 0x1u},
              library_->flags);
  }
}

// Answers every canonical-name lookup with `aliases` or `error`, after a
// posted task.
class AliasResolver : public HostResolver {
 public:
  class Request : public HostResolveRequest {
   public:
    explicit Request(AliasResolver* owner) : owner_(owner) {}
    int Start(NetCompletionCallback callback) override {
      // The aliases are set even if the lookup is going to fail, so a test can check that the
      // handler ignores them after an error.
      aliases_ = owner_->aliases;
      // Posting delays the answer until GenerateAuthToken() has returned and stored its callback.
      // Answering from inside Start() would re-enter the handler too early.
      base::GetCurrentSingleThreadTaskRunner()->PostTask(
          FROM_HERE, base::BindSingleUse(
                         [](NetCompletionCallback cb, int rv) {
                           std::move(cb).Run(rv);
                         },
                         std::move(callback), owner_->error));
      return ERR_IO_PENDING;
    }
    // The handler reads nothing but the outcome of Start() and the aliases, so the remaining
    // getters return empty members to satisfy the interface.
    const EndpointList& GetAddressResults() const override {
      return addresses_;
    }
    const std::vector<ResolvedEndpointGroup>& GetEndpointResults()
        const override {
      return groups_;
    }
    const std::vector<std::string>& GetTextResults() const override {
      return texts_;
    }
    const std::vector<HostAndPort>& GetHostnameResults() const override {
      return hostnames_;
    }
    const std::set<std::string>& GetDnsAliasResults() const override {
      return aliases_;
    }
    ResolutionErrorInfo GetResolveErrorInfo() const override { return {}; }
    const std::optional<CacheStaleness>& GetStaleInfo() const override {
      return stale_;
    }
    std::optional<ResolutionDetails> GetResolutionDetails() const override {
      return std::nullopt;
    }

   private:
    // Borrowed, so the resolver must outlive its requests.
    AliasResolver* const owner_;
    EndpointList addresses_;
    std::vector<ResolvedEndpointGroup> groups_;
    std::vector<std::string> texts_;
    std::vector<HostAndPort> hostnames_;
    std::set<std::string> aliases_;
    std::optional<CacheStaleness> stale_;
  };

  void OnShutdown() override {}
  // The handler passes its origin as a SchemeHostPortTuple, which selects this overload; the one
  // for HostAndPort behaves the same.
  std::unique_ptr<HostResolveRequest> CreateRequest(
      url::SchemeHostPortTuple, NetworkAnonymizationKey, SourcedNetLog,
      std::optional<ResolveOptions> options) override {
    asked_canonical_name = options && options->include_canonical_name;
    return std::make_unique<Request>(this);
  }
  std::unique_ptr<HostResolveRequest> CreateRequest(
      const HostAndPort&, const NetworkAnonymizationKey&, const SourcedNetLog&,
      const std::optional<ResolveOptions>& options) override {
    asked_canonical_name = options && options->include_canonical_name;
    return std::make_unique<Request>(this);
  }
  std::unique_ptr<ServiceEndpointRequest> CreateServiceEndpointRequest(
      ResolveTarget, NetworkAnonymizationKey, SourcedNetLog,
      ResolveOptions) override {
    return nullptr;
  }
  bool IsHappyEyeballsV3Enabled() const override { return false; }

  // Read when a request starts, so tests fill in aliases and error before they ask for a token.
  std::set<std::string> aliases;
  int error = OK;
  bool asked_canonical_name = false;
};

// Covers the three outcomes of a lookup: aliases, of which the alphabetically first is used, no
// alias, and an error. The last two fall back to the origin's host, and the error does not fail
// the token.
TEST(NegotiateCanonicalNameTest, SpnFollowsTheFirstAlias) {
  // Provides the task runner that the resolver posts its answer to, and must exist before the
  // first lookup starts.
  base::MockTimeEnvironment env;
  const struct {
    std::set<std::string> aliases;
    int error;
    const char* spn;
  } cases[] = {
      {{"a-kdc.test", "b-kdc.test"}, OK, "HTTP@a-kdc.test"},
      {{}, OK, "HTTP@kdc-host.test"},
      {{"a-kdc.test"}, ERR_NAME_NOT_RESOLVED, "HTTP@kdc-host.test"},
  };
  for (const auto& c : cases) {
    // Default preferences leave the canonical-name lookup on, in contrast to the fixture above.
    HttpAuthPreferences preferences;
    HttpAuthHandlerNegotiate::Factory factory;
    auto library = std::make_unique<ScriptedGSSAPILibrary>();
    library->steps = {{GSS_S_COMPLETE, "t"}};
    factory.set_library_for_testing(std::move(library));
    factory.set_http_auth_preferences(&preferences);
    // Declared before the handler, so that it is still there when the handler and its request are
    // destroyed.
    AliasResolver resolver;
    resolver.aliases = c.aliases;
    resolver.error = c.error;
    std::unique_ptr<HttpAuthHandler> handler;
    ASSERT_EQ(OK, factory.CreateAuthHandler(
                      AuthChallengeTokenizer("Negotiate"), AuthTarget::kProxy,
                      SSLInfo(), NetworkAnonymizationKey(),
                      url::SchemeHostPortTuple(
                          "http", "kdc-host.test", 80,
                          url::SchemeHostPortTuple::kAlreadyCanonicalized),
                      CreateReason::kChallenge, 1, SourcedNetLog(), &resolver,
                      &handler));
    HttpRequestInfo request;
    std::string token;
    // Starts as pending, so a callback that does not run cannot be mistaken for success.
    int result = ERR_IO_PENDING;
    ASSERT_EQ(ERR_IO_PENDING,
              handler->GenerateAuthToken(
                  nullptr, request,
                  base::BindSingleUse([](int* out, int rv) { *out = rv; },
                                      &result),
                  &token));
    // Checked before any task runs: the request is created within the GenerateAuthToken() call
    // itself.
    EXPECT_TRUE(resolver.asked_canonical_name);
    // Runs the posted answer, after which the SPN and the token are made in one go, because the
    // scripted library does not wait. The token is written through the pointer passed earlier.
    env.RunUntilIdle();
    EXPECT_EQ(OK, result);
    EXPECT_EQ("Negotiate " + base::EncodeBase64("t"), token);
    EXPECT_EQ(c.spn, static_cast<HttpAuthHandlerNegotiate*>(handler.get())
                         ->spn_for_testing());
  }
}

// A library has to offer all the functions; one short of the set is treated like one that cannot
// be opened, and its name is not kept.
TEST(GSSAPISharedLibraryTest, LoadRules) {
  {
    GSSAPISharedLibrary library(ZV_GSSAPI_STUB_NINE);
    ASSERT_TRUE(library.Init(SourcedNetLog()));
    EXPECT_EQ(ZV_GSSAPI_STUB_NINE, library.loaded_library_name());
  }
  {
    GSSAPISharedLibrary library(ZV_GSSAPI_STUB_EIGHT);
    EXPECT_FALSE(library.Init(SourcedNetLog()));
    EXPECT_EQ("", library.loaded_library_name());
    // Nothing to delete without a library.
    OM_uint32 minor = 0;
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    // Callers may still clean up after a failed load: the call returns zero without a library to
    // forward to.
    EXPECT_EQ(0u, library.delete_sec_context(&minor, &context, nullptr));
  }
  {
    // The eight-function library is unloaded and the next one tried.
    GSSAPISharedLibrary library("");
    // The candidates are ordered from a missing file to an incomplete library to a complete one,
    // so both kinds of failure must be passed over before the load succeeds.
    library.set_candidates_for_testing(
        {"/nonexistent/libgssapi.so", ZV_GSSAPI_STUB_EIGHT,
         ZV_GSSAPI_STUB_NINE});
    ASSERT_TRUE(library.Init(SourcedNetLog()));
    EXPECT_EQ(ZV_GSSAPI_STUB_NINE, library.loaded_library_name());
  }
  // The order is part of the expectation, since candidates are tried from first to last.
  EXPECT_EQ((std::vector<std::string>{"libgssapi_krb5.so.2", "libgssapi.so.4",
                                      "libgssapi.so.2", "libgssapi.so.1"}),
            GSSAPISharedLibrary::DefaultLibraryNames());
}

// Goes through a real load with no scripted library involved, so the expected "stub-token" must
// have come from the library named here.
TEST(GSSAPISharedLibraryTest, TokenFromALoadedLibrary) {
  HttpAuthPreferences preferences;
  preferences.set_negotiate_disable_cname_lookup(true);
  HttpAuthHandlerNegotiate::Factory factory(ZV_GSSAPI_STUB_NINE);
  factory.set_http_auth_preferences(&preferences);
  std::unique_ptr<HttpAuthHandler> handler;
  ASSERT_EQ(OK, factory.CreateAuthHandler(
                    AuthChallengeTokenizer("Negotiate"), AuthTarget::kProxy,
                    SSLInfo(), NetworkAnonymizationKey(),
                    url::SchemeHostPortTuple(
                        "http", "proxy.test", 3128,
                        url::SchemeHostPortTuple::kAlreadyCanonicalized),
                    CreateReason::kChallenge, 1, SourcedNetLog(), nullptr,
                    &handler));
  HttpRequestInfo request;
  std::string token;
  // The result is expected synchronously, as there is no lookup, so the callback has nothing to
  // do.
  ASSERT_EQ(OK, handler->GenerateAuthToken(
                    nullptr, request, base::BindSingleUse([](int) {}), &token));
  EXPECT_EQ("Negotiate " + base::EncodeBase64("stub-token"), token);
}

TEST(GSSAPISharedLibraryTest, PreferencesForbiddingTheLoadLoadNothing) {
  HttpAuthPreferences preferences;
  preferences.set_allow_gssapi_library_load(false);
  HttpAuthHandlerNegotiate::Factory factory(ZV_GSSAPI_STUB_NINE);
  factory.set_http_auth_preferences(&preferences);
  const url::SchemeHostPortTuple origin(
      "http", "proxy.test", 3128,
      url::SchemeHostPortTuple::kAlreadyCanonicalized);
  std::unique_ptr<HttpAuthHandler> handler;
  EXPECT_EQ(ERR_UNSUPPORTED_AUTH_SCHEME,
            factory.CreateAuthHandler(AuthChallengeTokenizer("Negotiate"),
                                      AuthTarget::kProxy, SSLInfo(),
                                      NetworkAnonymizationKey(), origin,
                                      CreateReason::kChallenge, 1,
                                      SourcedNetLog(), nullptr, &handler));
  // The cast holds because the factory's constructor makes a GSSAPISharedLibrary and this test
  // does not replace it. An empty name shows that the refusal came before the load.
  EXPECT_EQ("", static_cast<GSSAPISharedLibrary*>(factory.library())
                    ->loaded_library_name());
  // A failed load makes the scheme unsupported for good.
  HttpAuthHandlerNegotiate::Factory broken(ZV_GSSAPI_STUB_EIGHT);
  HttpAuthPreferences allowing;
  broken.set_http_auth_preferences(&allowing);
  // The first pass fails in the library's Init() and sets is_unsupported_; the second is stopped
  // by that flag and must report the same error.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ERR_UNSUPPORTED_AUTH_SCHEME,
              broken.CreateAuthHandler(AuthChallengeTokenizer("Negotiate"),
                                       AuthTarget::kProxy, SSLInfo(),
                                       NetworkAnonymizationKey(), origin,
                                       CreateReason::kChallenge, 1,
                                       SourcedNetLog(), nullptr, &handler));
  }
}

// A value that cannot be written becomes "?", which matches none of the expected texts and so
// fails the comparison.
std::string Json(const base::DictValue& value) {
  return base::JsonWriteToString(base::JSON_MAX_DEPTH, value).value_or("?");
}

// Values of library results: the name types of RFC 2744 by name, other
// OIDs by their bytes alone, no OID as "<Empty OID>"; a status with the
// library's texts, at most eight, each cut to 4096 bytes, none that is not
// UTF-8; a context description's names, flags and mechanism.
TEST(GssapiNetLogValuesTest, OidsStatusesAndContexts) {
  EXPECT_EQ("<Empty OID>",
            *base::DictFindString(GssapiOidValue(GSS_C_NO_OID), "oid"));
  // An OID of length zero must be shown in the same way as a null one.
  gss_OID_desc empty = {0, nullptr};
  EXPECT_EQ(R"({"oid":"\u003CEmpty OID>"})", Json(GssapiOidValue(&empty)))
      << "the JSON writer escapes the angle bracket";
  gss_OID_desc user = {10, const_cast<char*>(
                               "\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x01")};
  EXPECT_EQ(R"({"bytes":"KoZIhvcSAQIBAQ==","length":10,"oid":"GSS_C_NT_USER_NAME"})",
            Json(GssapiOidValue(&user)));
  gss_OID_desc export_name = {6, const_cast<char*>("\x2b\x06\x01\x05\x06\x04")};
  EXPECT_EQ("GSS_C_NT_EXPORT_NAME",
            *base::DictFindString(GssapiOidValue(&export_name), "oid"));
  // An OID outside the list of name types has no "oid" key at all, just its bytes and length.
  EXPECT_EQ(R"({"bytes":"KwYBBQUC","length":6})",
            Json(GssapiOidValue(SpnegoMechOid())))
      << "SPNEGO is a mechanism, not a name type";

  ScriptedGSSAPILibrary library;
  // Zero is success and has no text to fetch, which the unchanged call count confirms.
  EXPECT_EQ(R"({"status":0})", Json(GssapiStatusValue(&library, 0, 1)));
  EXPECT_EQ(0, library.display_status_calls);
  // Without a library to ask, the number alone is logged.
  EXPECT_EQ(R"({"status":5})", Json(GssapiStatusValue(nullptr, 5, 1)));
  // The byte 0xFF cannot occur in UTF-8. The text in the middle must be left out without ending
  // the loop, so "third" still appears.
  library.status_texts[{7, 1}] = {"first", "\xff not text", "third"};
  EXPECT_EQ(R"({"message":["first","third"],"status":7})",
            Json(GssapiStatusValue(&library, 7, 1)));
  EXPECT_EQ(R"({"status":7})", Json(GssapiStatusValue(&library, 7, 2)))
      << "a mechanism code has texts of its own";
  // Exceeds both limits at once: 12 texts against 8, and 5000 bytes against 4096.
  library.status_texts[{9, 2}] =
      std::vector<std::string>(12, std::string(5000, 'm'));
  library.display_status_calls = 0;
  const base::DictValue nine = GssapiStatusValue(&library, 9, 2);
  // After the eighth call the message context is 8, not zero, so it is the limit that ends the
  // loop and not the library.
  EXPECT_EQ(8, library.display_status_calls);
  const base::ListValue* messages = base::DictFindList(nine, "message");
  ASSERT_TRUE(messages);
  ASSERT_EQ(8u, messages->size());
  EXPECT_EQ(4096u, base::ValueGetIfString(*messages->begin())->size());
  // Includes the text that was rejected and those that were cut, since buffers_alive has been
  // counting from the start of the test.
  EXPECT_EQ(0, library.buffers_alive) << "every text went back";

  // Without a context the status is 524288, or 8 << 16. The scripted library would have failed
  // with 13 << 16, so this error was not its answer.
  EXPECT_EQ(
      R"({"error":{"function":"\u003Cnone>","major_status":{"status":524288},)"
      R"("minor_status":{"status":0}}})",
      Json(GssapiContextDescription(&library, GSS_C_NO_CONTEXT)));
  // The scripted library does not look at the context it is given, so the address of a local
  // variable will do.
  int context_token = 0;
  const gss_ctx_id_t context = reinterpret_cast<gss_ctx_id_t>(&context_token);
  // describe_context is still off, so the library returns GSS_S_FAILURE, which is 13 << 16 =
  // 851968.
  EXPECT_EQ(R"({"error":{"function":"gss_inquire_context",)"
            R"("major_status":{"status":851968},"minor_status":{"status":0}}})",
            Json(GssapiContextDescription(&library, context)));
  library.describe_context = true;
  library.displayed_name = "HTTP@kdc-host.test";
  // Source and target read the same because the library displays one name for both. The flags
  // appear as a hex value and also one by one, and the lifetime is written as a string.
  EXPECT_EQ(
      R"({"flags":{"delegated":true,"mutual":true,"value":"0x00000003"},)"
      R"("lifetime":"3600","mechanism":{"bytes":"KwYBBQUC","length":6},)"
      R"("open":false,"source":{"name":"HTTP@kdc-host.test","type":)"
      R"({"bytes":"KoZIhvcSAQIBBA==","length":10,)"
      R"("oid":"GSS_C_NT_HOSTBASED_SERVICE"}},"target":{"name":)"
      R"("HTTP@kdc-host.test","type":{"bytes":"KoZIhvcSAQIBBA==",)"
      R"("length":10,"oid":"GSS_C_NT_HOSTBASED_SERVICE"}}})",
      Json(GssapiContextDescription(&library, context)));
  // inquire_context() handed out two names, and both must have been released after being
  // displayed.
  EXPECT_EQ(0, library.names_alive);
  EXPECT_EQ(0, library.buffers_alive);
}

// Records every entry of one log.
class EntryRecorder : public NetLogObserverBase {
 public:
  void OnAddEntry(const NetLogEntry& entry) override {
    // The entry is lent for this call alone, so its parameters are cloned to be examined later.
    entries.push_back({entry.type, entry.phase, base::DictClone(entry.params)});
  }
  struct Entry {
    NetLogEventType type;
    NetLogEventPhase phase;
    base::DictValue params;
  };
  std::vector<Entry> entries;
};

// The load's end names the library it took, or the last one tried and why
// that one failed; each missing function names its library.
TEST(GSSAPISharedLibraryTest, LoadEventsNameTheLibrary) {
  // Declared before the recorder, so the log is destroyed last, and the observer must be removed
  // before the test ends.
  NetLog net_log;
  EntryRecorder recorder;
  net_log.AddObserver(&recorder, NetLogCaptureMode::kDefault);
  const SourcedNetLog log = SourcedNetLog::Make(&net_log, NetLogSourceType::NONE);
  // Finds the first load end in the recorder, or gives an empty dictionary if there is none.
  // Because it takes the first, the entries are cleared between the blocks below.
  const auto load_end = [&] {
    for (const auto& entry : recorder.entries) {
      if (entry.type == NetLogEventType::AUTH_LIBRARY_LOAD &&
          entry.phase == NetLogEventPhase::END)
        return base::DictClone(entry.params);
    }
    return base::DictValue();
  };
  {
    GSSAPISharedLibrary library(ZV_GSSAPI_STUB_NINE);
    ASSERT_TRUE(library.Init(log));
    // Compares the complete parameters: a successful load reports the name and no load_result.
    EXPECT_EQ(Json(load_end()),
              std::string(R"({"library_name":")") + ZV_GSSAPI_STUB_NINE + "\"}");
  }
  recorder.entries.clear();
  {
    GSSAPISharedLibrary library(ZV_GSSAPI_STUB_EIGHT);
    EXPECT_FALSE(library.Init(log));
    const base::DictValue end = load_end();
    // Asserted first because the next line dereferences the pointer.
    ASSERT_TRUE(base::DictFindString(end, "library_name"));
    EXPECT_EQ(*base::DictFindString(end, "library_name"), ZV_GSSAPI_STUB_EIGHT);
    bool bind_failure_named = false;
    for (const auto& entry : recorder.entries) {
      if (entry.type != NetLogEventType::AUTH_LIBRARY_BIND_FAILED) continue;
      const std::string* name = base::DictFindString(entry.params, "library_name");
      // A bind failure has to name the missing function under "method" as well as the library.
      bind_failure_named = name && *name == ZV_GSSAPI_STUB_EIGHT &&
                           base::DictFindString(entry.params, "method");
    }
    EXPECT_TRUE(bind_failure_named);
  }
  recorder.entries.clear();
  {
    GSSAPISharedLibrary library("");
    // With a single candidate, the last one tried is known, and it fails at opening rather than at
    // binding.
    library.set_candidates_for_testing({"/nonexistent/libgssapi.so"});
    EXPECT_FALSE(library.Init(log));
    const base::DictValue end = load_end();
    ASSERT_TRUE(base::DictFindString(end, "library_name"));
    EXPECT_EQ(*base::DictFindString(end, "library_name"), "/nonexistent/libgssapi.so");
    ASSERT_TRUE(base::DictFindString(end, "load_result"));
    // The text comes from the platform's loader and varies, so the check asks just that there is
    // one.
    EXPECT_FALSE(base::DictFindString(end, "load_result")->empty());
  }
  net_log.RemoveObserver(&recorder);
}

// The import and the context step log the library's statuses only when
// they are not complete, and the context once there is one.
TEST_F(NegotiateTest, LibraryCallsReachTheNetLog) {
  NetLog net_log;
  EntryRecorder recorder;
  net_log.AddObserver(&recorder, NetLogCaptureMode::kDefault);
  // Makes a new handler and asks for one token with the given statuses. The token's result is
  // ignored, as this test is about the log entries; earlier ones are cleared first.
  const auto run = [&](OM_uint32 import_major, OM_uint32 init_major) {
    recorder.entries.clear();
    library_->import_major = import_major;
    library_->steps = {{init_major, ""}};
    std::unique_ptr<HttpAuthHandler> handler;
    EXPECT_EQ(OK, factory_.CreateAuthHandler(
                      AuthChallengeTokenizer("Negotiate"), AuthTarget::kProxy,
                      SSLInfo(), NetworkAnonymizationKey(), Origin("http", 80),
                      CreateReason::kChallenge, 1,
                      SourcedNetLog::Make(&net_log, NetLogSourceType::NONE),
                      nullptr, &handler));
    std::string token;
    Token(handler.get(), &token);
  };
  // Returns "absent" for a missing entry, which cannot be confused with the "{}" of an entry
  // without parameters.
  const auto params = [&](NetLogEventType type, NetLogEventPhase phase) {
    for (const auto& entry : recorder.entries) {
      if (entry.type == type && entry.phase == phase) return Json(entry.params);
    }
    return std::string("absent");
  };
  // Gives a text for the major status alone, so the minor status in the expected entry has no
  // message.
  library_->status_texts[{Routine(7), 1}] = {"No credentials"};
  run(GSS_S_COMPLETE, Routine(7));
  EXPECT_EQ(R"({"spn":"HTTP@kdc-host.test"})",
            params(NetLogEventType::AUTH_LIBRARY_IMPORT_NAME,
                   NetLogEventPhase::NONE));
  // The context is described although the step failed, because the library had already handed out
  // a handle. Describing it fails in turn, as describe_context is off, and that error is logged in
  // its place.
  EXPECT_EQ(R"({"context":{"error":{"function":"gss_inquire_context",)"
            R"("major_status":{"status":851968},"minor_status":{"status":0}}},)"
            R"("status":{"function":"gss_init_sec_context","major_status":)"
            R"({"message":["No credentials"],"status":458752},)"
            R"("minor_status":{"status":0}}})",
            params(NetLogEventType::AUTH_LIBRARY_INIT_SEC_CTX,
                   NetLogEventPhase::END));

  // Routine(2) is 2 << 16 = 131072. No text is scripted for it, so the logged status has no
  // message.
  run(Routine(2), GSS_S_COMPLETE);
  EXPECT_EQ(R"({"spn":"HTTP@kdc-host.test","status":{"function":"import_name",)"
            R"("major_status":{"status":131072},"minor_status":{"status":0}}})",
            params(NetLogEventType::AUTH_LIBRARY_IMPORT_NAME,
                   NetLogEventPhase::NONE));
  // A failed import ends the token request before the context step begins, so that event is
  // missing altogether.
  EXPECT_EQ("absent", params(NetLogEventType::AUTH_LIBRARY_INIT_SEC_CTX,
                             NetLogEventPhase::END));
  net_log.RemoveObserver(&recorder);
}

// A TLS server's channel bindings are logged once the challenge is taken;
// the bindings themselves, as upper-case hex, only where everything is
// captured. Without a certificate nothing is logged.
TEST_F(NegotiateTest, ChannelBindingsReachTheNetLog) {
  NetLog net_log;
  // Both observers watch the same log with different capture modes, so a single event must yield
  // different parameters for each.
  EntryRecorder everything, by_default;
  net_log.AddObserver(&everything, NetLogCaptureMode::kEverything);
  net_log.AddObserver(&by_default, NetLogCaptureMode::kDefault);
  const auto create = [&](const SSLInfo& ssl_info) {
    std::unique_ptr<HttpAuthHandler> handler;
    EXPECT_EQ(OK, factory_.CreateAuthHandler(
                      AuthChallengeTokenizer("Negotiate"), AuthTarget::kProxy,
                      ssl_info, NetworkAnonymizationKey(), Origin("https", 443),
                      CreateReason::kChallenge, 1,
                      SourcedNetLog::Make(&net_log, NetLogSourceType::NONE),
                      nullptr, &handler));
  };
  // Collects the parameters of each bindings event, so comparing with a one-element vector also
  // checks that it was logged just once.
  const auto bindings_events = [](const EntryRecorder& recorder) {
    std::vector<std::string> found;
    for (const auto& entry : recorder.entries) {
      if (entry.type == NetLogEventType::AUTH_CHANNEL_BINDINGS)
        found.push_back(Json(entry.params));
    }
    return found;
  };
  create(SSLInfo());
  EXPECT_TRUE(bindings_events(everything).empty());

  SSLInfo ssl_info;
  ssl_info.cert = test::TlsTestCertificate("client.der");
  ASSERT_TRUE(ssl_info.cert);
  std::string bindings;
  // Computes the bindings with the same call the handler's Init() makes, which gives the expected
  // value without fixing any bytes here.
  ASSERT_TRUE(ssl_info.cert->ServerEndpointChannelBinding(&bindings));
  create(ssl_info);
  std::string hex;
  // The loop variable is unsigned so that bytes above 0x7F are not sign-extended: 0xFF prints as
  // "FF", and 0x0A keeps its leading zero as "0A".
  for (unsigned char c : bindings) hex += base::StringPrintf("%02X", c);
  EXPECT_EQ(std::vector<std::string>{R"({"token":")" + hex + "\"}"},
            bindings_events(everything));
  // The default log still learns that there were bindings, through an entry with empty parameters.
  EXPECT_EQ(std::vector<std::string>{"{}"}, bindings_events(by_default));
  // The recorders are destroyed before the log they observe, so both are detached first.
  net_log.RemoveObserver(&everything);
  net_log.RemoveObserver(&by_default);
}

}  // namespace
}  // namespace net
