/*
 * Drives a Negotiate exchange through a GSSAPI library loaded at run time, and turns that
 * library's statuses, names and contexts into net errors and log values. Init has to succeed
 * first, because it fills the function pointers that the later calls go through. ParseChallenge
 * stores the server's decoded token, GenerateAuthToken passes it to GetNextSecurityToken, and the
 * library's output token becomes the header value. The security context is the state carried
 * between rounds: whether it exists decides if a challenge is parsed as the first round or a later
 * one.
 */
#include "net/http/http_auth_gssapi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/base64.h"
#include "base/files/file_path.h"
#include "base/logging.h"
#include "base/strings/utf_validation.h"
#include "base/values.h"
#include "net/base/net_errors.h"
#include "net/http/http_auth_challenge_tokenizer.h"
#include "net/http/http_auth_multi_round_parse.h"
#include "net/log/net_log.h"
#include "net/log/net_log_values.h"

namespace net {

namespace {

// 1.3.6.1.5.5.2
gss_OID_desc kSpnegoOid = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
// 1.2.840.113554.1.2.1.4
gss_OID_desc kHostBasedServiceOid = {
    10, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x04")};

// A major status packs three fields into 32 bits: calling error in the top 8, routine error in the
// next 8, supplementary bits in the low 16. The mapping functions below test them in that order.
constexpr OM_uint32 kCallingErrorMask = 0xffu << 24;
constexpr OM_uint32 kSupplementaryMask = 0xffffu;

// Shifts the routine error down to a small number, so 0x000d0000 gives 13, the form the switch
// statements below compare against.
OM_uint32 RoutineError(OM_uint32 major) { return (major >> 16) & 0xff; }

// Releases a buffer the library filled, whatever the outcome.
class ScopedBuffer {
 public:
  // Keeps the library pointer for the destructor, so the library must outlive this object.
  explicit ScopedBuffer(GSSAPILibrary* library) : library_(library) {}
  ~ScopedBuffer() {
    // A buffer the library never filled still has a null value and is not handed back.
    if (buffer_.value) {
      OM_uint32 minor = 0;
      library_->release_buffer(&minor, &buffer_);
    }
  }
  // The pointer is lent to the library to fill. Ownership of the contents stays here, so callers
  // must copy what they need before this object goes out of scope.
  gss_buffer_t get() { return &buffer_; }

 private:
  GSSAPILibrary* const library_;
  gss_buffer_desc buffer_ = GSS_C_EMPTY_BUFFER;
};

// The name types of RFC 2744 by their encoded bytes, for the log.
struct NamedOid {
  // The DER content bytes alone, without tag or length, which is how a gss_OID_desc holds them.
  std::string_view bytes;
  const char* name;
};
constexpr NamedOid kNamedOids[] = {
    {"\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x01", "GSS_C_NT_USER_NAME"},
    {"\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x02",
     "GSS_C_NT_MACHINE_UID_NAME"},
    {"\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x03",
     "GSS_C_NT_STRING_UID_NAME"},
    {"\x2b\x06\x01\x05\x06\x02", "GSS_C_NT_HOSTBASED_SERVICE_X"},
    {"\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x04",
     "GSS_C_NT_HOSTBASED_SERVICE"},
    {"\x2b\x06\x01\x05\x06\x03", "GSS_C_NT_ANONYMOUS"},
    {"\x2b\x06\x01\x05\x06\x04", "GSS_C_NT_EXPORT_NAME"},
};

constexpr int kGssCodeType = 1;
constexpr int kMechCodeType = 2;
// Bounds the loop over display_status, so a library that keeps reporting more text cannot hold up
// logging.
constexpr size_t kMaxStatusMessages = 8;
constexpr size_t kMaxStatusMessageLength = 4096;
constexpr size_t kMaxOidBytesLogged = 1024;

// Returns a view into the buffer, not a copy, so it must not be used after the buffer is released.
// A null value gives an empty view whatever the length says.
std::string_view BufferText(const gss_buffer_desc& buffer) {
  return buffer.value ? std::string_view(static_cast<const char*>(buffer.value),
                                         buffer.length)
                      : std::string_view();
}

}  // namespace

// Builds the log form of one status: the number, plus the library's own texts for it where there
// are any. With a null library or a zero status only the number is present.
base::DictValue GssapiStatusValue(GSSAPILibrary* library, OM_uint32 status,
                                  int code_type) {
  base::DictValue value;
  // The log integer is signed, so a status with its top bit set shows up negative.
  value.SetInt("status", static_cast<int32_t>(status));
  if (!library || status == 0) return value;
  base::ListValue messages;
  // The library keeps its place here between calls. It starts at 0, and a nonzero value after a
  // call means more messages remain for the same status.
  OM_uint32 message_context = 0;
  for (size_t i = 0; i < kMaxStatusMessages; ++i) {
    OM_uint32 minor = 0;
    gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
    const OM_uint32 major = library->display_status(
        &minor, status, code_type, GSS_C_NO_OID, &message_context, &text);
    const std::string_view message =
        BufferText(text).substr(0, kMaxStatusMessageLength);
    // The text is copied into the list here because the buffer behind the view is released just
    // below. Text that is not valid UTF-8 is left out.
    if (major == GSS_S_COMPLETE && base::ValidateUtf8(message))
      messages.AppendString(std::string(message));
    if (text.value) library->release_buffer(&minor, &text);
    // A failed display_status ends the loop quietly; the messages gathered so far are still
    // returned.
    if (major != GSS_S_COMPLETE || message_context == 0) break;
  }
  if (!messages.empty()) value.SetList("message", std::move(messages));
  return value;
}

// The two codes are looked up under different code types because the major status belongs to
// GSSAPI itself and the minor one to the mechanism underneath.
base::DictValue GssapiCallStatusValue(GSSAPILibrary* library,
                                      std::string_view function,
                                      OM_uint32 major, OM_uint32 minor) {
  base::DictValue value;
  value.SetString("function", std::string(function));
  value.SetDict("major_status",
                GssapiStatusValue(library, major, kGssCodeType));
  value.SetDict("minor_status",
                GssapiStatusValue(library, minor, kMechCodeType));
  return value;
}

// Logs an OID by length and raw bytes, adding a symbolic name when the table has one. An OID
// outside the table has no "oid" entry, while a null or empty one has that entry alone.
base::DictValue GssapiOidValue(const gss_OID oid) {
  base::DictValue value;
  if (!oid || oid->length == 0) {
    value.SetString("oid", "<Empty OID>");
    return value;
  }
  const std::string_view bytes(static_cast<const char*>(oid->elements),
                               oid->length);
  value.SetInt("length", static_cast<int32_t>(oid->length));
  // Only the logged bytes are cut. "length" keeps the full size, so an OID of 2000 bytes logs
  // length 2000 with 1024 bytes shown.
  const std::string_view shown = bytes.substr(0, kMaxOidBytesLogged);
  value.Set("bytes", NetLogBinaryValue(shown.data(), shown.size()));
  for (const NamedOid& named : kNamedOids) {
    // Compares the full bytes rather than the shortened view, so a long OID cannot match by its
    // prefix.
    if (named.bytes == bytes) {
      value.SetString("oid", named.name);
      break;
    }
  }
  return value;
}

// Asks the library for the printable form of a name. The caller keeps ownership of the name; the
// text buffer is released here once its contents are copied.
base::DictValue GssapiNameValue(GSSAPILibrary* library, gss_name_t name) {
  OM_uint32 minor = 0;
  gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
  gss_OID type = GSS_C_NO_OID;
  const OM_uint32 major = library->display_name(&minor, name, &text, &type);
  base::DictValue value;
  if (major != GSS_S_COMPLETE) {
    // The status texts are fetched with a separate minor variable inside the helper, so the values
    // logged are those of the failed display call.
    value.SetDict("error", GssapiCallStatusValue(library, "gss_display_name",
                                                 major, minor));
    return value;
  }
  const std::string_view shown = BufferText(text);
  // A string entry has to be valid UTF-8, so other names are logged in binary form under the same
  // key.
  if (base::ValidateUtf8(shown)) {
    value.SetString("name", std::string(shown));
  } else {
    value.Set("name", NetLogBinaryValue(shown.data(), shown.size()));
  }
  value.SetDict("type", GssapiOidValue(type));
  if (text.value) library->release_buffer(&minor, &text);
  return value;
}

// Describes a context for the log without changing it. A missing context or a failed inquiry gives
// a dictionary holding just "error".
base::DictValue GssapiContextDescription(GSSAPILibrary* library,
                                         gss_ctx_id_t context) {
  base::DictValue value;
  if (context == GSS_C_NO_CONTEXT) {
    // No library call was made, so the null library makes the status appear as bare numbers
    // without message texts.
    value.SetDict("error", GssapiCallStatusValue(nullptr, "<none>",
                                                 GSS_S_NO_CONTEXT, 0));
    return value;
  }
  gss_name_t source = GSS_C_NO_NAME;
  gss_name_t target = GSS_C_NO_NAME;
  OM_uint32 lifetime = 0;
  gss_OID mechanism = GSS_C_NO_OID;
  OM_uint32 flags = 0;
  int locally_initiated = 0;
  int open = 0;
  OM_uint32 minor = 0;
  const OM_uint32 major = library->inquire_context(
      &minor, context, &source, &target, &lifetime, &mechanism, &flags,
      &locally_initiated, &open);
  if (major != GSS_S_COMPLETE) {
    value.SetDict("error", GssapiCallStatusValue(library, "gss_inquire_context",
                                                 major, minor));
    return value;
  }
  value.SetDict("source", GssapiNameValue(library, source));
  value.SetDict("target", GssapiNameValue(library, target));
  // Written as a string because the unsigned 32-bit lifetime may not fit a signed log integer: an
  // indefinite lifetime is 4294967295.
  value.SetString("lifetime", std::to_string(lifetime));
  value.SetDict("mechanism", GssapiOidValue(mechanism));
  // Room for "0x", eight hex digits and the terminating zero, 11 bytes in all. Flags of 1 print as
  // 0x00000001.
  char flag_text[16];
  snprintf(flag_text, sizeof(flag_text), "0x%08x", flags);
  base::DictValue flag_value;
  flag_value.SetString("value", flag_text);
  flag_value.SetBool("delegated", (flags & GSS_C_DELEG_FLAG) != 0);
  flag_value.SetBool("mutual", (flags & GSS_C_MUTUAL_FLAG) != 0);
  value.SetDict("flags", std::move(flag_value));
  value.SetBool("open", open != 0);
  // The inquiry hands over both names, so they are released here, after the descriptions above
  // have read them.
  if (source != GSS_C_NO_NAME) library->release_name(&minor, &source);
  if (target != GSS_C_NO_NAME) library->release_name(&minor, &target);
  return value;
}

// Points at a static object shared by all callers, so it must not be released or modified.
gss_OID SpnegoMechOid() { return &kSpnegoOid; }

// Calling errors are checked before the routine error, so 0x01020000 gives ERR_UNEXPECTED although
// its routine error is 2. A status with supplementary bits alone has routine error 0 and takes the
// default.
int MapImportNameStatusToError(OM_uint32 major_status) {
  if (major_status == GSS_S_COMPLETE) return OK;
  if (major_status & kCallingErrorMask) return ERR_UNEXPECTED;
  switch (RoutineError(major_status)) {
    case 1: return ERR_UNSUPPORTED_AUTH_SCHEME;
    case 2:
    case 3: return ERR_MALFORMED_IDENTITY;
    case 9:
    case 13: return ERR_UNEXPECTED_SECURITY_LIBRARY_STATUS;
    default: return ERR_UNDOCUMENTED_SECURITY_LIBRARY_STATUS;
  }
}

// GSS_S_CONTINUE_NEEDED counts as success here: the library has produced a token and expects
// another from the server in a later round.
int MapInitSecContextStatusToError(OM_uint32 major_status) {
  if (major_status == GSS_S_COMPLETE || major_status == GSS_S_CONTINUE_NEEDED)
    return OK;
  if (major_status & kCallingErrorMask) return ERR_UNEXPECTED;
  const OM_uint32 routine = RoutineError(major_status);
  if (routine == 0) {
    // Duplicate, old, unsequenced or gap token.
    const OM_uint32 supplementary = major_status & kSupplementaryMask;
    // Clearing bits 1 to 4 leaves zero only when no other supplementary bit is set. 0x0002 gives
    // ERR_INVALID_RESPONSE, while 0x0022 leaves 0x0020 and is reported as undocumented.
    return (supplementary & ~0x1eu) == 0 ? ERR_INVALID_RESPONSE
                                         : ERR_UNDOCUMENTED_SECURITY_LIBRARY_STATUS;
  }
  // The same routine error can map differently here than for a name import. 0x00020000 is
  // ERR_UNSUPPORTED_AUTH_SCHEME here but ERR_MALFORMED_IDENTITY there.
  switch (routine) {
    case 1:
    case 4:
    case 8:
    case 10: return ERR_UNEXPECTED_SECURITY_LIBRARY_STATUS;
    case 2:
    case 3: return ERR_UNSUPPORTED_AUTH_SCHEME;
    case 6:
    case 9: return ERR_INVALID_RESPONSE;
    case 7:
    case 11: return ERR_INVALID_AUTH_CREDENTIALS;
    case 13: return ERR_MISSING_AUTH_CREDENTIALS;
    default: return ERR_UNDOCUMENTED_SECURITY_LIBRARY_STATUS;
  }
}

// The order is the search order: LoadSharedLibrary takes the first name that both loads and has
// the needed functions.
const std::vector<std::string>& GSSAPISharedLibrary::DefaultLibraryNames() {
  // Heimdal's library has another name and is not looked for.
  static const std::vector<std::string> kNames = {
      "libgssapi_krb5.so.2", "libgssapi.so.4", "libgssapi.so.2",
      "libgssapi.so.1"};
  return kNames;
}

GSSAPISharedLibrary::GSSAPISharedLibrary(std::string gssapi_library_name)
    : gssapi_library_name_(std::move(gssapi_library_name)) {}

// Unloading makes the bound function pointers invalid, so contexts, names and buffers obtained
// through this object must be released before it is destroyed.
GSSAPISharedLibrary::~GSSAPISharedLibrary() {
  if (gssapi_library_) base::UnloadNativeLibrary(gssapi_library_);
}

// Success is remembered and later calls return at once. Failure is not, so the next call searches
// for the library again.
bool GSSAPISharedLibrary::Init(const SourcedNetLog& net_log) {
  if (!initialized_) {
    gssapi_library_ = LoadSharedLibrary(net_log);
    initialized_ = gssapi_library_ != nullptr;
  }
  return initialized_;
}

// Tries the candidates in order and returns the first usable handle, or null. A configured name
// replaces the default list entirely, so there is no fallback to the defaults when it fails to
// load.
base::NativeLibrary GSSAPISharedLibrary::LoadSharedLibrary(
    const SourcedNetLog& net_log) {
  std::vector<std::string> candidates =
      gssapi_library_name_.empty()
          ? DefaultLibraryNames()
          : std::vector<std::string>{gssapi_library_name_};
  if (!candidates_for_testing_.empty()) candidates = candidates_for_testing_;
  SourcedNetLog log = net_log;
  log.BeginEvent(NetLogEventType::AUTH_LIBRARY_LOAD);
  base::LibraryLoadError error;
  for (const std::string& name : candidates) {
    // Reset for each candidate, so the result logged after the loop belongs to the last one tried
    // and not to an earlier failure.
    error = base::LibraryLoadError();
    base::NativeLibrary library =
        base::LoadNativeLibrary(base::FilePath(name), &error);
    if (!library) continue;
    if (BindMethods(library, name, net_log)) {
      loaded_library_name_ = name;
      log.EndEventWithStringParams(NetLogEventType::AUTH_LIBRARY_LOAD,
                                   "library_name", name);
      return library;
    }
    // The library loaded but lacks a needed function. BindMethods has already cleared the pointers
    // into it, so nothing refers to it once it is gone.
    base::UnloadNativeLibrary(library);
  }
  const std::string load_result = error.ToString();
  VLOG(1) << "no GSSAPI library could be loaded: " << load_result;
  const std::string last = candidates.empty() ? std::string() : candidates.back();
  // Closes the load event begun above on the failure path too, naming the last candidate.
  log.net_log()->AddEntry(
      NetLogEventType::AUTH_LIBRARY_LOAD, log.source(), NetLogEventPhase::END,
      [&](NetLogCaptureMode) {
        base::DictValue params;
        params.SetString("library_name", last);
        if (!load_result.empty()) params.SetString("load_result", load_result);
        return params;
      });
  return nullptr;
}

// Looks up each function by name and stores it in its member. One missing function makes the whole
// library unusable and the result false.
bool GSSAPISharedLibrary::BindMethods(base::NativeLibrary library,
                                      const std::string& name,
                                      const SourcedNetLog& net_log) {
  SourcedNetLog log = net_log;
  bool all = true;
  // A missing symbol does not stop the binding, so one pass logs all the functions a library
  // lacks.
  auto bind = [&](const char* method, auto* slot) {
    void* address = base::LookUpNativeLibrarySymbol(library, method);
    if (!address) {
      all = false;
      log.net_log()->AddEntry(
          NetLogEventType::AUTH_LIBRARY_BIND_FAILED, log.source(),
          NetLogEventPhase::NONE, [&](NetLogCaptureMode) {
            base::DictValue params;
            params.SetString("library_name", name);
            params.SetString("method", method);
            return params;
          });
      VLOG(1) << name << " lacks " << method;
    }
    *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(address);
  };
  bind("gss_delete_sec_context", &delete_sec_context_);
  bind("gss_display_name", &display_name_);
  bind("gss_display_status", &display_status_);
  bind("gss_import_name", &import_name_);
  bind("gss_init_sec_context", &init_sec_context_);
  bind("gss_inquire_context", &inquire_context_);
  bind("gss_release_buffer", &release_buffer_);
  bind("gss_release_name", &release_name_);
  bind("gss_wrap_size_limit", &wrap_size_limit_);
  // Some pointers may have been found before or after the missing one. They are all dropped
  // because the caller unloads this library next.
  if (!all) {
    delete_sec_context_ = nullptr;
    display_name_ = nullptr;
    display_status_ = nullptr;
    import_name_ = nullptr;
    init_sec_context_ = nullptr;
    inquire_context_ = nullptr;
    release_buffer_ = nullptr;
    release_name_ = nullptr;
    wrap_size_limit_ = nullptr;
  }
  return all;
}

// This and the other forwarding methods call through a bound pointer without checking it, so Init
// must have returned true before they are used.
OM_uint32 GSSAPISharedLibrary::import_name(OM_uint32* minor_status,
                                           const gss_buffer_t input_name_buffer,
                                           const gss_OID input_name_type,
                                           gss_name_t* output_name) {
  return import_name_(minor_status, input_name_buffer, input_name_type,
                      output_name);
}

OM_uint32 GSSAPISharedLibrary::release_name(OM_uint32* minor_status,
                                            gss_name_t* input_name) {
  return release_name_(minor_status, input_name);
}

OM_uint32 GSSAPISharedLibrary::release_buffer(OM_uint32* minor_status,
                                              gss_buffer_t buffer) {
  return release_buffer_(minor_status, buffer);
}

OM_uint32 GSSAPISharedLibrary::display_name(OM_uint32* minor_status,
                                            const gss_name_t input_name,
                                            gss_buffer_t output_name_buffer,
                                            gss_OID* output_name_type) {
  return display_name_(minor_status, input_name, output_name_buffer,
                       output_name_type);
}

OM_uint32 GSSAPISharedLibrary::display_status(
    OM_uint32* minor_status, OM_uint32 status_value, int status_type,
    const gss_OID mech_type, OM_uint32* message_context,
    gss_buffer_t status_string) {
  return display_status_(minor_status, status_value, status_type, mech_type,
                         message_context, status_string);
}

OM_uint32 GSSAPISharedLibrary::init_sec_context(
    OM_uint32* minor_status, const gss_cred_id_t initiator_cred_handle,
    gss_ctx_id_t* context_handle, const gss_name_t target_name,
    const gss_OID mech_type, OM_uint32 req_flags, OM_uint32 time_req,
    const gss_channel_bindings_t input_chan_bindings,
    const gss_buffer_t input_token, gss_OID* actual_mech_type,
    gss_buffer_t output_token, OM_uint32* ret_flags, OM_uint32* time_rec) {
  return init_sec_context_(minor_status, initiator_cred_handle, context_handle,
                           target_name, mech_type, req_flags, time_req,
                           input_chan_bindings, input_token, actual_mech_type,
                           output_token, ret_flags, time_rec);
}

OM_uint32 GSSAPISharedLibrary::wrap_size_limit(
    OM_uint32* minor_status, const gss_ctx_id_t context_handle,
    int conf_req_flag, gss_qop_t qop_req, OM_uint32 req_output_size,
    OM_uint32* max_input_size) {
  return wrap_size_limit_(minor_status, context_handle, conf_req_flag, qop_req,
                          req_output_size, max_input_size);
}

OM_uint32 GSSAPISharedLibrary::delete_sec_context(
    OM_uint32* minor_status, gss_ctx_id_t* context_handle,
    gss_buffer_t output_token) {
  // A library that never loaded has no context to delete.
  if (!initialized_) return 0;
  return delete_sec_context_(minor_status, context_handle, output_token);
}

OM_uint32 GSSAPISharedLibrary::inquire_context(
    OM_uint32* minor_status, const gss_ctx_id_t context_handle,
    gss_name_t* src_name, gss_name_t* targ_name, OM_uint32* lifetime_rec,
    gss_OID* mech_type, OM_uint32* ctx_flags, int* locally_initiated,
    int* open) {
  return inquire_context_(minor_status, context_handle, src_name, targ_name,
                          lifetime_rec, mech_type, ctx_flags,
                          locally_initiated, open);
}

HttpAuthGSSAPI::HttpAuthGSSAPI(GSSAPILibrary* library, gss_OID gss_oid)
    : gss_oid_(gss_oid), library_(library) {}

// Deleting the context goes through library_, so the library object must still be alive at this
// point.
HttpAuthGSSAPI::~HttpAuthGSSAPI() { ResetSecurityContext(); }

void HttpAuthGSSAPI::ResetSecurityContext() {
  if (security_context_ == GSS_C_NO_CONTEXT) return;
  OM_uint32 minor = 0;
  // GSS_C_NO_BUFFER tells the library that no token for the peer is wanted.
  library_->delete_sec_context(&minor, &security_context_, GSS_C_NO_BUFFER);
  security_context_ = GSS_C_NO_CONTEXT;
}

// A null library is allowed and makes this return false. The library is loaded on the first call,
// not in the constructor.
bool HttpAuthGSSAPI::Init(const SourcedNetLog& net_log) {
  return library_ && library_->Init(net_log);
}

// True until a server token has been decoded; from then on the exchange continues with the
// identity it began with.
bool HttpAuthGSSAPI::NeedsIdentity() const {
  return decoded_server_auth_token_.empty();
}

// Matches GenerateAuthToken, which ignores the credentials it is given and uses the platform's
// default ones.
bool HttpAuthGSSAPI::AllowsExplicitCredentials() const { return false; }

void HttpAuthGSSAPI::SetDelegation(DelegationType delegation_type) {
  delegation_type_ = delegation_type;
}

AuthorizationResult HttpAuthGSSAPI::ParseChallenge(
    const AuthChallengeTokenizer& challenge) {
  // The context is created by the first GetNextSecurityToken, so its absence means that no token
  // has been generated yet. The first round leaves decoded_server_auth_token_ untouched.
  if (security_context_ == GSS_C_NO_CONTEXT) {
    return ParseFirstRoundChallenge(AuthScheme::kNegotiate, challenge);
  }
  std::string encoded;
  return ParseLaterRoundChallenge(AuthScheme::kNegotiate, challenge, &encoded,
                                  &decoded_server_auth_token_);
}

// Produces the next header value from the stored server token. Credentials, the unnamed string and
// the callback are ignored: the work is done synchronously and the result is returned directly.
// *auth_token is written only on success.
int HttpAuthGSSAPI::GenerateAuthToken(const AuthCredentials*,
                                      const std::string& spn,
                                      const std::string&,
                                      std::string* auth_token,
                                      const SourcedNetLog& net_log,
                                      NetCompletionCallback) {
  gss_buffer_desc input = GSS_C_EMPTY_BUFFER;
  gss_buffer_t input_token = GSS_C_NO_BUFFER;
  // Without a server token the library gets GSS_C_NO_BUFFER, which is how a new context is
  // started. Otherwise the buffer borrows the string's storage, so the string must not change
  // until the call below returns.
  if (!decoded_server_auth_token_.empty()) {
    input.length = decoded_server_auth_token_.size();
    input.value = decoded_server_auth_token_.data();
    input_token = &input;
  }
  ScopedBuffer output(library_);
  int rv = GetNextSecurityToken(spn, input_token, output.get(), net_log);
  if (rv != OK) return rv;
  *auth_token = "Negotiate " +
                base::EncodeBase64(std::string_view(
                    static_cast<const char*>(output.get()->value),
                    output.get()->length));
  return OK;
}

// Runs one round in three steps: import the SPN as a name, advance the context with it, release
// the name. out_token is filled by the library and must be released by the caller.
int HttpAuthGSSAPI::GetNextSecurityToken(const std::string& spn,
                                         gss_buffer_t in_token,
                                         gss_buffer_t out_token,
                                         const SourcedNetLog& net_log) {
  SourcedNetLog log = net_log;
  // The terminating zero byte is part of the name buffer.
  gss_buffer_desc spn_buffer = {spn.size() + 1,
                                const_cast<char*>(spn.c_str())};
  gss_name_t name = GSS_C_NO_NAME;
  OM_uint32 minor = 0;
  OM_uint32 major =
      library_->import_name(&minor, &spn_buffer, &kHostBasedServiceOid, &name);
  // Building the log values can call into the library several times, so it is done only while
  // someone is capturing.
  if (log.IsCapturing()) {
    base::DictValue params;
    params.SetString("spn", spn);
    if (major != GSS_S_COMPLETE) {
      params.SetDict("status", GssapiCallStatusValue(library_, "import_name",
                                                     major, minor));
    }
    log.net_log()->AddEntryNow(NetLogEventType::AUTH_LIBRARY_IMPORT_NAME,
                               log.source(), NetLogEventPhase::NONE,
                               std::move(params));
  }
  int rv = MapImportNameStatusToError(major);
  // No name was produced, so there is nothing to release on this path.
  if (rv != OK) return rv;

  OM_uint32 flags = 0;
  // The policy flag leaves the decision to the KDC, while GSS_C_DELEG_FLAG asks for delegation
  // outright. Other delegation types request none.
  if (delegation_type_ == DelegationType::kByKdcPolicy) {
    flags = GSS_C_DELEG_POLICY_FLAG;
  } else if (delegation_type_ == DelegationType::kUnconstrained) {
    flags = GSS_C_DELEG_FLAG;
  }
  log.BeginEvent(NetLogEventType::AUTH_LIBRARY_INIT_SEC_CTX);
  // The context is passed by address: the library creates it in the first round and updates the
  // same one later. GSS_C_NO_CREDENTIAL selects the default credentials, and the null arguments
  // are results that are not needed.
  major = library_->init_sec_context(
      &minor, GSS_C_NO_CREDENTIAL, &security_context_, name, gss_oid_, flags,
      GSS_C_INDEFINITE, GSS_C_NO_CHANNEL_BINDINGS, in_token, nullptr,
      out_token, nullptr, nullptr);
  if (log.IsCapturing()) {
    base::DictValue params;
    // GSS_S_CONTINUE_NEEDED is logged with its status as well, although it is mapped to OK below.
    if (major != GSS_S_COMPLETE) {
      params.SetDict("status",
                     GssapiCallStatusValue(library_, "gss_init_sec_context",
                                           major, minor));
    }
    if (security_context_ != GSS_C_NO_CONTEXT) {
      params.SetDict("context",
                     GssapiContextDescription(library_, security_context_));
    }
    log.net_log()->AddEntryNow(NetLogEventType::AUTH_LIBRARY_INIT_SEC_CTX,
                               log.source(), NetLogEventPhase::END,
                               std::move(params));
  }
  OM_uint32 release_minor = 0;
  // The name is needed for this one call and is imported afresh each round. It is released before
  // the status is mapped, so a failed round frees it too.
  library_->release_name(&release_minor, &name);
  return MapInitSecContextStatusToError(major);
}

}  // namespace net
