#include "webdriver/net/http_fetch.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/functional/bind.h"
#include "base/synchronization/waitable_event.h"
#include "services/network/loader/simple_url_loader.h"
#include "net/http/http_response_headers.h"

namespace webdriver {

namespace {

constexpr uint32_t kTrafficAnnotation = 3556498;
// How long a fetch waits beyond the loader's own limit before it takes the
// loader down itself.
constexpr base::TimeDelta kWaitBackstop = base::TimeDelta::FromSeconds(5);

// One load, shared by the caller and the IO-thread tasks: whichever of the
// completion and the backstop's abandon runs last finds it alive.
struct FetchCore {
  url::CanonicalURL url;
  URLLoaderFactoryWrapper* factory = nullptr;
  base::TimeDelta timeout;
  base::WaitableEvent done{base::WaitableEvent::ResetMode::AUTO,
                           base::WaitableEvent::StartState::UNSIGNALED};
  // The rest is written on the IO thread, and read by the caller after done.
  std::unique_ptr<network::SimpleURLLoader> loader;
  // Held while the loader runs, whose completion refers to this by pointer.
  std::shared_ptr<FetchCore> keep_alive;
  std::string body;
  bool success = false;
};

void OnFetchDone(FetchCore* core, std::optional<std::string> body) {
  const std::shared_ptr<FetchCore> hold = std::move(core->keep_alive);
  const std::shared_ptr<net::HttpResponseHeaders> headers =
      core->loader->ResponseHeaders();
  core->success = headers && headers->response_code() == 200 && body.has_value();
  if (core->success) core->body = std::move(*body);
  // The loader is inside its own completion; it touches nothing of itself
  // after this returns.
  core->loader.reset();
  core->done.Signal();
}

void FetchOnIOThread(const std::shared_ptr<FetchCore>& core) {
  auto request = std::make_unique<network::lumom::ResourceRequest>();
  // An invalid URL travels as the empty URL: the one load fails, and the
  // factory's pipe stays open for the next.
  request->url = network::lumom::URLRecord{
      core->url.is_valid() ? core->url.spec() : std::string()};
  core->loader = network::SimpleURLLoader::Create(
      std::move(request), network::lumom::TrafficAnnotation{kTrafficAnnotation});
  core->loader->SetDeadline(core->timeout);
  core->keep_alive = core;
  core->loader->FetchToString(core->factory,
                              base::BindSingleUse(&OnFetchDone, core.get()),
                              kMaxFetchBodyBytes);
}

// The backstop: a loader still running is destroyed on its sequence. After
// a completion that was already on its way, there is nothing left to do.
void AbandonOnIOThread(const std::shared_ptr<FetchCore>& core) {
  const std::shared_ptr<FetchCore> hold = std::move(core->keep_alive);
  if (core->loader) {
    core->loader.reset();
    core->success = false;
  }
  core->done.Signal();
}

}  // namespace

bool Fetch(FetchState* state) {
  state->success = false;
  if (state->factory->IsOnHomeSequence() ||
      state->task_runner->RunsTasksInCurrentSequence())
    return false;
  auto core = std::make_shared<FetchCore>();
  core->url = state->url;
  core->factory = state->factory;
  core->timeout = state->timeout;
  if (!state->task_runner->PostTask(
          FROM_HERE, base::BindSingleUse([core] { FetchOnIOThread(core); })))
    return false;
  if (!core->done.TimedWait(state->timeout + kWaitBackstop)) {
    if (!state->task_runner->PostTask(
            FROM_HERE, base::BindSingleUse([core] { AbandonOnIOThread(core); })))
      return false;
    core->done.Wait();
  }
  state->success = core->success;
  if (state->success) *state->response = std::move(core->body);
  return state->success;
}

bool FetchUrlText(const std::string& url, URLLoaderFactoryWrapper* factory,
                  std::string* response, base::TimeDelta limit) {
  FetchState state;
  state.timeout = limit;
  state.url = url::CanonicalURL(url);
  state.factory = factory;
  state.task_runner = factory->io_task_runner();
  state.response = response;
  return Fetch(&state);
}

}  // namespace webdriver
