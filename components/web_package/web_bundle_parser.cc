#include "components/web_package/web_bundle_parser.h"

#include <utility>

#include "base/functional/bind.h"
#include "components/web_package/section_parsers.h"

namespace web_package {

WebBundleParser::WebBundleParser(std::unique_ptr<BundleDataSource> data_source,
                                 url::CanonicalURL base_url,
                                 BadMessageCallback report_bad_message)
    : data_source_(std::move(data_source)),
      base_url_(std::move(base_url)),
      report_bad_message_(std::move(report_bad_message)) {}

WebBundleParser::~WebBundleParser() {
  DropRequestsInProgress();
  data_source_.reset();
}

void WebBundleParser::DropRequestsInProgress() {
  // Unanswered requests answer from their destructors; an answer may start
  // a new request, so the set is emptied before any of them runs.
  auto dropped = std::move(parsers_);
  parsers_.clear();
  dropped.clear();
}

bool WebBundleParser::RefuseIfClosed() {
  if (!closed_) return false;
  report_bad_message_.Run("Attempt to access the closed web bundle parser");
  return true;
}

void WebBundleParser::Start(std::unique_ptr<WebBundleSectionParser> parser) {
  if (disconnected_) {
    // No read could be answered any more; the request is dropped at once,
    // which answers it with the internal error.
    return;
  }
  WebBundleSectionParser* raw = parser.get();
  parsers_.emplace(raw, std::move(parser));
  raw->StartParsing(base::BindSingleUse(&WebBundleParser::OnParsingComplete,
                                        weak_factory_.GetWeakHandle(), raw));
}

void WebBundleParser::OnParsingComplete(WebBundleSectionParser* parser,
                                        base::SingleUseClosure answer) {
  // The section parser leaves first: the answer may destroy this parser,
  // and the finished section parser goes with this frame, after the answer.
  std::unique_ptr<WebBundleSectionParser> finished;
  if (auto it = parsers_.find(parser); it != parsers_.end()) {
    finished = std::move(it->second);
    parsers_.erase(it);
  }
  std::move(answer).Run();
}

void WebBundleParser::ParseIntegrityBlock(
    ParseIntegrityBlockCallback callback) {
  if (RefuseIfClosed()) return;
  Start(CreateIntegrityBlockParser(data_source_.get(), std::move(callback)));
}

void WebBundleParser::ParseMetadata(std::optional<uint64_t> offset,
                                    ParseMetadataCallback callback) {
  if (RefuseIfClosed()) return;
  Start(CreateMetadataParser(data_source_.get(), base_url_, offset,
                             std::move(callback)));
}

void WebBundleParser::ParseResponse(uint64_t response_offset,
                                    uint64_t response_length,
                                    ParseResponseCallback callback) {
  if (RefuseIfClosed()) return;
  Start(CreateResponseParser(data_source_.get(), response_offset,
                             response_length, std::move(callback)));
}

void WebBundleParser::Close(base::SingleUseClosure callback) {
  closed_ = true;
  DropRequestsInProgress();
  if (disconnected_) {
    // The source's answer can no longer come.
    std::move(callback).Run();
    return;
  }
  data_source_->Close(std::move(callback));
}

void WebBundleParser::OnDataSourceDisconnected() {
  disconnected_ = true;
  DropRequestsInProgress();
}

}  // namespace web_package
