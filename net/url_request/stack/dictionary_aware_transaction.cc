/*
 * Offers a shared dictionary when request headers are built, and decodes the response body against
 * it if the server used it. A start runs in a fixed order: OnConnected records the certificate's
 * root, OnModifyRequestHeaders looks up the dictionary and drops it if a check fails, and
 * OnStartCompleted reads the response's encoding and begins loading the bytes. From then on
 * dictionary_ being set means "offered", and response_info_'s shared_dictionary_used flag sends
 * reads to the decoder instead of the inner transaction. A read that comes before the bytes are
 * loaded is parked in pending_read_ and replayed by OnDictionaryLoaded.
 */
#include "net/url_request/stack/dictionary_aware_transaction.h"

#include <string>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "net/base/net_errors.h"
#include "net/base/url_util.h"
#include "net/filter/shared_dictionary_header_checker_source_stream.h"
#include "net/filter/zstd_filter_stream.h"
#include "net/http/http_response_headers.h"
#include "net/http/structured_headers.h"
#include "net/log/net_log_event_type.h"
#include "net/url_request/url_request.h"

namespace net {
namespace {

// While this is on, a dictionary is offered only over a connection whose certificate has a known
// root, or to localhost; turning it off drops that condition.
constinit const base::Feature kRequireKnownRootCert{
    "CompressionDictionaryTransportRequireKnownRootCert",
    base::FEATURE_ENABLED_BY_DEFAULT};

// The inner transaction's body as it comes (type NONE), each positive read
// logged as the job logs its raw reads.
class TransactionBodySourceStream : public SourceStream {
 public:
  TransactionBodySourceStream(HttpTransaction* transaction,
                              const SourcedNetLog& net_log)
      : SourceStream(ContentCodingType::kNone),
        transaction_(transaction),
        net_log_(net_log) {}

  // The buffer reference is kept until Done, which needs the bytes for logging even when the read
  // ends later. On a synchronous result the stored callback is cleared, as the caller gets the
  // result from the return value.
  int Read(NetBuffer* buffer, int size, NetCompletionCallback callback) override {
    buffer_ = buffer;
    callback_ = std::move(callback);
    const int rv = transaction_->Read(
        buffer, size,
        base::BindSingleUse(&TransactionBodySourceStream::OnRead, this));
    if (rv == ERR_IO_PENDING) return rv;
    callback_ = NetCompletionCallback();
    return Done(rv);
  }
  std::string DescribeChain() const override { return std::string(); }
  bool HasMoreBytes() const override { return !ended_; }

 private:
  // Done finishes before the callback's body runs, so a callback that starts the next read does
  // not have its new buffer_ cleared afterwards.
  void OnRead(int result) { std::move(callback_).Run(Done(result)); }
  // Both the end (0) and an error (negative) mark the stream as ended: after a result of 1200,
  // HasMoreBytes stays true; after 0 or -2 it is false.
  int Done(int result) {
    if (result <= 0) ended_ = true;
    if (result > 0 && net_log_.IsCapturing()) {
      net_log_.AddByteTransferEvent(NetLogEventType::URL_REQUEST_JOB_BYTES_READ,
                                    result, buffer_->data());
    }
    buffer_ = nullptr;
    return result;
  }

  // Not owned. The chain holding this stream lives in decoding_stream_, which is declared after
  // inner_ and so is destroyed before the transaction this points to.
  HttpTransaction* const transaction_;
  SourcedNetLog net_log_;
  NetBufferRef<NetBuffer> buffer_;
  NetCompletionCallback callback_;
  bool ended_ = false;
};

}  // namespace

std::optional<SharedDictionaryIsolationKey> MakeDictionaryIsolationKey(
    const NetworkIsolationKey& network_isolation_key,
    const std::optional<url::SecurityOrigin>& frame_origin) {
  const std::optional<SchemefulSite>& top_frame_site =
      network_isolation_key.GetTopFrameSite();
  // The presence tests come before the opaque() calls on the same optionals; reordering them would
  // dereference an empty one.
  if (!frame_origin || frame_origin->opaque() || !top_frame_site ||
      top_frame_site->opaque() || network_isolation_key.GetNonce()) {
    return std::nullopt;
  }
  // The key is a pair, so one frame origin embedded under two top-frame sites gets two different
  // keys.
  return SharedDictionaryIsolationKey{*frame_origin, *top_frame_site};
}

// `inner` must not be null. The connected callback is taken over for requests without a dictionary
// too, so a caller's own callback is always reached through OnConnected.
DictionaryAwareTransaction::DictionaryAwareTransaction(
    std::unique_ptr<HttpTransaction> inner, bool enable_dcz)
    : enable_dcz_(enable_dcz), inner_(std::move(inner)) {
  // Bound without a weak handle: the inner transaction dies with us.
  inner_->SetConnectedCallback(base::BindReusable(
      &DictionaryAwareTransaction::OnConnected, this));
}

DictionaryAwareTransaction::~DictionaryAwareTransaction() = default;

int DictionaryAwareTransaction::OnConnected(const TransportInfo& info,
                                            NetCompletionCallback callback) {
  // Recorded before the caller's callback runs, as that may answer later; OnModifyRequestHeaders
  // reads this value to decide whether to offer the dictionary. A later connection overwrites it.
  is_known_root_ = info.cert_is_issued_by_known_root;
  if (!connected_callback_.is_null()) {
    return connected_callback_.Run(info, std::move(callback));
  }
  return OK;
}

int DictionaryAwareTransaction::Start(const HttpRequestInfo* request_info,
                                      NetCompletionCallback callback,
                                      const SourcedNetLog& net_log) {
  net_log_ = net_log;
  is_document_ = request_info->is_main_frame_navigation ||
                 request_info->is_subframe_document_resource;
  // With the flag or the getter missing, no header callback is installed and dictionary_ stays
  // null, so Read and ResponseInfo go straight to the inner transaction.
  if (!(request_info->load_flags & LOAD_CAN_USE_SHARED_DICTIONARY) ||
      request_info->dictionary_getter.is_null()) {
    return inner_->Start(request_info, std::move(callback), net_log);
  }
  // The isolation key and URL are fixed now, but the lookup itself waits until the headers are
  // built. A missing key is still handed to the getter, as nullopt.
  dictionary_getter_ = base::BindReusable(
      [](SharedDictionaryGetter getter,
         std::optional<SharedDictionaryIsolationKey> key,
         url::CanonicalURL url) { return getter.Run(key, url); },
      request_info->dictionary_getter,
      MakeDictionaryIsolationKey(request_info->network_isolation_key,
                                 request_info->frame_origin),
      request_info->url);
  inner_->SetModifyRequestHeadersCallback(base::BindReusable(
      &DictionaryAwareTransaction::OnModifyRequestHeaders,
      this, request_info->url));
  return inner_->Start(
      request_info,
      base::BindSingleUse(&DictionaryAwareTransaction::OnStartCompleted,
                          this, std::move(callback)),
      net_log);
}

void DictionaryAwareTransaction::SetModifyRequestHeadersCallback(
    ModifyRequestHeadersCallback) {
  // A caller's callback is refused loudly, since passing it on would compete with the one Start
  // installs to add the dictionary headers.
  CHECK(false) << "the dictionary-aware transaction modifies the headers itself";
}

void DictionaryAwareTransaction::OnModifyRequestHeaders(
    url::CanonicalURL request_url, HttpRequestHeaders* headers) {
  // A dictionary still held from an earlier attempt is reused when a restart builds headers again;
  // one dropped by a check below is looked up afresh.
  if (!dictionary_) dictionary_ = dictionary_getter_.Run();
  if (!dictionary_) return;
  if (base::IsFeatureEnabled(kRequireKnownRootCert) && !is_known_root_ &&
      !IsLocalhostUrl(request_url)) {
    // Dropping the dictionary, not just skipping the headers, matters: OnStartCompleted takes a
    // non-null dictionary_ as proof that it was offered.
    dictionary_.reset();
    return;
  }
  CHECK(!read_allowed_callback_.is_null())
      << "a dictionary is offered without a read permission";
  if (!read_allowed_callback_.Run()) {
    dictionary_.reset();
    return;
  }
  // The request names the dictionary by its hash, and by its id when its
  // server gave it one; a dictionary without a hash is not offered.
  const std::optional<std::array<uint8_t, 32>> hash = dictionary_->hash();
  if (!hash) {
    dictionary_.reset();
    return;
  }
  // A structured-header byte sequence is base64 between colons, so the 32-byte hash becomes 44 + 2
  // = 46 characters.
  headers->Put("Available-Dictionary",
               *SerializeStructuredBareItem(StructuredItem::ByteSequence(
                   std::string(hash->begin(), hash->end()))));
  const std::string id = dictionary_->id();
  if (!id.empty()) {
    // Structured strings hold printable ASCII only. An id that cannot be serialized is left out,
    // and the dictionary is still offered by its hash alone.
    if (std::optional<std::string> value =
            SerializeStructuredBareItem(StructuredItem::String(id))) {
      headers->Put("Dictionary-ID", *value);
    }
  }
}

void DictionaryAwareTransaction::OnStartCompleted(
    NetCompletionCallback callback, int result) {
  // Also the completion for restarts. Without an offered dictionary it just forwards the result.
  // Net errors are negative, so the sample is negated: -2 is recorded as 2, OK as 0.
  if (dictionary_) {
    base::RecordHistogramSparse(
        std::string("Net.SharedDictionaryTransaction.NetResultWithDict.") +
            (is_known_root_ ? "KnownRootCert" : "UnknownRootCertOrNoCert"),
        -result);
    const HttpResponseInfo* inner_info = inner_->ResponseInfo();
    // The flags are set on a copy because the inner info is const. If the inner transaction has
    // none, as after some failures, an empty one still carries the offered flag.
    response_info_ = inner_info ? std::make_unique<HttpResponseInfo>(*inner_info)
                                : std::make_unique<HttpResponseInfo>();
    response_info_->shared_dictionary_offered = true;
  }
  if (result == OK && dictionary_) {
    encoding_ = ResponseEncoding();
    base::RecordHistogramExactLinear(
        "Net.SharedDictionary.Transaction.Outcome",
        encoding_ == DictionaryEncoding::kDcb   ? 0
        : encoding_ == DictionaryEncoding::kDcz ? 1
                                                : 2,
        3);
    // The used flag and the loading status must both be set before the callback below: a caller
    // may read from inside it, and Read treats a used dictionary with status kNoDictionary as
    // fatal.
    if (encoding_ != DictionaryEncoding::kNone) {
      response_info_->shared_dictionary_used = true;
      StartDictionaryRead();
    }
  }
  std::move(callback).Run(result);
}

// The whole joined header value must match: "dcb, gzip" gives kNone, as does "dcz" while it is
// disabled, and the body then passes through undecoded.
DictionaryAwareTransaction::DictionaryEncoding
DictionaryAwareTransaction::ResponseEncoding() const {
  const HttpResponseInfo* info = inner_->ResponseInfo();
  if (!info || !info->headers) return DictionaryEncoding::kNone;
  const std::optional<std::string> value =
      info->headers->JoinedValue("Content-Encoding");
  if (value == "dcb") return DictionaryEncoding::kDcb;
  if (value == "dcz" && enable_dcz_) return DictionaryEncoding::kDcz;
  return DictionaryEncoding::kNone;
}

void DictionaryAwareTransaction::StartDictionaryRead() {
  // Set before ReadAll, which may finish at once; setting it afterwards would overwrite the final
  // status and leave reads parked.
  dictionary_status_ = DictionaryStatus::kReadingDictionary;
  const base::MonotonicTime start = base::MonotonicNow();
  // A load that ends after the transaction is gone is only counted.
  const int rv = dictionary_->ReadAll(base::BindSingleUse(
      [](base::WeakHandle<DictionaryAwareTransaction> self,
         base::MonotonicTime start, int result) {
        if (self) {
          self->OnDictionaryLoaded(start, result);
          return;
        }
        base::RecordHistogramCustomTimes(
            std::string("Net.SharedDictionaryTransaction."
                        "AbortedWhileReadingDictionary.") +
                (result == OK ? "Success" : "Failure"),
            base::MonotonicNow() - start, base::TimeDelta::FromMilliseconds(1),
            base::TimeDelta::FromSeconds(10), 50);
      },
      weak_factory_.GetWeakHandle(), start));
  if (rv != ERR_IO_PENDING) OnDictionaryLoaded(start, rv);
}

void DictionaryAwareTransaction::OnDictionaryLoaded(
    base::MonotonicTime read_start, int result) {
  base::RecordHistogramCustomTimes(
      std::string("Net.SharedDictionaryTransaction.DictionaryReadLatency.") +
          (is_document_ ? "Document." : "Subresource.") +
          (result == OK ? "Success" : "Failure"),
      base::MonotonicNow() - read_start, base::TimeDelta::FromMilliseconds(1),
      base::TimeDelta::FromSeconds(10), 50);
  // The status must change before the replay below, or Read would park the same read again.
  dictionary_status_ = result == OK ? DictionaryStatus::kDictionaryLoaded
                                    : DictionaryStatus::kDictionaryFailed;
  if (!pending_read_) return;
  // Moved out and cleared first, so that pending_read_ is empty when Read is entered again. After
  // a failed load the replay returns ERR_DICTIONARY_LOAD_FAILED at once, and the waiting caller
  // gets it through OnReplayedReadDone.
  PendingRead read = std::move(*pending_read_);
  pending_read_.reset();
  // The replayed read may wait for the body in turn; its caller's callback
  // runs once, whichever way it ends.
  replayed_read_callback_ = std::move(read.callback);
  const int rv = Read(
      read.buffer.get(), read.size,
      base::BindSingleUse(&DictionaryAwareTransaction::OnReplayedReadDone,
                          weak_factory_.GetWeakHandle()));
  if (rv != ERR_IO_PENDING) OnReplayedReadDone(rv);
}

void DictionaryAwareTransaction::OnReplayedReadDone(int result) {
  std::move(replayed_read_callback_).Run(result);
}

int DictionaryAwareTransaction::ReadDecoded(NetBuffer* buf, int buf_len,
                                            NetCompletionCallback callback) {
  // Built once and kept, since the decoder carries its state from read to read. Body bytes flow
  // from the inner transaction through the header checker, which is given the offered dictionary's
  // hash, into the decoder.
  if (!decoding_stream_) {
    const std::optional<std::array<uint8_t, 32>> hash = dictionary_->hash();
    CHECK(hash) << "a dictionary without a hash is never offered";
    auto checker = std::make_unique<SharedDictionaryHeaderCheckerSourceStream>(
        std::make_unique<TransactionBodySourceStream>(inner_.get(), net_log_),
        encoding_ == DictionaryEncoding::kDcb
            ? SharedDictionaryHeaderCheckerSourceStream::HeaderKind::kBrotli
            : SharedDictionaryHeaderCheckerSourceStream::HeaderKind::kZstd,
        *hash);
    // data() is used only here, after Read has seen kDictionaryLoaded. dictionary_ is declared
    // before decoding_stream_, so this transaction's reference outlasts the decoder.
    if (encoding_ == DictionaryEncoding::kDcz) {
      decoding_stream_ = CreateZstdFilterStreamWithDictionary(
          std::move(checker), dictionary_->data());
    } else {
      // The brotli decoder library here cannot take a raw dictionary (it
      // came before shared dictionaries), so "dcb" bodies do not decode.
      return ERR_CONTENT_DECODING_INIT_FAILED;
    }
  }
  return decoding_stream_->Read(buf, buf_len, std::move(callback));
}

int DictionaryAwareTransaction::Read(NetBuffer* buf, int buf_len,
                                     NetCompletionCallback callback) {
  if (!response_info_ || !response_info_->shared_dictionary_used) {
    return inner_->Read(buf, buf_len, std::move(callback));
  }
  switch (dictionary_status_) {
    case DictionaryStatus::kNoDictionary:
      CHECK(false) << "a dictionary-encoded body without a dictionary";
      return ERR_UNEXPECTED;
    case DictionaryStatus::kReadingDictionary:
      CHECK(!pending_read_) << "a second read while the dictionary loads";
      // The parked read holds its own buffer reference, and there is room for one only.
      pending_read_ = PendingRead{buf, buf_len, std::move(callback)};
      return ERR_IO_PENDING;
    case DictionaryStatus::kDictionaryLoaded:
      return ReadDecoded(buf, buf_len, std::move(callback));
    // There is no falling back to the inner body: those bytes are compressed against the
    // dictionary that failed to load.
    case DictionaryStatus::kDictionaryFailed:
      return ERR_DICTIONARY_LOAD_FAILED;
  }
  return ERR_UNEXPECTED;
}

int DictionaryAwareTransaction::RestartIgnoringLastError(
    NetCompletionCallback callback) {
  // Otherwise the last attempt's used flag could send the next body to the decoder.
  // OnStartCompleted makes a new copy if a dictionary is still held.
  response_info_.reset();
  return inner_->RestartIgnoringLastError(
      base::BindSingleUse(&DictionaryAwareTransaction::OnStartCompleted,
                          this, std::move(callback)));
}

int DictionaryAwareTransaction::RestartWithCertificate(
    X509CertificateRef client_cert, SSLPrivateKeyRef client_private_key,
    NetCompletionCallback callback) {
  response_info_.reset();
  return inner_->RestartWithCertificate(
      std::move(client_cert), std::move(client_private_key),
      base::BindSingleUse(&DictionaryAwareTransaction::OnStartCompleted,
                          this, std::move(callback)));
}

int DictionaryAwareTransaction::RestartWithAuth(
    const UserCredentials& credentials, NetCompletionCallback callback) {
  response_info_.reset();
  return inner_->RestartWithAuth(
      credentials,
      base::BindSingleUse(&DictionaryAwareTransaction::OnStartCompleted,
                          this, std::move(callback)));
}

// Once a dictionary was offered, this is the wrapper's copy, taken when the start completed; a
// restart frees it, so callers must not keep the pointer across one.
const HttpResponseInfo* DictionaryAwareTransaction::ResponseInfo() const {
  return response_info_ ? response_info_.get() : inner_->ResponseInfo();
}

}  // namespace net
