#include "webdriver/net/http_fetch.h"

#include <optional>
#include <string>
#include <utility>

#include "base/functional/bind.h"
#include "net/http/http_response_headers.h"

namespace webdriver {

namespace {

constexpr uint32_t kTrafficAnnotation = 3556498;
// How long a fetch waits beyond the loader's own limit before it takes the
// loader down itself.
constexpr base::TimeDelta kWaitBackstop = base::TimeDelta::FromSeconds(5);

void OnFetchDone(FetchState* state, std::optional<std::string> body) {
  const std::shared_ptr<net::HttpResponseHeaders> headers =
      state->loader->ResponseHeaders();
  state->success =
      headers && headers->response_code() == 200 && body.has_value();
  if (state->success) *state->response = std::move(*body);
  // The loader is inside its own completion; it touches nothing of itself
  // after this returns.
  state->loader.reset();
  state->done.Signal();
}

void FetchOnIOThread(FetchState* state) {
  auto request = std::make_unique<network::lumom::ResourceRequest>();
  // An invalid URL travels as the empty URL: the one load fails, and the
  // factory's pipe stays open for the next.
  request->url = network::lumom::URLRecord{
      state->url.is_valid() ? state->url.spec() : std::string()};
  state->loader = network::SimpleURLLoader::Create(
      std::move(request), network::lumom::TrafficAnnotation{kTrafficAnnotation});
  state->loader->SetDeadline(state->timeout);
  state->loader->FetchToString(state->factory,
                               base::BindSingleUse(&OnFetchDone, state),
                               kMaxFetchBodyBytes);
}

// The backstop: a loader still running is destroyed on its sequence before
// the caller's state goes.
void AbandonOnIOThread(FetchState* state) {
  if (state->loader) {
    state->loader.reset();
    state->success = false;
  }
  state->done.Signal();
}

}  // namespace

FetchState::FetchState() = default;

FetchState::~FetchState() = default;

bool Fetch(FetchState* state) {
  if (state->factory->IsOnHomeSequence() ||
      state->task_runner->RunsTasksInCurrentSequence())
    return false;
  if (!state->task_runner->PostTask(
          FROM_HERE, base::BindSingleUse(&FetchOnIOThread, state)))
    return false;
  if (!state->done.TimedWait(state->timeout + kWaitBackstop)) {
    if (!state->task_runner->PostTask(
            FROM_HERE, base::BindSingleUse(&AbandonOnIOThread, state)))
      return false;
    state->done.Wait();
  }
  return state->success;
}

bool FetchUrlText(const std::string& url, URLLoaderFactoryWrapper* factory,
                  std::string* response) {
  FetchState state;
  state.url = url::CanonicalURL(url);
  state.factory = factory;
  state.task_runner = factory->io_task_runner();
  state.response = response;
  return Fetch(&state);
}

}  // namespace webdriver
