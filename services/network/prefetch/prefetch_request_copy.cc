/*
 * Builds a second request record from one that cannot simply be copied, because body elements may
 * hold pipe handles. Plain fields are assigned one by one, while the body, the trusted parameters
 * and the web bundle record are rebuilt by hand. Pipes are not carried over, so the copy of a
 * pipe-fed body cannot supply its data. A field without a line here keeps its default in the copy.
 */
#include "services/network/prefetch/prefetch_request_copy.h"

#include <variant>

namespace network {

namespace {

// Bytes and files are copied whole. A pipe element keeps its kind but loses its handle, so the
// number and order of elements stay the same.
lumom::DataElement CopyElement(const lumom::DataElement& element) {
  if (const auto* bytes = std::get_if<lumom::BytesElement>(&element)) {
    return *bytes;
  }
  if (const auto* file = std::get_if<lumom::FileElement>(&element)) {
    return *file;
  }
  if (const auto* chunked =
          std::get_if<lumom::ChunkedDataPipeElement>(&element)) {
    // Only `read_only_once` is carried over; the rest of the new element stays at its defaults.
    lumom::ChunkedDataPipeElement copy;
    copy.read_only_once = chunked->read_only_once;
    return copy;
  }
  return lumom::DataPipeElement{};
}

}  // namespace

lumom::ResourceRequest CopyResourceRequest(
    const lumom::ResourceRequest& request) {
  lumom::ResourceRequest copy;
// Naming the field once keeps both sides of the assignment the same. A field that
// PrefetchRequestMatches compares must be copied, or a prefetch kept as a copy would stop matching
// requests that set it.
#define COPY(field) copy.field = request.field
  COPY(method);
  COPY(url);
  COPY(site_for_cookies);
  COPY(update_site_for_cookies_on_redirect);
  COPY(request_initiator);
  COPY(navigation_redirect_chain);
  COPY(isolated_world_origin);
  COPY(referrer);
  COPY(referrer_policy);
  COPY(headers);
  COPY(cors_exempt_headers);
  COPY(load_flags);
  COPY(resource_type);
  COPY(priority);
  COPY(priority_incremental);
  COPY(cors_preflight_policy);
  COPY(aux_flag_3);
  COPY(aux_flag_4);
  COPY(mode);
  COPY(credentials_mode);
  COPY(redirect_mode);
  COPY(aux_text_1);
  COPY(accept_signature_keys);
  COPY(destination);
  COPY(keepalive);
  COPY(aux_flag_6);
  COPY(aux_flag_7);
  COPY(shared_storage_writable);
  COPY(aux_flag_9);
  COPY(report_load_timing);
  COPY(enable_upload_progress);
  COPY(do_not_prompt_for_login);
  COPY(aux_flag_13);
  COPY(aux_value_2);
  COPY(aux_flag_14);
  COPY(aux_value_3);
  COPY(upgrade_insecure_redirects);
  COPY(is_revalidating);
  COPY(throttling_profile);
  COPY(auth_context_token);
  COPY(debug_request_id);
  COPY(aux_text_2);
  COPY(aux_flag_16);
  COPY(aux_flag_17);
  COPY(aux_flag_18);
  COPY(original_destination);
  COPY(aux_token_3);
  COPY(trust_token_params);
  COPY(accepted_encodings);
  COPY(net_log_create_info);
  COPY(net_log_reference_info);
  COPY(required_ip_address_space);
  COPY(aux_mode);
  COPY(aux_value_4);
  COPY(attribution_eligibility);
  COPY(aux_token_4);
  COPY(aux_token_5);
  COPY(is_ad_request);
  COPY(allow_dictionary_registration);
  COPY(client_side_content_decoding_enabled);
  COPY(socket_tag);
  COPY(allow_device_bound_sessions);
  COPY(permissions_policy);
  COPY(aux_record);
#undef COPY
  if (request.request_body) {
    const lumom::RequestBody& body = *request.request_body;
    // `emplace` makes the body present even if it has no elements, a difference that SameBody
    // sees.
    lumom::RequestBody& out = copy.request_body.emplace();
    for (const lumom::DataElement& element : body.elements) {
      out.elements.push_back(CopyElement(element));
    }
    out.identifier = body.identifier;
    out.body_flag_1 = body.body_flag_1;
    out.allow_http1_for_streaming_upload = body.allow_http1_for_streaming_upload;
  }
  // Copied member by member; an absent record stays absent, and a member not listed here keeps its
  // default.
  if (request.trusted_params) {
    const lumom::TrustedParams& params = *request.trusted_params;
    lumom::TrustedParams& out = copy.trusted_params.emplace();
    out.isolation_info = params.isolation_info;
    out.secure_dns_disabled = params.secure_dns_disabled;
    out.has_user_activation = params.has_user_activation;
    out.take_cookies_from_headers = params.take_cookies_from_headers;
    out.aux_trusted_flag_2 = params.aux_trusted_flag_2;
    out.safelist_ad_auction_content_type =
        params.safelist_ad_auction_content_type;
    out.enabled_client_hints = params.enabled_client_hints;
    out.client_security_state = params.client_security_state;
    out.provided_response_headers = params.provided_response_headers;
  }
  if (request.web_bundle_params) {
    lumom::WebBundleTokenRecord& out = copy.web_bundle_params.emplace();
    out.bundle_url = request.web_bundle_params->bundle_url;
    out.token = request.web_bundle_params->token;
    // Kept in the copy although matching doesn't look at it.
    out.render_process_id = request.web_bundle_params->render_process_id;
  }
  return copy;
}

}  // namespace network
