/*
 * Puts TLS on top of a stream socket and exposes the result as a pair of data pipes. Connect takes
 * over the socket and starts the handshake, and OnTLSConnectCompleted handles the outcome in both
 * the immediate and the delayed case. On success a pump moves bytes between the pipes and the TLS
 * socket, and later network errors go to the observer. The stored callback is run once, by the
 * completion or else by the destructor. The free functions copy certificate and handshake details
 * into records that can be sent over a message pipe.
 */
#include "services/network/sockets/tls_client_socket.h"

#include <utility>

#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"
#include "net/cert/x509_certificate.h"
#include "services/network/sockets/tcp_connected_socket.h"

namespace network {

namespace {

// Copies the bytes, so the record doesn't depend on the lifetime of the certificate's buffer.
std::vector<uint8_t> BufferBytes(const CRYPTO_BUFFER* buffer) {
  std::span<const uint8_t> bytes = net::CertBufferBytes(buffer);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// A null certificate becomes nullopt, which keeps "no certificate" distinct from a record with
// empty fields.
std::optional<lumom::X509CertificateRecord> CertificateToRecord(
    const net::X509CertificateRef& certificate) {
  if (!certificate) return std::nullopt;
  lumom::X509CertificateRecord record;
  record.leaf_der = BufferBytes(certificate->cert_buffer());
  for (const net::CertBuffer& intermediate :
       certificate->intermediate_buffers()) {
    record.intermediates_der.push_back(BufferBytes(intermediate.get()));
  }
  return record;
}

}  // namespace

// The result can be shorter than `list`: three entries, one of them without its timestamp, give
// two records in the same order.
std::vector<lumom::SCTAndStatusRecord> SctListToRecords(
    const net::SignedCertificateTimestampAndStatusList& list) {
  std::vector<lumom::SCTAndStatusRecord> records;
  records.reserve(list.size());
  for (const net::SignedCertificateTimestampAndStatus& entry : list) {
    // An entry without its timestamp has nothing to travel.
    if (!entry.sct) continue;
    const net::SignedCertificateTimestamp& sct = *entry.sct;
    lumom::SCTAndStatusRecord record;
    record.sct.version = static_cast<uint32_t>(sct.version);
    record.sct.log_id = sct.log_id;
    // Sent as whole microseconds since the time origin, so one second after it is 1000000.
    record.sct.timestamp =
        lumom::TimeRecord{sct.timestamp.SinceOrigin().InMicroseconds()};
    record.sct.extensions = sct.extensions;
    record.sct.signature.hash_algorithm =
        static_cast<uint32_t>(sct.hash_algorithm);
    record.sct.signature.signature_algorithm =
        static_cast<uint32_t>(sct.signature_algorithm);
    record.sct.signature.signature_data = sct.signature_data;
    record.sct.origin = static_cast<uint32_t>(sct.origin);
    record.sct.log_description = sct.log_text;
    record.status = static_cast<uint32_t>(entry.status);
    records.push_back(std::move(record));
  }
  return records;
}

// Enum values travel as plain integers, so the reading side has to use the same numbering.
lumom::SSLInfoRecord SSLInfoToRecord(const net::SSLInfo& info) {
  lumom::SSLInfoRecord record;
  record.cert = CertificateToRecord(info.cert);
  record.unverified_cert = CertificateToRecord(info.unverified_cert);
  record.cert_status = info.cert_status;
  record.key_exchange_group = info.key_exchange_group;
  record.peer_signature_algorithm = info.peer_signature_algorithm;
  record.connection_status = static_cast<int32_t>(info.connection_status);
  record.is_issued_by_known_root = info.is_issued_by_known_root;
  record.pkp_bypassed = info.pkp_bypassed;
  record.client_cert_sent = info.client_cert_sent;
  record.early_data_accepted = info.early_data_accepted;
  record.encrypted_client_hello = info.encrypted_client_hello;
  record.handshake_type = static_cast<uint32_t>(info.handshake_type);
  for (const net::PublicKeyHash& hash : info.public_key_hashes) {
    lumom::HashValueRecord value;
    std::span<const uint8_t, net::PublicKeyHash::kSha256Size> digest =
        hash.Bytes();
    value.sha256.assign(digest.begin(), digest.end());
    record.public_key_hashes.push_back(value);
  }
  record.scts = SctListToRecords(info.signed_certificate_timestamps);
  // Here `status` holds the policy result for the whole connection, unlike the `status` of each
  // SCT record, which belongs to one timestamp.
  record.status = static_cast<uint32_t>(info.ct_policy_compliance);
  return record;
}

TLSClientSocket::TLSClientSocket(lumo::PendingRemoteHandle observer,
                                 uint32_t traffic_annotation)
    : traffic_annotation_(traffic_annotation) {
  // The observer is optional; without one, read and write errors are dropped.
  if (observer.is_valid()) {
    observer_ = std::make_unique<lumom::SocketObserverRemote>(
        observer.PassPipe(), base::GetCurrentSequencedTaskRunner());
  }
}

TLSClientSocket::~TLSClientSocket() {
  // The pump goes before the TLS socket it reads from.
  socket_data_pump_.reset();
  // Still set only if the connect never completed; the caller then gets ERR_ABORTED instead of no
  // answer.
  if (connect_callback_) {
    std::move(connect_callback_)
        .Run(net::ERR_ABORTED, lumo::ScopedHandle(), lumo::ScopedHandle(),
             std::nullopt);
  }
}

void TLSClientSocket::Connect(
    const net::HostAndPort& host_port, const net::SSLConfig& ssl_config,
    std::unique_ptr<net::StreamSocket> socket, net::SSLClientContext* context,
    net::SocketFactory*, UpgradeToTLSCallback callback, bool send_ssl_info) {
  // Stored before the handshake starts, because a connect that finishes at once calls
  // OnTLSConnectCompleted, which takes the callback from this member.
  connect_callback_ = std::move(callback);
  send_ssl_info_ = send_ssl_info;
  // The TLS layer makes its sockets itself; the stack's socket factory
  // makes transport sockets only.
  socket_ = net::CreateTlsClientSocket(context, std::move(socket), host_port,
                                       ssl_config);
  // The TLS socket that runs the completion is owned here and goes first.
  const int result = socket_->Connect(
      base::BindSingleUse(&TLSClientSocket::OnTLSConnectCompleted, this));
  if (result != net::ERR_IO_PENDING) OnTLSConnectCompleted(result);
}

void TLSClientSocket::OnTLSConnectCompleted(int result) {
  lumo::ScopedHandle send_producer, send_consumer;
  lumo::ScopedHandle receive_producer, receive_consumer;
  // Pipes are made only after a good handshake, and failing to make them is reported like a failed
  // connect.
  if (result == net::OK &&
      (!TCPConnectedSocket::MakePipe(&send_producer, &send_consumer) ||
       !TCPConnectedSocket::MakePipe(&receive_producer, &receive_consumer))) {
    result = net::ERR_FAILED;
  }
  // Taken out of the member first, so the destructor finds nothing left to run, even if the
  // callback destroys this object.
  UpgradeToTLSCallback callback = std::move(connect_callback_);
  if (result != net::OK) {
    // Frees the TLS socket together with the transport that Connect moved into it.
    socket_.reset();
    std::move(callback).Run(result, lumo::ScopedHandle(), lumo::ScopedHandle(),
                            std::nullopt);
    return;
  }
  // The pump keeps a plain pointer to the TLS socket, so socket_ must outlive it. It fills the
  // receive pipe and empties the send pipe; the caller gets the other two ends.
  socket_data_pump_ = std::make_unique<SocketDataPump>(
      socket_.get(), this, std::move(receive_producer),
      std::move(send_consumer), traffic_annotation_);
  std::optional<lumom::SSLInfoRecord> ssl_info;
  // Left as nullopt unless the caller of Connect asked for the details.
  if (send_ssl_info_) {
    net::SSLInfo info;
    socket_->GetTlsInfo(&info);
    ssl_info = SSLInfoToRecord(info);
  }
  std::move(callback).Run(net::OK, std::move(receive_consumer),
                          std::move(send_producer), ssl_info);
}

// Called by the pump, which was given this object to report to.
void TLSClientSocket::OnNetworkReadError(int32_t net_error) {
  if (observer_) (*observer_)->OnReadError(net_error);
}

void TLSClientSocket::OnNetworkWriteError(int32_t net_error) {
  if (observer_) (*observer_)->OnWriteError(net_error);
}

// The pump and the TLS socket stay until the client closes its pipe.
void TLSClientSocket::OnShutdown() {}

}  // namespace network
