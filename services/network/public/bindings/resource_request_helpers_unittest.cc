/*
 * Tests copying a request, following a redirect and the texts put in crash annotations. The copy
 * tests run over message pipes: a counting getter serves the far end, and a test spins the run
 * loop before it looks at the count, because clone messages arrive as tasks. The redirect and
 * annotation tests are plain calls on records, with no pipe or loop. Both kinds start mostly from
 * one sample request, so a test sets just the members it is about.
 */
#include "services/network/public/bindings/resource_request_helpers.h"
#include "services/network/public/bindings/record_read_checks.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/access_observers.lumom.h"
#include "services/network/public/bindings/data_pipe_getter.lumom.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace network::lumom {
namespace {

// The last member stays empty, which makes this an origin with a readable text; an origin holding
// a token there reads as "null". Two calls with the same host compare equal, so tests can rebuild
// the expected value.
OriginRecord Https(std::string host) {
  return OriginRecord{"https", std::move(host), 443, std::nullopt};
}

// The URL, method, referrer and policy differ from those in Posted(), so a member that was not
// applied shows up: GET against POST, policy 5 against 2, host b.test against a.test.
RedirectDescriptor Redirect() {
  RedirectDescriptor redirect;
  redirect.status_code = 303;
  redirect.new_method = "GET";
  redirect.new_url = "https://b.test/next?q";
  redirect.new_site_for_cookies = SiteForCookiesRecord{SiteRecord{Https("b.test")}, true};
  redirect.new_referrer = "https://a.test/from";
  redirect.new_referrer_policy = 5;
  return redirect;
}

// Besides the members a redirect replaces, this fills some that it must leave, such as priority,
// resource type and headers. Trusted parameters stay absent; tests that need them emplace them.
ResourceRequest Posted() {
  ResourceRequest request;
  request.url.url = "https://a.test/form";
  request.method = "POST";
  request.referrer.url = "https://a.test/";
  request.referrer_policy = 2;
  request.priority = 4;
  request.resource_type = 6;
  request.request_initiator = Https("a.test");
  request.headers.headers = {{"X-Kept", {"1"}}};
  return request;
}

// A getter that counts the clone messages reaching it, over every pipe
// bound to it; each cloned receiver is bound to it too.
class CountingGetter : public DataPipeGetter {
 public:
  // The executor is kept by reference and used again on each later Bind, so it must outlive the
  // getter.
  explicit CountingGetter(base::ThreadTaskExecutor& executor)
      : executor_(executor) {}

  // Earlier pipes stay served because their receivers are kept. The receivers are given `this`, so
  // the getter must stay at one address while they live; they are destroyed along with it.
  void Bind(lumo::ScopedHandle pipe) {
    receivers_.push_back(std::make_unique<DataPipeGetterReceiver>(
        this, std::move(pipe), executor_.GetTaskRunner()));
  }
  // Answers at once with zeros and drops the pipe; the tests look at clones, not at data.
  void Read(lumo::ScopedHandle, ReadCallback callback) override {
    std::move(callback).Run(0, 0);
  }
  // Binding the new pipe to the same object is what lets a message sent on a copy raise the same
  // count as one sent on the source.
  void Clone(lumo::PendingReceiverHandle receiver) override {
    ++clones;
    Bind(receiver.PassPipe());
  }

  // One total over the first pipe and those bound through Clone.
  int clones = 0;

 private:
  base::ThreadTaskExecutor& executor_;
  std::vector<std::unique_ptr<DataPipeGetterReceiver>> receivers_;
};

class CloneTest : public testing::Test {
 protected:
  // Runs before the test body, so the thunks are in place before the first pipe is made.
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // A remote end to `getter`, with version 2.
  lumo::PendingRemoteHandle EndpointTo(CountingGetter& getter) {
    lumo::ScopedHandle ours, theirs;
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    getter.Bind(std::move(theirs));
    // The version is not zero, so that a copy which lost it would differ from the source.
    return lumo::PendingRemoteHandle(std::move(ours), 2);
  }

  // Sends one clone message through `endpoint`, as a client would.
  void SendCloneThrough(lumo::PendingRemoteHandle endpoint) {
    DataPipeGetterRemote remote(endpoint.PassPipe(), executor_.GetTaskRunner());
    lumo::ScopedHandle a, b;
    // A failure here leaves this helper, not the test that called it; the caller then sees a count
    // that did not rise.
    ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
    remote->Clone(lumo::PendingReceiverHandle(std::move(b)));
    // The loop has to run before the function returns, because `remote` and `a` are destroyed
    // there. Once it is idle the getter has counted the message and bound `b`.
    base::RunLoop().RunUntilIdle();
  }

  lumo::PendingRemoteHandle CloneGetter(const lumo::PendingRemoteHandle& h) {
    // The message name and the params writer must belong to the same interface, as the far end
    // reads the body according to the name.
    return ObserverRemoteClone(h, DataPipeGetter::kCloneName,
                               &SerializeDataPipeGetterCloneParams);
  }

  // As a fixture member it outlives the getters and remotes, which are locals of the test bodies
  // and use its task runner.
  base::ThreadTaskExecutor executor_;
};

TEST_F(CloneTest, TheCloneReachesTheSameReceiverAndTheSourceStaysUsable) {
  CountingGetter getter(executor_);
  lumo::PendingRemoteHandle source = EndpointTo(getter);
  lumo::PendingRemoteHandle copy = CloneGetter(source);
  base::RunLoop().RunUntilIdle();
  // Making the copy costs one message on the source's pipe, so the count is 1 before the test
  // sends anything itself.
  EXPECT_EQ(getter.clones, 1);
  ASSERT_TRUE(copy.is_valid());
  ASSERT_TRUE(source.is_valid());
  // Different handles show that the copy has a pipe of its own and does not alias the source's.
  EXPECT_NE(copy.handle(), source.handle());
  EXPECT_EQ(copy.version(), 2u);

  SendCloneThrough(std::move(copy));
  // The second message travels on the copy's pipe and is counted because the getter bound that
  // pipe when it handled the first.
  EXPECT_EQ(getter.clones, 2);
  SendCloneThrough(std::move(source));
  EXPECT_EQ(getter.clones, 3);

  // Without an endpoint there is no pipe to send a clone message on, and the result is empty too.
  EXPECT_FALSE(CloneGetter(lumo::PendingRemoteHandle()).is_valid());
}

TEST_F(CloneTest, MessagesOnACopyWaitUntilTheFarEndBindsIt) {
  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  lumo::PendingRemoteHandle source(std::move(ours), 0);
  lumo::PendingRemoteHandle copy = CloneGetter(source);
  // Nothing serves `source` yet; the copy is usable at once.
  CountingGetter getter(executor_);
  // The copy's receiving end is still inside the unread clone message on `source` when this remote
  // is made and used.
  DataPipeGetterRemote remote(copy.PassPipe(), executor_.GetTaskRunner());
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  remote->Clone(lumo::PendingReceiverHandle(std::move(b)));
  // Lets the sending side finish while nobody reads, so that the message really has to wait in the
  // pipe.
  base::RunLoop().RunUntilIdle();
  // Serving `source` delivers its clone message first, which binds the copy's receiver; the
  // message waiting there can then arrive. The count goes 0, 1, 2.
  getter.Bind(std::move(theirs));
  base::RunLoop().RunUntilIdle();
  // The clone message on `source`, then the one sent on the copy.
  EXPECT_EQ(getter.clones, 2);
}

TEST_F(CloneTest, ARequestCopyMatchesItsSourceAndClonesItsPipes) {
  CountingGetter getter(executor_);
  ResourceRequest request = Posted();
  request.site_for_cookies = SiteForCookiesRecord{SiteRecord{Https("a.test")}, true};
  request.navigation_redirect_chain = {URLRecord{"https://c.test/"}};
  request.cors_exempt_headers.headers = {{"X-E", {"1"}}};
  request.aux_text_1 = "text";
  // One list with values and one empty, so the copy must keep the empty entry as well.
  request.accept_signature_keys = {{1, 2}, {}};
  request.keepalive = true;
  request.debug_request_id = "id";
  request.aux_token_6 = TokenRecord{7, 8};
  request.accepted_encodings = std::vector<uint32_t>{0, 4};
  request.net_log_create_info = NetLogSource{3, 9, TimeRecord{12}};
  request.aux_value_4 = 2;
  request.allow_device_bound_sessions = false;
  request.request_body.emplace();
  request.request_body->body_value = 77;
  std::vector<DataElement>& elements = request.request_body->elements;
  elements.resize(2);
  elements[0].emplace<BytesElement>().bytes = {'h', 'i'};
  // The one pipe in this request, which is why exactly one clone message is expected below.
  elements[1].emplace<DataPipeElement>().data_pipe_getter = EndpointTo(getter);
  request.trusted_params.emplace();
  request.trusted_params->has_user_activation = true;
  request.trusted_params->isolation_info.request_type = 1;
  request.trusted_params->isolation_info.top_frame_origin = Https("a.test");
  request.trusted_params->isolation_info.frame_origin = Https("a.test");

  ResourceRequest copy = CloneResourceRequest(request);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(getter.clones, 1);
  const auto& source_pipe =
      std::get<DataPipeElement>(request.request_body->elements[1]);
  const auto& copy_pipe =
      std::get<DataPipeElement>(copy.request_body->elements[1]);
  // These handle checks come before the requests are serialised, since writing a request can take
  // pipes out of it.
  ASSERT_TRUE(source_pipe.data_pipe_getter.is_valid());
  ASSERT_TRUE(copy_pipe.data_pipe_getter.is_valid());
  EXPECT_NE(source_pipe.data_pipe_getter.handle(),
            copy_pipe.data_pipe_getter.handle());
  // The in-process token, which the bytes below cannot show.
  EXPECT_EQ(copy.aux_token_6, (TokenRecord{7, 8}));

  // Member for member the same: both write the same bytes.
  lumo::Message a(1, 0, 0), b(1, 0, 0);
  // The return value is the offset at which the record starts in the message; the comparison
  // begins there and leaves out what comes before.
  const size_t at_a = SerializeURLRequestRecord(request, &a);
  const size_t at_b = SerializeURLRequestRecord(copy, &b);
  // The sizes must match before memcmp, which would otherwise read past the shorter buffer.
  ASSERT_EQ(a.data_num_bytes() - at_a, b.data_num_bytes() - at_b);
  EXPECT_EQ(std::memcmp(a.data() + at_a, b.data() + at_b,
                        a.data_num_bytes() - at_a),
            0);
}

// A copy is traced, and so is each observer of the trusted parameters that
// it clones; an absent observer is not.
TEST_F(CloneTest, CopiesTraceThemselvesAndEveryObserverTheyClone) {
  ResourceRequest request = Posted();
  request.trusted_params.emplace();
  // Keeps the far ends open, so that the clone messages are written to pipes that still have a
  // peer.
  std::vector<lumo::ScopedHandle> far_ends;
  auto endpoint = [&far_ends] {
    lumo::ScopedHandle ours, theirs;
    EXPECT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    far_ends.push_back(std::move(theirs));
    return lumo::PendingRemoteHandle(std::move(ours), 0);
  };
  request.trusted_params->cookie_observer = endpoint();
  request.trusted_params->dizirire_observer = endpoint();
  request.trusted_params->shared_dictionary_observer = endpoint();
  base::trace_event::SetCategoryEnabledForTesting("loading", true);
  base::trace_event::ClearTraceEventsForTesting();
  const ResourceRequest copy = CloneResourceRequest(request);
  // Tracing is on just around the copy, and goes off before the checks, because the switch is not
  // tied to this test's lifetime.
  base::trace_event::SetCategoryEnabledForTesting("loading", false);
  std::vector<std::string> slices;
  for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
    // Counting begin events gives each slice once and in opening order, so the enclosing request
    // and trusted parameters come before the observers.
    if (event.phase == base::trace_event::TracePhase::kBegin)
      slices.push_back(event.name);
  }
  base::trace_event::ClearTraceEventsForTesting();
  EXPECT_EQ(slices, (std::vector<std::string>{
                        "ResourceRequest::ResourceRequest.copy_constructor",
                        "ResourceRequest::TrustedParams.copy",
                        "CookieAccessObserver.copy", "DizIrireObserver.copy",
                        "SharedDictionaryAccessObserver.copy"}));
  ASSERT_TRUE(copy.trusted_params);
  EXPECT_TRUE(copy.trusted_params->dizirire_observer.is_valid());
  EXPECT_FALSE(copy.trusted_params->trust_token_observer.is_valid());
}

// With all seven observers present, each clone is traced under its
// interface's name, in the order of the trusted parameters, and each copy
// holds an endpoint of its own.
TEST_F(CloneTest, EachOfTheSevenObserversIsTracedWhenCloned) {
  ResourceRequest request = Posted();
  request.trusted_params.emplace();
  std::vector<lumo::ScopedHandle> far_ends;
  auto endpoint = [&far_ends] {
    lumo::ScopedHandle ours, theirs;
    EXPECT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    far_ends.push_back(std::move(theirs));
    return lumo::PendingRemoteHandle(std::move(ours), 0);
  };
  TrustedParams& trusted = *request.trusted_params;
  // The order here matches the expected trace names and the `copies` array below, which is
  // compared with this one index by index.
  lumo::PendingRemoteHandle* const observers[] = {
      &trusted.cookie_observer,          &trusted.trust_token_observer,
      &trusted.url_loader_network_observer, &trusted.dizirire_observer,
      &trusted.device_bound_session_observer, &trusted.accept_ch_frame_observer,
      &trusted.shared_dictionary_observer};
  for (lumo::PendingRemoteHandle* observer : observers) *observer = endpoint();
  base::trace_event::SetCategoryEnabledForTesting("loading", true);
  base::trace_event::ClearTraceEventsForTesting();
  ResourceRequest copy = CloneResourceRequest(request);
  base::trace_event::SetCategoryEnabledForTesting("loading", false);
  std::vector<std::string> slices;
  for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
    // The suffix drops the slices of the request and of its trusted parameters, whose names end in
    // "copy_constructor" and "TrustedParams.copy".
    if (event.phase == base::trace_event::TracePhase::kBegin &&
        event.name.ends_with("Observer.copy"))
      slices.push_back(event.name);
  }
  base::trace_event::ClearTraceEventsForTesting();
  EXPECT_EQ(slices, (std::vector<std::string>{
                        "CookieAccessObserver.copy", "TrustTokenAccessObserver.copy",
                        "URLLoaderNetworkServiceObserver.copy", "DizIrireObserver.copy",
                        "DeviceBoundSessionAccessObserver.copy",
                        "AcceptCHFrameObserver.copy",
                        "SharedDictionaryAccessObserver.copy"}));
  ASSERT_TRUE(copy.trusted_params);
  TrustedParams& cloned = *copy.trusted_params;
  const lumo::PendingRemoteHandle* const copies[] = {
      &cloned.cookie_observer,          &cloned.trust_token_observer,
      &cloned.url_loader_network_observer, &cloned.dizirire_observer,
      &cloned.device_bound_session_observer, &cloned.accept_ch_frame_observer,
      &cloned.shared_dictionary_observer};
  for (size_t i = 0; i < std::size(copies); ++i) {
    EXPECT_TRUE(copies[i]->is_valid()) << i;
    // The source's endpoints must survive the copying, not move into the copy.
    EXPECT_TRUE(observers[i]->is_valid()) << i;
    EXPECT_NE(copies[i]->handle(), observers[i]->handle()) << i;
  }
}

// The shared pipe holder is one pipe for the source and every copy: the
// first of them to be sent takes it along, and the others then carry none.
TEST_F(CloneTest, CopiesShareThePipeHolder) {
  ResourceRequest request;
  request.trusted_params.emplace();
  lumo::ScopedHandle x, y;
  ASSERT_EQ(lumo::CreateMessagePipe(x, y), LUMO_RESULT_OK);
  // The raw value is read before `x` is moved into the holder; afterwards `x` no longer has it.
  const LumoHandle pipe = x.get();
  request.trusted_params->shared_pipe_holder =
      std::make_shared<lumo::ScopedHandle>(std::move(x));

  ResourceRequest copy = CloneResourceRequest(request);
  ASSERT_TRUE(copy.trusted_params->shared_pipe_holder);
  // Compares the shared pointers themselves: both requests refer to one holder object, not to two
  // holders with equal contents.
  EXPECT_EQ(copy.trusted_params->shared_pipe_holder,
            request.trusted_params->shared_pipe_holder);
  EXPECT_EQ(copy.trusted_params->shared_pipe_holder->get(), pipe);

  lumo::Message message(1, 0, 0);
  SerializeURLRequestRecord(copy, &message);
  EXPECT_EQ(message.handles().size(), 1u);
  // Serialising the copy emptied the common holder, so the source sees it without a pipe although
  // the source was never sent.
  EXPECT_FALSE(request.trusted_params->shared_pipe_holder->is_valid());
}

TEST_F(CloneTest, ChunkedGettersMoveOnlyWhenAsked) {
  ResourceRequest request;
  request.request_body.emplace();
  lumo::ScopedHandle x, y;
  ASSERT_EQ(lumo::CreateMessagePipe(x, y), LUMO_RESULT_OK);
  request.request_body->elements.push_back(ChunkedDataPipeElement{
      lumo::PendingRemoteHandle(std::move(x), 0), true});

  ResourceRequest copy = CloneResourceRequest(request);
  // A reference into the copy's element list; it stays good across the move below, which fills the
  // getter in place.
  auto& chunked =
      std::get<ChunkedDataPipeElement>(copy.request_body->elements[0]);
  EXPECT_TRUE(chunked.chunked_flag);
  // The flag was copied but the getter was not, so until the move the copy's element is
  // incomplete.
  EXPECT_FALSE(chunked.chunked_data_pipe_getter.is_valid());

  MoveUnclonablePipes(request, &copy);
  EXPECT_TRUE(chunked.chunked_data_pipe_getter.is_valid());
  // The getter has a single owner at a time, so the source's element must have lost it.
  EXPECT_FALSE(std::get<ChunkedDataPipeElement>(request.request_body->elements[0])
                   .chunked_data_pipe_getter.is_valid());
}

TEST(ApplyRedirectToRequestTest, ChangesOnlyTheRedirectedMembers) {
  ResourceRequest request = Posted();
  ApplyRedirectToRequest(&request, Redirect());
  EXPECT_EQ(request.url.url, "https://b.test/next?q");
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.referrer.url, "https://a.test/from");
  EXPECT_EQ(request.referrer_policy, 5);
  EXPECT_EQ(request.site_for_cookies, Redirect().new_site_for_cookies);
  // A fresh sample is the baseline. It also covers mode and credentials mode, which Posted()
  // leaves at their defaults.
  const ResourceRequest before = Posted();
  EXPECT_EQ(request.priority, before.priority);
  EXPECT_EQ(request.resource_type, before.resource_type);
  EXPECT_EQ(request.request_initiator, before.request_initiator);
  EXPECT_EQ(request.headers, before.headers);
  EXPECT_EQ(request.mode, before.mode);
  EXPECT_EQ(request.credentials_mode, before.credentials_mode);
  // A redirect must not create trusted parameters for a request that had none.
  EXPECT_FALSE(request.trusted_params);

  // A referrer that does not parse is no referrer.
  RedirectDescriptor redirect = Redirect();
  redirect.new_referrer = "not a url";
  ApplyRedirectToRequest(&request, redirect);
  EXPECT_EQ(request.referrer.url, "");
}

TEST(ApplyRedirectToRequestTest, IsolationFollowsTheNewOriginByRequestType) {
  // Type 0 moves both origins, type 1 the frame's alone, and type 2 neither.
  const struct {
    int32_t request_type;
    bool top_moves;
    bool frame_moves;
  } cases[] = {{0, true, true}, {1, false, true}, {2, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request_type);
    ResourceRequest request = Posted();
    request.trusted_params.emplace();
    IsolationInfo& info = request.trusted_params->isolation_info;
    info.request_type = c.request_type;
    // The two starting hosts differ from each other and from b.test, so an origin that moved
    // wrongly or was swapped is noticed.
    info.top_frame_origin = Https("top.test");
    info.frame_origin = Https("frame.test");
    ApplyRedirectToRequest(&request, Redirect());
    EXPECT_EQ(info.top_frame_origin,
              c.top_moves ? Https("b.test") : Https("top.test"));
    EXPECT_EQ(info.frame_origin,
              c.frame_moves ? Https("b.test") : Https("frame.test"));
    // The URL follows the redirect for type 2 as well, where the isolation origins stay.
    EXPECT_EQ(request.url.url, "https://b.test/next?q");
  }
}

// A top frame redirected to another site takes that site as its site for
// cookies, so the redirected isolation still reads as consistent; a sub
// frame keeps the top frame's.
TEST(ApplyRedirectToRequestTest, RedirectedIsolationStaysConsistent) {
  const struct {
    int32_t request_type;
    const char* site_host;
  } cases[] = {{0, "b.test"}, {1, "top.test"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request_type);
    ResourceRequest request = Posted();
    request.trusted_params.emplace();
    IsolationInfo& info = request.trusted_params->isolation_info;
    info.request_type = c.request_type;
    info.top_frame_origin = Https("top.test");
    // The top-frame case starts with the same host in both places; the sub-frame case has a frame
    // on another host than its top frame.
    info.frame_origin = Https(c.request_type == 0 ? "top.test" : "frame.test");
    info.site_for_cookies.site.site = Https("top.test");
    info.site_for_cookies.schemefully_same = true;
    // Checks the starting state, so that a failure of the same check after the redirect points at
    // the redirect and not at the setup.
    ASSERT_TRUE(IsConsistentIsolation(info));
    ApplyRedirectToRequest(&request, Redirect());
    // In the sub-frame case this stays top.test even though the redirect carries a site for
    // cookies on b.test, which goes to the request's own member.
    EXPECT_EQ(info.site_for_cookies.site.site.host, c.site_host);
    EXPECT_TRUE(info.site_for_cookies.schemefully_same);
    EXPECT_TRUE(IsConsistentIsolation(info));
  }
}

TEST(RequestCrashKeysTest, DescribeTheRequest) {
  ResourceRequest request = Posted();
  EXPECT_EQ(RequestCrashKeys::UrlText(request), "https://a.test/form");
  // Port 443 is the default for https and is left out of the text.
  EXPECT_EQ(RequestCrashKeys::InitiatorText(request), "https://a.test");
  EXPECT_EQ(RequestCrashKeys::ResourceTypeText(request), "6");
  request.request_initiator.reset();
  // An absent initiator reads "nullptr", which keeps it apart from the "null" of an origin with a
  // token, checked next.
  EXPECT_EQ(RequestCrashKeys::InitiatorText(request), "nullptr");
  request.request_initiator =
      OriginRecord{"https", "a.test", 443, TokenRecord{5, 6}};
  EXPECT_EQ(RequestCrashKeys::InitiatorText(request), "null");
  // Setting and clearing the annotations is safe with no crash reporter.
  { const RequestCrashKeys keys(request); }
}

}  // namespace
}  // namespace network::lumom
