// The WebDriver server's fetch over real pipes: the caller on this thread,
// the network context, its URL loader factory and the loaders on an IO
// thread, every message written, validated and read by the generated code.

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/message_loop/message_pump.h"
#include "base/run_loop.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/run_on_thread_for_testing.h"
#include "services/network/public/bindings/network_context.lumom.h"
#include "services/network/public/bindings/test/recording_network_context.h"
#include "services/network/public/bindings/url_loader.lumom.h"
#include "services/network/public/bindings/url_loader_factory.lumom.h"

namespace network::lumom {
namespace {

// The body has 25 characters without the terminating zero, which is why lengths use sizeof(kBody)
// - 1 and the tests expect "complete 0 25".
constexpr char kBody[] = "{\"Browser\": \"Vellum/1.0\"}";

// Whether the IPC core can carry a data-pipe end in a message: the body's
// road. A core that cannot fails the tests that need it.
bool DataPipeEndsTravel() {
  const uint32_t options[4] = {16, 0, 1, 16};
  LumoHandle producer = 0, consumer = 0;
  // Failing to create a pipe stops the run, as it says nothing about the question asked; only the
  // result of the final write is returned.
  CHECK_EQ(lumo::SystemThunks::Entry136(options, &producer, &consumer),
           LUMO_RESULT_OK);
  lumo::ScopedHandle producer_end(producer);
  lumo::ScopedHandle a, b;
  CHECK_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  lumo::Message message(1, 0, 0);
  // The raw consumer handle is listed first and attached next, because WriteMessage gets only the
  // system message that is taken afterwards.
  message.mutable_handles()->push_back(consumer);
  message.AttachHandlesForSend();
  return lumo::SystemThunks::WriteMessage(a.get(), message.TakeSystemMessage(),
                                          nullptr) == LUMO_RESULT_OK;
}

using lumo::test::RunOn;

// Serves twice: OpenFactory sends these parameters, and the first test builds them again to
// compare isolation_info with what arrived. That test also spells out some of the values, such as
// the policy 1 and the tag, so a change here has to be made there too.
URLLoaderFactoryParams ServerParams() {
  URLLoaderFactoryParams params;
  params.process_id = BrowserProcessMarker{};
  params.orb_enabled = params.ignore_isolated_world_origin = true;
  params.is_trusted = true;
  params.trust_token_issuance_policy = 1;
  params.trust_token_redemption_policy = 1;
  params.debug_tag = "webdriver";
  return params;
}

// Builds raw headers with a zero byte after each line and one more at the end. The zeros are added
// as separate strings because a zero inside a literal would cut it short when appended as a C
// string. Status 200 gives the first line "HTTP/1.1 200 X". The Set-Cookie line is there to be
// dropped on the way: the first test expects only the other two lines to arrive.
URLResponseInfo Head(int status) {
  URLResponseInfo head;
  const std::string raw = "HTTP/1.1 " + std::to_string(status) +
                          " X" + std::string(1, '\0') +
                          "Set-Cookie: a=b" + std::string(1, '\0') +
                          "Content-Type: application/json" +
                          std::string(2, '\0');
  head.headers = ResponseHeadersRecord{
      std::vector<uint8_t>(raw.begin(), raw.end())};
  head.mime_type = "application/json";
  head.content_length = sizeof(kBody) - 1;
  return head;
}

// One load: answers a redirect first when the URL asks for one, waits for
// the caller to follow it, then sends the head with a body pipe, writes the
// body and completes.
class FakeLoader : public URLLoader {
 public:
  // Sends from within the constructor, so a load without a redirect has its head, body and
  // completion sent before CreateLoaderAndStart returns. With a redirect it stops after
  // OnRedirect, and the rest waits for FollowRedirect. Both pipes are bound to the task runner of
  // the IO thread.
  FakeLoader(lumo::ScopedHandle loader_pipe, lumo::PendingRemoteHandle client,
             bool redirect, base::Thread* io)
      : receiver_(this, std::move(loader_pipe), io->GetTaskRunner()),
        client_(client.PassPipe(), io->GetTaskRunner()) {
    if (redirect) {
      RedirectDescriptor redirect_info;
      redirect_info.status_code = 302;
      redirect_info.new_method = "GET";
      redirect_info.new_url = "http://127.0.0.1:9222/json/version";
      client_->OnRedirect(redirect_info, Head(302));
      return;
    }
    Respond();
  }

  void FollowRedirect(const std::vector<std::string>& removed_headers,
                      const HttpRequestHeadersRecord&,
                      const HttpRequestHeadersRecord&,
                      const std::optional<URLRecord>& new_url) override {
    // Kept for the redirect test, which reads it on the IO thread, where this call also runs.
    // Respond then finishes the load over the same client pipe, so the caller needs no second
    // load.
    followed.push_back(removed_headers);
    followed_with_url = new_url.has_value();
    Respond();
  }
  void SetPriority(int32_t, int32_t) override {}

  std::vector<std::vector<std::string>> followed;
  bool followed_with_url = false;

 private:
  // Reached from the constructor for a plain load, or from FollowRedirect after a redirect. The
  // head has to go out before the completion, because the client ends its run loop on OnComplete
  // and would miss a later head.
  void Respond() {
    const uint32_t options[4] = {16, 0, 1, 4096};
    LumoHandle producer = 0, consumer = 0;
    CHECK_EQ(lumo::SystemThunks::Entry136(options, &producer, &consumer),
             LUMO_RESULT_OK);
    lumo::ScopedHandle producer_end(producer);
    // The body fits the pipe: it is written whole before the consumer end
    // travels with the head.
    uint32_t size = sizeof(kBody) - 1;
    CHECK_EQ(lumo::SystemThunks::WriteData(producer_end.get(), kBody, &size,
                                           nullptr),
             LUMO_RESULT_OK);
    // Closing the producer marks the end of the body: once the 25 bytes are drained, the consumer
    // has nothing more to wait for.
    producer_end.reset();
    client_->OnResponse(Head(200), lumo::ScopedHandle(consumer), std::nullopt);
    LoadCompletionStatus status;
    // WriteData took `size` by pointer, so the lengths reported are what it holds after the write:
    // 25 for the whole body.
    status.raw_body_bytes = status.decoded_body_length = size;
    client_->OnComplete(status);
  }

  URLLoaderReceiver receiver_;
  URLLoaderClientRemote client_;
};

// Holds copies of what arrived, because the request is passed by reference and the tests look at
// it after the call has ended.
struct StartedLoad {
  int32_t request_id;
  uint32_t options;
  std::string url;
  std::string method;
  int32_t priority;
  uint32_t annotation;
};

// Answers loads itself and keeps a record and a loader for each. The using declaration keeps the
// base class's other overloads of CreateLoaderAndStart visible, which the override would otherwise
// hide.
class FakeFactory : public URLLoaderFactory {
 public:
  explicit FakeFactory(base::Thread* io) : io_(io) {}
  using URLLoaderFactory::CreateLoaderAndStart;
  void CreateLoaderAndStart(lumo::PendingReceiverHandle loader,
                            int32_t request_id, uint32_t options,
                            ResourceRequest& request,
                            lumo::PendingRemoteHandle client,
                            const TrafficAnnotation& annotation) override {
    loads.push_back(StartedLoad{request_id, options, request.url.url,
                                request.method, request.priority,
                                annotation.hash_code});
    // The loader is stored so that its pipes stay open while a redirect waits for its answer. A
    // URL such as /json?redirect gets the redirect first; others, the empty URL included, are
    // answered at once.
    loaders.push_back(std::make_unique<FakeLoader>(
        loader.PassPipe(), std::move(client),
        request.url.url.ends_with("?redirect"), io_));
  }
  void Clone(lumo::PendingReceiverHandle) override {}

  std::vector<StartedLoad> loads;
  std::vector<std::unique_ptr<FakeLoader>> loaders;

 private:
  base::Thread* io_;
};

class FakeContext : public test::RecordingNetworkContext {
 public:
  explicit FakeContext(base::Thread* io) : factory(io), io_(io) {}
  // Each new pipe is bound to the one shared factory, so loads from all opened factories land in a
  // single list.
  void OpenURLLoaderFactory(lumo::PendingReceiverHandle receiver,
                            URLLoaderFactoryParams params) override {
    opened.push_back(std::move(params));
    factory_receivers.push_back(std::make_unique<URLLoaderFactoryReceiver>(
        &factory, receiver.PassPipe(), io_->GetTaskRunner()));
  }

  FakeFactory factory;
  std::vector<URLLoaderFactoryParams> opened;
  // Declared after `factory`, whose address the receivers hold, so that they are destroyed before
  // it.
  std::vector<std::unique_ptr<URLLoaderFactoryReceiver>> factory_receivers;

 private:
  base::Thread* io_;
};

// The caller's client: records what arrives, follows redirects through the
// loader remote, and stops the run loop on completion.
class RecordingClient : public URLLoaderClient {
 public:
  void OnEarlyHints(const EarlyHintsInfo&) override { events.push_back("hints"); }
  // Takes over the body pipe, which ReadBody drains later. The headers are read without a check,
  // so the sender has to supply them, as Head does.
  void OnResponse(const URLResponseInfo& head, lumo::ScopedHandle body,
                  const std::optional<std::vector<uint8_t>>&) override {
    events.push_back("response " + head.mime_type);
    headers = head.headers->raw_headers;
    body_pipe = std::move(body);
  }
  // Needs `loader` to be set, which Fetch does before it runs the loop. The answer goes out from
  // inside this call, naming one removed header and no new URL.
  void OnRedirect(const RedirectDescriptor& redirect,
                  const URLResponseInfo&) override {
    events.push_back("redirect " + std::to_string(redirect.status_code) + " " +
                     redirect.new_url);
    (**loader)->FollowRedirect({"X-Drop"}, {}, {}, std::nullopt);
  }
  void OnUploadProgress(int64_t, int64_t,
                        OnUploadProgressCallback callback) override {
    std::move(callback).Run();
  }
  void OnTransferSize(int32_t) override {}
  void OnComplete(const LoadCompletionStatus& status) override {
    events.push_back("complete " + std::to_string(status.error_code) + " " +
                     std::to_string(status.decoded_body_length));
    if (quit) std::move(quit).Run();
  }

  // Reads until the first result other than OK and does not wait for more data. This gives the
  // whole body because the loader writes all of it before it sends the head. `size` goes in as the
  // room in the chunk and comes back as the bytes read: the 25 bytes fit one 64-byte chunk, and
  // the next read ends the loop.
  std::string ReadBody() {
    std::string body;
    char chunk[64];
    for (;;) {
      uint32_t size = sizeof chunk;
      if (lumo::SystemThunks::ReadData(body_pipe.get(), nullptr, chunk,
                                       &size) != LUMO_RESULT_OK) {
        return body;
      }
      body.append(chunk, size);
    }
  }

  std::vector<std::string> events;
  std::vector<uint8_t> headers;
  lumo::ScopedHandle body_pipe;
  // Points at a local of Fetch, so it may be used only until Fetch returns.
  std::unique_ptr<URLLoaderRemote>* loader = nullptr;
  base::SingleUseClosure quit;
};

// Keeps the two sides apart: the context and its receiver are created, inspected and destroyed on
// `io_`, while the remotes and the recording clients belong to the test's own thread and
// `executor_`. Tests therefore reach `context_` through RunOn.
class FetchRoadTest : public testing::Test {
 protected:
  void SetUp() override {
    lumo::test::UseCoreThunks();
    ASSERT_TRUE(io_.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
    lumo::ScopedHandle ours, theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    // Released to a raw handle, which the lambda wraps again on the IO thread. The lambda captures
    // this local by reference, so RunOn has to finish before SetUp goes on.
    LumoHandle context_end = theirs.release();
    RunOn(io_, [&] {
      context_ = std::make_unique<FakeContext>(&io_);
      context_receiver_ = std::make_unique<NetworkContextReceiver>(
          context_.get(), lumo::ScopedHandle(context_end),
          io_.GetTaskRunner());
    });
    context_remote_ = std::make_unique<NetworkContextRemote>(
        std::move(ours), executor_.GetTaskRunner());
  }

  void TearDown() override {
    RunOn(io_, [&] {
      // The receiver holds a pointer to the context, so it goes first; both go on the thread they
      // were bound to, before that thread stops.
      context_receiver_.reset();
      context_.reset();
    });
    io_.Stop();
  }

  // The server's factory: method 1 of the context with its parameters.
  std::unique_ptr<URLLoaderFactoryRemote> OpenFactory() {
    // Returns without waiting for the context to answer, so the open request may still be on its
    // way when the caller makes its first call on the remote.
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    (*context_remote_)->OpenURLLoaderFactory(
        lumo::PendingReceiverHandle(std::move(theirs)), ServerParams());
    return std::make_unique<URLLoaderFactoryRemote>(std::move(ours),
                                                    executor_.GetTaskRunner());
  }

  // Starts a GET of `url` and runs until its completion arrives.
  void Fetch(URLLoaderFactoryRemote* factory, const std::string& url,
             int32_t request_id, RecordingClient* client) {
    // One pipe for each direction of calls. client_ours travels to the factory as the remote and
    // client_theirs is bound here, while for the loader it is the other way round.
    lumo::ScopedHandle client_ours, client_theirs, loader_ours, loader_theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(client_ours, client_theirs),
              LUMO_RESULT_OK);
    ASSERT_EQ(lumo::CreateMessagePipe(loader_ours, loader_theirs),
              LUMO_RESULT_OK);
    URLLoaderClientReceiver receiver(client, std::move(client_theirs),
                                     executor_.GetTaskRunner());
    auto loader = std::make_unique<URLLoaderRemote>(std::move(loader_ours),
                                                    executor_.GetTaskRunner());
    client->loader = &loader;
    ResourceRequest request;
    request.url.url = url;
    request.priority = 4;
    request.mode = 1;
    base::RunLoop run_loop;
    // Set before the request goes out, so that the completion finds a closure to run.
    client->quit = run_loop.QuitClosure();
    (*factory)->CreateLoaderAndStart(
        lumo::PendingReceiverHandle(std::move(loader_theirs)), request_id, 0,
        request, lumo::PendingRemoteHandle(std::move(client_ours), 0),
        TrafficAnnotation{0x1A2B3C4D});
    // Calls from the IO thread reach the client while this loop runs. It ends when `quit` is run,
    // by OnComplete or by a test's disconnect handler.
    run_loop.Run();
  }

  base::ThreadTaskExecutor executor_;
  base::Thread io_{"io"};
  std::unique_ptr<FakeContext> context_;
  std::unique_ptr<NetworkContextReceiver> context_receiver_;
  std::unique_ptr<NetworkContextRemote> context_remote_;
};

TEST_F(FetchRoadTest, AGetComesBackAsHeadBodyAndCompletion) {
  auto factory = OpenFactory();
  RecordingClient client;
  ASSERT_TRUE(DataPipeEndsTravel());
  Fetch(factory.get(), "http://127.0.0.1:9222/json/version", 7, &client);
  // The whole list is compared, so the order counts and an extra event fails. In the last entry 0
  // is the error code and 25 the decoded length.
  EXPECT_EQ(client.events,
            (std::vector<std::string>{"response application/json",
                                      "complete 0 25"}));
  // The head's headers arrive without their Set-Cookie line.
  const std::string headers(client.headers.begin(), client.headers.end());
  const std::string nul(1, '\0');
  EXPECT_EQ(headers, "HTTP/1.1 200 X" + nul +
                         "Content-Type: application/json" + nul + nul);
  RunOn(io_, [&] {
    ASSERT_EQ(context_->opened.size(), 1u);
    const URLLoaderFactoryParams& params = context_->opened[0];
    const URLLoaderFactoryParams sent = ServerParams();
    // BrowserProcessMarker has to arrive as the variant's alternative at index 0.
    EXPECT_EQ(params.process_id.index(), 0u);
    EXPECT_TRUE(params.orb_enabled && params.ignore_isolated_world_origin && params.is_trusted);
    EXPECT_EQ(params.trust_token_issuance_policy, 1);
    EXPECT_EQ(params.isolation_info, sent.isolation_info);
    EXPECT_EQ(params.debug_tag, "webdriver");
    ASSERT_EQ(context_->factory.loads.size(), 1u);
    const StartedLoad& load = context_->factory.loads[0];
    EXPECT_EQ(load.request_id, 7);
    EXPECT_EQ(load.url, "http://127.0.0.1:9222/json/version");
    EXPECT_EQ(load.method, "GET");
    EXPECT_EQ(load.priority, 4);
    EXPECT_EQ(load.annotation, 0x1A2B3C4Du);
  });
  // Works after Fetch has returned, because the client owns the consumer end and the body was
  // already in the pipe.
  EXPECT_EQ(client.ReadBody(), kBody);
}

TEST_F(FetchRoadTest, ARedirectIsFollowed) {
  auto factory = OpenFactory();
  RecordingClient client;
  ASSERT_TRUE(DataPipeEndsTravel());
  Fetch(factory.get(), "http://127.0.0.1:9222/json?redirect", 8, &client);
  EXPECT_EQ(client.events,
            (std::vector<std::string>{
                "redirect 302 http://127.0.0.1:9222/json/version",
                "response application/json", "complete 0 25"}));
  EXPECT_EQ(client.ReadBody(), kBody);
  RunOn(io_, [&] {
    // One loader although two answers came: the redirect was followed within the same load.
    ASSERT_EQ(context_->factory.loaders.size(), 1u);
    const FakeLoader& loader = *context_->factory.loaders[0];
    EXPECT_EQ(loader.followed,
              std::vector<std::vector<std::string>>{{"X-Drop"}});
    EXPECT_FALSE(loader.followed_with_url);
  });
}

// An invalid URL travels as the empty URL: the factory gets the load (and
// fails it on its own), and its pipe stays open for the next.
TEST_F(FetchRoadTest, AnInvalidUrlReachesTheFactoryAsTheEmptyUrl) {
  auto factory = OpenFactory();
  bool disconnected = false;
  RecordingClient first;
  // Port 99999 is above the limit of 65535, which makes the first URL invalid. The handler also
  // ends the loop, so that a closed pipe shows up as a failed check and not as a Fetch that hangs.
  factory->client()->set_connection_error_handler(base::BindSingleUse(
      [](bool* disconnected, RecordingClient* client) {
        *disconnected = true;
        if (client->quit) std::move(client->quit).Run();
      },
      &disconnected, &first));
  Fetch(factory.get(), "http://127.0.0.1:99999/json/version", 3, &first);
  EXPECT_FALSE(disconnected);
  RecordingClient second;
  Fetch(factory.get(), "http://127.0.0.1:9222/json/version", 4, &second);
  EXPECT_FALSE(disconnected);
  RunOn(io_, [&] {
    ASSERT_EQ(context_->factory.loads.size(), 2u);
    EXPECT_EQ(context_->factory.loads[0].url, "");
    EXPECT_EQ(context_->factory.loads[1].url,
              "http://127.0.0.1:9222/json/version");
  });
}

TEST_F(FetchRoadTest, AMessageFailingValidationClosesTheFactoryPipe) {
  auto factory = OpenFactory();
  RecordingClient client;
  // A good load comes first: it shows that the pipe works and brings the count of loads to 1.
  Fetch(factory.get(), "http://127.0.0.1:9222/json/list", 1, &client);
  base::RunLoop run_loop;
  bool disconnected = false;
  factory->client()->set_connection_error_handler(base::BindSingleUse(
      [](bool* disconnected, base::SingleUseClosure quit) {
        *disconnected = true;
        std::move(quit).Run();
      },
      &disconnected, run_loop.QuitClosure()));
  // A load-starting message without its traffic annotation.
  lumo::Message message(URLLoaderFactory::kCreateLoaderAndStartName, 0, 0);
  lumo::ScopedHandle a, b, c, d;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  ASSERT_EQ(lumo::CreateMessagePipe(c, d), LUMO_RESULT_OK);
  ResourceRequest request;
  // Serialized complete, with an annotation, and damaged only afterwards, so that the null pointer
  // is the one thing wrong with it.
  SerializeURLLoaderFactoryCreateLoaderAndStartParams(
      &message, lumo::PendingReceiverHandle(std::move(a)), 2, 0, request,
      lumo::PendingRemoteHandle(std::move(c), 0), TrafficAnnotation{1});
  const uint64_t none = 0;
  // The annotation's pointer sits at 40 of the parameters; eight zero bytes make it null.
  std::memcpy(message.mutable_payload() + 40, &none, 8);
  // Sending succeeds because the message is checked on arrival. The refusal shows only as a
  // disconnect, whose handler ends the loop below.
  ASSERT_TRUE(factory->client()->SendMessage(&message));
  run_loop.Run();
  EXPECT_TRUE(disconnected);
  // Still the single load from Fetch: the damaged message was refused before it could reach the
  // factory.
  RunOn(io_, [&] { EXPECT_EQ(context_->factory.loads.size(), 1u); });
}

}  // namespace
}  // namespace network::lumom
