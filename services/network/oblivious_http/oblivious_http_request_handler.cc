/*
 * Carries a request for a resource through a relay so that the client gets the decoded inner
 * response. StartRequest checks the request and files a RequestState under a new id; an optional
 * trust token step then adds headers, EncodeAndSend encrypts and posts to the relay, and
 * OnRelayReply decrypts, with a second token step before completion. Callbacks carry the id and a
 * weak handle instead of a pointer to the state. Both completion methods take the state out of
 * requests_, so nothing may touch it after calling them.
 */
#include "services/network/oblivious_http/oblivious_http_request_handler.h"

#include <utility>
#include <vector>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/rand_util.h"
#include "base/source_location.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/time_format.h"
#include "lumo/bindings/message_dispatch_context.h"
#include "net/base/net_errors.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_util.h"
#include "net/log/sourced_net_log.h"
#include "services/network/loader/request_setup.h"
#include "services/network/loader/simple_url_loader.h"
#include "services/network/oblivious_http/binary_http.h"
#include "services/network/oblivious_http/oblivious_http_client.h"
#include "services/network/oblivious_http/request_steps.h"
#include "services/network/public/bindings/oblivious_http_client.lumom.h"

namespace network {

namespace {

// The load flag that bypasses the HTTP cache.
constexpr int32_t kDisableCacheLoadFlag = 16;
constexpr int32_t kCredentialsModeOmit = 0;
constexpr int32_t kRedirectModeError = 1;

// Keeps an absent body apart from an empty one: no value here means that the record had none.
std::optional<ObliviousRequestBody> BodyOf(
    const lumom::ObliviousHttpRequestRecord& request) {
  if (!request.request_body) return std::nullopt;
  const std::vector<uint8_t>& bytes = request.request_body->content.bytes;
  return ObliviousRequestBody{std::string(bytes.begin(), bytes.end()),
                              request.request_body->content_type};
}

TokenOperationParams TokenParamsOf(const lumom::TrustTokenParamsRecord& record) {
  TokenOperationParams params;
  // Carried over by number, so the record's operation values and TrustTokenOperationType have to
  // stay in step.
  params.type = static_cast<TrustTokenOperationType>(record.operation);
  params.redemption_option = record.refresh_policy;
  for (const lumom::OriginRecord& issuer : record.issuers) {
    params.issuers.push_back(OriginFromRecord(issuer));
  }
  return params;
}

// The response's header lines as a token helper reads and trims them.
TrustTokenResponseHeaders LinesOf(const net::HttpResponseHeaders& headers) {
  TrustTokenResponseHeaders lines;
  size_t position = 0;
  std::string_view name, value;
  while (headers.NextLine(&position, &name, &value)) {
    lines.emplace_back(std::string(name), std::string(value));
  }
  return lines;
}

// Undoes LinesOf after the token helper may have changed the lines. The status line is the same
// for all responses; the inner status travels beside the headers as inner_response_code. A pair
// (a, b) gives that line, then "a: b" and an empty line. The result may be null, which the caller
// has to check.
std::shared_ptr<net::HttpResponseHeaders> HeadersFromLines(
    const TrustTokenResponseHeaders& lines) {
  std::string text = "HTTP/1.1 200 Success\r\n";
  for (const auto& [name, value] : lines) text += name + ": " + value + "\r\n";
  return net::HttpResponseHeaders::TryCreate(text + "\r\n");
}

}  // namespace

// Owns what one request needs, so dropping it ends the request's fetch and token work. It lives on
// the heap and its address survives changes to the map, which Finalize relies on when it is given
// a pointer to response_lines. Members are destroyed in reverse order, so the token helper goes
// before its factory.
struct ObliviousHttpRequestHandler::RequestState {
  // A copy, because the later steps run after the caller's reference has ended.
  lumom::ObliviousHttpRequestRecord request;
  std::unique_ptr<lumom::ObliviousHttpClientRemote> client;
  std::unique_ptr<SimpleURLLoader> loader;
  std::unique_ptr<TrustTokenRequestHelperFactory> token_factory;
  std::unique_ptr<TrustTokenRequestHelper> token_helper;
  net::SourcedNetLog net_log;
  std::optional<ObliviousHttpClient> ohttp_client;
  // Set in EncodeAndSend before the fetch starts; OnRelayReply dereferences it without a test.
  std::optional<ObliviousHttpRequestContext> ohttp_context;
  // The decoded inner response, kept while the token helper finalizes.
  int32_t inner_response_code = 0;
  TrustTokenResponseHeaders response_lines;
  std::string response_body;
};

ObliviousHttpRequestHandler::ObliviousHttpRequestHandler(Params params)
    : params_(std::move(params)) {
  // The default reports against the message being dispatched, so the callback has to run inside
  // the dispatch, as StartRequest does. Params may bring another one instead.
  if (!params_.report_bad_message) {
    params_.report_bad_message = base::BindReusable(
        [](std::string_view text) { lumo::ReportBadMessageForCurrent(text); });
  }
}

ObliviousHttpRequestHandler::~ObliviousHttpRequestHandler() = default;

base::WallTime ObliviousHttpRequestHandler::Now() {
  return params_.clock ? params_.clock->Now() : base::WallClockNow();
}

void ObliviousHttpRequestHandler::StartRequest(
    const lumom::ObliviousHttpRequestRecord& request,
    lumo::PendingRemoteHandle client) {
  const url::CanonicalURL relay_url(request.relay_url.url);
  const url::CanonicalURL resource_url(request.resource_url.url);
  // Checked before an id or a state exists, so a refused request leaves nothing to undo.
  if (std::optional<std::string> refusal = CheckObliviousRequest(
          relay_url, resource_url, request.method,
          static_cast<int32_t>(request.traffic_annotation.hash_code),
          BodyOf(request))) {
    // The client pipe closes unanswered.
    params_.report_bad_message.Run(*refusal);
    return;
  }
  const int32_t id = next_id_++;
  auto state = std::make_unique<RequestState>();
  state->request = request;
  state->client = std::make_unique<lumom::ObliviousHttpClientRemote>(
      client.PassPipe(), base::GetCurrentSequencedTaskRunner());
  // Bound to the id, not the state: the request may be finished by the time this runs, and
  // OnClientDisconnected then finds no entry.
  state->client->client()->set_connection_error_handler(base::BindSingleUse(
      &ObliviousHttpRequestHandler::OnClientDisconnected,
      weak_factory_.GetWeakHandle(), id));
  state->net_log = net::SourcedNetLog::Make(
      params_.net_log ? params_.net_log : net::NetLog::Get(),
      net::NetLogSourceType::URL_REQUEST);
  // Paired with the END entry written by whichever completion method runs.
  state->net_log.BeginEvent(net::NetLogEventType::OBLIVIOUS_HTTP_REQUEST);
  // Kept because the move below empties `state`.
  RequestState* raw = state.get();
  // Has to come before the steps below, since the methods they call look the request up by id and
  // CHECK that it is there.
  requests_[id] = std::move(state);

  if (!request.trust_token_params) {
    EncodeAndSend(id, std::nullopt);
    return;
  }
  if (!params_.make_token_helper_factory) {
    CompleteWithError(id, net::ERR_TRUST_TOKEN_OPERATION_FAILED, std::nullopt);
    return;
  }
  auto allowed = params_.token_operations_allowed;
  // The permission callback is copied into the binding along with the resource URL, so the factory
  // can ask without reaching back into this handler. When no callback was set, the answer is no.
  raw->token_factory = params_.make_token_helper_factory.Run(base::BindReusable(
      [](base::ReusableCallback<bool(const url::CanonicalURL&)> allowed,
         url::CanonicalURL url) { return allowed && allowed.Run(url); },
      std::move(allowed), resource_url));
  if (!raw->token_factory) {
    CompleteWithError(id, net::ERR_TRUST_TOKEN_OPERATION_FAILED, std::nullopt);
    return;
  }
  raw->token_factory->CreateTrustTokenHelperForRequest(
      url::SecurityOrigin(resource_url), {}, TokenParamsOf(*request.trust_token_params),
      raw->net_log,
      base::BindSingleUse(&ObliviousHttpRequestHandler::OnTokenHelperCreated,
                          weak_factory_.GetWeakHandle(), id));
}

void ObliviousHttpRequestHandler::OnTokenHelperCreated(
    int32_t id, TrustTokenOperationStatus status,
    std::unique_ptr<TrustTokenRequestHelper> helper) {
  auto it = requests_.find(id);
  // The client may have disconnected while the helper was being made. The helper is then destroyed
  // on return.
  if (it == requests_.end()) return;
  // A success status without a helper counts as a failure too, since the next step calls the
  // helper.
  if (status != TrustTokenOperationStatus::kOk || !helper) {
    CompleteWithError(id, net::ERR_TRUST_TOKEN_OPERATION_FAILED, std::nullopt);
    return;
  }
  it->second->token_helper = std::move(helper);
  // The helper works on the resource URL, not the relay's: its headers go into the encrypted inner
  // request.
  it->second->token_helper->Begin(
      url::CanonicalURL(it->second->request.resource_url.url),
      base::BindSingleUse(&ObliviousHttpRequestHandler::OnTokenBegun,
                          weak_factory_.GetWeakHandle(), id));
}

void ObliviousHttpRequestHandler::OnTokenBegun(
    int32_t id, std::optional<net::HttpRequestHeaders> headers,
    TrustTokenOperationStatus status) {
  // The request may have been dropped during the token step; EncodeAndSend would CHECK on a
  // missing id.
  if (!requests_.count(id)) return;
  if (status != TrustTokenOperationStatus::kOk) {
    CompleteWithError(id, net::ERR_TRUST_TOKEN_OPERATION_FAILED, std::nullopt);
    return;
  }
  EncodeAndSend(id, headers);
}

// Builds, pads and seals the inner request, then starts the relay fetch. It is reached straight
// from StartRequest without token parameters or from OnTokenBegun with the helper's headers.
void ObliviousHttpRequestHandler::EncodeAndSend(
    int32_t id, const std::optional<net::HttpRequestHeaders>& extra) {
  auto it = requests_.find(id);
  CHECK(it != requests_.end());
  RequestState& state = *it->second;
  // Refers into the state, which CompleteWithError destroys, hence the return right after those
  // calls.
  const lumom::ObliviousHttpRequestRecord& request = state.request;

  std::vector<std::pair<std::string, std::string>> extra_headers;
  if (extra) {
    for (const auto& [name, value] : extra->headers()) {
      extra_headers.emplace_back(name, value);
    }
  }
  const BinaryHttpRequest inner = BuildInnerRequest(
      url::CanonicalURL(request.resource_url.url), request.method,
      BodyOf(request), base::FormatHttpDate(Now()), extra_headers);
  std::optional<std::string> encoded = inner.EncodeAsKnownLength();
  // Encoding fails only for a length above 2^62 - 1, which a string in memory does not reach.
  CHECK(encoded);
  // Logged before padding and encryption, so the entry shows the message at its own length.
  state.net_log.AddByteTransferEvent(
      net::NetLogEventType::OBLIVIOUS_HTTP_REQUEST_DATA, encoded->size(),
      encoded->data());
  // Zero bytes after the empty trailer are padding in binary HTTP, so the decoded message stays
  // the same. This has to happen before sealing, as the ciphertext's length follows the
  // plaintext's. PaddedLength must not return less than the current size, or resize would cut the
  // message.
  if (request.padding_params) {
    ObliviousPaddingParams padding;
    padding.add_exponential_pad = request.padding_params->add_random_padding;
    padding.exponential_mean = request.padding_params->mean_padding_length;
    padding.pad_to_next_power_of_two = request.padding_params->pad_to_power_of_two;
    encoded->resize(PaddedLength(encoded->size(), padding, base::RandUnitDouble()),
                    '\0');
  }

  const std::string& key_config = request.key_config;
  std::optional<ObliviousHttpKeyConfigs> configs =
      ObliviousHttpKeyConfigs::ParseConcatenatedKeys(
          {reinterpret_cast<const uint8_t*>(key_config.data()), key_config.size()});
  if (configs) {
    const OhttpKeyConfig& preferred = configs->PreferredConfig();
    if (std::optional<std::string> key =
            configs->GetPublicKeyForId(preferred.key_id)) {
      // The client stores copies of the key and the configuration, so it does not depend on
      // `configs`, which ends with this method.
      state.ohttp_client = ObliviousHttpClient::Create(*key, preferred);
    }
  }
  if (!state.ohttp_client) {
    // Reached for a key list that does not parse as well as for a configuration the client
    // refuses.
    CompleteWithError(id, net::ERR_INVALID_ARGUMENT, std::nullopt);
    return;
  }
  std::optional<ObliviousHttpRequest> encapsulated =
      state.ohttp_client->CreateObliviousHttpRequest(*encoded);
  if (!encapsulated) {
    CompleteWithError(id, net::ERR_FAILED, std::nullopt);
    return;
  }
  // Without it the reply could not be opened, and the encapsulated request is gone when this
  // method returns.
  state.ohttp_context = std::move(encapsulated->context);

  auto resource_request = std::make_unique<lumom::ResourceRequest>();
  resource_request->url.url = request.relay_url.url;
  resource_request->method = "POST";
  resource_request->load_flags |= kDisableCacheLoadFlag;
  // The relay sees the client's connection, so cookies and other credentials are left out of the
  // outer request.
  resource_request->credentials_mode = kCredentialsModeOmit;
  // With a redirect treated as an error, the sealed body is not sent on to a different URL.
  resource_request->redirect_mode = kRedirectModeError;
  const net::NetLogSource& source = state.net_log.source();
  // Links the relay fetch's log entries to this request's own source.
  resource_request->net_log_reference_info = lumom::NetLogSource{
      static_cast<uint32_t>(source.type), source.id,
      lumom::TimeRecord{source.start_time.SinceOrigin().InMicroseconds()}};
  state.loader = SimpleURLLoader::Create(
      std::move(resource_request), request.traffic_annotation,
      base::SourceLocation("ContinueHandlingRequest", __FILE__, __LINE__));
  state.loader->AttachUploadString(std::move(encapsulated->encapsulated),
                                   "message/ohttp-req");
  state.loader->SetDeadline(
      request.timeout
          ? base::TimeDelta::FromMicroseconds(request.timeout->microseconds)
          : base::TimeDelta::FromSeconds(kObliviousRelayTimeoutSeconds));
  // The reply is limited in size, and the loader belongs to the state, so removing the state also
  // cancels the fetch.
  state.loader->FetchToString(
      GetURLLoaderFactory(),
      base::BindSingleUse(&ObliviousHttpRequestHandler::OnRelayReply,
                          weak_factory_.GetWeakHandle(), id),
      kMaxObliviousBodyLength);
}

// Creates the factory on first use and shares it between requests. After a pipe error the next
// request gets a new one, as the old remote would lead nowhere. The pointer returned belongs to
// the handler and may be replaced by a later call, so it should not be stored.
lumom::URLLoaderFactory* ObliviousHttpRequestHandler::GetURLLoaderFactory() {
  if (!url_loader_factory_ ||
      url_loader_factory_->client()->encountered_error()) {
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    lumom::URLLoaderFactoryParams factory_params;
    factory_params.process_id = lumom::BrowserProcessMarker{};
    factory_params.orb_enabled = false;
    factory_params.is_trusted = true;
    factory_params.automatically_assign_isolation_info = true;
    if (params_.open_url_loader_factory) {
      params_.open_url_loader_factory.Run(
          lumo::PendingReceiverHandle(std::move(theirs)),
          std::move(factory_params));
    }
    url_loader_factory_ = std::make_unique<lumom::URLLoaderFactoryRemote>(
        std::move(ours), base::GetCurrentSequencedTaskRunner());
  }
  return url_loader_factory_->operator->();
}

void ObliviousHttpRequestHandler::OnRelayReply(int32_t id,
                                               std::optional<std::string> body) {
  auto it = requests_.find(id);
  // A CHECK where the token callbacks just return: the loader dies with the state, so its answer
  // cannot arrive for a request that is gone.
  CHECK(it != requests_.end());
  RequestState& state = *it->second;
  if (!body) {
    // The error and the headers are fetched before completing, because that destroys the loader.
    const int32_t error = state.loader->GetNetError();
    std::shared_ptr<net::HttpResponseHeaders> headers =
        state.loader->ResponseHeaders();
    // Only here does the client learn the relay's own status. A 403 from the relay is reported as
    // outer code 403, whereas a failed connection is reported as its net error.
    if (error == net::ERR_HTTP_RESPONSE_CODE_FAILURE && headers) {
      CompleteWithError(id, error, headers->response_code());
      return;
    }
    CompleteWithError(id, error, std::nullopt);
    return;
  }
  std::optional<ObliviousHttpResponse> opened =
      ObliviousHttpResponse::CreateClientObliviousResponse(*body,
                                                           *state.ohttp_context);
  if (!opened) {
    CompleteWithError(id, net::ERR_INVALID_RESPONSE, std::nullopt);
    return;
  }
  // Points into `opened`, which stays alive until the end of this method.
  const std::string* plaintext = &opened->GetPlaintextData();
  state.net_log.AddByteTransferEvent(
      net::NetLogEventType::OBLIVIOUS_HTTP_RESPONSE_DATA, plaintext->size(),
      plaintext->data());
  std::optional<BinaryHttpResponse> inner = BinaryHttpResponse::Create(
      {reinterpret_cast<const uint8_t*>(plaintext->data()), plaintext->size()});
  if (!inner) {
    CompleteWithError(id, net::ERR_INVALID_RESPONSE, std::nullopt);
    return;
  }
  // Inner headers that cannot be written as text and text that does not parse both end as a null
  // `headers` and get the same error.
  std::optional<std::string> header_text = InnerResponseHeaderText(*inner);
  std::shared_ptr<net::HttpResponseHeaders> headers =
      header_text ? net::HttpResponseHeaders::TryCreate(*header_text + "\r\n")
                  : nullptr;
  if (!headers) {
    CompleteWithError(id, net::ERR_INVALID_RESPONSE, std::nullopt);
    return;
  }
  // Moved into the state because the decoded response is local to this method and the token helper
  // may answer later.
  state.inner_response_code = inner->status_code();
  state.response_lines = LinesOf(*headers);
  state.response_body = inner->body();
  if (!state.token_helper) {
    CompleteWithResponse(id);
    return;
  }
  // The helper works on the stored lines through the pointer, and CompleteWithResponse rebuilds
  // the headers from them, so its changes reach the client.
  state.token_helper->Finalize(
      &state.response_lines,
      base::BindSingleUse(&ObliviousHttpRequestHandler::OnTokenFinalized,
                          weak_factory_.GetWeakHandle(), id));
}

void ObliviousHttpRequestHandler::OnTokenFinalized(
    int32_t id, TrustTokenOperationStatus status) {
  // The client may have gone away during finalization, and CompleteWithResponse would CHECK on the
  // missing id.
  if (!requests_.count(id)) return;
  if (status != TrustTokenOperationStatus::kOk) {
    CompleteWithError(id, net::ERR_TRUST_TOKEN_OPERATION_FAILED, std::nullopt);
    return;
  }
  CompleteWithResponse(id);
}

// Takes the state out of the map before anything is sent, so the id cannot be completed a second
// time. The state is destroyed on return, after the client has been called.
void ObliviousHttpRequestHandler::CompleteWithResponse(int32_t id) {
  auto it = requests_.find(id);
  CHECK(it != requests_.end());
  std::unique_ptr<RequestState> state = std::move(it->second);
  requests_.erase(it);
  std::shared_ptr<net::HttpResponseHeaders> headers =
      HeadersFromLines(state->response_lines);
  if (!headers) {
    // Put back because CompleteWithError looks the state up by id and CHECKs that it is there.
    requests_[id] = std::move(state);
    CompleteWithError(id, net::ERR_INVALID_RESPONSE, std::nullopt);
    return;
  }
  net::NetLog* log = state->net_log.net_log();
  const net::NetLogSource source = state->net_log.source();
  log->AddEntry(net::NetLogEventType::OBLIVIOUS_HTTP_RESPONSE_HEADERS, source,
                net::NetLogEventPhase::NONE,
                [&](net::NetLogCaptureMode mode) {
                  return headers->NetLogParams(mode);
                });
  // Ends the event begun in StartRequest. The parameters are built only while somebody is
  // capturing.
  if (state->net_log.IsCapturing()) {
    log->AddEntryNow(net::NetLogEventType::OBLIVIOUS_HTTP_REQUEST, source,
                     net::NetLogEventPhase::END,
                     base::DictValue()
                         .SetInt("net_error", net::OK)
                         .SetInt("inner_response_code",
                                 state->inner_response_code));
  }
  // Refers into `headers`, so the bytes are copied into the record below.
  const std::string& raw = headers->raw_headers();
  lumom::ObliviousHttpInnerResponse response{
      state->inner_response_code,
      lumom::ResponseHeadersRecord{std::vector<uint8_t>(raw.begin(), raw.end())},
      std::move(state->response_body)};
  (*state->client)->OnCompleted(
      lumom::ObliviousHttpCompletionResult(std::move(response)));
}

// Ends the request with a net error or, when one is given, the relay's status code. The log gets
// both, the client only one of them. As in CompleteWithResponse, the state leaves the map first
// and dies on return.
void ObliviousHttpRequestHandler::CompleteWithError(
    int32_t id, int32_t net_error, std::optional<int32_t> outer_response_code) {
  auto it = requests_.find(id);
  CHECK(it != requests_.end());
  std::unique_ptr<RequestState> state = std::move(it->second);
  requests_.erase(it);
  if (state->net_log.IsCapturing()) {
    base::DictValue params;
    params.SetInt("net_error", net_error);
    if (outer_response_code) {
      params.SetInt("outer_response_error_code", *outer_response_code);
    }
    state->net_log.net_log()->AddEntryNow(
        net::NetLogEventType::OBLIVIOUS_HTTP_REQUEST, state->net_log.source(),
        net::NetLogEventPhase::END, std::move(params));
  }
  lumom::ObliviousHttpCompletionResult result;
  // The alternative is chosen by index: 1 carries the relay's status, 0 the net error. A relay
  // status of 403 is thus sent as alternative 1 with 403, and the net error that came with it is
  // not passed on.
  if (outer_response_code) {
    result.emplace<1>(*outer_response_code);
  } else {
    result.emplace<0>(net_error);
  }
  (*state->client)->OnCompleted(result);
}

// Drops a request whose client has gone. No completion is sent, as there is nobody left to receive
// it.
void ObliviousHttpRequestHandler::OnClientDisconnected(int32_t id) {
  auto it = requests_.find(id);
  // Nothing is left to do when the request was completed before the disconnection was noticed.
  if (it == requests_.end()) return;
  std::unique_ptr<RequestState> state = std::move(it->second);
  requests_.erase(it);
  // The relay fetch and any token step end now, so that no answer of theirs
  // looks for the state; the request's event is not ended. The rest goes
  // from a task of its own: this runs inside the disconnection of the
  // client remote the state owns.
  state->loader.reset();
  // The helper goes before the factory that made it, the same order in which the state would
  // destroy them.
  state->token_helper.reset();
  state->token_factory.reset();
  base::GetCurrentSequencedTaskRunner()->DeleteSoon(
      base::SourceLocation("OnClientDisconnected", __FILE__, __LINE__),
      std::move(state));
}

}  // namespace network
