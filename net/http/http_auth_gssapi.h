// The GSSAPI side of Negotiate: GSSAPILibrary (the nine calls the program
// makes into a GSSAPI library), GSSAPISharedLibrary (the system library,
// loaded at run time from a list of candidates and checked for all nine
// functions) and HttpAuthGSSAPI, the mechanism that turns challenges into
// SPNEGO tokens with the user's default credentials. Only the header types
// come from the system's GSSAPI development package; nothing links the
// library.

#ifndef NET_HTTP_HTTP_AUTH_GSSAPI_H_
#define NET_HTTP_HTTP_AUTH_GSSAPI_H_

#include <gssapi/gssapi.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/native_library.h"
#include "base/values.h"
#include "net/http/http_auth_mechanism.h"

namespace net {


class GSSAPILibrary {
 public:
  virtual ~GSSAPILibrary() = default;

  [[nodiscard]] virtual bool Init(const SourcedNetLog& net_log) = 0;
  virtual OM_uint32 import_name(OM_uint32* minor_status,
                                const gss_buffer_t input_name_buffer,
                                const gss_OID input_name_type,
                                gss_name_t* output_name) = 0;
  virtual OM_uint32 release_name(OM_uint32* minor_status,
                                 gss_name_t* input_name) = 0;
  virtual OM_uint32 release_buffer(OM_uint32* minor_status,
                                   gss_buffer_t buffer) = 0;
  virtual OM_uint32 display_name(OM_uint32* minor_status,
                                 const gss_name_t input_name,
                                 gss_buffer_t output_name_buffer,
                                 gss_OID* output_name_type) = 0;
  virtual OM_uint32 display_status(OM_uint32* minor_status,
                                   OM_uint32 status_value, int status_type,
                                   const gss_OID mech_type,
                                   OM_uint32* message_context,
                                   gss_buffer_t status_string) = 0;
  virtual OM_uint32 init_sec_context(
      OM_uint32* minor_status, const gss_cred_id_t initiator_cred_handle,
      gss_ctx_id_t* context_handle, const gss_name_t target_name,
      const gss_OID mech_type, OM_uint32 req_flags, OM_uint32 time_req,
      const gss_channel_bindings_t input_chan_bindings,
      const gss_buffer_t input_token, gss_OID* actual_mech_type,
      gss_buffer_t output_token, OM_uint32* ret_flags,
      OM_uint32* time_rec) = 0;
  virtual OM_uint32 wrap_size_limit(OM_uint32* minor_status,
                                    const gss_ctx_id_t context_handle,
                                    int conf_req_flag, gss_qop_t qop_req,
                                    OM_uint32 req_output_size,
                                    OM_uint32* max_input_size) = 0;
  virtual OM_uint32 delete_sec_context(OM_uint32* minor_status,
                                       gss_ctx_id_t* context_handle,
                                       gss_buffer_t output_token) = 0;
  virtual OM_uint32 inquire_context(OM_uint32* minor_status,
                                    const gss_ctx_id_t context_handle,
                                    gss_name_t* src_name,
                                    gss_name_t* targ_name,
                                    OM_uint32* lifetime_rec,
                                    gss_OID* mech_type, OM_uint32* ctx_flags,
                                    int* locally_initiated, int* open) = 0;
  virtual const std::string& GetLibraryNameForTesting() = 0;
};

class GSSAPISharedLibrary : public GSSAPILibrary {
 public:
  // The candidates tried when no name is configured, in order.
  static const std::vector<std::string>& DefaultLibraryNames();

  // An empty `gssapi_library_name` means the default candidates.
  explicit GSSAPISharedLibrary(std::string gssapi_library_name);
  ~GSSAPISharedLibrary() override;

  [[nodiscard]] bool Init(const SourcedNetLog& net_log) override;
  OM_uint32 import_name(OM_uint32* minor_status,
                        const gss_buffer_t input_name_buffer,
                        const gss_OID input_name_type,
                        gss_name_t* output_name) override;
  OM_uint32 release_name(OM_uint32* minor_status,
                         gss_name_t* input_name) override;
  OM_uint32 release_buffer(OM_uint32* minor_status,
                           gss_buffer_t buffer) override;
  OM_uint32 display_name(OM_uint32* minor_status, const gss_name_t input_name,
                         gss_buffer_t output_name_buffer,
                         gss_OID* output_name_type) override;
  OM_uint32 display_status(OM_uint32* minor_status, OM_uint32 status_value,
                           int status_type, const gss_OID mech_type,
                           OM_uint32* message_context,
                           gss_buffer_t status_string) override;
  OM_uint32 init_sec_context(
      OM_uint32* minor_status, const gss_cred_id_t initiator_cred_handle,
      gss_ctx_id_t* context_handle, const gss_name_t target_name,
      const gss_OID mech_type, OM_uint32 req_flags, OM_uint32 time_req,
      const gss_channel_bindings_t input_chan_bindings,
      const gss_buffer_t input_token, gss_OID* actual_mech_type,
      gss_buffer_t output_token, OM_uint32* ret_flags,
      OM_uint32* time_rec) override;
  OM_uint32 wrap_size_limit(OM_uint32* minor_status,
                            const gss_ctx_id_t context_handle,
                            int conf_req_flag, gss_qop_t qop_req,
                            OM_uint32 req_output_size,
                            OM_uint32* max_input_size) override;
  OM_uint32 delete_sec_context(OM_uint32* minor_status,
                               gss_ctx_id_t* context_handle,
                               gss_buffer_t output_token) override;
  OM_uint32 inquire_context(OM_uint32* minor_status,
                            const gss_ctx_id_t context_handle,
                            gss_name_t* src_name, gss_name_t* targ_name,
                            OM_uint32* lifetime_rec, gss_OID* mech_type,
                            OM_uint32* ctx_flags, int* locally_initiated,
                            int* open) override;
  const std::string& GetLibraryNameForTesting() override {
    return gssapi_library_name_;
  }

  // Tries `candidates` instead of the default list (tests only).
  void set_candidates_for_testing(std::vector<std::string> candidates) {
    candidates_for_testing_ = std::move(candidates);
  }

  // The name of the library that loaded, or empty.
  const std::string& loaded_library_name() const {
    return loaded_library_name_;
  }

 private:
  base::NativeLibrary LoadSharedLibrary(const SourcedNetLog& net_log);
  [[nodiscard]] bool BindMethods(base::NativeLibrary library,
                                 const std::string& name,
                                 const SourcedNetLog& net_log);

  bool initialized_ = false;
  const std::string gssapi_library_name_;
  std::vector<std::string> candidates_for_testing_;
  std::string loaded_library_name_;
  base::NativeLibrary gssapi_library_ = nullptr;
  decltype(&gss_delete_sec_context) delete_sec_context_ = nullptr;
  decltype(&gss_display_name) display_name_ = nullptr;
  decltype(&gss_display_status) display_status_ = nullptr;
  decltype(&gss_import_name) import_name_ = nullptr;
  decltype(&gss_init_sec_context) init_sec_context_ = nullptr;
  decltype(&gss_inquire_context) inquire_context_ = nullptr;
  decltype(&gss_release_buffer) release_buffer_ = nullptr;
  decltype(&gss_release_name) release_name_ = nullptr;
  decltype(&gss_wrap_size_limit) wrap_size_limit_ = nullptr;
};

// The results of the two calls whose status the mechanism maps.
[[nodiscard]] int MapImportNameStatusToError(OM_uint32 major_status);
[[nodiscard]] int MapInitSecContextStatusToError(OM_uint32 major_status);

class HttpAuthGSSAPI : public HttpAuthMechanism {
 public:
  // `library` must outlive the mechanism; `gss_oid` is the mechanism to
  // negotiate (SPNEGO for Negotiate).
  HttpAuthGSSAPI(GSSAPILibrary* library, gss_OID gss_oid);
  ~HttpAuthGSSAPI() override;

  [[nodiscard]] bool Init(const SourcedNetLog& net_log) override;
  bool NeedsIdentity() const override;
  bool AllowsExplicitCredentials() const override;
  AuthorizationResult ParseChallenge(
      const AuthChallengeTokenizer& challenge) override;
  [[nodiscard]] int GenerateAuthToken(const AuthCredentials* credentials,
                                      const std::string& spn,
                                      const std::string& channel_bindings,
                                      std::string* auth_token,
                                      const SourcedNetLog& net_log,
                                      NetCompletionCallback callback) override;
  void SetDelegation(DelegationType delegation_type) override;

 private:
  [[nodiscard]] int GetNextSecurityToken(const std::string& spn,
                                         gss_buffer_t in_token,
                                         gss_buffer_t out_token,
                                         const SourcedNetLog& net_log);
  void ResetSecurityContext();

  gss_OID gss_oid_;
  GSSAPILibrary* library_;
  std::string decoded_server_auth_token_;
  gss_ctx_id_t security_context_ = GSS_C_NO_CONTEXT;
  DelegationType delegation_type_ = DelegationType::kNone;
};

// The SPNEGO OID, 1.3.6.1.5.5.2.
gss_OID SpnegoMechOid();

// Network-log values of library results. A status: {"status"} and, with a
// library and a non-zero status, "message": the library's texts for it (at
// most 8, each cut to 4096 bytes, only valid UTF-8 ones). `code_type` 1 is
// a GSS code, 2 a mechanism code.
base::DictValue GssapiStatusValue(GSSAPILibrary* library, OM_uint32 status,
                                  int code_type);
// {"function", "major_status", "minor_status"} of one library call.
base::DictValue GssapiCallStatusValue(GSSAPILibrary* library,
                                      std::string_view function,
                                      OM_uint32 major, OM_uint32 minor);
// {"oid": "<Empty OID>"}, or {"length", "bytes"} and, for a name type of
// RFC 2744, its name as "oid".
base::DictValue GssapiOidValue(const gss_OID oid);
// {"name", "type"} as the library displays the name, or {"error"}.
base::DictValue GssapiNameValue(GSSAPILibrary* library, gss_name_t name);
// {"source", "target", "lifetime", "mechanism", "flags", "open"} of a
// security context, or {"error"} without one or when the library cannot
// describe it.
base::DictValue GssapiContextDescription(GSSAPILibrary* library,
                                         gss_ctx_id_t context);

}  // namespace net

#endif  // NET_HTTP_HTTP_AUTH_GSSAPI_H_
