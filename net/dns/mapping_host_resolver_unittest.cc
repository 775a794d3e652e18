/*
 * Checks that each way of asking for a name is rewritten or refused before the inner resolver is
 * reached. RecordingResolver takes the place of the inner one and writes down each target as text,
 * so a test can compare both the result of Start and what was passed on. StartOne turns a table
 * row into one request of the chosen form.
 */
#include "net/dns/mapping_host_resolver.h"

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"

namespace net {
namespace {

// Tags the tuples as canonical already, which holds for the lower-case literal hosts used here.
constexpr auto kCanonical = url::SchemeHostPortTuple::kAlreadyCanonicalized;

// Records the target of every request it is asked for; its requests
// succeed at once with no results.
class RecordingResolver final : public HostResolver {
 public:
  // `seen` is not owned and must outlive the resolver, so the tests declare it first.
  explicit RecordingResolver(std::vector<std::string>* seen) : seen_(seen) {}

  void OnShutdown() override {}
  std::unique_ptr<HostResolveRequest> CreateRequest(
      url::SchemeHostPortTuple host, NetworkAnonymizationKey, SourcedNetLog,
      std::optional<ResolveOptions>) override {
    // The text shows which form arrived: a tuple prints its scheme, a host and port does not. Port
    // 80 is left out after http, being its default, while 81 is printed.
    seen_->push_back(ResolveTarget(std::move(host)).ToString());
    // Despite the name, a request made with OK reports success from Start. An OK result therefore
    // shows that the inner request was handed back to the caller.
    return CreateFailingRequest(OK);
  }
  std::unique_ptr<HostResolveRequest> CreateRequest(
      const HostAndPort& host, const NetworkAnonymizationKey&,
      const SourcedNetLog&, const std::optional<ResolveOptions>&) override {
    seen_->push_back(ResolveTarget(host).ToString());
    return CreateFailingRequest(OK);
  }
  std::unique_ptr<ServiceEndpointRequest> CreateServiceEndpointRequest(
      ResolveTarget host, NetworkAnonymizationKey, SourcedNetLog,
      ResolveOptions) override {
    // The prefix tells this method's calls from those of CreateRequest, which would print the same
    // target.
    seen_->push_back("endpoints " + host.ToString());
    return CreateFailingServiceEndpointRequest(OK);
  }
  bool IsHappyEyeballsV3Enabled() const override { return false; }
  std::unique_ptr<MdnsListener> CreateMdnsListener(
      const HostAndPort& host, DnsQueryType) override {
    seen_->push_back("mdns " + host.ToString());
    return nullptr;
  }

 private:
  std::vector<std::string>* const seen_;
};

// CreateServiceEndpointRequest is covered twice because a ResolveTarget holds either a tuple or a
// bare host and port, and Rewrite treats the two differently.
enum class Form { kTuple, kHostAndPort, kEndpointsTuple, kEndpointsHost };

// Creates and starts one request of `form` for host:port; returns its
// Start result.
int StartOne(HostResolver& resolver, Form form, const char* host,
             uint16_t port) {
  const url::SchemeHostPortTuple tuple("http", host, port, kCanonical);
  switch (form) {
    // The request is a temporary that dies with the return statement. That is enough because Start
    // gives its result at once, and the callback stays unused.
    case Form::kTuple:
      return resolver
          .CreateRequest(tuple, NetworkAnonymizationKey(), SourcedNetLog(),
                         std::nullopt)
          ->Start(base::BindSingleUse([](int) {}));
    case Form::kHostAndPort:
      return resolver
          .CreateRequest(HostAndPort(host, port), NetworkAnonymizationKey(),
                         SourcedNetLog(), std::nullopt)
          ->Start(base::BindSingleUse([](int) {}));
    case Form::kEndpointsTuple:
      return resolver
          .CreateServiceEndpointRequest(ResolveTarget(tuple),
                                        NetworkAnonymizationKey(),
                                        SourcedNetLog(), ResolveOptions())
          ->Start(nullptr);
    case Form::kEndpointsHost:
      return resolver
          .CreateServiceEndpointRequest(ResolveTarget(HostAndPort(host, port)),
                                        NetworkAnonymizationKey(),
                                        SourcedNetLog(), ResolveOptions())
          ->Start(nullptr);
  }
  // For a value outside the enum; no row expects ERR_FAILED, so it could not pass unnoticed.
  return ERR_FAILED;
}

TEST(MappingHostResolverTest, RewritesOrFailsEveryRequestForm) {
  struct Case {
    const char* rules;
    Form form;
    const char* host;
    uint16_t port;
    int expected_rv;
    // What the inner resolver was asked for; empty: nothing.
    const char* expected_inner;
  };
  const Case kCases[] = {
      // The bare wildcard rewrites every form, port included.
      {"map * 127.0.0.1:8080", Form::kTuple, "a.test", 80, OK,
       "http://127.0.0.1:8080"},
      {"map * 127.0.0.1:8080", Form::kHostAndPort, "a.test", 80, OK,
       "127.0.0.1:8080"},
      {"map * 127.0.0.1:8080", Form::kEndpointsTuple, "a.test", 80, OK,
       "endpoints http://127.0.0.1:8080"},
      {"map * 127.0.0.1:8080", Form::kEndpointsHost, "a.test", 80, OK,
       "endpoints 127.0.0.1:8080"},
      // Without a replacement port the request's port stays.
      {"map *.test 192.0.2.1", Form::kHostAndPort, "a.test", 81, OK,
       "192.0.2.1:81"},
      {"map *.test 192.0.2.1", Form::kTuple, "a.test", 81, OK,
       "http://192.0.2.1:81"},
      // No rule matches: unchanged.
      {"map *.test 192.0.2.1", Form::kHostAndPort, "a.example", 80, OK,
       "a.example:80"},
      {"map *.test 192.0.2.1", Form::kEndpointsTuple, "a.example", 80, OK,
       "endpoints http://a.example"},
      // A pattern with a port is tried against "host:port".
      {"map *:8443 192.0.2.2", Form::kHostAndPort, "a.test", 8443, OK,
       "192.0.2.2:8443"},
      {"map *:8443 192.0.2.2", Form::kHostAndPort, "a.test", 443, OK,
       "a.test:443"},
      // "^NOTFOUND" fails at Start in every form; the exclusion escapes it.
      {"map * ^NOTFOUND, exclude localhost", Form::kTuple, "a.test", 80,
       ERR_NAME_NOT_RESOLVED, ""},
      {"map * ^NOTFOUND, exclude localhost", Form::kHostAndPort, "a.test", 80,
       ERR_NAME_NOT_RESOLVED, ""},
      {"map * ^NOTFOUND, exclude localhost", Form::kEndpointsTuple, "a.test",
       80, ERR_NAME_NOT_RESOLVED, ""},
      {"map * ^NOTFOUND, exclude localhost", Form::kEndpointsHost, "a.test", 80,
       ERR_NAME_NOT_RESOLVED, ""},
      {"map * ^NOTFOUND, exclude localhost", Form::kHostAndPort, "localhost",
       80, OK, "localhost:80"},
      {"map * ^NOTFOUND, exclude localhost", Form::kTuple, "localhost", 80, OK,
       "http://localhost"},
      // A rule that does not parse is skipped; the next still applies.
      {"bogus rule, map * 192.0.2.3", Form::kHostAndPort, "a.test", 80, OK,
       "192.0.2.3:80"},
  };
  // Every row gets a new resolver and record, so no rules or targets carry over.
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << c.rules << " / " << static_cast<int>(c.form) << " / "
                 << c.host << ":" << c.port);
    std::vector<std::string> seen;
    MappingHostResolver resolver(std::make_unique<RecordingResolver>(&seen));
    resolver.SetRulesFromString(c.rules);
    EXPECT_EQ(c.expected_rv, StartOne(resolver, c.form, c.host, c.port));
    if (*c.expected_inner) {
      // Comparing the whole vector also shows that the inner resolver was asked exactly once.
      EXPECT_EQ(std::vector<std::string>{c.expected_inner}, seen);
    } else {
      // A refused name must leave no trace: the failing request is made without asking the inner
      // resolver.
      EXPECT_TRUE(seen.empty());
    }
  }
}

// An mDNS listener is the inner resolver's to make, for the host asked
// for (no rule rewrites it).
TEST(MappingHostResolverTest, MdnsListenersComeFromTheInnerResolver) {
  std::vector<std::string> seen;
  MappingHostResolver resolver(std::make_unique<RecordingResolver>(&seen));
  // The rule matches the host asked for, so an applied rewrite would show up as b.test in the
  // record.
  resolver.SetRulesFromString("MAP a.test b.test");
  EXPECT_FALSE(resolver.CreateMdnsListener(HostAndPort("a.test", 80),
                                           DnsQueryType::A));
  EXPECT_EQ(std::vector<std::string>{"mdns a.test:80"}, seen);
}

}  // namespace
}  // namespace net
