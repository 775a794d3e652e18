/*
 * Copies resource requests, rewrites them for redirects and describes them in crash keys.
 * CloneResourceRequest copies plain values directly and rebuilds the parts that hold pipes, for
 * which ObserverRemoteClone asks the far end of the source to serve a second pipe. Chunked getters
 * have no such clone, so a copy has an empty one until MoveUnclonablePipes takes it from the
 * source. ApplyRedirectToRequest edits in place and touches isolation info only when trusted
 * parameters are present. RequestCrashKeys fills three keys whose handles are shared by the whole
 * process.
 */
#include "services/network/public/bindings/resource_request_helpers.h"

#include <optional>
#include <string>

#include <utility>
#include <variant>
#include <vector>

#include "base/trace_event/trace_event.h"
#include "lumo/bindings/system_thunks.h"
#include "net/base/frame_relation.h"
#include "net/cookies/site_for_cookies.h"
#include "services/network/public/bindings/accept_ch_frame_observer.lumom.h"
#include "services/network/public/bindings/access_observers.lumom.h"
#include "services/network/public/bindings/cookie_observers.lumom.h"
#include "services/network/public/bindings/data_pipe_getter.lumom.h"
#include "services/network/public/bindings/dizirire_observer.lumom.h"
#include "services/network/public/bindings/record_read_checks.h"
#include "services/network/public/bindings/url_loader_network_service_observer.lumom.h"
#include "services/network/public/bindings/web_transport.lumom.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace network::lumom {

namespace {

// Isolation request types.
constexpr int32_t kTopFrame = 0;
constexpr int32_t kSubFrame = 1;

// Made once, on first use, for the life of the process.
base::CrashKeyHandle* Annotation(int which) {
  // The position in this table is what callers pass: 0 for the URL, 1 for the initiator, 2 for the
  // resource type. A new key belongs at the end, or the constructor's indexes must change with it.
  static base::CrashKeyHandle* const keys[] = {
      base::CrashKey::Create("request_url", base::CrashKey::kLarge),
      base::CrashKey::Create("request_initiator", base::CrashKey::kMedium),
      base::CrashKey::Create("request_resource_type", base::CrashKey::kSmall),
  };
  return keys[which];
}

constexpr char kTraceCategory[] = "loading";

// The interface supplies the clone message's name and `write_params` its contents. The compiler
// does not tie the two together, so a caller must pass the writer that belongs to the same
// interface, and that interface must be the one the source speaks.
template <typename Interface>
lumo::PendingRemoteHandle Clone(const lumo::PendingRemoteHandle& source,
                                CloneParamsWriter write_params) {
  return ObserverRemoteClone(source, Interface::kCloneName, write_params);
}

// A clone of one of the trusted parameters' observers, traced under
// `trace_name` when there is one to clone.
template <typename Interface>
lumo::PendingRemoteHandle CloneObserver(const lumo::PendingRemoteHandle& source,
                                        CloneParamsWriter write_params,
                                        const char* trace_name) {
  // ObserverRemoteClone would return the same empty remote; leaving here keeps an observer that is
  // not set out of the trace.
  if (!source.is_valid()) return lumo::PendingRemoteHandle();
  TRACE_EVENT(kTraceCategory, trace_name);
  return Clone<Interface>(source, write_params);
}

// Bytes and files are copied by value, and a data pipe gets a cloned getter. What remains must be
// the chunked kind: std::get would fail on another one, so a new kind of element needs its own
// branch before it.
DataElement CloneElement(const DataElement& element) {
  if (const auto* bytes = std::get_if<BytesElement>(&element)) return *bytes;
  if (const auto* file = std::get_if<FileElement>(&element)) return *file;
  if (const auto* pipe = std::get_if<DataPipeElement>(&element)) {
    return DataPipeElement{Clone<DataPipeGetter>(
        pipe->data_pipe_getter, &SerializeDataPipeGetterCloneParams)};
  }
  // Only the flag is copied. The getter stays empty because it has no clone call, and the caller
  // must use MoveUnclonablePipes if the copy is the one to be sent.
  ChunkedDataPipeElement chunked;
  chunked.chunked_flag =
      std::get<ChunkedDataPipeElement>(element).chunked_flag;
  return chunked;
}

RequestBody CloneBody(const RequestBody& body) {
  RequestBody copy;
  copy.elements.reserve(body.elements.size());
  // Keeps the number and order of the elements, which MoveUnclonablePipes relies on to pair source
  // and copy by index.
  for (const DataElement& element : body.elements) {
    copy.elements.push_back(CloneElement(element));
  }
  copy.body_value = body.body_value;
  copy.body_flag_1 = body.body_flag_1;
  copy.body_flag_2 = body.body_flag_2;
  return copy;
}

TrustedParams CloneTrustedParams(const TrustedParams& params) {
  TRACE_EVENT(kTraceCategory, "ResourceRequest::TrustedParams.copy");
  TrustedParams copy;
  copy.isolation_info = params.isolation_info;
  copy.secure_dns_disabled = params.secure_dns_disabled;
  copy.has_user_activation = params.has_user_activation;
  copy.take_cookies_from_headers = params.take_cookies_from_headers;
  copy.aux_trusted_flag_2 = params.aux_trusted_flag_2;
  copy.safelist_ad_auction_content_type =
      params.safelist_ad_auction_content_type;
  copy.enabled_client_hints = params.enabled_client_hints;
  // Handled apart from the other observers because its clone message goes by kCloneObserverName,
  // while CloneObserver uses the interface's kCloneName.
  if (params.cookie_observer.is_valid()) {
    TRACE_EVENT(kTraceCategory, "CookieAccessObserver.copy");
    copy.cookie_observer =
        ObserverRemoteClone(params.cookie_observer,
                            CookieAccessObserver::kCloneObserverName,
                            &SerializeCookieAccessObserverCloneObserverParams);
  }
  copy.trust_token_observer = CloneObserver<TrustTokenAccessObserver>(
      params.trust_token_observer, &SerializeTrustTokenAccessObserverCloneParams,
      "TrustTokenAccessObserver.copy");
  copy.url_loader_network_observer =
      CloneObserver<URLLoaderNetworkServiceObserver>(
          params.url_loader_network_observer,
          &SerializeURLLoaderNetworkServiceObserverCloneParams,
          "URLLoaderNetworkServiceObserver.copy");
  copy.dizirire_observer = CloneObserver<DizIrireObserver>(
      params.dizirire_observer, &SerializeDizIrireObserverCloneParams,
      "DizIrireObserver.copy");
  copy.device_bound_session_observer =
      CloneObserver<DeviceBoundSessionAccessObserver>(
          params.device_bound_session_observer,
          &SerializeDeviceBoundSessionAccessObserverCloneParams,
          "DeviceBoundSessionAccessObserver.copy");
  copy.client_security_state = params.client_security_state;
  copy.accept_ch_frame_observer = CloneObserver<AcceptCHFrameObserver>(
      params.accept_ch_frame_observer,
      &SerializeAcceptCHFrameObserverCloneParams, "AcceptCHFrameObserver.copy");
  copy.shared_dictionary_observer = CloneObserver<SharedDictionaryAccessObserver>(
      params.shared_dictionary_observer,
      &SerializeSharedDictionaryAccessObserverCloneParams,
      "SharedDictionaryAccessObserver.copy");
  // One pipe for every copy: whichever copy is sent first takes it along.
  copy.shared_pipe_holder = params.shared_pipe_holder;
  copy.provided_response_headers = params.provided_response_headers;
  return copy;
}

}  // namespace

// Makes a new pipe, sends one end to the source's far side inside a clone message and returns the
// other. The caller can use the result at once, since what it writes waits in the pipe until the
// far side binds its end. The source is only read for its handle and version, so it stays usable.
// An unset source or a failed pipe creation gives an empty remote.
lumo::PendingRemoteHandle ObserverRemoteClone(
    const lumo::PendingRemoteHandle& source, uint32_t clone_name,
    CloneParamsWriter write_params) {
  if (!source.is_valid()) return lumo::PendingRemoteHandle();
  lumo::ScopedHandle ours, theirs;
  if (lumo::CreateMessagePipe(ours, theirs) != LUMO_RESULT_OK) {
    return lumo::PendingRemoteHandle();
  }
  lumo::Message message(clone_name, 0, 0);
  write_params(&message, lumo::PendingReceiverHandle(std::move(theirs)));
  // Must come after the parameters are written and before the system message is taken, or the new
  // receiver end would not travel with it.
  message.AttachHandlesForSend();
  // A pipe whose far end is gone refuses the write; the copy then reaches
  // nothing, as the source does.
  (void)lumo::SystemThunks::WriteMessage(source.handle(),
                                         message.TakeSystemMessage(), nullptr);
  // The copy reaches the same implementation as the source, so it keeps the source's version.
  return lumo::PendingRemoteHandle(std::move(ours), source.version());
}

// Members are assigned one by one, so a member added to the request must be added here too, or
// copies silently keep its default. Members that hold pipes cannot be assigned and go through the
// clone helpers instead. Optional parts that are absent in the source stay absent in the copy.
ResourceRequest CloneResourceRequest(const ResourceRequest& s) {
  TRACE_EVENT(kTraceCategory, "ResourceRequest::ResourceRequest.copy_constructor");
  ResourceRequest c;
  c.method = s.method;
  c.url = s.url;
  c.site_for_cookies = s.site_for_cookies;
  c.update_site_for_cookies_on_redirect = s.update_site_for_cookies_on_redirect;
  c.request_initiator = s.request_initiator;
  c.navigation_redirect_chain = s.navigation_redirect_chain;
  c.isolated_world_origin = s.isolated_world_origin;
  c.referrer = s.referrer;
  c.referrer_policy = s.referrer_policy;
  c.headers = s.headers;
  c.cors_exempt_headers = s.cors_exempt_headers;
  c.load_flags = s.load_flags;
  c.resource_type = s.resource_type;
  c.priority = s.priority;
  c.priority_incremental = s.priority_incremental;
  c.cors_preflight_policy = s.cors_preflight_policy;
  c.aux_flag_3 = s.aux_flag_3;
  c.aux_flag_4 = s.aux_flag_4;
  c.mode = s.mode;
  c.credentials_mode = s.credentials_mode;
  c.redirect_mode = s.redirect_mode;
  c.aux_text_1 = s.aux_text_1;
  c.accept_signature_keys = s.accept_signature_keys;
  c.destination = s.destination;
  if (s.request_body) c.request_body = CloneBody(*s.request_body);
  c.keepalive = s.keepalive;
  c.aux_flag_6 = s.aux_flag_6;
  c.aux_flag_7 = s.aux_flag_7;
  c.shared_storage_writable = s.shared_storage_writable;
  c.aux_flag_9 = s.aux_flag_9;
  c.report_load_timing = s.report_load_timing;
  c.enable_upload_progress = s.enable_upload_progress;
  c.do_not_prompt_for_login = s.do_not_prompt_for_login;
  c.aux_flag_13 = s.aux_flag_13;
  c.aux_value_2 = s.aux_value_2;
  c.aux_flag_14 = s.aux_flag_14;
  c.aux_value_3 = s.aux_value_3;
  c.upgrade_insecure_redirects = s.upgrade_insecure_redirects;
  c.is_revalidating = s.is_revalidating;
  c.throttling_profile = s.throttling_profile;
  c.auth_context_token = s.auth_context_token;
  c.debug_request_id = s.debug_request_id;
  c.aux_text_2 = s.aux_text_2;
  c.aux_flag_16 = s.aux_flag_16;
  c.aux_flag_17 = s.aux_flag_17;
  c.aux_flag_18 = s.aux_flag_18;
  c.original_destination = s.original_destination;
  if (s.trusted_params) c.trusted_params = CloneTrustedParams(*s.trusted_params);
  c.aux_token_3 = s.aux_token_3;
  c.trust_token_params = s.trust_token_params;
  if (s.web_bundle_params) {
    const WebBundleTokenRecord& bundle = *s.web_bundle_params;
    // Filled field by field because the record holds a remote, which needs a clone; the other
    // three fields are plain values. An unset bundle handle stays unset.
    c.web_bundle_params.emplace();
    c.web_bundle_params->bundle_url = bundle.bundle_url;
    c.web_bundle_params->token = bundle.token;
    c.web_bundle_params->web_bundle_handle = Clone<WebBundleHandle>(
        bundle.web_bundle_handle, &SerializeWebBundleHandleCloneParams);
    c.web_bundle_params->render_process_id = bundle.render_process_id;
  }
  c.accepted_encodings = s.accepted_encodings;
  c.net_log_create_info = s.net_log_create_info;
  c.net_log_reference_info = s.net_log_reference_info;
  c.required_ip_address_space = s.required_ip_address_space;
  c.aux_mode = s.aux_mode;
  c.aux_value_4 = s.aux_value_4;
  c.attribution_eligibility = s.attribution_eligibility;
  c.aux_token_4 = s.aux_token_4;
  c.aux_token_5 = s.aux_token_5;
  c.is_ad_request = s.is_ad_request;
  c.allow_dictionary_registration = s.allow_dictionary_registration;
  c.client_side_content_decoding_enabled =
      s.client_side_content_decoding_enabled;
  c.aux_token_6 = s.aux_token_6;
  c.socket_tag = s.socket_tag;
  c.allow_device_bound_sessions = s.allow_device_bound_sessions;
  c.permissions_policy = s.permissions_policy;
  c.aux_record = s.aux_record;
  return c;
}

// Completes a copy made by CloneResourceRequest at the cost of the source, whose chunked getters
// are empty afterwards. Without a body on both sides nothing happens.
void MoveUnclonablePipes(ResourceRequest& from, ResourceRequest* to) {
  if (!from.request_body || !to->request_body) return;
  std::vector<DataElement>& source = from.request_body->elements;
  std::vector<DataElement>& target = to->request_body->elements;
  // Pairs elements by index and stops at the shorter list. With bytes at 0 and a chunked piece at
  // 1 on both sides, only index 1 moves; an index where the kinds differ is left alone.
  for (size_t i = 0; i < source.size() && i < target.size(); ++i) {
    auto* chunked = std::get_if<ChunkedDataPipeElement>(&source[i]);
    auto* into = std::get_if<ChunkedDataPipeElement>(&target[i]);
    if (chunked && into) {
      into->chunked_data_pipe_getter =
          std::move(chunked->chunked_data_pipe_getter);
    }
  }
}

// Changes the URL, method, referrer, referrer policy and cookie site in place. Headers and body
// are not touched, so a caller that must drop or change them on a redirect does that itself.
void ApplyRedirectToRequest(ResourceRequest* request,
                            const RedirectDescriptor& redirect) {
  const url::CanonicalURL new_url(redirect.new_url);
  request->url = URLRecord{new_url.spec()};
  request->method = redirect.new_method;
  const url::CanonicalURL referrer(redirect.new_referrer);
  // A referrer that does not parse is stored as empty text and not passed on as it came.
  request->referrer =
      URLRecord{referrer.is_valid() ? referrer.spec() : std::string()};
  request->referrer_policy = redirect.new_referrer_policy;
  request->site_for_cookies = redirect.new_site_for_cookies;
  // The cookie site above is set before this return, so requests without trusted parameters get it
  // as well.
  if (!request->trusted_params) return;
  IsolationInfo& info = request->trusted_params->isolation_info;
  const OriginRecord origin = OriginToRecord(url::SecurityOrigin(new_url));
  // Say a request goes from a.test to b.test. For a top frame both the top-frame and the frame
  // origin become b.test. For a subframe only the frame origin does, and the top-frame origin
  // stays that of the embedding page. Other request types keep their isolation info as it was.
  if (info.request_type == kTopFrame) {
    // A top frame's redirect makes a new top-level document: its own site
    // is the site for cookies, and the frame is its own origin.
    const url::SecurityOrigin new_origin(new_url);
    info.top_frame_origin = origin;
    info.frame_origin = origin;
    const net::SiteForCookies site = net::SiteForCookiesFromOrigin(new_origin);
    // Reset first so that the old site cannot survive. If the new origin's site is opaque, as for
    // a data: URL, the record keeps its default site and just the schemefully-same flag is filled
    // in.
    info.site_for_cookies = SiteForCookiesRecord();
    if (!site.site().opaque())
      info.site_for_cookies.site.site = OriginToRecord(site.site().origin());
    info.site_for_cookies.schemefully_same = site.schemefully_same();
    // A top-level document has no frames above it, so no ancestor can be of another origin.
    info.frame_ancestor_relation =
        static_cast<int32_t>(net::FrameRelation::kSameOrigin);
  } else if (info.request_type == kSubFrame) {
    info.frame_origin = origin;
  }
}

std::string RequestCrashKeys::UrlText(const ResourceRequest& request) {
  return request.url.url;
}

// Gives "nullptr" when the request has no initiator, and "null" when its parts do not form an
// origin. An opaque origin also serializes as "null", so that text alone does not tell the two
// apart.
std::string RequestCrashKeys::InitiatorText(const ResourceRequest& request) {
  if (!request.request_initiator) return "nullptr";
  const std::optional<url::SecurityOrigin> origin =
      OriginOf(*request.request_initiator);
  return origin ? origin->Serialize() : "null";
}

std::string RequestCrashKeys::ResourceTypeText(const ResourceRequest& request) {
  return std::to_string(request.resource_type);
}

// Each index must match its text: 1 is the initiator's key and so takes InitiatorText. The texts
// are built here once, so later changes to the request, such as a redirect, do not show in the
// keys.
RequestCrashKeys::RequestCrashKeys(const ResourceRequest& request)
    : url_(Annotation(0), UrlText(request)),
      initiator_(Annotation(1), InitiatorText(request)),
      resource_type_(Annotation(2), ResourceTypeText(request)) {}

RequestCrashKeys::~RequestCrashKeys() = default;

}  // namespace network::lumom
