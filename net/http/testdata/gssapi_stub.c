/* A stand-in GSSAPI library for the load tests: every call succeeds and
   init_sec_context hands out the token "stub-token". Built once with all
   nine functions the client needs and once without gss_wrap_size_limit. */

#include <gssapi/gssapi.h>
#include <stdlib.h>
#include <string.h>

/* The context is the constant 1 from gss_init_sec_context and not heap memory, so it is only
   reset, never freed. No token is written. */
OM_uint32 gss_delete_sec_context(OM_uint32* minor, gss_ctx_id_t* context,
                                 gss_buffer_t token) {
  (void)token;
  *minor = 0;
  *context = GSS_C_NO_CONTEXT;
  return GSS_S_COMPLETE;
}

/* Reports failure and leaves `buffer` and `type` untouched, so a caller must not read them
   afterwards. */
OM_uint32 gss_display_name(OM_uint32* minor, gss_name_t name,
                           gss_buffer_t buffer, gss_OID* type) {
  (void)name;
  (void)buffer;
  (void)type;
  *minor = 0;
  return GSS_S_FAILURE;
}

/* Gives no text. Setting the message context to 0 tells a caller that loops over messages that
   none are left. */
OM_uint32 gss_display_status(OM_uint32* minor, OM_uint32 status, int type,
                             gss_OID mech, OM_uint32* context,
                             gss_buffer_t text) {
  (void)status;
  (void)type;
  (void)mech;
  (void)text;
  *minor = 0;
  *context = 0;
  return GSS_S_FAILURE;
}

/* The one-byte allocation only serves as a distinct handle; the name's text is ignored.
   gss_release_name frees it. */
OM_uint32 gss_import_name(OM_uint32* minor, gss_buffer_t buffer,
                          gss_OID type, gss_name_t* name) {
  (void)buffer;
  (void)type;
  *minor = 0;
  *name = (gss_name_t)malloc(1);
  return GSS_S_COMPLETE;
}

/* Completes in one call whatever the input token, name or flags are, and never asks for another
   round. The context becomes a non-null constant, so it differs from GSS_C_NO_CONTEXT. */
OM_uint32 gss_init_sec_context(OM_uint32* minor, gss_cred_id_t cred,
                               gss_ctx_id_t* context, gss_name_t name,
                               gss_OID mech, OM_uint32 flags, OM_uint32 time,
                               gss_channel_bindings_t bindings,
                               gss_buffer_t input, gss_OID* actual,
                               gss_buffer_t output, OM_uint32* ret_flags,
                               OM_uint32* time_rec) {
  static const char kToken[] = "stub-token";
  (void)cred;
  (void)name;
  (void)mech;
  (void)flags;
  (void)time;
  (void)bindings;
  (void)input;
  (void)actual;
  (void)ret_flags;
  (void)time_rec;
  *minor = 0;
  *context = (gss_ctx_id_t)1;
  /* Leaves out the terminating zero: the array has 11 bytes, the token 10. */
  output->length = sizeof(kToken) - 1;
  /* Allocated on the heap because gss_release_buffer passes the value to free(). */
  output->value = malloc(output->length);
  memcpy(output->value, kToken, output->length);
  return GSS_S_COMPLETE;
}

/* Fails with only `minor` written; the names, lifetime, mechanism and flags keep what the caller
   put there. */
OM_uint32 gss_inquire_context(OM_uint32* minor, gss_ctx_id_t context,
                              gss_name_t* source, gss_name_t* target,
                              OM_uint32* lifetime, gss_OID* mech,
                              OM_uint32* flags, int* local, int* open) {
  (void)context;
  (void)source;
  (void)target;
  (void)lifetime;
  (void)mech;
  (void)flags;
  (void)local;
  (void)open;
  *minor = 0;
  return GSS_S_FAILURE;
}

OM_uint32 gss_release_buffer(OM_uint32* minor, gss_buffer_t buffer) {
  *minor = 0;
  /* free() accepts null, and the fields are cleared next, so releasing the same buffer twice does
     no harm. */
  free(buffer->value);
  buffer->value = NULL;
  buffer->length = 0;
  return GSS_S_COMPLETE;
}

OM_uint32 gss_release_name(OM_uint32* minor, gss_name_t* name) {
  *minor = 0;
  /* Pairs with the malloc in gss_import_name; the handle is reset so that it cannot be freed
     again. */
  free(*name);
  *name = GSS_C_NO_NAME;
  return GSS_S_COMPLETE;
}

#ifndef ZV_GSSAPI_STUB_EIGHT
/* Reports no wrapping overhead: a limit of 4096 gives 4096. Defining ZV_GSSAPI_STUB_EIGHT leaves
   this function out, and the other eight remain. */
OM_uint32 gss_wrap_size_limit(OM_uint32* minor, gss_ctx_id_t context,
                              int conf, gss_qop_t qop, OM_uint32 size,
                              OM_uint32* max) {
  (void)context;
  (void)conf;
  (void)qop;
  *minor = 0;
  *max = size;
  return GSS_S_COMPLETE;
}
#endif
