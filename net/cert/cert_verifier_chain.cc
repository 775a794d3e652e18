/*
 * Builds a certificate verifier from the inside out. The factory joins the root store of the
 * parameters with the NSS store and makes the procedure that checks a chain; MakeVerifierChain
 * then wraps it in three layers, each owning the one below it, so the caller holds a single
 * pointer. A request enters at the cache and goes down only as far as it has to.
 */
#include "net/cert/cert_verifier_chain.h"

#include <utility>

#include "net/cert/caching_cert_verifier.h"
#include "net/cert/cert_verify_proc_builtin.h"
#include "net/cert/coalescing_cert_verifier.h"
#include "net/cert/internal/system_trust_store.h"
#include "net/cert/internal/trust_store_nss.h"
#include "net/cert/internal/trust_store_vellum.h"

namespace net {

std::shared_ptr<CertVerifyProc> BuiltinCertVerifyProcFactory::CreateCertVerifyProc(
    const CertVerifyProcImplParams& impl_params,
    const CertVerifyProcInstanceParams& instance_params) {
  auto system_trust_store = CreateSystemTrustStore(
      TrustStoreVellum::Create(impl_params.root_store_data,
                               impl_params.root_store_extra),
      std::make_unique<TrustStoreNSS>());
  return CreateCertVerifyProcBuiltin(
      impl_params.crl_set, std::move(system_trust_store), instance_params,
      impl_params.network_time_tracker, impl_params.environment);
}

std::unique_ptr<CertVerifier> MakeVerifierChain(
    const CertVerifyProcImplParams& impl_params,
    const CertVerifyProcInstanceParams& instance_params) {
  auto factory = std::make_shared<BuiltinCertVerifyProcFactory>();
  // Made before std::move(factory) below, which leaves this pointer null.
  auto proc = factory->CreateCertVerifyProc(impl_params, instance_params);
  auto multi = std::make_unique<MultiThreadedCertVerifier>(
      std::move(proc), std::move(factory),
      impl_params.environment.monotonic_clock);
  auto coalescing = std::make_unique<CoalescingCertVerifier>(
      std::move(multi), impl_params.environment.monotonic_clock);
  // The cache takes a wall clock as well, because its entries age by it.
  return std::make_unique<CachingCertVerifier>(
      std::move(coalescing), impl_params.environment.wall_clock,
      impl_params.environment.monotonic_clock);
}

std::unique_ptr<CertVerifier> MakeDefaultVerifierChain() {
  return MakeVerifierChain(CertVerifyProcImplParams(),
                           CertVerifyProcInstanceParams());
}

}  // namespace net
