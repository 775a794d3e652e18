/*
 * Runs a bundle parser behind a message pipe. Binding creates a host that takes parse requests,
 * hands them to an in-process web_package::WebBundleParser and converts the parser's native
 * results into records for the reply. The parser gets its bytes through an adapter that forwards
 * its reads to a remote data source over a second pipe. The two pipes end differently: losing the
 * request pipe schedules the host's deletion, while losing the data source is passed to the parser
 * as an event.
 */
#include "services/network/web_bundle/web_bundle_parser_host.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/source_location.h"
#include "base/task/sequenced_task_runner.h"
#include "components/web_package/web_bundle_parser.h"
#include "lumo/bindings/message_dispatch_context.h"
#include "services/network/public/bindings/web_bundle_parser.lumom.h"
#include "services/network/web_bundle/bundle_record_conversions.h"

namespace network {

namespace {

// The parser's data source: the calls go over the pipe to the bundle's
// data source.
class RemoteDataSource : public web_package::BundleDataSource {
 public:
  explicit RemoteDataSource(lumo::ScopedHandle pipe)
      : remote_(std::move(pipe), base::GetCurrentSequencedTaskRunner()) {}

  // Separate from the constructor because the handler needs the parser, and the parser is built
  // around an already existing source.
  void set_disconnect_handler(base::SingleUseClosure handler) {
    remote_.client()->set_connection_error_handler(std::move(handler));
  }

  void Read(uint64_t offset, uint64_t length, ReadCallback callback) override {
    // The lambda only bridges two callback signatures. An absent value from the remote reaches the
    // parser as absent, not as an empty vector.
    remote_->Read(offset, length,
                  base::BindSingleUse(
                      [](ReadCallback callback,
                         const std::optional<std::vector<uint8_t>>& bytes) {
                        std::move(callback).Run(bytes);
                      },
                      std::move(callback)));
  }
  void Length(LengthCallback callback) override {
    remote_->Length(std::move(callback));
  }
  void IsRandomAccess(IsRandomAccessCallback callback) override {
    remote_->IsRandomAccess(std::move(callback));
  }
  void Close(base::SingleUseClosure callback) override {
    remote_->Close(std::move(callback));
  }

 private:
  web_package::lumom::BundleDataSourceRemote remote_;
};

class WebBundleParserHost : public web_package::lumom::WebBundleParser {
 public:
  WebBundleParserHost(lumo::ScopedHandle receiver,
                      lumo::PendingRemoteHandle data_source,
                      url::CanonicalURL base_url)
      : receiver_(this, std::move(receiver),
                  base::GetCurrentSequencedTaskRunner()) {
    auto source = std::make_unique<RemoteDataSource>(data_source.PassPipe());
    // Taken before the move below, since the disconnect handler can be set only once the parser
    // exists and by then the unique_ptr is gone.
    RemoteDataSource* raw = source.get();
    parser_ = std::make_unique<web_package::WebBundleParser>(
        std::move(source), std::move(base_url),
        base::BindReusable([](std::string_view text) {
          // Applies to whichever message is being dispatched when the parser calls back, so the
          // callback needs no pointer to the host.
          lumo::ReportBadMessageForCurrent(text);
        }));
    // The bare parser pointer relies on ownership: the handler sits in the remote of the source
    // that was handed to that same parser.
    raw->set_disconnect_handler(base::BindSingleUse(
        [](web_package::WebBundleParser* parser) {
          parser->OnDataSourceDisconnected();
        },
        parser_.get()));
    // Deleted from a task of its own, never inside its pipe's dispatch.
    receiver_.client()->set_connection_error_handler(base::BindSingleUse(
        [](WebBundleParserHost* host) {
          base::GetCurrentSequencedTaskRunner()->DeleteSoon(
              base::SourceLocation("WebBundleParserHost", __FILE__, __LINE__),
              host);
        },
        this));
  }

  void ParseIntegrityBlock(ParseIntegrityBlockCallback callback) override {
    parser_->ParseIntegrityBlock(base::BindSingleUse(
        [](ParseIntegrityBlockCallback callback,
           std::optional<web_package::BundleIntegrityBlock> block,
           std::optional<web_package::BundleParseError> error) {
          std::move(callback).Run(Record(block), Record(error));
        },
        std::move(callback)));
  }
  void ParseMetadata(std::optional<int64_t> offset,
                     ParseMetadataCallback callback) override {
    // A missing offset is handed on as missing, not as 0, so the parser can tell "not given" from
    // "at the start".
    parser_->ParseMetadata(
        offset ? std::optional<uint64_t>(static_cast<uint64_t>(*offset))
               : std::nullopt,
        base::BindSingleUse(
            [](ParseMetadataCallback callback,
               std::optional<web_package::BundleMetadata> metadata,
               std::optional<web_package::BundleParseError> error) {
              std::move(callback).Run(Record(metadata), Record(error));
            },
            std::move(callback)));
  }
  void ParseResponse(uint64_t response_offset, uint64_t response_length,
                     ParseResponseCallback callback) override {
    parser_->ParseResponse(
        response_offset, response_length,
        base::BindSingleUse(
            [](ParseResponseCallback callback,
               std::optional<web_package::BundleResponse> response,
               std::optional<web_package::BundleParseError> error) {
              std::move(callback).Run(Record(response), Record(error));
            },
            std::move(callback)));
  }
  void Close(CloseCallback callback) override {
    parser_->Close(std::move(callback));
  }

 private:
  // Converts results and errors alike: the return type follows from whichever ToRecord overload
  // fits T. An empty optional stays empty, so the caller sees which of the two the parser
  // supplied.
  template <typename T>
  static auto Record(const std::optional<T>& value)
      -> std::optional<decltype(ToRecord(*value))> {
    if (!value) return std::nullopt;
    return ToRecord(*value);
  }

  // Members are destroyed in reverse order, so the parser goes first, while the receiver its
  // pending replies belong to still exists.
  web_package::lumom::WebBundleParserReceiver receiver_;
  std::unique_ptr<web_package::WebBundleParser> parser_;
};

}  // namespace

void BindWebBundleParser(lumo::PendingReceiverHandle receiver,
                         lumo::PendingRemoteHandle data_source,
                         url::CanonicalURL base_url) {
  // The pointer is not kept here; the disconnect handler set in the constructor holds it and
  // deletes the host.
  new WebBundleParserHost(receiver.PassPipe(), std::move(data_source),
                          std::move(base_url));
}

}  // namespace network
