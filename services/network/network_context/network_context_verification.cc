// The network context's certificate verification rows, through the request
// context's verifier, with the transport security state's key pins
// checked on a verified chain.

#include <memory>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_status_flags.h"
#include "net/cert/cert_verifier.h"
#include "net/cert/cert_verify_result.h"
#include "net/cert/x509_certificate.h"
#include "net/http/transport_security/transport_security_state.h"
#include "net/log/net_log_source_type.h"
#include "net/log/sourced_net_log.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "services/network/network_context/network_context.h"
#include "services/network/sockets/tls_client_socket.h"

namespace network {

namespace {

// The verifier's flag for signed-exchange transparency requirements.
constexpr int32_t kVerifySxgCtRequirements = 2;
// Event-log source types of a verification and of a binding check.
constexpr uint32_t kCertVerifierSourceType = 26;
constexpr uint32_t kQwacBindingSourceType = 27;

// The returned vector is a copy, so a record built from it holds its own bytes and stays valid
// after the certificate that owned the buffer is released.
std::vector<uint8_t> BytesOf(const CRYPTO_BUFFER* buffer) {
  std::span<const uint8_t> bytes = net::CertBufferBytes(buffer);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

// The leaf and the intermediates travel separately, with the intermediates in the order the
// certificate holds them. A certificate without intermediates gives an empty list. Both the
// verification results and the binding check build their records here.
lumom::X509CertificateRecord CertificateToRecord(
    const net::X509Certificate& certificate) {
  lumom::X509CertificateRecord record;
  record.leaf_der = BytesOf(certificate.cert_buffer());
  for (const auto& intermediate : certificate.intermediate_buffers())
    record.intermediates_der.push_back(BytesOf(intermediate.get()));
  return record;
}

// Flattens a verifier's result for the reply. It is a plain copy that makes no decision, so any
// status bit a caller wants reported must be set on the result before this runs.
lumom::CertVerifyResultRecord CertVerifyResultToRecord(
    const net::CertVerifyResult& result) {
  lumom::CertVerifyResultRecord record;
  // A result without a verified chain leaves the record's field at its default, and the null
  // pointer is never dereferenced.
  if (result.verified_cert)
    record.verified_cert = CertificateToRecord(*result.verified_cert);
  record.cert_status = result.cert_status;
  for (const net::PublicKeyHash& hash : result.public_key_hashes) {
    const auto bytes = hash.Bytes();
    record.public_key_hashes.push_back({{bytes.begin(), bytes.end()}});
  }
  record.flag = result.is_issued_by_known_root;
  record.revocation.status = result.ocsp_response_status;
  record.revocation.source = result.ocsp_revocation_status;
  record.scts = SctListToRecords(result.scts);
  // The two transparency statuses land in fields whose names don't tell them apart: policy
  // compliance goes in status_a, the requirement status in status_b. A reader of the record
  // depends on this pairing.
  record.status_a = result.ct_policy_compliance;
  record.status_b = result.ct_requirement_status;
  return record;
}

// Passes flags of 0, so the verification asks for nothing extra. The signed-exchange variant
// differs only in passing 2, and both share the pin check and the reply path.
void NetworkContext::VerifyCertificate(
    const lumom::X509CertificateRecord& certificate,
    const lumom::HostPortRecord& host_port, const std::string& ocsp_result,
    const std::string& sct_list, VerifyCertificateCallback callback) {
  VerifyCertificateWithFlags(certificate, host_port, ocsp_result, sct_list, 0,
                             std::move(callback));
}

void NetworkContext::VerifyCertificateForSignedExchange(
    const lumom::X509CertificateRecord& certificate,
    const lumom::HostPortRecord& host_port, const std::string& ocsp_result,
    const std::string& sct_list,
    VerifyCertificateForSignedExchangeCallback callback) {
  VerifyCertificateWithFlags(certificate, host_port, ocsp_result, sct_list,
                             kVerifySxgCtRequirements, std::move(callback));
}

// Starts a verification and guarantees that an immediate answer and a later one both end in
// OnCertVerifyComplete, so the pin check applies to either. The callback may run before this
// function returns, so callers must be ready for that.
void NetworkContext::VerifyCertificateWithFlags(
    const lumom::X509CertificateRecord& certificate,
    const lumom::HostPortRecord& host_port, const std::string& ocsp_result,
    const std::string& sct_list, int32_t flags,
    VerifyCertificateCallback callback) {
  net::URLRequestContextImpl* context = request_context_impl();
  net::X509CertificateRef cert = CertificateFromRecord(certificate);
  // An unusable certificate is reported first: if the certificate and the verifier are both
  // absent, the caller gets ERR_CERT_INVALID, and ERR_NOT_IMPLEMENTED is left for a good
  // certificate with no verifier. Both replies carry a default record.
  if (!cert || !context || !context->cert_verifier()) {
    // Nothing to verify, or nothing to verify with.
    std::move(callback).Run(cert ? net::ERR_NOT_IMPLEMENTED
                                 : net::ERR_CERT_INVALID,
                            lumom::CertVerifyResultRecord(),
                            /*pins_bypassed=*/false);
    return;
  }
  // The id, not a pointer, is what the completion carries, and it finds the entry in the map
  // again.
  const uint64_t id = ++next_cert_verify_id_;
  auto pending = std::make_unique<PendingCertVerify>();
  pending->callback = std::move(callback);
  pending->hostname = host_port.host;
  // The map owns the entry through a unique_ptr, so this pointer stays good while other entries
  // come and go. The verifier writes the result and its request handle through it, and the entry
  // must be in the map before Verify is called because completion insists on finding it.
  PendingCertVerify* raw = pending.get();
  pending_cert_verifies_.emplace(id, std::move(pending));
  const int result = context->cert_verifier()->Verify(
      net::CertVerifyRequestParams(cert, host_port.host, flags, ocsp_result,
                                   sct_list),
      &raw->result,
      base::BindSingleUse(&NetworkContext::OnCertVerifyComplete,
                          weak_factory_.GetWeakHandle(), id),
      &raw->request,
      net::SourcedNetLog::Make(
          context->net_log(),
          static_cast<net::NetLogSourceType>(kCertVerifierSourceType)));
  // ERR_IO_PENDING means the bound callback will deliver the answer. Any other value is final and
  // is delivered here, and the entry is gone once that returns, so raw must not be used
  // afterwards.
  if (result != net::ERR_IO_PENDING) OnCertVerifyComplete(id, result);
}

// Finishes one verification: removes its entry, lets key pins override the verifier's answer, then
// replies. It must run once for each id, since a second run would find no entry and fail the
// CHECK.
void NetworkContext::OnCertVerifyComplete(uint64_t id, int net_error) {
  auto it = pending_cert_verifies_.find(id);
  CHECK(it != pending_cert_verifies_.end());
  // Taking the entry out before replying means a callback that starts another verification meets a
  // consistent map. The local owner keeps the result alive until the reply has been made.
  std::unique_ptr<PendingCertVerify> pending = std::move(it->second);
  pending_cert_verifies_.erase(it);
  net::TransportSecurityState* security = transport_security_state();
  bool pins_bypassed = false;
  // Pins are consulted when the chain verified or when transparency was the sole error returned.
  // Other errors, such as an expired certificate, go back unchanged with pins_bypassed false.
  if (security && (net_error == net::OK ||
                   net_error == net::ERR_CERTIFICATE_TRANSPARENCY_REQUIRED)) {
    using PinCheckResult = net::TransportSecurityState::PinCheckResult;
    switch (security->VerifyPinnedKeys(pending->hostname,
                                       pending->result.is_issued_by_known_root,
                                       pending->result.public_key_hashes)) {
      case PinCheckResult::kPinsViolated:
        // The bit is added to those the verifier set, while the error code is replaced: a chain
        // that came in with ERR_CERTIFICATE_TRANSPARENCY_REQUIRED and breaks a pin is reported as
        // the pin failure.
        pending->result.cert_status |= net::CERT_STATUS_PINNED_KEY_MISSING;
        net_error = net::ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN;
        break;
      case PinCheckResult::kPinsBypassed:
        // The host has pins, but a locally trusted root let them go
        // unenforced: the caller may want to know.
        pins_bypassed = true;
        break;
      case PinCheckResult::kPinsOk:
        break;
    }
  }
  std::move(pending->callback)
      .Run(net_error, CertVerifyResultToRecord(pending->result), pins_bypassed);
}

// Replies with the verifier's error code alone. It keeps its state outside the pending map and
// does not go through OnCertVerifyComplete, so no pin check or result record is involved.
void NetworkContext::VerifyCertificateBasic(
    const lumom::X509CertificateRecord& certificate, const std::string& hostname,
    const std::string& ocsp_response, const std::string& sct_list,
    VerifyCertificateBasicCallback callback) {
  net::URLRequestContextImpl* context = request_context_impl();
  net::X509CertificateRef cert = CertificateFromRecord(certificate);
  if (!cert || !context || !context->cert_verifier()) {
    std::move(callback).Run(cert ? net::ERR_NOT_IMPLEMENTED
                                 : net::ERR_CERT_INVALID);
    return;
  }
  struct State {
    net::CertVerifyResult result;
    std::unique_ptr<net::CertVerifierRequest> request;
    VerifyCertificateBasicCallback callback;
  };
  // The completion holds its own reference to this state, so the result and request outlive this
  // call, and the local reference remains usable for an immediate reply below.
  auto state = std::make_shared<State>();
  state->callback = std::move(callback);
  const int result = context->cert_verifier()->Verify(
      net::CertVerifyRequestParams(cert, hostname, 0, ocsp_response, sct_list),
      &state->result,
      base::BindSingleUse(
          [](std::shared_ptr<State> state, int net_error) {
            std::move(state->callback).Run(net_error);
            // The request handle is the one running this: it goes with the
            // state in a task of its own.
            base::GetCurrentSequencedTaskRunner()->PostTask(
                FROM_HERE,
                base::BindSingleUse([](std::shared_ptr<State>) {},
                                    std::move(state)));
          },
          state),
      &state->request,
      net::SourcedNetLog::MakeProcessWide(static_cast<net::NetLogSourceType>(0)));
  // An answer at once (a cached result) replies at once too.
  if (result != net::ERR_IO_PENDING) std::move(state->callback).Run(result);
}

// The reply has no error code: an empty optional stands both for a check that could not be started
// and for one that yielded no certificate.
void NetworkContext::Verify2QwacBinding(
    const std::string& binding, const std::string& hostname,
    const lumom::X509CertificateRecord& tls_certificate,
    Verify2QwacBindingCallback callback) {
  net::URLRequestContextImpl* context = request_context_impl();
  net::X509CertificateRef cert = CertificateFromRecord(tls_certificate);
  if (!cert || !context || !context->cert_verifier()) {
    std::move(callback).Run(std::nullopt);
    return;
  }
  context->cert_verifier()->Verify2QwacBinding(
      binding, hostname, cert,
      base::BindSingleUse(
          [](Verify2QwacBindingCallback callback,
             net::X509CertificateRef qualified) {
            // Stays empty when the verifier hands back a null certificate, otherwise carries that
            // certificate with its intermediates.
            std::optional<lumom::X509CertificateRecord> record;
            if (qualified) record = CertificateToRecord(*qualified);
            std::move(callback).Run(record);
          },
          std::move(callback)),
      net::SourcedNetLog::Make(
          context->net_log(),
          static_cast<net::NetLogSourceType>(kQwacBindingSourceType)));
}

}  // namespace network
