/*
 * Runs SimpleURLLoader against a scripted factory that records each request and lets the test play
 * the network by hand, sending heads, redirects, completions and body bytes. Messages to the
 * loader travel over a client pipe and are handled only when the loop runs, so tests queue them,
 * call Run and then check. A fetch's outcome is read from its callback, the run counter and the
 * net error. File fetches also need a thread pool, and their fixture pumps both sequences in turn.
 * The deadline test replaces the executor with mock time.
 */
#include "services/network/loader/simple_url_loader.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/files/file_enumerator.h"
#include "base/files/file_deletion.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/files/temp_file_util.h"
#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/test/mock_time_task_runner.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/loader/test/stray_call.h"

namespace network {
namespace {

using lumom::LoadCompletionStatus;
using lumom::URLResponseInfo;

lumom::URLResponseInfo Head(int status) {
  URLResponseInfo head;
  // The raw form is the status line, a NUL, the header line and two closing NULs. The NULs are
  // added as counted strings because one inside a literal would end the text there. Head(404)
  // starts with "HTTP/1.1 404 X".
  const std::string raw = "HTTP/1.1 " + std::to_string(status) + " X" +
                          std::string(1, '\0') +
                          "Content-Type: application/json" +
                          std::string(2, '\0');
  head.headers =
      lumom::ResponseHeadersRecord{std::vector<uint8_t>(raw.begin(), raw.end())};
  return head;
}

LoadCompletionStatus Status(int32_t error, int64_t decoded_length = 0) {
  LoadCompletionStatus status;
  status.error_code = error;
  // The loader compares this length with the bytes it read from the body, so a test that sends a
  // body has to give the matching length to get a success. Zero suits answers without a body.
  status.decoded_body_length = decoded_length;
  return status;
}

// Records what the loader asks of the URL loader.
class RecordingURLLoader : public lumom::URLLoader {
 public:
  void FollowRedirect(const std::vector<std::string>& removed,
                      const lumom::HttpRequestHeadersRecord&,
                      const lumom::HttpRequestHeadersRecord&,
                      const std::optional<lumom::URLRecord>&) override {
    // Only the names to remove are kept. The number of entries also tells how many redirects were
    // followed.
    follows.push_back(removed);
  }
  void SetPriority(int32_t, int32_t) override {}
  std::vector<std::vector<std::string>> follows;
};

// A factory whose loads the test answers by hand.
class ScriptedFactory : public lumom::URLLoaderFactory {
 public:
  // One load stands for one attempt and owns the factory's ends of both pipes, so dropping it
  // disconnects the loader. `loader` is declared before `receiver` and is therefore destroyed
  // after it, so the receiver does not outlive the object it calls.
  struct Load {
    std::string url;
    std::string method;
    uint32_t options = 0;
    int32_t request_id = 0;
    bool enable_upload_progress = false;
    lumom::HttpRequestHeadersRecord headers;
    // The body's pieces: bytes and file pieces copied, data-pipe getters
    // taken.
    std::vector<lumom::BytesElement> bytes;
    std::vector<lumom::FileElement> files;
    std::vector<lumo::PendingRemoteHandle> getters;
    RecordingURLLoader loader;
    std::unique_ptr<lumom::URLLoaderReceiver> receiver;
    std::unique_ptr<lumom::URLLoaderClientRemote> client;
  };

  using lumom::URLLoaderFactory::CreateLoaderAndStart;
  void CreateLoaderAndStart(lumo::PendingReceiverHandle loader,
                            int32_t request_id, uint32_t options,
                            lumom::URLRequestRecord& request,
                            lumo::PendingRemoteHandle client,
                            const lumom::TrafficAnnotation& annotation) override {
    // The request is only borrowed for this call, so what the tests look at later is copied into
    // the load.
    auto load = std::make_unique<Load>();
    load->url = request.url.url;
    load->method = request.method;
    load->options = options;
    load->request_id = request_id;
    load->enable_upload_progress = request.enable_upload_progress;
    load->headers = request.headers;
    if (request.request_body) {
      // Elements are sorted by kind, so a test can tell an inlined body, a file and a streamed
      // body apart by which list is filled. A getter is moved out because it owns its pipe end,
      // which leaves the request's element without one.
      for (lumom::DataElement& element : request.request_body->elements) {
        if (auto* bytes = std::get_if<lumom::BytesElement>(&element))
          load->bytes.push_back(*bytes);
        if (auto* file = std::get_if<lumom::FileElement>(&element))
          load->files.push_back(*file);
        if (auto* pipe = std::get_if<lumom::DataPipeElement>(&element))
          load->getters.push_back(std::move(pipe->data_pipe_getter));
      }
    }
    // Both ends are bound to the current sequence, so messages in either direction are handled
    // when the test runs the loop.
    load->receiver = std::make_unique<lumom::URLLoaderReceiver>(
        &load->loader, loader.PassPipe(),
        base::GetCurrentSequencedTaskRunner());
    load->client = std::make_unique<lumom::URLLoaderClientRemote>(
        client.PassPipe(), base::GetCurrentSequencedTaskRunner());
    // Holds the annotation of the latest load only.
    annotation_hash = annotation.hash_code;
    // Loads are stored in the order they start: index 0 is the first attempt and index 1 the first
    // retry.
    loads.push_back(std::move(load));
  }
  void Clone(lumo::PendingReceiverHandle receiver) override {
    // The clone's receiver calls this same object, so a load started through a clone lands in
    // `loads` beside the direct ones.
    clones.push_back(std::make_unique<lumom::URLLoaderFactoryReceiver>(
        this, receiver.PassPipe(), base::GetCurrentSequencedTaskRunner()));
  }

  lumom::URLLoaderClientProxy* Client(size_t i = 0) {
    // `at` throws when no such load was started, instead of reading past the end of the vector.
    return loads.at(i)->client->operator->();
  }

  std::vector<std::unique_ptr<Load>> loads;
  std::vector<std::unique_ptr<lumom::URLLoaderFactoryReceiver>> clones;
  uint32_t annotation_hash = 0;
};

// Whether the IPC core can carry a data-pipe end in a message: the body's
// road over the client pipe. A core that cannot fails the tests that need
// it.
bool DataPipeEndsTravel() {
  const uint32_t options[4] = {16, 0, 1, 16};
  LumoHandle producer = 0, consumer = 0;
  CHECK_EQ(lumo::SystemThunks::Entry136(options, &producer, &consumer),
           LUMO_RESULT_OK);
  lumo::ScopedHandle producer_end(producer);
  lumo::ScopedHandle a, b;
  // `b` stays open during the write, so a closed peer cannot be the reason that it fails.
  CHECK_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  lumo::Message message(1, 0, 0);
  // The consumer end goes into the message, which is why only the producer end gets a ScopedHandle
  // here.
  message.mutable_handles()->push_back(consumer);
  message.AttachHandlesForSend();
  return lumo::SystemThunks::WriteMessage(a.get(), message.TakeSystemMessage(),
                                          nullptr) == LUMO_RESULT_OK;
}

// A body pipe holding `data`; the producer end is closed unless the caller
// takes it.
lumo::ScopedHandle BodyPipe(std::string_view data,
                            lumo::ScopedHandle* producer_out = nullptr) {
  const uint32_t options[4] = {16, 0, 1, 65536};
  LumoHandle producer = 0, consumer = 0;
  CHECK_EQ(lumo::SystemThunks::Entry136(options, &producer, &consumer),
           LUMO_RESULT_OK);
  lumo::ScopedHandle producer_end(producer);
  uint32_t size = static_cast<uint32_t>(data.size());
  // An empty body writes nothing; it is a pipe whose producer closes without having sent a byte.
  if (size > 0) {
    CHECK_EQ(lumo::SystemThunks::WriteData(producer_end.get(), data.data(),
                                           &size, nullptr),
             LUMO_RESULT_OK);
  }
  // When the caller does not ask for the producer, it closes on return, and the pipe then holds
  // the whole body together with its end. A caller that takes it can add bytes later and choose
  // when the body ends.
  if (producer_out) *producer_out = std::move(producer_end);
  return lumo::ScopedHandle(consumer);
}

class SimpleURLLoaderTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  std::unique_ptr<SimpleURLLoader> NewLoader(
      std::string url = "http://127.0.0.1:9222/json/version") {
    // A new request for each loader, with only the URL set, so a test that looks at other fields
    // sees what the loader put there. The annotation number is the one TheRequestReachesTheFactory
    // expects at the factory.
    auto request = std::make_unique<lumom::URLRequestRecord>();
    request->url.url = url;
    return SimpleURLLoader::Create(std::move(request),
                                   lumom::TrafficAnnotation{3556498});
  }

  // Starts a string fetch; the result lands in `result_` once.
  void FetchToString(SimpleURLLoader* loader, uint64_t limit = UINT64_MAX / 2) {
    // The default limit, UINT64_MAX / 2, equals the largest int64_t, the type in which the string
    // handler holds its limit. The callback is bound to the raw fixture pointer, which stays valid
    // because the tests' loaders are locals that go away before the fixture.
    loader->FetchToString(
        &factory_,
        base::BindSingleUse(
            [](SimpleURLLoaderTest* test, std::optional<std::string> body) {
              // Counted apart from the result, so a callback that ran twice, or one that ran with
              // no body, can be told from one that never ran.
              ++test->callbacks_;
              test->result_ = std::move(body);
            },
            this),
        limit);
  }

  void Run() { base::RunLoop().RunUntilIdle(); }

  // Declared first, so it exists before the factory binds anything to the current sequence and is
  // destroyed after the factory's pipes.
  base::ThreadTaskExecutor executor_;
  ScriptedFactory factory_;
  int callbacks_ = 0;
  std::optional<std::string> result_;
};

TEST_F(SimpleURLLoaderTest, TheRequestReachesTheFactory) {
  auto loader = NewLoader();
  loader->SetFactoryOptions(0x10);
  loader->AssignRequestId(5);
  FetchToString(loader.get());
  // Nothing has run the loop yet: the first attempt calls the factory from within the fetch call
  // itself.
  ASSERT_EQ(factory_.loads.size(), 1u);
  EXPECT_EQ(factory_.loads[0]->url,
            "http://127.0.0.1:9222/json/version");
  EXPECT_EQ(factory_.loads[0]->method, "GET");
  EXPECT_EQ(factory_.loads[0]->options, 0x10u);
  EXPECT_EQ(factory_.loads[0]->request_id, 5);
  EXPECT_EQ(factory_.annotation_hash, 3556498u);
  // -1 is what the loader reports while the fetch has no result yet.
  EXPECT_EQ(loader->GetNetError(), -1);
  EXPECT_EQ(loader->FinalURL().spec(), "http://127.0.0.1:9222/json/version");
}

TEST_F(SimpleURLLoaderTest, HttpErrorsFailWithTheHeadKept) {
  auto loader = NewLoader();
  FetchToString(loader.get());
  // The head alone decides the result. No body pipe and no completion are sent, and the callback
  // still runs with no body and -379.
  factory_.Client()->OnResponse(Head(404), lumo::ScopedHandle(), std::nullopt);
  Run();
  EXPECT_EQ(callbacks_, 1);
  EXPECT_FALSE(result_);
  EXPECT_EQ(loader->GetNetError(), -379);
  ASSERT_TRUE(loader->GetResponseInfo());
  EXPECT_EQ(loader->ResponseHeaders()->response_code(), 404);
  // Each call hands out headers of its own: a caller that changes them
  // changes nothing the next one reads.
  loader->ResponseHeaders()->SetStatusLine("HTTP/1.1 200 OK");
  loader->ResponseHeaders()->RemoveHeader("Content-Type");
  EXPECT_EQ(loader->ResponseHeaders()->response_code(), 404);
  EXPECT_TRUE(loader->ResponseHeaders()->Contains("Content-Type"));
  // Nothing after the result.
  factory_.Client()->OnComplete(Status(0));
  Run();
  EXPECT_EQ(callbacks_, 1);
  // Without the head there are no headers either.
  EXPECT_TRUE(loader->ReleaseResponseInfo());
  // ReleaseResponseInfo takes the head away from the loader, and the headers are built from that
  // head, so asking for them now gives nothing.
  EXPECT_FALSE(loader->ResponseHeaders());
}

TEST_F(SimpleURLLoaderTest, SuccessWithoutABodyPipeIsUnexpected) {
  auto loader = NewLoader();
  FetchToString(loader.get());
  // A 200 head without a body pipe, followed by a completion without an error, still cannot give a
  // string. The fetch fails with -9 instead of passing off an empty body as the result.
  factory_.Client()->OnResponse(Head(200), lumo::ScopedHandle(), std::nullopt);
  factory_.Client()->OnComplete(Status(0));
  Run();
  EXPECT_EQ(callbacks_, 1);
  EXPECT_FALSE(result_);
  EXPECT_EQ(loader->GetNetError(), -9);
  // The peer's completion said 0, which contradicts the failure, so no completion status is
  // reported.
  EXPECT_FALSE(loader->GetCompletionStatus());
}

TEST_F(SimpleURLLoaderTest, FailuresFromThePeer) {
  // Each script sends the messages that break the fetch, and `close_pipes` additionally drops the
  // client's end afterwards. The expected codes keep the cases apart: the peer's own error passes
  // through as -102, messages out of order give -9, and a closed pipe gives -2.
  struct Case {
    std::string_view label;
    std::function<void(lumom::URLLoaderClientProxy*)> script;
    bool close_pipes;
    int32_t net_error;
  };
  const Case cases[] = {
      {"completion error",
       [](auto* c) { c->OnComplete(Status(-102)); }, false, -102},
      {"second head",
       [](auto* c) {
         URLResponseInfo head = Head(200);
         c->OnResponse(Head(200), lumo::ScopedHandle(), std::nullopt);
         c->OnResponse(Head(200), lumo::ScopedHandle(), std::nullopt);
       },
       false, -9},
      {"redirect after the head",
       [](auto* c) {
         c->OnResponse(Head(200), lumo::ScopedHandle(), std::nullopt);
         lumom::RedirectDescriptor redirect;
         redirect.new_url = "http://127.0.0.1:9222/other";
         c->OnRedirect(redirect, Head(302));
       },
       false, -9},
      {"client pipe closed", [](auto*) {}, true, -2},
  };
  for (const Case& c : cases) {
    ScriptedFactory factory;
    std::swap(factory_.loads, factory.loads);
    callbacks_ = 0;
    result_.reset();
    auto loader = NewLoader();
    FetchToString(loader.get());
    c.script(factory_.Client());
    // Resetting the remote closes the client pipe before a completion was sent, which is how the
    // loader notices that the peer is gone.
    if (c.close_pipes) factory_.loads[0]->client.reset();
    Run();
    EXPECT_EQ(callbacks_, 1) << c.label;
    EXPECT_FALSE(result_) << c.label;
    EXPECT_EQ(loader->GetNetError(), c.net_error) << c.label;
    // Clears the finished load, so that Client() with its default index 0 means the next case's
    // load.
    factory_.loads.clear();
  }
}

TEST_F(SimpleURLLoaderTest, RedirectsAreFollowedWithTheNamesToRemove) {
  auto loader = NewLoader();
  std::vector<std::string> seen;
  loader->SetOnRedirect(base::BindReusable(
      [](std::vector<std::string>* seen, const url::CanonicalURL& before,
         const lumom::RedirectDescriptor& redirect,
         const lumom::URLResponseInfo&, std::vector<std::string>* removed) {
        // `before` is the URL being left and `redirect.new_url` the one to go to. The loader's
        // FinalURL changes to the latter.
        seen->push_back(before.spec() + " -> " + redirect.new_url);
        // Names added here are passed on with FollowRedirect and arrive in the recorded `follows`.
        removed->push_back("X-Drop");
      },
      &seen));
  FetchToString(loader.get());
  lumom::RedirectDescriptor redirect;
  redirect.status_code = 302;
  redirect.new_url = "http://127.0.0.1:9222/json/list";
  factory_.Client()->OnRedirect(redirect, Head(302));
  // One Run covers both directions: the redirect going to the loader and the follow call coming
  // back.
  Run();
  EXPECT_EQ(seen, std::vector<std::string>{
                      "http://127.0.0.1:9222/json/version -> "
                      "http://127.0.0.1:9222/json/list"});
  EXPECT_EQ(loader->FinalURL().spec(), "http://127.0.0.1:9222/json/list");
  ASSERT_EQ(factory_.loads[0]->loader.follows.size(), 1u);
  EXPECT_EQ(factory_.loads[0]->loader.follows[0],
            std::vector<std::string>{"X-Drop"});
  // A followed redirect is not a result; the fetch goes on waiting for a head.
  EXPECT_EQ(callbacks_, 0);
}

// The pipe to the URL loader is read only once the fetch first calls
// through it, to follow a redirect: a stray message from the loader's side
// waits until then, and only then is refused, closing the pipe.
TEST_F(SimpleURLLoaderTest, TheLoaderPipeIsReadFromTheFirstFollowOn) {
  // Keeps the loader's pipe end raw instead of binding a receiver to it, so the test can write a
  // message into it and watch whether the other side closes.
  class HoldingFactory : public lumom::URLLoaderFactory {
   public:
    using lumom::URLLoaderFactory::CreateLoaderAndStart;
    void CreateLoaderAndStart(lumo::PendingReceiverHandle loader_end, int32_t,
                              uint32_t, lumom::URLRequestRecord&,
                              lumo::PendingRemoteHandle client_end,
                              const lumom::TrafficAnnotation&) override {
      loader = loader_end.PassPipe();
      client = std::make_unique<lumom::URLLoaderClientRemote>(
          client_end.PassPipe(), base::GetCurrentSequencedTaskRunner());
    }
    void Clone(lumo::PendingReceiverHandle) override {}
    lumo::ScopedHandle loader;
    std::unique_ptr<lumom::URLLoaderClientRemote> client;
  };
  // Declared before the loader, so the factory is still there when the loader is destroyed.
  HoldingFactory below;
  auto loader = NewLoader();
  loader->FetchToString(
      &below, base::BindSingleUse([](std::optional<std::string>) {}),
      UINT64_MAX / 2);
  ASSERT_TRUE(below.loader.is_valid());
  ASSERT_TRUE(test::WriteStrayCall(below.loader));
  Run();
  // The stray message has been written and the loop has run, yet the pipe is open, because nobody
  // reads this end so far.
  EXPECT_FALSE(test::PeerClosed(below.loader));

  lumom::RedirectDescriptor redirect;
  redirect.status_code = 302;
  redirect.new_url = "http://127.0.0.1:9222/json/list";
  (*below.client)->OnRedirect(redirect, Head(302));
  // The redirect makes the loader call through the pipe for the first time. From then on the pipe
  // is read, the waiting message is found and refused, and the peer closes.
  Run();
  EXPECT_TRUE(test::PeerClosed(below.loader));
}

TEST_F(SimpleURLLoaderTest, A503IsRetriedThroughTheClone) {
  auto loader = NewLoader();
  int started = 0;
  loader->SetOnResponseStarted(base::BindSingleUse(
      [](int* started, const url::CanonicalURL&, const URLResponseInfo&) {
        ++*started;
      },
      &started));
  // One retry, and only for 5xx answers: the 503 below uses it up, and the 404 of the second
  // attempt is outside the policy in any case.
  loader->SetRetryPolicy(1, SimpleURLLoader::kRetryOn5xx);
  FetchToString(loader.get());
  Run();
  // A fetch that may be retried asks for a clone of the factory up front, before any answer has
  // arrived.
  ASSERT_EQ(factory_.clones.size(), 1u);
  factory_.Client(0)->OnResponse(Head(503), lumo::ScopedHandle(), std::nullopt);
  Run();
  ASSERT_EQ(factory_.loads.size(), 2u);
  // The head of an attempt that is retried is not announced; the response-started callback is kept
  // for the head that decides the fetch.
  EXPECT_EQ(started, 0);
  EXPECT_EQ(loader->RetryCount(), 1);
  factory_.Client(1)->OnResponse(Head(404), lumo::ScopedHandle(), std::nullopt);
  Run();
  // The callback runs once for the final head, although that head is an HTTP error.
  EXPECT_EQ(started, 1);
  EXPECT_EQ(callbacks_, 1);
  EXPECT_EQ(loader->GetNetError(), -379);
}

TEST_F(SimpleURLLoaderTest, TheCallbackMayDestroyTheLoader) {
  std::unique_ptr<SimpleURLLoader> loader = NewLoader();
  int calls = 0;
  loader->FetchToString(
      &factory_,
      base::BindSingleUse(
          [](std::unique_ptr<SimpleURLLoader>* loader, int* calls,
             std::optional<std::string>) {
            ++*calls;
            // Destroys the loader while it is still running this callback. The loader must not
            // touch its own members after the callback returns.
            loader->reset();
          },
          &loader, &calls));
  factory_.Client()->OnResponse(Head(500), lumo::ScopedHandle(), std::nullopt);
  // Queued behind the head that ends the fetch, so it arrives after the loader is gone and must
  // not run the callback again.
  factory_.Client()->OnComplete(Status(0));
  Run();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(loader);
}

TEST_F(SimpleURLLoaderTest, DestroyingTheLoaderRunsNoCallback) {
  auto loader = NewLoader();
  FetchToString(loader.get());
  // Drops the callback without running it. The answers sent below find no loader and must have no
  // effect.
  loader.reset();
  factory_.Client()->OnResponse(Head(200), lumo::ScopedHandle(), std::nullopt);
  factory_.Client()->OnComplete(Status(0));
  Run();
  EXPECT_EQ(callbacks_, 0);
}

TEST_F(SimpleURLLoaderTest, HeadersOnlyTakesTheLengthFromTheCompletion) {
  auto loader = NewLoader();
  std::shared_ptr<net::HttpResponseHeaders> headers;
  int calls = 0;
  loader->FetchHeadersOnly(
      &factory_, base::BindSingleUse(
                     [](std::shared_ptr<net::HttpResponseHeaders>* out,
                        int* calls,
                        std::shared_ptr<net::HttpResponseHeaders> headers) {
                       ++*calls;
                       *out = std::move(headers);
                     },
                     &headers, &calls));
  // No body pipe is sent. That is fine for a headers-only fetch, whereas the same messages make a
  // string fetch fail with -9.
  factory_.Client()->OnResponse(Head(200), lumo::ScopedHandle(), std::nullopt);
  factory_.Client()->OnComplete(Status(0, 42));
  Run();
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(headers);
  EXPECT_EQ(headers->response_code(), 200);
  EXPECT_EQ(loader->GetNetError(), 0);
  // No byte was read here, so 42 can only come from the decoded length in the completion.
  EXPECT_EQ(loader->ContentSize(), 42);
}

// With its switch on, a headers-only fetch asks the URL loader to read and
// discard the body (option 0x200) on top of the caller's options; other
// fetches never ask for it.
TEST_F(SimpleURLLoaderTest, HeadersOnlyAsksForTheDiscardOptionWhenSwitchedOn) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    // Lives for one pass of the loop, so each pass sets the switch afresh and nothing is left over
    // for other tests.
    base::ScopedFeatureStateForTesting discard(
        "SimpleURLLoaderUseReadAndDiscardBodyOption", on);
    factory_.loads.clear();
    auto headers_only = NewLoader();
    headers_only->SetFactoryOptions(0x10);
    headers_only->FetchHeadersOnly(
        &factory_,
        base::BindSingleUse([](std::shared_ptr<net::HttpResponseHeaders>) {}));
    auto to_string = NewLoader();
    to_string->SetFactoryOptions(0x10);
    to_string->FetchToString(&factory_,
                             base::BindSingleUse([](std::optional<std::string>) {}));
    ASSERT_EQ(factory_.loads.size(), 2u);
    // The bit is added to the caller's options: 0x10 | 0x200 = 0x210. The string fetch in the next
    // check keeps 0x10 in both passes.
    EXPECT_EQ(factory_.loads[0]->options, on ? 0x210u : 0x10u);
    EXPECT_EQ(factory_.loads[1]->options, 0x10u);
  }
}

// The body tests run twice: with the head and body pipe handed to the
// loader's client interface in-process, and sent over the client pipe,
// which needs the IPC core to carry a data-pipe end.
class SimpleURLLoaderBodyTest : public SimpleURLLoaderTest,
                                public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    SimpleURLLoaderTest::SetUp();
    if (OverPipe()) {
      // Asserted up front, so a core that cannot send pipe ends shows up as this failure and not
      // as a puzzling body mismatch later.
      ASSERT_TRUE(DataPipeEndsTravel());
    }
  }
  bool OverPipe() const { return GetParam(); }

  void SendResponse(SimpleURLLoader* loader, lumo::ScopedHandle body) {
    // In process, the head and body are handled inside this call. Over the pipe they wait for the
    // loop. Completions go through the client pipe in both modes, so they come after the head
    // either way.
    if (OverPipe())
      factory_.Client()->OnResponse(Head(200), std::move(body), std::nullopt);
    else
      loader->OnResponse(Head(200), std::move(body), std::nullopt);
  }
};

TEST_P(SimpleURLLoaderBodyTest, BodiesArriveWhole) {
  // The completion's length is checked against the bytes read: 3 of 5 bytes is a body cut short
  // and gives -2, while 6 bytes where 3 were declared gives -9. The limit is inclusive, so 6 bytes
  // pass a limit of 6 and fail a limit of 5 with -12. An empty body is a success with an empty
  // string, not a missing result, even at limit 0.
  struct Case {
    std::string body;
    int64_t decoded_length;
    uint64_t limit;
    int32_t net_error;
    std::optional<std::string> result;
  } cases[] = {
      {"{\"Browser\": \"Vellum/1.0\"}", 25, UINT64_MAX / 2, 0,
       "{\"Browser\": \"Vellum/1.0\"}"},
      {"", 0, UINT64_MAX / 2, 0, ""},
      {"abc", 5, UINT64_MAX / 2, -2, std::nullopt},
      {"abcdef", 3, UINT64_MAX / 2, -9, std::nullopt},
      {"abcdef", 6, 5, -12, std::nullopt},
      {"abcdef", 6, 6, 0, "abcdef"},
      {"", 0, 0, 0, ""},
      {"a", 1, 0, -12, std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case starts with no loads, so index 0 is the load of the case at hand. The counter and
    // result are reset for the same reason.
    factory_.loads.clear();
    callbacks_ = 0;
    result_.reset();
    auto loader = NewLoader();
    FetchToString(loader.get(), c.limit);
    SendResponse(loader.get(), BodyPipe(c.body));
    factory_.Client()->OnComplete(Status(0, c.decoded_length));
    Run();
    EXPECT_EQ(callbacks_, 1) << c.body;
    EXPECT_EQ(loader->GetNetError(), c.net_error) << c.body;
    EXPECT_EQ(result_, c.result) << c.body;
  }
}

// The announced length sizes the string ahead (large reservations are
// mapped ahead too); the body is what arrives, above or below the word.
TEST_P(SimpleURLLoaderBodyTest, AnAnnouncedLengthOnlySizesTheBody) {
  // 60000 bytes fit the 65536-byte body pipe, so a single write before the fetch reads anything is
  // enough. The 23-letter cycle makes lost or moved pieces visible.
  std::string pattern(60000, '\0');
  for (size_t i = 0; i < pattern.size(); ++i)
    pattern[i] = static_cast<char>('a' + i % 23);
  // The pairs cover a length above, below and equal to the real size. 8 << 20 is 8 MiB, under the
  // 16 MiB that kMaxBodyReservation allows, and is announced for a body of 3 bytes.
  struct Case {
    int64_t announced;
    std::string body;
  } cases[] = {{200000, pattern}, {8 << 20, "abc"}, {3, "abcdef"},
               {60000, pattern}};
  for (const Case& c : cases) {
    factory_.loads.clear();
    callbacks_ = 0;
    result_.reset();
    auto loader = NewLoader();
    FetchToString(loader.get());
    URLResponseInfo head = Head(200);
    // Only the head carries the announced length. The completion below gives the real size, which
    // is the one the outcome depends on.
    head.content_length = c.announced;
    if (OverPipe())
      factory_.Client()->OnResponse(head, BodyPipe(c.body), std::nullopt);
    else
      loader->OnResponse(head, BodyPipe(c.body), std::nullopt);
    factory_.Client()->OnComplete(
        Status(0, static_cast<int64_t>(c.body.size())));
    Run();
    EXPECT_EQ(callbacks_, 1) << c.announced;
    EXPECT_EQ(loader->GetNetError(), 0) << c.announced;
    // Compared inside EXPECT_TRUE so that a failure does not print 60000 bytes twice.
    EXPECT_TRUE(result_ == c.body) << c.announced;
  }
}

// A result needs both the completion and the end of the body pipe, and the two travel on different
// pipes, so either may be seen first. The loop holds one back, checks that nothing is delivered,
// and then supplies it.
TEST_P(SimpleURLLoaderBodyTest, CompletionAndEndOfBodyInEitherOrder) {
  for (bool completion_first : {true, false}) {
    factory_.loads.clear();
    callbacks_ = 0;
    result_.reset();
    auto loader = NewLoader();
    FetchToString(loader.get());
    lumo::ScopedHandle producer;
    SendResponse(loader.get(), BodyPipe("ab", &producer));
    if (completion_first) factory_.Client()->OnComplete(Status(0, 2));
    Run();
    // The two bytes have arrived, and in the first pass the completion too, but the open producer
    // means that the body could still grow.
    EXPECT_EQ(callbacks_, 0);
    producer.reset();
    Run();
    // In the second pass the body has ended and there is still no callback, since the completion
    // could bring an error.
    EXPECT_EQ(callbacks_, completion_first ? 1 : 0);
    if (!completion_first) {
      factory_.Client()->OnComplete(Status(0, 2));
      Run();
    }
    EXPECT_EQ(callbacks_, 1);
    EXPECT_EQ(result_, "ab");
    EXPECT_EQ(loader->ContentSize(), 2);
  }
}

TEST_P(SimpleURLLoaderBodyTest, ATooLargeBodyFailsAtOnceAndKeepsPartsOnRequest) {
  auto loader = NewLoader();
  loader->SetKeepPartialResults(true);
  FetchToString(loader.get(), 3);
  // Held open through the whole test, so the failure cannot come from the body having ended.
  lumo::ScopedHandle producer;
  SendResponse(loader.get(), BodyPipe("ab", &producer));
  Run();
  uint32_t size = 2;
  // With "ab" read, only one byte remains of the limit of 3. "c" is taken, "d" exceeds the limit,
  // and the fetch ends at once with -12.
  ASSERT_EQ(lumo::SystemThunks::WriteData(producer.get(), "cd", &size, nullptr),
            LUMO_RESULT_OK);
  Run();
  // No completion message was needed; the kept part is the body up to the
  // limit.
  EXPECT_EQ(callbacks_, 1);
  EXPECT_EQ(loader->GetNetError(), -12);
  EXPECT_EQ(result_, "abc");
  EXPECT_EQ(loader->ContentSize(), 3);
}

// Reads what a data-pipe getter serves into a pipe of `capacity` bytes:
// the Read reply and every byte until the getter closes the pipe.
struct Served {
  // Stays -1 when no Read reply arrives, which is how a dropped getter is recognised.
  int32_t status = -1;
  uint64_t size = 0;
  std::string data;
};
Served ReadThroughGetter(lumo::PendingRemoteHandle getter,
                         uint32_t capacity = 65536) {
  lumom::DataPipeGetterRemote remote(getter.PassPipe(),
                                     base::GetCurrentSequencedTaskRunner());
  const uint32_t options[4] = {16, 0, 1, capacity};
  LumoHandle producer = 0, consumer = 0;
  CHECK_EQ(lumo::SystemThunks::Entry136(options, &producer, &consumer),
           LUMO_RESULT_OK);
  lumo::ScopedHandle consumer_end(consumer);
  Served served;
  // The producer end moves to the getter, so this side has no copy of it and sees the pipe end as
  // soon as the getter closes it, or as soon as the call is dropped with its handle.
  remote->Read(lumo::ScopedHandle(producer),
               base::BindSingleUse(
                   [](Served* served, int32_t status, uint64_t size) {
                     served->status = status;
                     served->size = size;
                   },
                   &served));
  // Each round first lets the getter write and then takes at most 4096 bytes, which makes room for
  // the next write. An empty but open pipe just costs a round. The bound turns a getter that never
  // closes into a failed comparison instead of a hang.
  for (int i = 0; i < 100'000; ++i) {
    base::RunLoop().RunUntilIdle();
    char buffer[4096];
    uint32_t size = sizeof(buffer);
    const LumoResult result = lumo::SystemThunks::ReadData(
        consumer_end.get(), nullptr, buffer, &size);
    if (result == LUMO_RESULT_OK) served.data.append(buffer, size);
    // The pipe is empty and its producer is closed, so no more bytes can come.
    if (result == LUMO_RESULT_FAILED_PRECONDITION) break;
  }
  return served;
}

TEST_F(SimpleURLLoaderTest, UploadStringsUpTo256KiBAreInlinedLargerOnesStreamed) {
  // The threshold is inclusive: 262144 bytes, which is 256 * 1024, are still inlined, and one more
  // byte is streamed. Size 0 sends one empty bytes element, not a request without a body.
  struct Case {
    size_t size;
    bool streamed;
  } cases[] = {{0, false}, {262144, false}, {262145, true}, {1 << 20, true}};
  for (const Case& c : cases) {
    factory_.loads.clear();
    std::string data(c.size, '\0');
    // A period of 251 does not divide the 4096-byte pipe: each chunk starts 80 values further
    // along the pattern, so a chunk that is dropped, repeated or swapped changes the result.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
    auto loader = NewLoader();
    loader->AttachUploadString(std::string(data), "application/octet-stream");
    FetchToString(loader.get());
    ASSERT_EQ(factory_.loads.size(), 1u);
    ScriptedFactory::Load& load = *factory_.loads[0];
    // The content type given with the string becomes the request's one header, however the body
    // itself travels.
    ASSERT_EQ(load.headers.headers.size(), 1u) << c.size;
    EXPECT_EQ(load.headers.headers[0].name, "Content-Type");
    EXPECT_EQ(load.headers.headers[0].value.value, "application/octet-stream");
    if (!c.streamed) {
      ASSERT_EQ(load.bytes.size(), 1u) << c.size;
      EXPECT_TRUE(load.getters.empty()) << c.size;
      EXPECT_EQ(std::string(load.bytes[0].bytes.begin(),
                            load.bytes[0].bytes.end()),
                data);
      continue;
    }
    EXPECT_TRUE(load.bytes.empty()) << c.size;
    ASSERT_EQ(load.getters.size(), 1u) << c.size;
    // A small pipe makes the feeder wait for room again and again.
    const Served served = ReadThroughGetter(std::move(load.getters[0]), 4096);
    EXPECT_EQ(served.status, 0);
    // The getter's reply announces the full size even though the pipe holds only 4096 bytes at a
    // time.
    EXPECT_EQ(served.size, c.size);
    EXPECT_TRUE(served.data == data) << c.size << " bytes, got "
                                     << served.data.size();
  }
}

TEST_F(SimpleURLLoaderTest, EveryAttemptGetsAFreshConnectionToTheUploadString) {
  // 300000 bytes are over the 262144-byte threshold, so the body is streamed through a getter. The
  // string is attached as a view, and `data` is declared first so that it outlives the loader.
  const std::string data(300000, 'u');
  auto loader = NewLoader();
  loader->AttachUploadString(std::string_view(data));
  loader->SetRetryPolicy(1, SimpleURLLoader::kRetryOn5xx);
  FetchToString(loader.get());
  Run();
  factory_.Client(0)->OnResponse(Head(503), lumo::ScopedHandle(), std::nullopt);
  Run();
  ASSERT_EQ(factory_.loads.size(), 2u);
  // The first attempt's connection is dropped with the attempt.
  ASSERT_EQ(factory_.loads[0]->getters.size(), 1u);
  // Reading through the old getter gets no reply, so the status keeps its initial -1. A late
  // reader from the first attempt cannot draw on the upload any more.
  EXPECT_EQ(ReadThroughGetter(std::move(factory_.loads[0]->getters[0])).status,
            -1);
  ASSERT_EQ(factory_.loads[1]->getters.size(), 1u);
  const Served served = ReadThroughGetter(std::move(factory_.loads[1]->getters[0]));
  // The second getter serves the string from its first byte; nothing was used up by the attempt
  // before.
  EXPECT_EQ(served.size, data.size());
  EXPECT_TRUE(served.data == data);
}

TEST_F(SimpleURLLoaderTest, TheLastAttachedBodyIsTheOneSent) {
  auto request = std::make_unique<lumom::URLRequestRecord>();
  request->url.url = "http://127.0.0.1:9222/upload";
  // Written in lower case on purpose, while the loader sets "Content-Type". A comparison that
  // minded case would leave two headers.
  request->headers.headers.push_back(
      {"content-type", lumom::SingleStringRecord{"text/old"}});
  auto loader = SimpleURLLoader::Create(std::move(request),
                                        lumom::TrafficAnnotation{3556498});
  // Large enough to be streamed, so a leftover from this first call would show as a getter beside
  // the inlined "small".
  loader->AttachUploadString(std::string(300000, 'x'), "text/big");
  loader->AttachUploadString("small", "text/plain");
  FetchToString(loader.get());
  ScriptedFactory::Load& load = *factory_.loads.at(0);
  EXPECT_TRUE(load.getters.empty());
  ASSERT_EQ(load.bytes.size(), 1u);
  EXPECT_EQ(std::string(load.bytes[0].bytes.begin(), load.bytes[0].bytes.end()),
            "small");
  // The existing header's value is replaced, whatever its case.
  ASSERT_EQ(load.headers.headers.size(), 1u);
  EXPECT_EQ(load.headers.headers[0].value.value, "text/plain");

  factory_.loads.clear();
  auto file_loader = NewLoader();
  // No content type is given here or with the file, so the request must end up without any header.
  file_loader->AttachUploadString(std::string(300000, 'x'));
  // The factory only copies the file element and does not open the path, so no such file has to
  // exist. Offset 5 and length 100 must arrive unchanged.
  file_loader->AttachUploadFile(base::FilePath("/tmp/upload"), 5, 100);
  FetchToString(file_loader.get());
  ScriptedFactory::Load& file_load = *factory_.loads.at(0);
  EXPECT_TRUE(file_load.getters.empty());
  EXPECT_TRUE(file_load.headers.headers.empty());
  ASSERT_EQ(file_load.files.size(), 1u);
  EXPECT_EQ(file_load.files[0].path.path, "/tmp/upload");
  EXPECT_EQ(file_load.files[0].offset, 5u);
  EXPECT_EQ(file_load.files[0].length, 100u);
}

TEST_F(SimpleURLLoaderTest, UploadProgressIsReportedAndAcknowledged) {
  for (bool with_callback : {true, false}) {
    factory_.loads.clear();
    auto loader = NewLoader();
    std::vector<std::pair<int64_t, int64_t>> seen;
    if (with_callback) {
      loader->SetOnUploadProgress(base::BindReusable(
          [](std::vector<std::pair<int64_t, int64_t>>* seen, int64_t position,
             int64_t total) { seen->emplace_back(position, total); },
          &seen));
    }
    FetchToString(loader.get());
    // The request asks the network side for upload progress only when somebody listens.
    EXPECT_EQ(factory_.loads.at(0)->enable_upload_progress, with_callback);
    int acks = 0;
    factory_.Client()->OnUploadProgress(
        5, 10, base::BindSingleUse([](int* acks) { ++*acks; }, &acks));
    Run();
    // The acknowledgement is sent even without a callback, so a peer that waits for it before
    // reporting again is not held up.
    EXPECT_EQ(acks, 1) << with_callback;
    EXPECT_EQ(seen.size(), with_callback ? 1u : 0u);
    if (with_callback) {
      EXPECT_EQ(seen[0], std::make_pair(int64_t{5}, int64_t{10}));
    }
  }
}

TEST_F(SimpleURLLoaderTest, DownloadProgressComesBeforeTheResult) {
  auto loader = NewLoader();
  std::vector<std::string> events;
  loader->SetOnDownloadProgress(base::BindReusable(
      [](std::vector<std::string>* events, int64_t bytes) {
        events->push_back("progress " + std::to_string(bytes));
      },
      &events));
  loader->FetchToString(
      &factory_, base::BindSingleUse(
                     [](std::vector<std::string>* events,
                        std::optional<std::string> body) {
                       events->push_back("body " + body.value_or("none"));
                     },
                     &events));
  lumo::ScopedHandle producer;
  factory_.Client()->OnResponse(Head(200), BodyPipe("ab", &producer),
                                std::nullopt);
  // Lets the reader take "ab" by itself. If "cd" were written first, both could be read as one
  // chunk and the "progress 2" event would be missing.
  Run();
  uint32_t size = 2;
  ASSERT_EQ(lumo::SystemThunks::WriteData(producer.get(), "cd", &size, nullptr),
            LUMO_RESULT_OK);
  Run();
  producer.reset();
  Run();
  factory_.Client()->OnComplete(Status(0, 4));
  Run();
  // Progress counts the total so far, not the size of a chunk. The second "progress 4" brings no
  // new bytes: the final total is reported once more after the last chunk and before the body is
  // handed over.
  EXPECT_EQ(events, (std::vector<std::string>{"progress 2", "progress 4",
                                              "progress 4", "body abcd"}));
}

TEST_F(SimpleURLLoaderTest, FetchHeadersOnlyReportsNoDownloadProgress) {
  auto loader = NewLoader();
  int progress = 0;
  loader->SetOnDownloadProgress(
      base::BindReusable([](int* progress, int64_t) { ++*progress; }, &progress));
  int calls = 0;
  loader->FetchHeadersOnly(
      &factory_,
      base::BindSingleUse(
          [](int* calls, std::shared_ptr<net::HttpResponseHeaders>) { ++*calls; },
          &calls));
  EXPECT_EQ(factory_.loads.at(0)->options, 0u);
  // A body pipe is sent this time, and its six bytes are read and dropped without a progress
  // report. ContentSize still gives 6.
  factory_.Client()->OnResponse(Head(200), BodyPipe("abcdef"), std::nullopt);
  factory_.Client()->OnComplete(Status(0, 6));
  Run();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(progress, 0);
  EXPECT_EQ(loader->ContentSize(), 6);
}

TEST_F(SimpleURLLoaderTest, ARetryStartsTheBodyAfresh) {
  auto loader = NewLoader();
  loader->SetRetryPolicy(1, SimpleURLLoader::kRetryOnNetworkChange);
  FetchToString(loader.get());
  factory_.Client(0)->OnResponse(Head(200), BodyPipe("stale"), std::nullopt);
  // The attempt ends with the error that the policy allows to be retried, although its five body
  // bytes are complete.
  factory_.Client(0)->OnComplete(Status(-21, 5));
  Run();
  ASSERT_EQ(factory_.loads.size(), 2u);
  EXPECT_EQ(factory_.loads[1]->url, "http://127.0.0.1:9222/json/version");
  // A retried failure is not reported to the caller.
  EXPECT_EQ(callbacks_, 0);
  factory_.Client(1)->OnResponse(Head(200), BodyPipe("fresh"), std::nullopt);
  factory_.Client(1)->OnComplete(Status(0, 5));
  Run();
  EXPECT_EQ(callbacks_, 1);
  // Exactly "fresh": nothing of "stale" may stay in front of it.
  EXPECT_EQ(result_, "fresh");
  EXPECT_EQ(loader->RetryCount(), 1);
}

// Each callback the loader runs may destroy it; nothing runs afterwards.
TEST_F(SimpleURLLoaderTest, ACallbackThatDestroysTheLoaderEndsEverything) {
  // Only one of the callbacks is installed per pass, so each pass destroys the loader at a
  // different point of the same message sequence.
  enum class Where { kRedirect, kResponseStarted, kDownloadProgress };
  for (Where where :
       {Where::kRedirect, Where::kResponseStarted, Where::kDownloadProgress}) {
    factory_.loads.clear();
    callbacks_ = 0;
    std::unique_ptr<SimpleURLLoader> loader = NewLoader();
    // Captures nothing, so it can be passed to the binders as a plain bound argument together with
    // the loader's address.
    auto destroy = [](std::unique_ptr<SimpleURLLoader>* loader) {
      loader->reset();
    };
    if (where == Where::kRedirect) {
      loader->SetOnRedirect(base::BindReusable(
          [](decltype(destroy) destroy, std::unique_ptr<SimpleURLLoader>* loader,
             const url::CanonicalURL&, const lumom::RedirectDescriptor&,
             const URLResponseInfo&,
             std::vector<std::string>*) { destroy(loader); },
          destroy, &loader));
    } else if (where == Where::kResponseStarted) {
      loader->SetOnResponseStarted(base::BindSingleUse(
          [](decltype(destroy) destroy, std::unique_ptr<SimpleURLLoader>* loader,
             const url::CanonicalURL&,
             const URLResponseInfo&) { destroy(loader); },
          destroy, &loader));
    } else {
      loader->SetOnDownloadProgress(base::BindReusable(
          [](decltype(destroy) destroy, std::unique_ptr<SimpleURLLoader>* loader,
             int64_t) { destroy(loader); },
          destroy, &loader));
    }
    FetchToString(loader.get());
    lumom::RedirectDescriptor redirect;
    redirect.new_url = "http://127.0.0.1:9222/json/list";
    // The three messages are queued before the loop runs. Those behind the one that destroys the
    // loader therefore reach a loader that is gone, and the string callback must not run.
    factory_.Client()->OnRedirect(redirect, Head(302));
    factory_.Client()->OnResponse(Head(200), BodyPipe("ab"), std::nullopt);
    factory_.Client()->OnComplete(Status(0, 2));
    Run();
    EXPECT_FALSE(loader) << static_cast<int>(where);
    EXPECT_EQ(callbacks_, 0) << static_cast<int>(where);
    // Destroyed inside the redirect callback, the loader must not send the follow call afterwards.
    // In the other two passes the redirect is followed as usual.
    EXPECT_TRUE(factory_.loads[0]->loader.follows.empty() ||
                where != Where::kRedirect);
  }
}

// A consumer that records the stream and resumes as told.
class RecordingConsumer : public BodyStreamConsumer {
 public:
  void OnChunk(std::span<const uint8_t> data,
               base::SingleUseClosure resume) override {
    ++depth;
    // More than 1 would mean that a chunk was delivered while an earlier OnChunk was still
    // running.
    max_depth = std::max(max_depth, depth);
    // Copied, because the span points into the pipe's own memory and is good only until this call
    // lets the reader go on.
    chunks.emplace_back(data.begin(), data.end());
    if (on_chunk) on_chunk(*this);
    // Runs after `on_chunk`, which may have destroyed the loader; the closure then has to do
    // nothing. With resume_at_once off it is kept, and the stream stands still until the test runs
    // it.
    if (resume_at_once)
      std::move(resume).Run();
    else
      held_resume = std::move(resume);
    --depth;
  }
  void OnStreamEnd(int32_t net_error) override { ends.push_back(net_error); }
  void OnStreamRetry(base::SingleUseClosure start_retry) override {
    ++retries;
    // Kept instead of run, so a test can check that no new attempt starts before the consumer is
    // ready.
    held_retry = std::move(start_retry);
  }

  std::string Joined() const {
    std::string all;
    for (const std::string& chunk : chunks) all += chunk;
    return all;
  }

  bool resume_at_once = true;
  std::function<void(RecordingConsumer&)> on_chunk;
  std::vector<std::string> chunks;
  std::vector<int32_t> ends;
  int retries = 0;
  int depth = 0;
  int max_depth = 0;
  base::SingleUseClosure held_resume;
  base::SingleUseClosure held_retry;
};

TEST_F(SimpleURLLoaderTest, AStreamResumedInsideItsChunkCallbackDoesNotRecurse) {
  auto loader = NewLoader();
  RecordingConsumer consumer;
  lumo::ScopedHandle producer;
  // More data is there before the consumer resumes from inside OnChunk.
  consumer.on_chunk = [&producer](RecordingConsumer& c) {
    // Only the first chunk adds more data; otherwise each chunk would produce another and the
    // stream would not end.
    if (c.chunks.size() != 1) return;
    uint32_t size = 2;
    CHECK_EQ(lumo::SystemThunks::WriteData(producer.get(), "cd", &size, nullptr),
             LUMO_RESULT_OK);
  };
  loader->FetchAsStream(&factory_, &consumer);
  factory_.Client()->OnResponse(Head(200), BodyPipe("ab", &producer),
                                std::nullopt);
  Run();
  producer.reset();
  factory_.Client()->OnComplete(Status(0, 4));
  Run();
  // With "cd" already waiting, the resume inside OnChunk could have delivered it at once. It must
  // return first, and the reading goes on after OnChunk has finished.
  EXPECT_EQ(consumer.max_depth, 1);
  EXPECT_EQ(consumer.chunks, (std::vector<std::string>{"ab", "cd"}));
  EXPECT_EQ(consumer.ends, std::vector<int32_t>{0});
  EXPECT_EQ(loader->ContentSize(), 4);
}

TEST_F(SimpleURLLoaderTest, AStreamWaitsForItsConsumer) {
  auto loader = NewLoader();
  RecordingConsumer consumer;
  consumer.resume_at_once = false;
  loader->FetchAsStream(&factory_, &consumer);
  lumo::ScopedHandle producer;
  factory_.Client()->OnResponse(Head(200), BodyPipe("ab", &producer),
                                std::nullopt);
  Run();
  uint32_t size = 2;
  ASSERT_EQ(lumo::SystemThunks::WriteData(producer.get(), "cd", &size, nullptr),
            LUMO_RESULT_OK);
  // The second chunk, the end of the body and the completion are all in place while the consumer
  // has not resumed. Anything that gets past the pause would show below.
  producer.reset();
  factory_.Client()->OnComplete(Status(0, 4));
  Run();
  // Paused: neither the next chunk nor the end arrives.
  EXPECT_EQ(consumer.chunks, std::vector<std::string>{"ab"});
  EXPECT_TRUE(consumer.ends.empty());
  // Set before the held closure runs, so the next chunk is resumed at once and the stream can
  // reach its end.
  consumer.resume_at_once = true;
  std::move(consumer.held_resume).Run();
  Run();
  EXPECT_EQ(consumer.Joined(), "abcd");
  EXPECT_EQ(consumer.ends, std::vector<int32_t>{0});
}

TEST_F(SimpleURLLoaderTest, AStreamRetryWaitsForTheConsumerAndErrorsEndIt) {
  auto loader = NewLoader();
  RecordingConsumer consumer;
  loader->SetRetryPolicy(1, SimpleURLLoader::kRetryOnNetworkChange);
  loader->FetchAsStream(&factory_, &consumer);
  factory_.Client(0)->OnResponse(Head(200), BodyPipe("old"), std::nullopt);
  // The first attempt delivers "old" and then fails with an error that may be retried. The
  // consumer has already seen those bytes, so it is told about the retry and gets to decide when
  // it begins.
  factory_.Client(0)->OnComplete(Status(-21, 3));
  Run();
  EXPECT_EQ(consumer.retries, 1);
  // The next attempt starts only once the consumer is ready.
  EXPECT_EQ(factory_.loads.size(), 1u);
  // The consumer's go-ahead; only now does the loader start the second load.
  std::move(consumer.held_retry).Run();
  Run();
  ASSERT_EQ(factory_.loads.size(), 2u);
  factory_.Client(1)->OnResponse(Head(404), BodyPipe("missing"), std::nullopt);
  Run();
  // The 404's body is not read.
  EXPECT_EQ(consumer.chunks, std::vector<std::string>{"old"});
  // The one retry is used up and the head is an HTTP error, so the stream ends once with -379.
  EXPECT_EQ(consumer.ends, std::vector<int32_t>{-379});
}

TEST_F(SimpleURLLoaderTest, AConsumerMayDestroyTheLoaderInsideItsChunk) {
  std::unique_ptr<SimpleURLLoader> loader = NewLoader();
  RecordingConsumer consumer;
  // After this returns, the consumer still runs its resume closure, because resume_at_once is on.
  // That must be harmless with the loader gone.
  consumer.on_chunk = [&loader](RecordingConsumer&) { loader.reset(); };
  loader->FetchAsStream(&factory_, &consumer);
  lumo::ScopedHandle producer;
  factory_.Client()->OnResponse(Head(200), BodyPipe("ab", &producer),
                                std::nullopt);
  Run();
  uint32_t size = 2;
  // The body pipe was closed together with the loader, so the producer can no longer write.
  EXPECT_NE(lumo::SystemThunks::WriteData(producer.get(), "cd", &size, nullptr),
            LUMO_RESULT_OK);
  Run();
  EXPECT_FALSE(loader);
  EXPECT_EQ(consumer.chunks, std::vector<std::string>{"ab"});
  // Destroying the loader is the caller's own decision, so no end is reported to the consumer.
  EXPECT_TRUE(consumer.ends.empty());
}

// File fetches: the writer works on a thread-pool sequence, temporary files
// go to a test directory.
class SimpleURLLoaderFileTest : public SimpleURLLoaderTest {
 protected:
  void SetUp() override {
    SimpleURLLoaderTest::SetUp();
    base::ThreadPool::CreateAndStartInstance("SimpleURLLoaderFileTest");
    ASSERT_TRUE(dir_.CreateUniqueTempDir("simple_url_loader"));
    // Remembered so that TearDown can restore it. No value saved means the variable was not set,
    // and it is then removed again.
    if (const char* tmpdir = getenv("TMPDIR")) saved_tmpdir_ = tmpdir;
    setenv("TMPDIR", dir_.GetPath().value().c_str(), 1);
  }
  void TearDown() override {
    // The condition never holds, so this runs exactly three rounds. They let file deletions that
    // are still posted finish before the pool is taken away.
    Pump([] { return false; }, 3);
    base::ThreadPool::SetInstance(nullptr);
    if (saved_tmpdir_)
      setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

  // Runs both sequences until `done` holds; bounded.
  template <typename Done>
  bool Pump(Done done, int rounds = 10'000) {
    // A file result goes back and forth between the two sequences, so one flush of each may not be
    // enough. Each round runs the pool first and then this thread, and the bound keeps a lost
    // callback from hanging the test.
    for (int i = 0; i < rounds && !done(); ++i) {
      base::ThreadPool::Get()->FlushForTesting();
      base::RunLoop().RunUntilIdle();
    }
    // Asked once more after the last round, so false means that the condition was not met within
    // the bound.
    return done();
  }

  base::FilePath Target() const { return dir_.GetPath().Append("body.json"); }

  // Counts the callback's runs and keeps the path it got.
  SimpleURLLoader::FileCallback Recorder() {
    // Bound to the raw fixture, which outlives the loaders the tests create.
    return base::BindSingleUse(
        [](SimpleURLLoaderFileTest* test, base::FilePath path) {
          ++test->callbacks_;
          test->path_ = std::move(path);
        },
        this);
  }

  void Fetch(SimpleURLLoader* loader, bool temp, uint64_t limit = UINT64_MAX) {
    SimpleURLLoader::FileCallback callback = Recorder();
    if (temp)
      loader->FetchToTempFile(&factory_, std::move(callback), limit);
    else
      loader->FetchToFile(&factory_, std::move(callback), Target(), limit);
  }
  bool CallbackRan() const { return callbacks_ > 0; }

  // The files in the test directory, in name order.
  std::vector<base::FilePath> Files() const {
    std::vector<base::FilePath> files;
    // Not recursive, and files only: a directory inside the test directory does not appear, which
    // the tests that create one rely on.
    base::FileEnumerator walk(dir_.GetPath(), false,
                              base::FileEnumerator::ENUM_FILES);
    for (base::FilePath file = walk.Next(); !file.empty(); file = walk.Next())
      files.push_back(file);
    // The order in which a directory is walked is not fixed, so the list is sorted before it is
    // compared.
    std::sort(files.begin(), files.end(),
              [](const base::FilePath& a, const base::FilePath& b) {
                return a.value() < b.value();
              });
    return files;
  }
  // The bytes in the test directory's files other than the target.
  int64_t WrittenBytes() const {
    // An unfinished body is in a file of its own and not at the target, so its size shows how far
    // the writer has got. A file that disappears between listing and measuring counts as 0.
    int64_t total = 0;
    for (const base::FilePath& file : Files()) {
      if (file != Target()) total += base::GetFileSize(file).value_or(0);
    }
    return total;
  }

  static std::string Contents(const base::FilePath& path) {
    std::string contents;
    EXPECT_TRUE(base::ReadFileToString(path, &contents)) << path.value();
    return contents;
  }

  base::ScopedTempDir dir_;
  std::optional<std::string> saved_tmpdir_;
  base::FilePath path_;
};

TEST_F(SimpleURLLoaderFileTest, TheBodyIsWrittenToTheFile) {
  for (bool temp : {false, true}) {
    factory_.loads.clear();
    callbacks_ = 0;
    auto loader = NewLoader();
    int64_t progress = 0;
    loader->SetOnDownloadProgress(base::BindReusable(
        [](int64_t* progress, int64_t bytes) { *progress = bytes; }, &progress));
    Fetch(loader.get(), temp);
    factory_.Client()->OnResponse(Head(200), BodyPipe("{\"a\": 1}"),
                                  std::nullopt);
    factory_.Client()->OnComplete(Status(0, 8));
    ASSERT_TRUE(Pump([this] { return CallbackRan(); })) << temp;
    EXPECT_EQ(callbacks_, 1);
    EXPECT_EQ(loader->GetNetError(), 0);
    // The eight bytes of the body, reported on this sequence although they are written on another.
    EXPECT_EQ(progress, 8);
    if (temp) {
      EXPECT_EQ(path_.DirName(), dir_.GetPath());
      EXPECT_NE(path_, Target());
    } else {
      EXPECT_EQ(path_, Target());
    }
    EXPECT_EQ(Contents(path_), "{\"a\": 1}");
    // The result is the caller's: the loader going away keeps the file.
    loader.reset();
    // Gives a deletion that the loader's destructor might have posted the time to run before the
    // file is looked for.
    Pump([] { return false; }, 3);
    EXPECT_TRUE(base::PathExists(path_));
    // Removes the result, so the next pass starts with an empty directory.
    EXPECT_TRUE(base::DeleteFile(path_));
  }
}

// A file already at the target is replaced by a body that is kept, with
// the permissions it had; a fetch that fails leaves it as it was, and
// nothing else stays behind in its directory.
TEST_F(SimpleURLLoaderFileTest, AKeptBodyReplacesAnExistingFile) {
  const struct {
    const char* label;
    int status;
    int32_t net_error;
    const char* contents;
  } cases[] = {
      {"kept", 200, 0, "new body"},
      {"http error", 404, -379, "keep me"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(base::WriteFile(Target(), std::string_view("keep me")));
    // A set mode that the new file has to take over. Files made with default permissions could
    // match by chance, so the mode is chosen here.
    ASSERT_EQ(chmod(Target().value().c_str(), 0640), 0);
    factory_.loads.clear();
    callbacks_ = 0;
    // A value the loader would not report, so an empty path below proves that the callback
    // delivered it.
    path_ = base::FilePath("unset");
    auto loader = NewLoader();
    loader->FetchToFile(&factory_, Recorder(), Target());
    factory_.Client()->OnResponse(Head(c.status), BodyPipe("new body"),
                                  std::nullopt);
    factory_.Client()->OnComplete(Status(0, 8));
    ASSERT_TRUE(Pump([this] { return CallbackRan(); })) << c.label;
    // Extra rounds after the callback, since a file may still be waiting for its deletion when the
    // result is reported.
    Pump([] { return false; }, 3);
    EXPECT_EQ(loader->GetNetError(), c.net_error) << c.label;
    EXPECT_EQ(path_, c.net_error ? base::FilePath() : Target()) << c.label;
    EXPECT_EQ(Contents(Target()), c.contents) << c.label;
    struct stat target;
    ASSERT_EQ(stat(Target().value().c_str(), &target), 0);
    // The mask drops the file type bits and leaves the permission bits, which must be 0640 whether
    // the file was replaced or left alone.
    EXPECT_EQ(target.st_mode & 07777, 0640u) << c.label;
    // The target is the only file, so the one the body was written to was either renamed over it
    // or deleted.
    EXPECT_EQ(Files(), std::vector<base::FilePath>{Target()}) << c.label;
  }
}

// A retry and a loader destroyed while writing leave an existing file too.
TEST_F(SimpleURLLoaderFileTest, AnExistingFileStaysUntilABodyIsKept) {
  ASSERT_TRUE(base::WriteFile(Target(), std::string_view("keep me")));
  auto loader = NewLoader();
  loader->SetRetryPolicy(1, SimpleURLLoader::kRetryOnNetworkChange);
  Fetch(loader.get(), false);
  factory_.Client(0)->OnResponse(Head(200), BodyPipe("partial"), std::nullopt);
  factory_.Client(0)->OnComplete(Status(-21, 7));
  // The retry begins only after the writer is done with the first attempt, so the old target is
  // checked with that attempt fully cleaned up.
  ASSERT_TRUE(Pump([this] { return factory_.loads.size() == 2; }));
  EXPECT_EQ(Contents(Target()), "keep me");
  lumo::ScopedHandle producer;
  factory_.Client(1)->OnResponse(Head(200), BodyPipe("ab", &producer),
                                 std::nullopt);
  // Two bytes on disk outside the target show that the second attempt is in the middle of writing.
  // The first attempt's file would have had up to seven.
  ASSERT_TRUE(Pump([this] { return WrittenBytes() == 2; }));
  loader.reset();
  Pump([] { return false; }, 3);
  EXPECT_EQ(callbacks_, 0);
  EXPECT_EQ(Contents(Target()), "keep me");
  EXPECT_EQ(Files(), std::vector<base::FilePath>{Target()});
}

// A target in a missing directory, or one that is a directory, cannot be
// written: the error opening it would give, an empty path, and nothing made.
TEST_F(SimpleURLLoaderFileTest, AFileThatCannotBeMadeFails) {
  // Made inside the test directory, so it is a path that exists but cannot be written as a file.
  const base::FilePath directory = dir_.GetPath().Append("directory");
  ASSERT_TRUE(base::CreateDirectory(directory));
  const struct {
    base::FilePath path;
    int32_t net_error;
  } cases[] = {
      {dir_.GetPath().Append("missing").Append("body.json"), -6},
      {directory, -10},
  };
  for (const auto& c : cases) {
    factory_.loads.clear();
    callbacks_ = 0;
    path_ = base::FilePath("unset");
    auto loader = NewLoader();
    // Keeping partial results must make no difference here: no file was made, so there is no path
    // to report.
    loader->SetKeepPartialResults(true);
    loader->FetchToFile(&factory_, Recorder(), c.path);
    factory_.Client()->OnResponse(Head(200), BodyPipe("new body"),
                                  std::nullopt);
    factory_.Client()->OnComplete(Status(0, 8));
    ASSERT_TRUE(Pump([this] { return CallbackRan(); })) << c.path.value();
    EXPECT_EQ(loader->GetNetError(), c.net_error) << c.path.value();
    EXPECT_TRUE(path_.empty()) << c.path.value();
    // The enumerator skips directories, so the one created above does not count, and any file left
    // by the writer would.
    EXPECT_TRUE(Files().empty()) << c.path.value();
    EXPECT_TRUE(base::DirectoryExists(directory));
  }
}

// A target that turns into a directory while the body is written cannot be
// replaced: the fetch fails with the rename's error instead of reporting
// success with an empty path, and the written file is gone.
TEST_F(SimpleURLLoaderFileTest, ABodyThatCannotReplaceTheTargetFails) {
  auto loader = NewLoader();
  Fetch(loader.get(), false);
  lumo::ScopedHandle producer;
  factory_.Client()->OnResponse(Head(200), BodyPipe("abc", &producer),
                                std::nullopt);
  // Waits until the whole body is on disk. The file has then been opened successfully, and the
  // rename is the step left to fail.
  ASSERT_TRUE(Pump([this] { return WrittenBytes() == 3; }));
  // A file cannot be renamed over a directory. This comes before the end of the body, since the
  // rename happens once the result is kept.
  ASSERT_TRUE(base::CreateDirectory(Target()));
  producer.reset();
  factory_.Client()->OnComplete(Status(0, 3));
  ASSERT_TRUE(Pump([this] { return CallbackRan(); }));
  Pump([] { return false; }, 3);
  EXPECT_EQ(callbacks_, 1);
  EXPECT_EQ(loader->GetNetError(), -10);
  // The peer reported success, but the fetch failed locally, so its completion status must not be
  // offered as the outcome.
  EXPECT_FALSE(loader->GetCompletionStatus().has_value());
  EXPECT_TRUE(path_.empty());
  EXPECT_TRUE(base::DirectoryExists(Target()));
  EXPECT_TRUE(Files().empty());
}

TEST_F(SimpleURLLoaderFileTest, FailuresDeleteTheFileUnlessPartsAreKept) {
  // With limit 4, "abcdef" is cut to "abcd". That part is deleted or handed over depending on
  // `keep`, both for a temporary file and for the target. A limit of 6 is met exactly and is no
  // error. In the 404 case the limit plays no part.
  struct Case {
    std::string_view label;
    bool temp;
    bool keep;
    int status;
    uint64_t limit;
    int32_t net_error;
    std::optional<std::string> kept;
  } cases[] = {
      {"too large", false, false, 200, 4, -12, std::nullopt},
      {"too large, temporary", true, false, 200, 4, -12, std::nullopt},
      {"http error", false, false, 404, UINT64_MAX, -379, std::nullopt},
      {"too large, kept", true, true, 200, 4, -12, "abcd"},
      {"too large, kept at the target", false, true, 200, 4, -12, "abcd"},
      {"exactly the limit", false, false, 200, 6, 0, "abcdef"},
  };
  for (const Case& c : cases) {
    factory_.loads.clear();
    callbacks_ = 0;
    path_ = base::FilePath("unset");
    auto loader = NewLoader();
    loader->SetKeepPartialResults(c.keep);
    Fetch(loader.get(), c.temp, c.limit);
    factory_.Client()->OnResponse(Head(c.status), BodyPipe("abcdef"),
                                  std::nullopt);
    factory_.Client()->OnComplete(Status(0, 6));
    ASSERT_TRUE(Pump([this] { return CallbackRan(); })) << c.label;
    Pump([] { return false; }, 3);
    EXPECT_EQ(callbacks_, 1) << c.label;
    EXPECT_EQ(loader->GetNetError(), c.net_error) << c.label;
    // A path is reported exactly when a file was kept, so a caller is not given the name of a
    // deleted file.
    EXPECT_EQ(path_.empty(), !c.kept) << c.label;
    if (c.kept) {
      EXPECT_EQ(Contents(path_), *c.kept) << c.label;
      if (!c.temp) {
        EXPECT_EQ(path_, Target()) << c.label;
      }
      // The kept file is removed first, so that the check after it finds only what the loader
      // itself left behind.
      EXPECT_TRUE(base::DeleteFile(path_));
    }
    // Nothing else is left in the directory.
    EXPECT_TRUE(Files().empty()) << c.label;
  }
}

TEST_F(SimpleURLLoaderFileTest, ARetryDeletesThePartialFileBeforeWritingAgain) {
  auto loader = NewLoader();
  loader->SetRetryPolicy(1, SimpleURLLoader::kRetryOnNetworkChange);
  Fetch(loader.get(), false);
  factory_.Client(0)->OnResponse(Head(200), BodyPipe("partial"), std::nullopt);
  factory_.Client(0)->OnComplete(Status(-21, 7));
  // The second load starts only after the file sequence has reported back that the first attempt's
  // file was dealt with.
  ASSERT_TRUE(Pump([this] { return factory_.loads.size() == 2; }));
  // Checked before the second attempt has sent anything: the partial file is already gone, so the
  // two attempts cannot mix.
  EXPECT_TRUE(Files().empty());
  factory_.Client(1)->OnResponse(Head(200), BodyPipe("ok"), std::nullopt);
  factory_.Client(1)->OnComplete(Status(0, 2));
  ASSERT_TRUE(Pump([this] { return CallbackRan(); }));
  EXPECT_EQ(loader->GetNetError(), 0);
  EXPECT_EQ(path_, Target());
  // "ok" is shorter than "partial", so bytes left from the first attempt would show after it.
  EXPECT_EQ(Contents(Target()), "ok");
  EXPECT_EQ(Files(), std::vector<base::FilePath>{Target()});
}

TEST_F(SimpleURLLoaderFileTest, DestroyingTheLoaderWhileWritingDeletesTheFile) {
  auto loader = NewLoader();
  Fetch(loader.get(), false);
  lumo::ScopedHandle producer;
  factory_.Client()->OnResponse(Head(200), BodyPipe("ab", &producer),
                                std::nullopt);
  // Waits for the bytes to reach the disk, so there really is a file to delete when the loader
  // goes away.
  ASSERT_TRUE(Pump([this] { return WrittenBytes() == 2; }));
  loader.reset();
  Pump([] { return false; }, 3);
  // The destructor only posts the deletion; the rounds above have let it run on the file sequence.
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(callbacks_, 0);
}

// The result can be fixed while the writer is still at work (here by a
// second response head); with partial results kept, the caller still learns
// which file holds them.
TEST_F(SimpleURLLoaderFileTest, AResultFixedWhileWritingReportsTheKeptFile) {
  auto loader = NewLoader();
  loader->SetKeepPartialResults(true);
  int64_t progress = 0;
  loader->SetOnDownloadProgress(base::BindReusable(
      [](int64_t* progress, int64_t bytes) { *progress = bytes; }, &progress));
  Fetch(loader.get(), true);
  lumo::ScopedHandle producer;
  factory_.Client()->OnResponse(Head(200), BodyPipe("ab", &producer),
                                std::nullopt);
  // Two bytes have been written and reported, and the producer is still open, so the writer has
  // not finished.
  ASSERT_TRUE(Pump([&progress] { return progress == 2; }));
  // A second head breaks the order of messages and fixes the result at -9. The writer has to be
  // stopped before its path can be reported.
  factory_.Client()->OnResponse(Head(200), lumo::ScopedHandle(), std::nullopt);
  ASSERT_TRUE(Pump([this] { return CallbackRan(); }));
  EXPECT_EQ(loader->GetNetError(), -9);
  ASSERT_FALSE(path_.empty());
  EXPECT_EQ(path_.DirName(), dir_.GetPath());
  // The file is complete up to the point where writing stopped, and it can be read by the time the
  // callback has run.
  EXPECT_EQ(Contents(path_), "ab");
}

// The deadline on mock time: a silent endpoint fails with -7 after ten
// seconds, once.
TEST(SimpleURLLoaderDeadlineTest, ASilentEndpointTimesOutOnce) {
  // Done here because this test does not use the fixture, whose own executor would run on real
  // time beside the mock environment.
  lumo::test::UseCoreThunks();
  base::MockTimeEnvironment env;
  ScriptedFactory factory;
  auto request = std::make_unique<lumom::URLRequestRecord>();
  request->url.url = "http://127.0.0.1:9222/json/version";
  // The loader reads the mock clock, so the deadline moves only when the test advances it.
  auto loader = SimpleURLLoader::Create(std::move(request),
                                        lumom::TrafficAnnotation{3556498},
                                        FROM_HERE,
                                        env.runner()->GetMockTickClock());
  loader->SetDeadline(base::TimeDelta::FromSeconds(10));
  int calls = 0;
  // Starts with a value, so an empty result afterwards shows that the callback set it.
  std::optional<std::string> result = "unset";
  loader->FetchToString(
      &factory, base::BindSingleUse(
                    [](int* calls, std::optional<std::string>* result,
                       std::optional<std::string> body) {
                      ++*calls;
                      *result = std::move(body);
                    },
                    &calls, &result));
  // One millisecond short of ten seconds nothing may have happened. The next step reaches exactly
  // 10000 ms, and the deadline counts as passed.
  env.runner()->FastForwardBy(base::TimeDelta::FromMilliseconds(9999));
  EXPECT_EQ(calls, 0);
  env.runner()->FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(result);
  EXPECT_EQ(loader->GetNetError(), -7);
  // A late answer changes nothing.
  factory.Client()->OnResponse(Head(200), lumo::ScopedHandle(), std::nullopt);
  // Handles the late answer and moves far beyond the deadline, so a timer that fires again would
  // raise the count.
  env.runner()->FastForwardBy(base::TimeDelta::FromSeconds(20));
  EXPECT_EQ(calls, 1);
}

// Bool gives false and true: false hands the head over in process, and true sends it over the
// client pipe.
INSTANTIATE_TEST_SUITE_P(InProcessAndOverThePipe, SimpleURLLoaderBodyTest,
                         testing::Bool());

}  // namespace
}  // namespace network
