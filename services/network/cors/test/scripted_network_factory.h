// Test helpers for the CORS loaders: a URL loader factory that records each
// load it is asked for and lets the test answer it by hand, a client that
// records what reaches it, and response heads built from header text.

#ifndef SERVICES_NETWORK_CORS_TEST_SCRIPTED_NETWORK_FACTORY_H_
#define SERVICES_NETWORK_CORS_TEST_SCRIPTED_NETWORK_FACTORY_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/task/sequenced_task_runner.h"
#include "lumo/bindings/system_thunks.h"
#include "net/http/http_request_headers.h"
#include "services/network/cors/request_validity.h"
#include "services/network/public/bindings/url_loader.lumom.h"
#include "services/network/public/bindings/url_loader_factory.lumom.h"

namespace network::cors::test {

// A response head with `status` and "Name: value" lines.
inline lumom::URLResponseInfo Head(
    int status, const std::vector<std::string>& header_lines = {}) {
  // The block is the status line and each header line, every one ended by a NUL, then one more NUL
  // to close it. Head(200, {"A: b"}) gives "HTTP/1.1 200 X", NUL, "A: b", NUL, NUL. The NULs go in
  // through push_back, because appending "\0" as a C string would add nothing.
  std::string raw = "HTTP/1.1 " + std::to_string(status) + " X";
  raw.push_back('\0');
  for (const std::string& line : header_lines) {
    raw += line;
    raw.push_back('\0');
  }
  raw.push_back('\0');
  lumom::URLResponseInfo head;
  head.headers =
      lumom::ResponseHeadersRecord{std::vector<uint8_t>(raw.begin(), raw.end())};
  return head;
}

inline lumom::LoadCompletionStatus Status(int32_t error) {
  lumom::LoadCompletionStatus status;
  status.error_code = error;
  return status;
}

// The new method is not derived from the status: a 307 that keeps a POST needs "POST" passed here,
// or the descriptor says GET.
inline lumom::RedirectDescriptor Redirect(int status, std::string new_url,
                                          std::string new_method = "GET") {
  lumom::RedirectDescriptor redirect;
  redirect.status_code = static_cast<uint32_t>(status);
  redirect.new_url = std::move(new_url);
  redirect.new_method = std::move(new_method);
  return redirect;
}

// A factory whose loads the test answers.
class ScriptedNetworkFactory : public lumom::URLLoaderFactory {
 public:
  // What the loader below was asked to do.
  class RecordingURLLoader : public lumom::URLLoader {
   public:
    // Each call adds one entry to both vectors, so follows[i] and follow_modified[i] describe the
    // same call. The last two arguments are not recorded.
    void FollowRedirect(const std::vector<std::string>& removed,
                        const lumom::HttpRequestHeadersRecord& modified,
                        const lumom::HttpRequestHeadersRecord&,
                        const std::optional<lumom::URLRecord>&) override {
      follows.push_back(removed);
      follow_modified.push_back(ToHttpRequestHeaders(modified));
    }
    void SetPriority(int32_t priority, int32_t) override {
      priorities.push_back(priority);
    }
    std::vector<std::vector<std::string>> follows;
    std::vector<net::HttpRequestHeaders> follow_modified;
    std::vector<int32_t> priorities;
  };

  // Request fields are copied out, so a test can inspect them after the starting call has
  // returned. The loader is declared before the receiver that points at it; members are destroyed
  // in reverse order, so the receiver goes first.
  struct Load {
    int32_t request_id = 0;
    uint32_t options = 0;
    std::string url;
    std::string method;
    net::HttpRequestHeaders headers;
    int32_t mode = 0;
    int32_t credentials_mode = 0;
    int32_t load_flags = 0;
    bool has_body = false;
    uint32_t annotation = 0;
    std::optional<std::string> debug_request_id;
    bool report_load_timing = false;
    std::optional<lumom::TokenRecord> auth_context_token;
    RecordingURLLoader loader;
    std::unique_ptr<lumom::URLLoaderReceiver> receiver;
    std::unique_ptr<lumom::URLLoaderClientRemote> client;
  };

  using lumom::URLLoaderFactory::CreateLoaderAndStart;
  // Records the request, binds both pipe ends and returns without sending the client anything: the
  // test answers later through Client() or LastClient().
  void CreateLoaderAndStart(lumo::PendingReceiverHandle loader,
                            int32_t request_id, uint32_t options,
                            lumom::URLRequestRecord& request,
                            lumo::PendingRemoteHandle client,
                            const lumom::TrafficAnnotation& annotation) override {
    auto load = std::make_unique<Load>();
    load->request_id = request_id;
    load->options = options;
    load->url = request.url.url;
    load->method = request.method;
    load->headers = ToHttpRequestHeaders(request.headers);
    load->mode = request.mode;
    load->credentials_mode = request.credentials_mode;
    load->load_flags = request.load_flags;
    // Only the presence of a body is kept, not its content.
    load->has_body = request.request_body.has_value();
    load->annotation = annotation.hash_code;
    load->debug_request_id = request.debug_request_id;
    load->report_load_timing = request.report_load_timing;
    load->auth_context_token = request.auth_context_token;
    const auto runner = base::GetCurrentSequencedTaskRunner();
    // The receiver gets a raw pointer into the Load. It stays valid when the unique_ptr moves into
    // loads, since the Load itself keeps its place on the heap.
    load->receiver = std::make_unique<lumom::URLLoaderReceiver>(
        &load->loader, loader.PassPipe(), runner);
    load->client = std::make_unique<lumom::URLLoaderClientRemote>(
        client.PassPipe(), runner);
    loads.push_back(std::move(load));
  }
  // A call stops the process, so code under test has to use this factory directly.
  void Clone(lumo::PendingReceiverHandle) override { CHECK(false); }

  // The index counts loads from 0 in the order they were started. The reference survives later
  // loads, because growing the vector moves only the pointers.
  Load& load(size_t i) { return *loads.at(i); }
  Load& last() {
    CHECK(!loads.empty());
    return *loads.back();
  }
  lumom::URLLoaderClientProxy* Client(size_t i) {
    return loads.at(i)->client->operator->();
  }
  // Picks the newest load at the time of the call; once another load starts, the earlier one is
  // reached with Client(i).
  lumom::URLLoaderClientProxy* LastClient() {
    return last().client->operator->();
  }

  std::vector<std::unique_ptr<Load>> loads;
};

// What reaches a loader's own client.
class RecordingClient : public lumom::URLLoaderClient {
 public:
  // Binds the receiving end to this object before the other end can be handed out. The receiver is
  // given a pointer to this object, so the client must stay at one address while it is bound.
  RecordingClient() {
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    receiver_ = std::make_unique<lumom::URLLoaderClientReceiver>(
        this, std::move(ours), base::GetCurrentSequencedTaskRunner());
    pending_ = lumo::PendingRemoteHandle(std::move(theirs), 0);
  }

  // The end the loader calls; once.
  lumo::PendingRemoteHandle TakeRemote() { return std::move(pending_); }

  void OnEarlyHints(const lumom::EarlyHintsInfo&) override { ++early_hints; }
  // responses[i] and bodies[i] belong to the same call. The body handle is owned here until the
  // test moves it out or the client is destroyed.
  void OnResponse(const lumom::URLResponseInfo& head, lumo::ScopedHandle body,
                  const std::optional<std::vector<uint8_t>>&) override {
    responses.push_back(head);
    bodies.push_back(std::move(body));
  }
  void OnRedirect(const lumom::RedirectDescriptor& redirect,
                  const lumom::URLResponseInfo& head) override {
    redirects.push_back(redirect);
    redirect_heads.push_back(head);
  }
  // The reply runs at once, so a sender that waits for it before reporting more progress is not
  // held up.
  void OnUploadProgress(int64_t position, int64_t,
                        OnUploadProgressCallback callback) override {
    upload_positions.push_back(position);
    std::move(callback).Run();
  }
  void OnTransferSize(int32_t diff) override { transfer_sizes.push_back(diff); }
  // Kept as a list, so a missing or repeated completion shows in its size.
  void OnComplete(const lumom::LoadCompletionStatus& status) override {
    completions.push_back(status);
  }

  int early_hints = 0;
  std::vector<lumom::URLResponseInfo> responses;
  std::vector<lumo::ScopedHandle> bodies;
  std::vector<lumom::RedirectDescriptor> redirects;
  std::vector<lumom::URLResponseInfo> redirect_heads;
  std::vector<int64_t> upload_positions;
  std::vector<int32_t> transfer_sizes;
  std::vector<lumom::LoadCompletionStatus> completions;

 private:
  // Declared after the recording vectors, so it is destroyed before them.
  std::unique_ptr<lumom::URLLoaderClientReceiver> receiver_;
  lumo::PendingRemoteHandle pending_;
};

}  // namespace network::cors::test

#endif  // SERVICES_NETWORK_CORS_TEST_SCRIPTED_NETWORK_FACTORY_H_
